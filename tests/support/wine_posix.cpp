#include "tests/support/wine.h"

namespace freshen::test {

bool RunningUnderWine() { return false; }

}  // namespace freshen::test
