// Whether the tests run under Wine, for the few places where Wine's own libraries are known to
// differ from Windows and a test has to say so.
#pragma once

namespace freshen::test {

// True in a Windows test binary that Wine runs (ntdll exports wine_get_version); false on
// Windows itself and on POSIX.
bool RunningUnderWine();

}  // namespace freshen::test
