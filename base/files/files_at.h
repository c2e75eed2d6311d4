// Files and folders relative to an open folder, for folders whose entries another party may
// control (the download folder, the private folder and its sub-folders, add-on folders).
// This layer is the one way to reach files: new code opens a folder and works on names in it.
// The by-path functions of base/files/files.h and base/files/file_copy.h are thin forms kept for
// paths a person chose, and no file is written by path.
//
// Contract of the whole layer:
// - A folder is held by a FolderHandle, opened without following a link at its own name.
//   Every open, create, list, rename and delete below works on a name inside such a folder
//   (one plain name: no backslash, not "." or "..", no NUL) and never follows a link,
//   junction or other reparse point at that name; there is no gap between a check and the use
//   (the open that refuses the link is the check).
// - A link where a folder or file is asked for gives kStatusStoppedOnSymlink; the link and its
//   target stay as they are. Only DeleteEntryIn with allow_link, and DeleteFolderTree, remove a
//   link, and then the link itself, never its target; where the platform cannot do that (Wine,
//   which follows every link it opens), they stop with kStatusStoppedOnSymlink and leave it.
// - A file is created only as a new entry (O_EXCL / FILE_CREATE), after an old file at the name
//   was deleted; it is never opened over an existing entry.
// - Windows: NtCreateFile with the folder as RootDirectory and FILE_OPEN_REPARSE_POINT; every
//   handle opened inside a folder is checked before use: no reparse attribute
//   (FileAttributeTagInfo) and its name (FileNameInfo) equal to the folder's name, a backslash
//   and the entry, since Wine 8 ignores FILE_OPEN_REPARSE_POINT and names a followed link's
//   handle by its target. POSIX: openat/mkdirat/unlinkat/renameat/fstatat with O_NOFOLLOW,
//   O_DIRECTORY and AT_SYMLINK_NOFOLLOW; sharing is not enforced there.
// Results are NT statuses (negative on failure); no function here prints anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/status.h"
#include "base/files/file_handle.h"
#include "base/files/file_io.h"

namespace freshen {

// A link met where a plain entry was asked for (the NT warning code of that name; negative as
// a 32-bit value, so callers testing the sign see a failure).
inline constexpr NtStatus kStatusStoppedOnSymlink = static_cast<NtStatus>(0x8000002Du);

// An open folder, closed on every path. Move-only. value() is the backend's (HANDLE / fd).
class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle() { Close(); }
  FolderHandle(FolderHandle&& other) noexcept { *this = std::move(other); }
  FolderHandle& operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
      Close();
      value_ = other.value_;
      other.value_ = FileHandle::kInvalidValue;
      path_ = std::move(other.path_);
      native_name_ = std::move(other.native_name_);
    }
    return *this;
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  bool valid() const { return value_ != FileHandle::kInvalidValue; }
  intptr_t value() const { return value_; }
  // The program-form path the folder was opened as (no trailing backslash), for messages and
  // for the few path-based calls that have no handle form. It may be stale after a rename.
  const std::u16string& path() const { return path_; }
  // Backend only: Windows keeps the folder's FileNameInfo name here for the checks of entries
  // opened in it.
  const std::u16string& native_name() const { return native_name_; }

  void Close();
  // Backend only: takes over an open folder.
  void Reset(intptr_t value, std::u16string path, std::u16string native_name) {
    Close();
    value_ = value;
    path_ = std::move(path);
    native_name_ = std::move(native_name);
  }

 private:
  intptr_t value_ = FileHandle::kInvalidValue;
  std::u16string path_;
  std::u16string native_name_;
};

enum class EntryKind { kFile, kFolder, kLink, kOther };
struct FolderEntry {
  std::u16string name;
  EntryKind kind;  // as the listing shows it (a Windows file link may show as a file under Wine)
};

// How a new folder is protected: kInherited as any folder (Windows: inherits its parent's
// DACL; POSIX: 0777 less the umask), kPrivate for this account only (Windows: the protected
// DACL of the private folder; POSIX: 0700).
enum class FolderProtection { kInherited, kPrivate };

// --- Native calls (one backend each).

// Opens the folder at an absolute path; a link or reparse point at its last component gives
// kStatusStoppedOnSymlink (the components before it are the caller's to trust), a file
// kStatusNotADirectory. Windows also refuses a folder whose FileNameInfo name is not the path
// (less its drive), which is how Wine shows a followed link.
NtStatus OpenFolder(std::u16string_view path, FolderHandle* folder);

