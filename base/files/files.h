// Files and folders by path: whole-file reads, folder creation and removal, path splitting, the
// download folder and the program's private folder.
//
// The one way to reach files is the folder layer (base/files/files_at.h): open a folder, then work
// on names inside it, never following a link. The by-path functions here are kept only where a
// caller starts from a path that a person chose (the file given to "run_setup" and its
// signature, the installation and add-on folders) and are thin forms over the layer or its
// seam (base/files/file_io.h); write no file by path. Paths are absolute, with backslashes, at most
// 255 code units for the whole-file read (longer ones fail with STATUS_NAME_TOO_LONG; nothing
// is ever cut short).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/buffer.h"
#include "base/core/status.h"

namespace freshen {

class FolderHandle;

// Reads the whole file at path into a new buffer with one NUL after the data: the by-path form
// of ReadFileDataIn, for a file a person named (links on the way and at the name are followed,
// as for any path the user gives). The file is opened with OpenFileFor's kReadWhole, read
// sharing only (a file open for writing elsewhere cannot be read). On success *data owns the
// bytes and *size (when given) their count; a file of exactly max_size bytes is read. On failure a
// negative status: the open's (missing file, folder), STATUS_FILE_TOO_LARGE for a file larger than
// max_size, STATUS_INSUFFICIENT_RESOURCES when the buffer cannot be allocated, the read's; *data is
// then empty and *size 0.
NtStatus ReadFileData(std::u16string_view path, uint32_t max_size, HeapBuffer* data,
                      uint32_t* size = nullptr);

// ReadFileData of the file name in folder, opened with OpenFileIn (a link at the name is
// refused with kStatusStoppedOnSymlink, never followed).
NtStatus ReadFileDataIn(const FolderHandle& folder, std::u16string_view name, uint32_t max_size,
                        HeapBuffer* data, uint32_t* size = nullptr);

// By path, for the add-on folder inside the installation that the add-on's files are then
// placed in through the layer (ApplyUpdate). Creates, under the existing folder root, every
// level of the backslash-separated relative path (empty components are dropped; root itself is
// never created). For each level that cannot be created and does not exist already, prints
// "Error creating directory <path>" and goes on. A working path longer than 259 code units
// counts as one that cannot be created.
void CreateDirectoryTree(std::u16string_view root, std::u16string_view relative);

// The by-path form of DeleteFolderTree: the parent of root + relative is opened with OpenFolder
// and everything from the folder itself down goes through handles. Removes the folder root +
// relative (joined with nothing between; it should end with a backslash), everything in it and
// the folder itself; without the trailing backslash only an empty folder goes. With
// delete_files false it removes only empty folders and stops with false at the first file.
// Listed reparse points (links, junctions) are never followed. True when the folder is gone;
// what was deleted before a stop stays deleted.
bool DeleteDirectoryTree(std::u16string_view root, std::u16string_view relative, bool delete_files);

// Splits path at its last backslash: ('\' + text before it, text after it), so 'a\b\c.txt'
// gives ('\a\b', 'c.txt') and 'sub\' gives ('\sub', ''). Without a backslash ('', path).
std::pair<std::u16string, std::u16string> SplitPath(std::u16string_view path);

// The download folder (no trailing backslash) holds what was fetched until it is checked, so
// nobody else may be able to change it. With create a missing folder is made first (one level;
// owner-only, mode 0700, on POSIX); then it is opened with OpenFolder and checked: a link or
// other reparse point at its name, or a file, is refused everywhere; POSIX also refuses a
// folder that another account owns or that group or others may write (mode & 022). Windows
// refuses nothing more: its default is the user's own temporary folder, and the folder layer
// keeps the elevated run safe from the user's unelevated programs there. Success with the
// checked folder kept open in *checked (what was checked is what is used, and a folder swapped
// in at its name afterwards is never reached), or a failure status with *checked closed and
// *reason saying why in a few words ("it is a link").
NtStatus OpenDownloadFolder(std::u16string_view folder, bool create, FolderHandle* checked,
                            std::u16string* reason);

// The default download folder, temp_folder being GetTempFolder() (ending with a backslash).
// NAME is the product's updater folder name (GetProductFolderNames; empty gives "").
// Windows: temp_folder + NAME. POSIX: for root /var/cache/NAME (where only root can create
// entries, whatever TMPDIR or XDG_RUNTIME_DIR say); for another account $XDG_RUNTIME_DIR +
// "/NAME" when that is set and absolute, else temp_folder + "NAME-<uid>", a name of the
// account's own.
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
// NAME is the product's updater folder name (GetProductFolderNames). Windows:
// GetWindowsDirectoryW + "\Temp\NAME". POSIX: /var/lib/NAME when running as root, else
// $XDG_CACHE_HOME (when absolute) or ~/.cache, followed by "/NAME". Empty when no name was
// given, or the base folder cannot be found or does not fit its buffer.
std::u16string GetUpdaterTempDir();

}  // namespace freshen
