// The few file operations of an apply that is whole or not at all: renames that never become
// copies, flushes of files and folders, and staged files held open from their hash check to their
// rename, so that the bytes checked are the bytes installed. Paths are the program's (UTF-16,
// backslashes); the POSIX backend converts at each call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace freshen {

enum class RenameOutcome {
  kDone,
  kOtherVolume,  // EXDEV / ERROR_NOT_SAME_DEVICE, STATUS_NOT_SAME_DEVICE: nothing changed
  kFailed,       // anything else: nothing changed
};

// A staged file opened for hashing and renaming. Windows: read and DELETE access, shared for
// reading only, so that nobody can write, delete or rename it while it is held.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool valid() const { return value_ != -1; }

 private:
  friend class HeldFileBackend;
  intptr_t value_ = -1;
};

// Opens the regular file at path (never through a link). False when it cannot be opened.
bool OpenHeldFile(std::u16string_view path, HeldFile* file);

// Reads up to length bytes at the current position; *got 0 at the end. False on a read error.
bool ReadHeldFile(const HeldFile& file, uint8_t* buffer, uint32_t length, uint32_t* got);

// Renames the held file, which was opened as from, to to, replacing a file there. Windows:
// NtSetInformationFile(FileRenameInformation) on the handle itself. POSIX: rename, after
// checking that from still names the held file (the private folder lets no other account
// change its entries).
RenameOutcome RenameHeldFile(const HeldFile& file, std::u16string_view from,
                             std::u16string_view to);

// Renames from to to, replacing a file at to, never copying: rename / MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (no MOVEFILE_COPY_ALLOWED).
RenameOutcome RenamePath(std::u16string_view from, std::u16string_view to);

// Flushes the file's data to the disk: fsync / FlushFileBuffers. False when it cannot be opened
// or flushed.
bool FlushFile(std::u16string_view path);

// Flushes the folder's entries to the disk: fsync of the folder / FlushFileBuffers on a handle
// opened for writing (which Windows needs for a folder).
bool FlushFolder(std::u16string_view folder);

// True when path is a regular file (not a folder, not a link).
bool IsRegularFile(std::u16string_view path);

// Writes bytes as the whole file at path and flushes it, through a temporary name beside it that
// is renamed over path, and flushes the folder: path holds the old content or the whole new one.
bool WriteFileFlushed(std::u16string_view path, std::string_view bytes);

}  // namespace freshen
