#include "tests/support/test_server.h"

namespace freshen::test {

// A Windows program under Wine cannot start Linux programs.
bool CanRunHostPrograms() { return false; }

}  // namespace freshen::test