// Opens the sub-folder name of parent. kStatusObjectNameNotFound when nothing is there,
// kStatusNotADirectory for a file, kStatusStoppedOnSymlink for a link.
NtStatus OpenSubFolder(const FolderHandle& parent, std::u16string_view name, FolderHandle* folder);

// Makes the sub-folder name of parent and opens it. kStatusObjectNameCollision when anything
// (a link included) is at the name already: nothing is then opened.
NtStatus CreateSubFolder(const FolderHandle& parent, std::u16string_view name,
                         FolderProtection protection, FolderHandle* folder);

// Opens the file name of parent for kReadWhole or kHash (as OpenFileFor does by path).
// kStatusStoppedOnSymlink for a link, kStatusFileIsADirectory for a folder,
// kStatusInvalidParameter for kWriteWhole (use CreateFileIn).
NtStatus OpenFileIn(const FolderHandle& parent, std::u16string_view name, FileOpenPurpose purpose,
                    FileHandle* file);

// Opens the file name of parent to be read, checked and then moved with RenameOpenFile, as
// OpenFileIn does otherwise. Windows: read and DELETE access, shared for reading only, so that
// nobody can write, delete or rename it while it is held; POSIX: read-only (no sharing rule).
NtStatus OpenFileToMoveIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file);

// Flushes the file name of parent to the disk (FlushFile) through a short-lived handle of its
// own, opened as OpenFileIn does (Windows: with the write access FlushFileBuffers needs).
NtStatus FlushFileIn(const FolderHandle& parent, std::u16string_view name);

// Makes a new file name in parent, open for writing without sharing (and with DELETE access,
// so that RenameOpenFile can move it). kStatusObjectNameCollision when anything is at the
// name. POSIX mode: 0666 less the umask, 0777 less the umask when executable.
NtStatus NewFileIn(const FolderHandle& parent, std::u16string_view name, bool executable,
                   FileHandle* file);

// NewFileIn for a file that is only written and closed (a download's temporary file, moved
// later by its name): it is not to be moved with RenameOpenFile nor deleted with DeleteOpenFile
// (POSIX refuses both with kStatusInvalidHandle: it keeps no copy of the folder's descriptor,
// and makes no fstat or truncation of a file that O_EXCL has just made, so one system call).
// Windows: NewFileIn.
NtStatus NewFileToWriteIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file);

// Makes a new file name in parent open for reading and appending (the log), shared for reading
// only, as NewFileIn does (never over an existing entry or through a link). Only this account
// may use it: POSIX mode 0600 and O_APPEND; Windows the private folder's DACL (SYSTEM and the
// Administrators).
NtStatus NewPrivateFileIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file);

// What is at name in parent, without following it: kStatusObjectNameNotFound when nothing.
NtStatus ExamineEntryIn(const FolderHandle& parent, std::u16string_view name, EntryKind* kind);

// Deletes the file name of parent (Windows: through a checked handle with
// FileDispositionInfo). A link: with allow_link the link itself goes (POSIX unlinkat; Windows
// through the reparse-point handle), without it kStatusStoppedOnSymlink; under Wine always
// kStatusStoppedOnSymlink. A folder gives kStatusFileIsADirectory and stays.
NtStatus DeleteEntryIn(const FolderHandle& parent, std::u16string_view name, bool allow_link);

// Removes the empty sub-folder name of parent (never a link: kStatusStoppedOnSymlink).
// kStatusDirectoryNotEmpty when it holds anything.
NtStatus RemoveSubFolderIn(const FolderHandle& parent, std::u16string_view name);

// Every entry of folder but "." and "..", in the file system's order. Fails, with *entries
// empty, when the listing cannot run to its end or a name cannot be held by the program
// (POSIX: not valid UTF-8) or holds a backslash.
NtStatus ListFolder(const FolderHandle& folder, std::vector<FolderEntry>* entries);

// Renames the entry name of from to new_name in to (both folders on one volume), the entry
// itself even when it is a link. Without replace an existing entry at new_name makes it fail
// with kStatusObjectNameCollision; with replace an existing file there is replaced at once.
// Windows: NtSetInformationFile(FileRenameInformation) with to as RootDirectory, on a checked
// handle of the entry (a link opened as itself; under Wine, which opens a link's target, a
// link gives kStatusStoppedOnSymlink and stays).
NtStatus RenameEntry(const FolderHandle& from, std::u16string_view name, const FolderHandle& to,
                     std::u16string_view new_name, bool replace);

