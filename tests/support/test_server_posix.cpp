/*
 * Answers yes on POSIX, where host programs are ordinary child processes.
 */
#include "tests/support/test_server.h"

namespace freshen::test {

bool CanRunHostPrograms() { return true; }

}  // namespace freshen::test
