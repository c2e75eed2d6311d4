// Copying one file, for the installer copy of "run_setup" and the secured copies of an update,
// through the folder layer (base/files/files_at.h), the one way to reach files: every copy is made
// as a new file below an open folder, never by path at the target.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/core/status.h"
#include "base/files/files_at.h"

namespace freshen {

// Copies the file from_relative below the folder from to to_relative below the folder to,
// through the folder layer: no link on either way is followed, missing folders below to are
// made, and the copy is a new file (CreateFileIn: a file already there is replaced, a link or
// folder there makes the copy fail untouched; executable as there). The source is opened with
// read sharing only, so nobody writes it during the copy (Windows). A copy that fails half way
// is deleted. The status of the failed step.
NtStatus CopyFileBelow(const FolderHandle& from, std::u16string_view from_relative,
                       const FolderHandle& to, std::u16string_view to_relative,
                       bool executable = false);

// Shown each piece of a copy, the bytes as they go out, before they are written; a failing
// status ends the copy (nothing of it left) with that status.
using CopyObserver = NtStatus (*)(void* context, const uint8_t* data, uint32_t size);

// CopyFileBelow (not executable), in pieces of 1 MiB, each shown to observe first: one pass
// over the bytes for whatever observe computes (the secured copies' hash). The copy is written
// through the one handle that made it (Windows: no sharing), so nobody else writes it before it
// is closed.
NtStatus CopyFileBelowObserved(const FolderHandle& from, std::u16string_view from_relative,
                               const FolderHandle& to, std::u16string_view to_relative,
                               CopyObserver observe, void* context);

// CopyFileBelow from a file given by its path, for the installer that a person names to "run_setup"
// (OpenFileFor's kReadWhole: at most 255 code units; the target is still reached by handle).
NtStatus CopyPathBelow(std::u16string_view from_path, const FolderHandle& to,
                       std::u16string_view to_relative, bool executable = false);

}  // namespace freshen