// Renames the open file, which was opened or made by this layer (OpenFileIn, NewFileIn,
// CreateFileIn), to new_name in to; replace as for RenameEntry. Windows: by its handle. POSIX
// has no rename by descriptor: the file's folder and name from its open are used, after
// fstatat shows that the name still holds this very file (kStatusObjectNameNotFound if not).
NtStatus RenameOpenFile(const FileHandle& file, const FolderHandle& to,
                        std::u16string_view new_name, bool replace);

// Opens the file name of parent for reading and writing, made first when missing, as a lock
// file of this process: Windows with share mode 0 (while another handle is open this gives
// kStatusSharingViolation) and DELETE access; POSIX with mode 0600 for a new file and no
// sharing rule (the caller locks the descriptor). A link at the name gives
// kStatusStoppedOnSymlink and stays, a folder kStatusFileIsADirectory; anything else that is
// not a regular file, and on POSIX a file that another account owns, kStatusAccessDenied.
// Windows checks no owner, like the download folder's checks there: the private folder lets
// no other account make a file.
NtStatus OpenLockFileIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file);

// Deletes the open file, which was opened or made by this layer. Windows: by its handle
// (FileDispositionInfo; the name goes when the last handle is closed), which needs DELETE
// access. POSIX: unlinkat of the name from its open, after fstatat shows that the name still
// holds this very file (kStatusObjectNameNotFound if not).
NtStatus DeleteOpenFile(const FileHandle& file);

// Clears the read-only attribute of the file name of parent (never through a link:
// kStatusStoppedOnSymlink), so that it can be deleted: Windows refuses to delete a read-only
// file. POSIX has no such attribute (unlinkat does not look at the file's mode): success when
// the entry is there.
NtStatus ClearReadOnlyIn(const FolderHandle& parent, std::u16string_view name);
// The folder's identity on this machine, as text: POSIX the device and inode numbers, Windows
// the volume serial number and file ID. Two handles give the same text exactly when they hold
// the same folder.
NtStatus QueryFolderIdentity(const FolderHandle& folder, std::u16string* identity);
// The open file's identity and state on this machine, as text: POSIX the device and inode
// numbers, the size and the modification time in nanoseconds; Windows the volume serial number,
// file ID, size and last write time (GetFileInformationByHandle). Another text means another file
// or a changed one; the same text proves nothing about the content.
NtStatus QueryFileIdentity(const FileHandle& file, std::u16string* identity);
// Writes the file's data and its size to the disk (FlushFileBuffers / fsync).
NtStatus FlushFile(const FileHandle& file);

// Writes the folder's entries to the disk, so that a created or renamed name lasts
// (FlushFileBuffers on the folder, opened with write access for it / fsync).
NtStatus FlushFolder(const FolderHandle& folder);

// Writes everything of the file system that holds folder to the disk at once, data and entries
// (Linux: syncfs, which also reports a write-back error of any file there since folder was
// opened): one call instead of a flush per file and folder. kStatusNotSupported where there is no
// such call (Windows: flushing a volume needs a handle of the volume itself).
NtStatus FlushFileSystem(const FolderHandle& folder);

// --- Native calls for reading a whole tree quickly (the installation scan): no system call
// per entry beyond the open, one query and the reads of each file.

// Opens the folder at path as any path is opened: a link at its name or on the way is
// followed, since the name is the user's choice of the folder to work in (the installation
// folder given to a scan); what lies below it is opened with the calls above, which never
// follow one. A relative path is taken from the working folder. kStatusNotADirectory for a
// file. Windows: the handle's FileNameInfo name (the target's, through a link) is the one its
// entries are checked against.
NtStatus OpenFolderFollowingLinks(std::u16string_view path, FolderHandle* folder);

// ListFolder, with each entry's kind as the listing itself gives it (POSIX: the entry's type
// from readdir, and one fstatat without following only where the file system gives none), so
// that a listing makes no system call per entry. An entry whose name holds a backslash, which
// no program path can name, is left out rather than failing the listing (a name that is not
// valid UTF-8 still fails it). Windows: as ListFolder.
NtStatus ListFolderQuickly(const FolderHandle& folder, std::vector<FolderEntry>* entries);

// Opens the regular file name of parent to be read once from start to end with
// ReadSomeFromFile, as OpenFileIn does for kHash (sharing, links and folders alike), and gets
// its size from the same query that checks it: POSIX one fstat (no fcntl: O_NONBLOCK, kept
// from the open, changes nothing for a regular file), Windows one FileAllInformation query
// and FILE_SEQUENTIAL_ONLY. Anything but a regular file (a FIFO, a device) gives
// kStatusInvalidDeviceRequest without being read. The file cannot be renamed by
// RenameOpenFile. On failure *file is invalid and *size 0.
NtStatus OpenFileToReadIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file,
                          uint64_t* size);

