// Copying one file, for the installer copy of "run_setup" and the secured copies of an update.
#pragma once

#include <string_view>

#include "base/core/status.h"
#include "base/files/files_at.h"

namespace freshen {

// Copies from to to, replacing an existing file at to. True when the copy is complete.
// Windows: CopyFileW (attributes copied with the data; program changes nothing). POSIX: the
// bytes and the permission bits, or mode 0700 when program is set (an installer that was
// downloaded as 0644 must still run); a symbolic link, FIFO or device at to is not followed or
// written (the copy fails), and a failed copy leaves no partial file behind.
bool CopyOneFile(std::u16string_view from, std::u16string_view to, bool program = false);

// Copies the file from_relative below the folder from to to_relative below the folder to,
// through the folder layer: no link on either way is followed, missing folders below to are
// made, and the copy is a new file (CreateFileIn: a file already there is replaced, a link or
// folder there makes the copy fail untouched; executable as there). The source is opened with
// read sharing only, so nobody writes it during the copy (Windows). A copy that fails half way
// is deleted. The status of the failed step.
NtStatus CopyFileBelow(const FolderHandle& from, std::u16string_view from_relative,
                       const FolderHandle& to, std::u16string_view to_relative,
                       bool executable = false);

// The same from a file given by its path (OpenFileFor's kReadWhole: at most 255 code units).
NtStatus CopyPathBelow(std::u16string_view from_path, const FolderHandle& to,
                       std::u16string_view to_relative, bool executable = false);

}  // namespace freshen
