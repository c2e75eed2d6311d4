/*
 * Works on files and folders through the POSIX *at calls, naming an entry by an open folder plus
 * one plain name, so a folder renamed or replaced meanwhile cannot redirect the work. A walk
 * starts with OpenFolder or OpenFolderFollowingLinks and goes down one name at a time. Names pass
 * through NativeName before a system call sees them, and failures come back as an NtStatus made
 * from errno. OpenFileIn, NewFileIn and OpenLockFileIn also store the folder and name in the
 * file's PosixFile, and RenameOpenFile and DeleteOpenFile work only from that record.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "base/core/status_posix.h"
#include "base/files/file_handle_posix.h"
#include "base/files/files_at.h"
#include "base/text/path_posix.h"
#include "base/text/text.h"

namespace freshen {
namespace {

// O_NOFOLLOW guards just the last part of a path, so going down one name at a time is what keeps
// links out of a whole walk. O_CLOEXEC keeps the descriptor from programs started by exec.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder handle's value is the descriptor itself; an adopted file's descriptor is reached
// through PosixFileOf instead.
int Fd(const FolderHandle& folder) { return static_cast<int>(folder.value()); }

// The entry name as the system takes it; false for a name that is not one plain name.
bool NativeName(std::u16string_view name, std::string* out) {
  // The plain-name test keeps the *at calls inside their folder: given an absolute path, openat
  // would ignore dir_fd, and ".." would climb out of it.
  return IsPlainEntryName(name) && ToSystemPath(name, out);
}

// Builds the path by text alone, for the handle's record: parent "work" and name "32" give
// "work\32". Opens below the parent go by its descriptor, not by this path.
std::u16string ChildPath(const FolderHandle& parent, std::u16string_view name) {
  std::u16string path = parent.path();
  path.push_back(u'\\');
  path.append(name);
  return path;
}

// Expects a stat taken with AT_SYMLINK_NOFOLLOW; one that followed the link would describe the
// target, and kLink could not come out.
EntryKind KindOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  return S_ISREG(st.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

// The status of a failed open of a folder at name in dir_fd: with O_NOFOLLOW a link gives
// ELOOP, and with O_DIRECTORY a file ENOTDIR; a link that ENOTDIR hides is looked for again.
NtStatus FolderOpenError(int err, int dir_fd, const char* name) {
  if (err == ELOOP) return kStatusStoppedOnSymlink;
  if (err == ENOTDIR) {
    struct stat st;
    // The second look decides only which error is reported. Nothing has been opened, so an entry
    // changed in between costs no more than a less exact status.
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return kStatusStoppedOnSymlink;
    return kStatusNotADirectory;
  }
  return StatusFromErrno(err);
}

// Repeats an open that a signal interrupted. Any other failure returns a negative value with errno
// still set, so callers must read errno before making another call. The mode counts only with
// O_CREAT, hence the default of 0.
int OpenRetrying(int dir_fd, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Records the folder and name of a file opened in it, for RenameOpenFile.
NtStatus RememberPlace(const FolderHandle& parent, const std::string& name, FileHandle* file) {
  PosixFile* f = PosixFileOf(*file);
  // A duplicate of its own, so the file can still be renamed or deleted after the caller has
  // closed the parent handle.
  f->folder_fd = fcntl(Fd(parent), F_DUPFD_CLOEXEC, 0);
  if (f->folder_fd < 0) {
    // The status is taken before the file is dropped, since closing may change errno. The caller
    // gets either a file with its place recorded or no file.
    NtStatus status = StatusFromErrno(errno);
    *file = FileHandle();
    return status;
  }
  f->name = name;
  return kStatusSuccess;
}

}  // namespace

// May be called repeatedly. Resetting the value matters because the system reuses descriptor
// numbers: a second close could otherwise hit a file opened since.
void FolderHandle::Close() {
  if (!valid()) return;
  close(Fd(*this));
  value_ = FileHandle::kInvalidValue;
}

// Refuses a link at the path's last part only; links in earlier parts are followed. The handle is
// closed first, so after a failure it is not valid, whatever it held before.
NtStatus OpenFolder(std::u16string_view path, FolderHandle* folder) {
  folder->Close();
  std::string native;
  // A NUL inside the path would end the C string early and open a shorter, different path.
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos || !ToSystemPath(path, &native))
    return kStatusObjectNameInvalid;
  int fd = OpenRetrying(AT_FDCWD, native.c_str(), kFolderFlags);
  if (fd < 0) return FolderOpenError(errno, AT_FDCWD, native.c_str());
  // Trailing backslashes go so that ChildPath does not double the separator: "work\" is kept as
  // "work". A lone "\" stays, as the loop stops at one character.
  std::u16string own(path);
  while (own.size() > 1 && own.back() == u'\\') own.pop_back();
  folder->Reset(fd, std::move(own), std::u16string());
  return kStatusSuccess;
}

// The parent and the result must be different objects: closing the result first would otherwise
// take away the descriptor the open needs.
NtStatus OpenSubFolder(const FolderHandle& parent, std::u16string_view name, FolderHandle* folder) {
  folder->Close();
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  int fd = OpenRetrying(Fd(parent), native.c_str(), kFolderFlags);
  if (fd < 0) return FolderOpenError(errno, Fd(parent), native.c_str());
  folder->Reset(fd, ChildPath(parent, name), std::u16string());
  return kStatusSuccess;
}

// An entry already at the name, even a folder, fails the mkdirat, so success means the folder was
// made by this call. It is then opened by name with OpenSubFolder, which refuses a link put there
// in between.
NtStatus CreateSubFolder(const FolderHandle& parent, std::u16string_view name,
                         FolderProtection protection, FolderHandle* folder) {
  folder->Close();
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  // 0700 shuts out group and others from the start, with no moment of wider access. 0777 is the
  // usual request, which the process umask narrows: umask 022 leaves 0755.
  mode_t mode = protection == FolderProtection::kPrivate ? 0700 : 0777;
  if (mkdirat(Fd(parent), native.c_str(), mode) != 0) return StatusFromErrno(errno);
  return OpenSubFolder(parent, name, folder);
}

NtStatus OpenFileIn(const FolderHandle& parent, std::u16string_view name, FileOpenPurpose purpose,
                    FileHandle* file) {
  *file = FileHandle();
  // The open below is read-only, so a handle for writing could not work.
  if (purpose == FileOpenPurpose::kWriteWhole) return kStatusInvalidParameter;
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  // O_NONBLOCK only so that opening a FIFO cannot hang; AdoptFileDescriptor refuses it.
  int fd = OpenRetrying(Fd(parent), native.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? kStatusStoppedOnSymlink : StatusFromErrno(errno);
  // Nothing is closed here after a failure: the descriptor is AdoptFileDescriptor's concern from
  // this call on.
  NtStatus status = AdoptFileDescriptor(fd, purpose, file);
  if (!NtSuccess(status)) return status;
  return RememberPlace(parent, native, file);
}

// Reading access is enough for a move, because RenameOpenFile works by the folder and name that
// OpenFileIn records, not through the file's own descriptor.
NtStatus OpenFileToMoveIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file) {
  return OpenFileIn(parent, name, FileOpenPurpose::kReadWhole, file);
}

// A newly opened read-only descriptor will do: fsync acts on the file, including data written
// earlier through other descriptors.
NtStatus FlushFileIn(const FolderHandle& parent, std::u16string_view name) {
  FileHandle file;
  NtStatus status = OpenFileIn(parent, name, FileOpenPurpose::kReadWhole, &file);
  return NtSuccess(status) ? FlushFile(file) : status;
}

// The execute permission is asked for at creation, so no later chmod is needed. The umask still
// applies: with 022, 0777 becomes 0755 and 0666 becomes 0644.
NtStatus NewFileIn(const FolderHandle& parent, std::u16string_view name, bool executable,
                   FileHandle* file) {
  *file = FileHandle();
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  // O_EXCL: never an existing entry, and a link at the name (even a dangling one) is EEXIST.
  int fd = OpenRetrying(Fd(parent), native.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        executable ? 0777 : 0666);
  if (fd < 0) return StatusFromErrno(errno);
  // Opened without O_NONBLOCK (O_EXCL makes a FIFO there EEXIST): nothing to clear.
  NtStatus status = AdoptFileDescriptor(fd, FileOpenPurpose::kWriteWhole, file, false);
  if (!NtSuccess(status)) return status;
  return RememberPlace(parent, native, file);
}

// Unlike NewFileIn, this skips both AdoptFileDescriptor and RememberPlace, which saves system
// calls. The folder and name that RenameOpenFile and DeleteOpenFile need are therefore not
// recorded.
NtStatus NewFileToWriteIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file) {
  *file = FileHandle();
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  // O_CREAT | O_EXCL: the descriptor is of a new, empty regular file, never an entry that was
  // there (a link or FIFO included), so nothing is left to check.
  int fd = OpenRetrying(Fd(parent), native.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return StatusFromErrno(errno);
  // The non-throwing new turns lack of memory into a status and leaves the chance to close the
  // descriptor, which no handle owns yet.
  auto* f = new (std::nothrow) PosixFile;
  if (f == nullptr) {
    close(fd);
    return kStatusInsufficientResources;
  }
  f->fd = fd;
  *file = FileHandle(reinterpret_cast<intptr_t>(f));
  return kStatusSuccess;
}

// Mode 0600 gives access to the owner alone from the first moment, and O_APPEND puts each write at
// the current end of the file.
NtStatus NewPrivateFileIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file) {
  *file = FileHandle();
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  int fd =
      OpenRetrying(Fd(parent), native.c_str(),
                   O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return StatusFromErrno(errno);
  *file = FileHandle(fd);
  return kStatusSuccess;
}

// Reports a link as kLink even when its target is missing, as the target is not looked at. The
// kind is written only on success.
NtStatus ExamineEntryIn(const FolderHandle& parent, std::u16string_view name, EntryKind* kind) {
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  struct stat st;
  if (fstatat(Fd(parent), native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return StatusFromErrno(errno);
  *kind = KindOf(st);
  return kStatusSuccess;
}

NtStatus DeleteEntryIn(const FolderHandle& parent, std::u16string_view name, bool allow_link) {
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  // The look comes first because unlinkat would remove a link without asking, and allow_link could
  // not be honoured.
  struct stat st;
  if (fstatat(Fd(parent), native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return StatusFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kStatusFileIsADirectory;
  if (S_ISLNK(st.st_mode) && !allow_link) return kStatusStoppedOnSymlink;
  // unlinkat removes the entry itself, a link included, never a link's target; a folder put
  // there since the look gives EISDIR.
  if (unlinkat(Fd(parent), native.c_str(), 0) != 0) return StatusFromErrno(errno);
  return kStatusSuccess;
}

// AT_REMOVEDIR makes unlinkat act as rmdir, which takes only an empty folder. A link to a folder
// gives ENOTDIR just as a file does, so FolderOpenError is asked to tell them apart.
NtStatus RemoveSubFolderIn(const FolderHandle& parent, std::u16string_view name) {
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  if (unlinkat(Fd(parent), native.c_str(), AT_REMOVEDIR) == 0) return kStatusSuccess;
  int err = errno;
  if (err == ENOTDIR) return FolderOpenError(err, Fd(parent), native.c_str());
  // POSIX lets a non-empty folder answer EEXIST or ENOTEMPTY. StatusFromErrno would report the
  // first as a name collision, which makes no sense for a removal.
  if (err == EEXIST) return kStatusDirectoryNotEmpty;
  return StatusFromErrno(err);
}

namespace {

// The listing of ListFolder and ListFolderQuickly. quick: kinds from readdir's d_type, and a
// name holding a backslash left out instead of failing the listing.
NtStatus ListEntries(const FolderHandle& folder, bool quick, std::vector<FolderEntry>* entries) {
  // Old content goes at once and new entries gather in a separate vector, so a listing that fails
  // halfway leaves the caller an empty list, not a partial one.
  entries->clear();
  // A descriptor of its own: a dup would share the read position with the handle's.
  int fd = OpenRetrying(Fd(folder), ".", kFolderFlags);
  if (fd < 0) return StatusFromErrno(errno);
  DIR* opened = fdopendir(fd);
  if (opened == nullptr) {
    NtStatus status = StatusFromErrno(errno);
    // fdopendir takes over the descriptor only when it succeeds. After that closedir closes it,
    // and closing it here as well would be a double close.
    close(fd);
    return status;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, closedir);
  std::vector<FolderEntry> found;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Without this reset an old errno would turn a finished listing into a failure.
    errno = 0;
    struct dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return StatusFromErrno(errno);
      break;
    }
    std::string_view raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    // A name the program cannot name again, or one holding a backslash (a separator to the
    // program), could not be opened by name: the listing fails rather than hide it, except
    // that a quick listing leaves a backslash name out, as a path-based listing always did.
    if (!IsNameable(entry->d_name)) return kStatusObjectNameInvalid;
    if (raw.find('\\') != std::string_view::npos) {
      if (quick) continue;
      return kStatusObjectNameInvalid;
    }
    EntryKind kind = EntryKind::kOther;
    // Some file systems do not fill in d_type and give DT_UNKNOWN; those entries get the full
    // look. A known type not matched below, such as a FIFO, stays kOther.
    if (quick && entry->d_type != DT_UNKNOWN) {
      if (entry->d_type == DT_REG) kind = EntryKind::kFile;
      if (entry->d_type == DT_DIR) kind = EntryKind::kFolder;
      if (entry->d_type == DT_LNK) kind = EntryKind::kLink;
    } else {
      struct stat st;
      if (fstatat(Fd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since it was listed
        return StatusFromErrno(errno);
      }
      kind = KindOf(st);
    }
    found.push_back({Utf8ToWide(raw), kind});
  }
  *entries = std::move(found);
  return kStatusSuccess;
}

}  // namespace

NtStatus ListFolder(const FolderHandle& folder, std::vector<FolderEntry>* entries) {
  return ListEntries(folder, /*quick=*/false, entries);
}

