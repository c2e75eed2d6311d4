// Files and folders: whole-file read and write, folder creation, recursive removal, a one-level
// listing, path splitting and the program's private folder. Paths are absolute, with
// backslashes, at most 255 code units for the whole-file operations (longer ones fail with
// STATUS_NAME_TOO_LONG; nothing is ever cut short).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/buffer.h"
#include "base/core/status.h"

namespace freshen {

class FolderHandle;

// Reads the whole file into a new buffer with one NUL after the data. The file is opened with
// read sharing only (a file open for writing elsewhere cannot be read). On success *data owns
// the bytes and *size (when given) their count; a file of exactly max_size bytes is read.
// On failure a negative status: the open's (missing file, folder), STATUS_FILE_TOO_LARGE for a
// file larger than max_size, STATUS_INSUFFICIENT_RESOURCES when the buffer cannot be allocated,
// the read's; *data is then empty and *size 0.
NtStatus ReadFileData(std::u16string_view path, uint32_t max_size, HeapBuffer* data,
                      uint32_t* size = nullptr);

// ReadFileData of the file name in folder, opened with OpenFileIn (a link at the name is
// refused with kStatusStoppedOnSymlink, never followed).
NtStatus ReadFileDataIn(const FolderHandle& folder, std::u16string_view name, uint32_t max_size,
                        HeapBuffer* data, uint32_t* size = nullptr);

// Creates the file, or replaces all of an existing file's content, with exactly these size
// bytes, opened without sharing (a file that anyone else holds open makes it fail). The folder
// must exist. The status of the open or of the write.
NtStatus WriteFileData(std::u16string_view path, const void* data, uint32_t size);

// Creates, under the existing folder root, every level of the backslash-separated relative path
// (empty components are dropped; root itself is never created). For each level that cannot be
// created and does not exist already, prints "Error creating directory <path>" and goes on.
// A working path longer than 259 code units counts as one that cannot be created.
void CreateDirectoryTree(std::u16string_view root, std::u16string_view relative);

// Removes the folder root + relative (joined with nothing between; it should end with a
// backslash), everything in it and the folder itself. With delete_files false it removes only
// empty folders and stops with false at the first file. Listed reparse points (links,
// junctions) are never followed. True when the folder is gone; what was deleted before a stop
// stays deleted.
bool DeleteDirectoryTree(std::u16string_view root, std::u16string_view relative, bool delete_files);

// Appends one full path per entry of folder to *entries, unsorted, in the file system's order:
// files as folder + name, sub-folders with a trailing backslash; ".", "..", reparse points and
// names holding a backslash (POSIX allows them; here they would read as paths) are left out. False,
// with nothing appended, when folder is empty, does not end with a backslash, is longer than 256
// code units, or cannot be listed to its end.
bool ListDir(std::u16string_view folder, std::vector<std::u16string>* entries);

// Splits path at its last backslash: ('\' + text before it, text after it), so 'a\b\c.txt'
// gives ('\a\b', 'c.txt') and 'sub\' gives ('\sub', ''). Without a backslash ('', path).
std::pair<std::u16string, std::u16string> SplitPath(std::u16string_view path);

// The download folder (no trailing backslash) holds what was fetched until it is checked, so
// nobody else may be able to change it. PrepareDownloadFolder (with create) first makes a
// missing folder (one level; owner-only, mode 0700, on POSIX), then opens it with OpenFolder
// and checks it: a link or other reparse point at its name, or a file, is refused everywhere;
// POSIX also refuses a folder that another account owns or that group or others may write
// (mode & 022). Windows refuses nothing more: its default is the user's own temporary folder,
// and the folder layer keeps the elevated run safe from the user's unelevated programs there.
// Success, or a failure status with *reason saying why in a few words ("it is a link").
NtStatus PrepareDownloadFolder(std::u16string_view folder, bool create, std::u16string* reason);
// The same, the checked folder kept open in *checked on success: what was checked is what is
// used, and a folder swapped in at its name afterwards is never reached.
NtStatus OpenDownloadFolder(std::u16string_view folder, bool create, FolderHandle* checked,
                            std::u16string* reason);
// PrepareDownloadFolder without and with create, as a yes or no.
bool IsUsableDownloadFolder(std::u16string_view folder);
bool CreateDownloadFolder(std::u16string_view folder);

// The default download folder, temp_folder being GetTempFolder() (ending with a backslash).
// Windows: temp_folder + "keldorane-updater". POSIX: for root /var/cache/keldorane-updater
// (where only root can create entries, whatever TMPDIR or XDG_RUNTIME_DIR say); for another
// account $XDG_RUNTIME_DIR + "/keldorane-updater" when that is set and absolute, else
// temp_folder + "keldorane-updater-<uid>", a name of the account's own.
std::u16string DefaultDownloadFolder(std::u16string_view temp_folder);

// --- Backend of the above.
// Makes the one folder (POSIX: mode 0700; Windows: CreateDirectoryW with no security
// attributes); an existing one is left as it is and no failure is reported.
void MakeDownloadFolder(std::u16string_view folder);
// Why the open download folder is refused, or "" when it is not.
std::u16string DownloadFolderRefusal(const FolderHandle& folder);

// True when a and b name the same folder as the file system sees names: both made absolute
// (GetAbsolutePath), trailing backslashes dropped, then compared without regard to case on
// Windows (CompareStringOrdinal) and exactly on POSIX. Links are not resolved.
bool IsSameFolder(std::u16string_view a, std::u16string_view b);

// The program's private folder, without a trailing backslash; not created here.
// Windows: GetWindowsDirectoryW + "\Temp\keldorane-updater". POSIX: /var/lib/keldorane-updater
// when running as root, else $XDG_CACHE_HOME (when absolute) or ~/.cache, followed by
// "/keldorane-updater". Empty when the base folder cannot be found or does not fit its buffer.
std::u16string GetUpdaterTempDir();

}  // namespace freshen