// Reads up to length bytes at the current position of a file from OpenFileToReadIn with one
// read (again only when a signal cut it off): a count below length need not mean the end, but
// the end gives kStatusEndOfFile with *delivered 0.
NtStatus ReadSomeFromFile(const FileHandle& file, uint8_t* buffer, uint32_t length,
                          uint32_t* delivered);

// --- Portable algorithms on top.

// Makes name in parent a new file open for writing, as NewFileIn does, after a file already
// at the name was deleted (DeleteEntryIn without allow_link). A link or folder at the name
// makes it fail (kStatusStoppedOnSymlink, kStatusFileIsADirectory) and stays untouched.
NtStatus CreateFileIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file,
                      bool executable = false);

// Opens the sub-folder name of parent, made first (with protection) when missing.
NtStatus OpenOrCreateSubFolder(const FolderHandle& parent, std::u16string_view name,
                               FolderProtection protection, FolderHandle* folder);

// Opens the folder at an absolute path one component at a time from its root ("X:\\" or
// "\\server\\share" on Windows, "\\" on POSIX, opened with OpenFolder), each with
// OpenSubFolder: a link or reparse point at any component gives kStatusStoppedOnSymlink, so
// nobody who can change a folder on the way redirects what is opened below it.
NtStatus OpenFolderAlongPath(std::u16string_view path, FolderHandle* folder);

// Opens the folder relative below root (backslash-separated; empty components dropped; empty
// relative: a second handle of root itself is not made, kStatusInvalidParameter), each level
// with OpenSubFolder, missing levels made first when create is set.
NtStatus OpenFolderBelow(const FolderHandle& root, std::u16string_view relative, bool create,
                         FolderHandle* folder);

// Splits a relative file path at its last backslash and opens its folder part below root as
// OpenFolderBelow does. *parent then points at *holder, or at root itself when the path has no
// folder part; *name gets the last component, which must be a plain name.
NtStatus OpenParentBelow(const FolderHandle& root, std::u16string_view relative, bool create,
                         FolderHandle* holder, const FolderHandle** parent, std::u16string* name);

// Writes the file relative below root with exactly these bytes: missing folders are made,
// the file is made anew with CreateFileIn and written whole; a file that was made but could
// not be written whole is deleted again. The status of the failed step.
NtStatus WriteFileBelow(const FolderHandle& root, std::u16string_view relative, const void* data,
                        uint32_t size);

// Writes name in folder whole and flushed, with exactly these bytes: written and flushed as the
// new file name + ".new" (CreateFileIn), renamed over name by its handle (an entry at name, a
// link included, is replaced as itself, never written through), then the folder flushed, so that
// name holds the old content or the whole new one whenever the run is cut short. The temporary
// file is deleted again on failure. The status of the failed step.
NtStatus WriteFileReplacing(const FolderHandle& folder, std::u16string_view name, const void* data,
                            uint32_t size);

// Deletes the file relative below root (DeleteEntryIn without allow_link; no link on the way
// is followed).
NtStatus DeleteFileBelow(const FolderHandle& root, std::u16string_view relative);

// WriteFileBelow in the folder at folder_path (opened with OpenFolder: a link at its name is
// refused as well).
NtStatus WriteFileAt(std::u16string_view folder_path, std::u16string_view relative,
                     const void* data, uint32_t size);

// Removes the sub-folder name of parent with everything in it. Every level is opened with
// OpenSubFolder, so a sub-folder swapped for a link meanwhile is found by the open that
// refuses it, and a link met is removed as a link (DeleteEntryIn with allow_link), never
// entered. With delete_files false only empty folders go and the first file stops it. True
// when the folder is gone (also when it was not there); what was deleted before a stop stays
// deleted.
bool DeleteFolderTree(const FolderHandle& parent, std::u16string_view name, bool delete_files);

// Moves whatever is at name in parent (a file, folder, link, FIFO) out of the way as itself,
// to a name beside it that nothing holds: name + ".foreign-<microseconds>-<try>" (RenameEntry
// without replace, so nothing is followed, entered or replaced; Wine, which renames no link as
// itself, gives kStatusStoppedOnSymlink and leaves it). For an entry of a name this program
// owns that holds something it cannot use; what it held is kept. *aside gets the new name.
NtStatus MoveEntryAside(const FolderHandle& parent, std::u16string_view name,
                        std::u16string* aside);

// True for a name this layer takes: not empty, not "." or "..", no backslash, slash or NUL.
bool IsPlainEntryName(std::u16string_view name);

}  // namespace freshen
