// Copying one file, for the installer copy of "run_setup" and the secured copies of an update.
#pragma once

#include <string_view>

namespace freshen {

// Copies from to to, replacing an existing file at to. True when the copy is complete.
// Windows: CopyFileW (attributes copied with the data). POSIX: the bytes and the permission
// bits; a symbolic link at to is not followed (the copy fails), and a failed copy leaves no
// partial file behind.
bool CopyOneFile(std::u16string_view from, std::u16string_view to);

}  // namespace freshen