// With replace, a file at new_name gives way in one step, with no moment when the name is missing.
// A folder there makes the rename of a file fail, and both stay. Without replace, an existing
// target is a name collision.
NtStatus RenameEntry(const FolderHandle& from, std::u16string_view name, const FolderHandle& to,
                     std::u16string_view new_name, bool replace) {
  std::string source, target;
  if (!NativeName(name, &source) || !NativeName(new_name, &target)) return kStatusObjectNameInvalid;
  // renameat moves the entry itself; RENAME_NOREPLACE makes "not there yet" part of the call.
  int result = replace
                   ? renameat(Fd(from), source.c_str(), Fd(to), target.c_str())
                   : renameat2(Fd(from), source.c_str(), Fd(to), target.c_str(), RENAME_NOREPLACE);
  if (result != 0) return StatusFromErrno(errno);
  return kStatusSuccess;
}

// POSIX renames by name, not by descriptor, so the recorded name is first checked to still mean
// the open file. If it was opened as inode 12 and the name now leads to inode 15, the answer is
// kStatusObjectNameNotFound and nothing moves.
NtStatus RenameOpenFile(const FileHandle& file, const FolderHandle& to,
                        std::u16string_view new_name, bool replace) {
  PosixFile* f = PosixFileOf(file);
  if (f == nullptr || !file.valid() || f->folder_fd < 0) return kStatusInvalidHandle;
  std::string target;
  if (!NativeName(new_name, &target)) return kStatusObjectNameInvalid;
  struct stat open_st, named_st;
  if (fstat(f->fd, &open_st) != 0) return StatusFromErrno(errno);
  if (fstatat(f->folder_fd, f->name.c_str(), &named_st, AT_SYMLINK_NOFOLLOW) != 0 ||
      named_st.st_dev != open_st.st_dev || named_st.st_ino != open_st.st_ino)
    return kStatusObjectNameNotFound;
  int result =
      replace ? renameat(f->folder_fd, f->name.c_str(), Fd(to), target.c_str())
              : renameat2(f->folder_fd, f->name.c_str(), Fd(to), target.c_str(), RENAME_NOREPLACE);
  if (result != 0) return StatusFromErrno(errno);
  // The record must follow the file to its new folder, or a second rename or a DeleteOpenFile
  // would look in the old one. The new duplicate is made before the old is closed, and failing to
  // make it does not undo the rename, so the result is still success.
  int moved_to = fcntl(Fd(to), F_DUPFD_CLOEXEC, 0);
  if (moved_to >= 0) {
    close(f->folder_fd);
    f->folder_fd = moved_to;
    f->name = target;
  } else {
    f->name.clear();  // renamed, but no later rename can find it by that old name
  }
  return kStatusSuccess;
}

