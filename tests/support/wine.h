// Whether the tests run under Wine, for the few places where Wine's own libraries are known to
// differ from Windows and a test has to say so.
#pragma once

#include <string>
#include <vector>

namespace freshen::test {

// True in a Windows test binary that Wine runs (ntdll exports wine_get_version); false on
// Windows itself and on POSIX.
bool RunningUnderWine();

// The Linux path of a program-form path, for set-up done from the Linux side: under Wine what
// wine_get_unix_file_name gives (any drive, C: of the prefix included), on POSIX the system
// path. Empty on Windows itself or when the path has none.
std::string HostPathOf(const std::u16string& path);

// Runs a Linux program (a path such as "/bin/ln") with its arguments and waits until it has
// ended; false when it could not be started. Windows test binaries need Wine for this (Wine
// starts a Linux program given to CreateProcessW) and give false elsewhere.
bool RunHostProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace freshen::test
