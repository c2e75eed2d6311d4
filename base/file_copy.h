// Copying one file, for the installer copy of "run_setup" and the secured copies of an update.
#pragma once

#include <string_view>

namespace freshen {

// Copies from to to, replacing an existing file at to. True when the copy is complete.
// Windows: CopyFileW (attributes copied with the data; program changes nothing). POSIX: the
// bytes and the permission bits, or mode 0700 when program is set (an installer that was
// downloaded as 0644 must still run); a symbolic link, FIFO or device at to is not followed or
// written (the copy fails), and a failed copy leaves no partial file behind.
bool CopyOneFile(std::u16string_view from, std::u16string_view to, bool program = false);

}  // namespace freshen