// Meant for the top of a walk: O_NOFOLLOW is left out, so the path itself may be a link. ENOTDIR
// then needs no second look for a link, unlike in FolderOpenError.
NtStatus OpenFolderFollowingLinks(std::u16string_view path, FolderHandle* folder) {
  folder->Close();
  std::string native;
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos || !ToSystemPath(path, &native))
    return kStatusObjectNameInvalid;
  int fd = OpenRetrying(AT_FDCWD, native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR ? kStatusNotADirectory : StatusFromErrno(errno);
  std::u16string own(path);
  while (own.size() > 1 && own.back() == u'\\') own.pop_back();
  folder->Reset(fd, std::move(own), std::u16string());
  return kStatusSuccess;
}

NtStatus ListFolderQuickly(const FolderHandle& folder, std::vector<FolderEntry>* entries) {
  return ListEntries(folder, /*quick=*/true, entries);
}

// The size and the handle are set only once the checks have passed; any failure leaves 0 and an
// invalid handle.
NtStatus OpenFileToReadIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file,
                          uint64_t* size) {
  *file = FileHandle();
  *size = 0;
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  // O_NONBLOCK only so that opening a FIFO cannot hang; the fstat below refuses it.
  int fd = OpenRetrying(Fd(parent), native.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? kStatusStoppedOnSymlink : StatusFromErrno(errno);
  auto* record = new (std::nothrow) PosixFile;
  if (record == nullptr) {
    close(fd);
    return kStatusInsufficientResources;
  }
  record->fd = fd;
  // This local handle owns the record from here on, so the refusals below return without cleaning
  // up themselves.
  FileHandle opened(reinterpret_cast<intptr_t>(record));
  struct stat st;
  if (fstat(fd, &st) != 0) return StatusFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kStatusFileIsADirectory;
  if (!S_ISREG(st.st_mode)) return kStatusInvalidDeviceRequest;
  *size = static_cast<uint64_t>(st.st_size);
  *file = std::move(opened);
  return kStatusSuccess;
}

// One read may deliver less than asked, so callers repeat until kStatusEndOfFile. A 5000-byte file
// read with a 4096-byte buffer delivers 4096, then 904, then the end status with 0.
NtStatus ReadSomeFromFile(const FileHandle& file, uint8_t* buffer, uint32_t length,
                          uint32_t* delivered) {
  *delivered = 0;
  if (!file.valid()) return kStatusInvalidHandle;
  ssize_t n;
  do {
    n = read(PosixFileOf(file)->fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return StatusFromErrno(errno);
  // A read of length 0 also returns 0, which says nothing about the end of the file.
  if (n == 0 && length > 0) return kStatusEndOfFile;
  *delivered = static_cast<uint32_t>(n);
  return kStatusSuccess;
}

// Without O_EXCL an existing lock file is opened again, and O_CREAT makes it when missing, so
// callers need not know which case they met.
NtStatus OpenLockFileIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file) {
  *file = FileHandle();
  std::string native;
  if (!NativeName(name, &native)) return kStatusObjectNameInvalid;
  int fd = OpenRetrying(Fd(parent), native.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return kStatusStoppedOnSymlink;
    return errno == EISDIR ? kStatusFileIsADirectory : StatusFromErrno(errno);
  }
  struct stat st;
  // Since the entry may have been there already, it must be a regular file owned by the effective
  // user. The descriptor is examined, not the name, so the answer is about the very file that was
  // opened.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return kStatusAccessDenied;
  }
  NtStatus status = AdoptFileDescriptor(fd, FileOpenPurpose::kReadWhole, file);
  if (!NtSuccess(status)) return status;
  return RememberPlace(parent, native, file);
}

// Makes the same identity check as RenameOpenFile, so another file now at the recorded name is
// left alone. The descriptor stays usable until the handle is closed.
NtStatus DeleteOpenFile(const FileHandle& file) {
  PosixFile* f = PosixFileOf(file);
  if (f == nullptr || !file.valid() || f->folder_fd < 0 || f->name.empty())
    return kStatusInvalidHandle;
  struct stat open_st, named_st;
  if (fstat(f->fd, &open_st) != 0) return StatusFromErrno(errno);
  if (fstatat(f->folder_fd, f->name.c_str(), &named_st, AT_SYMLINK_NOFOLLOW) != 0 ||
      named_st.st_dev != open_st.st_dev || named_st.st_ino != open_st.st_ino)
    return kStatusObjectNameNotFound;
  if (unlinkat(f->folder_fd, f->name.c_str(), 0) != 0) return StatusFromErrno(errno);
  // An empty name marks the entry as gone: a second call returns kStatusInvalidHandle instead of
  // looking for a newer file of that name.
  f->name.clear();
  return kStatusSuccess;
}

// Changes nothing: on POSIX, removing an entry depends on the folder's permissions, not on a
// read-only mark of the file. What remains is to report a missing entry or a link.
NtStatus ClearReadOnlyIn(const FolderHandle& parent, std::u16string_view name) {
  EntryKind kind;
  NtStatus status = ExamineEntryIn(parent, name, &kind);
  if (!NtSuccess(status)) return status;
  return kind == EntryKind::kLink ? kStatusStoppedOnSymlink : kStatusSuccess;
}

// Device and inode together name a folder on this system, whatever path led to it: device 2049 and
// inode 131 give "2049:131".
NtStatus QueryFolderIdentity(const FolderHandle& folder, std::u16string* identity) {
  struct stat st;
  if (fstat(Fd(folder), &st) != 0) return StatusFromErrno(errno);
  std::string text = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                     std::to_string(static_cast<unsigned long long>(st.st_ino));
  identity->assign(text.begin(), text.end());
  return kStatusSuccess;
}

// Size and modification time are added so that a file rewritten in place normally gets a new
// identity. Nanoseconds are not padded: size 3 changed at 100 s and 5 ns ends in ":3:100.5", a
// text to compare, not a decimal time.
NtStatus QueryFileIdentity(const FileHandle& file, std::u16string* identity) {
  if (!file.valid()) return kStatusInvalidHandle;
  struct stat st;
  if (fstat(PosixFileOf(file)->fd, &st) != 0) return StatusFromErrno(errno);
  std::string text = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                     std::to_string(static_cast<unsigned long long>(st.st_ino)) + ":" +
                     std::to_string(static_cast<long long>(st.st_size)) + ":" +
                     std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
                     std::to_string(static_cast<long long>(st.st_mtim.tv_nsec));
  identity->assign(text.begin(), text.end());
  return kStatusSuccess;
}

NtStatus FlushFile(const FileHandle& file) {
  if (!file.valid()) return kStatusInvalidHandle;
  return fsync(PosixFileOf(file)->fd) == 0 ? kStatusSuccess : StatusFromErrno(errno);
}

// Needed after creating, renaming or deleting: the entries belong to the folder, and fsync of a
// file alone need not store its name.
NtStatus FlushFolder(const FolderHandle& folder) {
  if (!folder.valid()) return kStatusInvalidHandle;
  return fsync(Fd(folder)) == 0 ? kStatusSuccess : StatusFromErrno(errno);
}

// Writes out the whole file system that holds the folder, so one call can stand in for many single
// flushes, at the price of waiting for unrelated data too.
NtStatus FlushFileSystem(const FolderHandle& folder) {
  if (!folder.valid()) return kStatusInvalidHandle;
#ifdef __linux__
  return syncfs(Fd(folder)) == 0 ? kStatusSuccess : StatusFromErrno(errno);
#else
  return kStatusNotSupported;
#endif
}

}  // namespace freshen
