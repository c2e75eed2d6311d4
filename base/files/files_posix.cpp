/*
 * Carries out file and folder operations on UTF-16 paths by turning each path into a native one
 * with ToSystemPath and making the matching POSIX call. An open file is a heap PosixFile whose
 * address is the value inside a FileHandle, so reading, writing and closing work on that one
 * object. OpenFileFor opens a descriptor and AdoptFileDescriptor checks it and wraps it; reads
 * then go straight to the descriptor, or through a buffer when the file was opened for hashing.
 * The last functions choose the updater's folders from the account, the environment and a temp
 * folder.
 */
#include "base/files/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "base/core/status_posix.h"
#include "base/files/file_handle_posix.h"
#include "base/files/file_io.h"
#include "base/files/files.h"
#include "base/files/files_at.h"
#include "base/system/folder_names.h"
#include "base/system/system.h"
#include "base/text/path_posix.h"
#include "base/text/text.h"

namespace freshen {
namespace {

constexpr size_t kReadAheadSize = 128 * 1024;

PosixFile* From(const FileHandle& file) { return PosixFileOf(file); }

int AsFd(const FileHandle& file) { return From(file)->fd; }

// read() until length bytes or the end of the file; the count, or -1 with errno.
ssize_t ReadFully(int fd, uint8_t* buffer, size_t length) {
  size_t total = 0;
  while (total < length) {
    ssize_t n = read(fd, buffer + total, length - total);
    if (n < 0) {
      // A signal that arrives before any byte was moved is no error; the same request is repeated.
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(total);
}

// Lets a unique_ptr own the stream, so each return from EnumerateFolder closes it together with
// the descriptor that dirfd gave.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool WriteAllToFd(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A count of zero is treated as failure too, since repeating a write that makes no progress
    // could loop forever.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A name passes only if its bytes survive the way to UTF-16 and back, so a listed name can be
// turned into the name on disk again.
bool IsNameable(const char* name) {
  std::string_view bytes(name);
  std::u16string wide = Utf8ToWide(bytes);
  return WideToUtf8(wide) == bytes;
}

namespace {

// Windows shows a link to a folder as a folder that is a reparse point; target_is_folder
// tells that for a link.
uint32_t AttributesOf(const struct stat& st, bool target_is_folder) {
  // Expects st from a call that does not follow links. A link to a folder gets both bits; a link
  // to a file, or to nothing, gets only the reparse bit.
  if (S_ISLNK(st.st_mode))
    return kAttributeReparsePoint | (target_is_folder ? kAttributeDirectory : 0);
  return S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeNormal;
}

}  // namespace

void FileHandle::Close() {
  if (!valid()) return;
  PosixFile* file = reinterpret_cast<PosixFile*>(release());
  close(file->fd);
  // A negative folder_fd means that the file holds no folder descriptor.
  if (file->folder_fd >= 0) close(file->folder_fd);
  delete file;
}

NtStatus OpenFileFor(std::u16string_view path, FileOpenPurpose purpose, FileHandle* file) {
  *file = FileHandle();
  NtStatus status = CheckFilePath(path);
  if (!NtSuccess(status)) return status;
  std::string native;
  if (!ToSystemPath(path, &native)) return kStatusObjectNameInvalid;
  // The descriptor is opened read-only below, while the truncation that AdoptFileDescriptor does
  // for kWriteWhole needs a writable one.
  if (purpose == FileOpenPurpose::kWriteWhole) return kStatusInvalidParameter;
  // O_NONBLOCK only so that opening a FIFO cannot hang; it is refused below in any case.
  const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDONLY;
  int fd;
  do {
    fd = open(native.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return StatusFromErrno(errno);
  return AdoptFileDescriptor(fd, purpose, file);
}

// Fills *file only as the last step, so after any failure the caller has an empty handle. The
// descriptor belongs to this function from the call on, which is why it is closed even when no
// PosixFile can be allocated.
NtStatus AdoptFileDescriptor(int fd, FileOpenPurpose purpose, FileHandle* file, bool nonblocking) {
  *file = FileHandle();
  auto* posix_file = new (std::nothrow) PosixFile;
  if (posix_file == nullptr) {
    close(fd);
    return kStatusInsufficientResources;
  }
  posix_file->fd = fd;
  FileHandle opened(reinterpret_cast<intptr_t>(posix_file));
  // Whether read_ahead is set is also what ReadFromFile goes by when it chooses between buffered
  // and direct reads.
  if (purpose == FileOpenPurpose::kHash) {
    posix_file->read_ahead.reset(new (std::nothrow) uint8_t[kReadAheadSize]);
    if (!posix_file->read_ahead) return kStatusInsufficientResources;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return StatusFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kStatusFileIsADirectory;
  if (!S_ISREG(st.st_mode)) return kStatusInvalidDeviceRequest;
  // Truncation waits for the type checks above, so nothing is cut from a file that is then refused
  // for its type.
  if (purpose == FileOpenPurpose::kWriteWhole && ftruncate(fd, 0) != 0)
    return StatusFromErrno(errno);
  if (nonblocking) {
    // F_SETFL replaces the status flags as a whole, so the present ones are read first and only
    // O_NONBLOCK is taken out.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return StatusFromErrno(errno);
  }
  *file = std::move(opened);
  return kStatusSuccess;
}

NtStatus GetOpenFileSize(const FileHandle& file, uint64_t* size) {
  struct stat st;
  if (fstat(AsFd(file), &st) != 0) return StatusFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return kStatusSuccess;
}

// read() may deliver less than asked before the end (and at most about 2 GiB at once); keep
// reading so that a short count means the end, as with NtReadFile on a synchronous file.
NtStatus ReadFromFile(const FileHandle& file, uint8_t* buffer, uint32_t length,
                      uint32_t* delivered) {
  *delivered = 0;
  PosixFile* f = From(file);
  size_t total = 0;
  if (!f->read_ahead) {
    ssize_t n = ReadFully(f->fd, buffer, length);
    if (n < 0) return StatusFromErrno(errno);
    total = static_cast<size_t>(n);
  } else {
    while (total < length) {
      // Refills only once the buffered bytes are used up. For a 150000-byte file read in requests
      // of 100000, the first refill brings 131072 bytes; the second request takes the 31072 left
      // over, then 18928 from a new refill, meets the end and delivers 50000.
      if (f->begin == f->end) {
        ssize_t n = ReadFully(f->fd, f->read_ahead.get(), kReadAheadSize);
        if (n < 0) return StatusFromErrno(errno);
        if (n == 0) break;
        f->begin = 0;
        f->end = static_cast<size_t>(n);
      }
      size_t take = std::min(f->end - f->begin, length - total);
      std::memcpy(buffer + total, f->read_ahead.get() + f->begin, take);
      f->begin += take;
      total += take;
    }
  }
  // The end is reported only when not one byte came; a partly filled buffer is a success, and so
  // is a request for zero bytes.
  if (total == 0 && length > 0) return kStatusEndOfFile;
  *delivered = static_cast<uint32_t>(total);
  return kStatusSuccess;
}

NtStatus WriteToFile(const FileHandle& file, const uint8_t* data, uint32_t length,
                     uint32_t* written) {
  *written = 0;
  uint32_t total = 0;
  while (total < length) {
    ssize_t n = write(AsFd(file), data + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    // A write that takes nothing ends the loop with success, so a caller must compare *written
    // with length.
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  *written = total;
  return kStatusSuccess;
}

CreateFolderResult CreateFolder(std::u16string_view path) {
  std::string native;
  if (!ToSystemPath(path, &native)) return CreateFolderResult::kFailed;
  if (mkdir(native.c_str(), 0777) == 0) return CreateFolderResult::kCreated;
  // EEXIST says only that the name is taken; a file or a link there gives kAlreadyExists as well.
  return errno == EEXIST ? CreateFolderResult::kAlreadyExists : CreateFolderResult::kFailed;
}

bool DeleteOneFile(std::u16string_view path) {
  std::string native;
  if (!ToSystemPath(path, &native)) return false;
  // DeleteFileW refuses folders; unlink does too (EISDIR), and removes a link, not its target.
  return unlink(native.c_str()) == 0;
}

bool RemoveFolder(std::u16string_view path) {
  std::string native;
  return ToSystemPath(path, &native) && rmdir(native.c_str()) == 0;
}

PathPresence GetPathPresence(std::u16string_view path) {
  std::string native;
  if (!ToSystemPath(path, &native)) return PathPresence::kUnknown;
  struct stat st;
  // lstat looks at the name itself, so a link whose target is gone still counts as present.
  if (lstat(native.c_str(), &st) == 0) return PathPresence::kPresent;
  if (errno != ENOENT) return PathPresence::kUnknown;
  // Windows says "file not found" only when the folder that should hold it is there.
  size_t slash = native.rfind('/');
  // The parent of "/a/b" is "/a", that of "b" is ".", and that of "/b" comes out empty and becomes
  // "/".
  std::string parent = slash == std::string::npos ? "." : native.substr(0, slash);
  if (parent.empty()) parent = "/";
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? PathPresence::kFileNotFound
                                                               : PathPresence::kUnknown;
}

bool EnumerateFolder(
    std::u16string_view folder,
    const std::function<void(std::u16string_view name, uint32_t attributes)>& each) {
  std::string native;
  if (!ToSystemPath(folder, &native)) return false;
  std::unique_ptr<DIR, DirCloser> dir(opendir(native.c_str()));
  if (!dir) return false;
  int dir_fd = dirfd(dir.get());
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared in each round because the calls below, the callback included, may change it.
    errno = 0;
    struct dirent* entry = readdir(dir.get());
    if (entry == nullptr) return errno == 0;
    // One such name fails the whole listing, though entries before it have already been passed to
    // the callback.
    if (!IsNameable(entry->d_name)) return false;
    struct stat st;
    // Looked up relative to the open folder, so the result does not depend on its path still
    // leading there.
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return false;
    }
    struct stat target;
    // Only a link needs the second lookup, which follows it; a broken link fails there and is not
    // taken for a folder.
    bool target_is_folder = S_ISLNK(st.st_mode) &&
                            fstatat(dir_fd, entry->d_name, &target, 0) == 0 &&
                            S_ISDIR(target.st_mode);
    each(Utf8ToWide(entry->d_name), AttributesOf(st, target_is_folder));
  }
}

bool IsSameFolder(std::u16string_view a, std::u16string_view b) {
  std::u16string x = GetAbsolutePath(a), y = GetAbsolutePath(b);
  // Two paths that both come out empty are not called the same folder.
  return !x.empty() && x == y;  // JoinAbsolutePath leaves no trailing backslash
}

// Makes only the last level and reports nothing; an existing folder keeps its mode.
// DownloadFolderRefusal judges a folder once it is open.
void MakeDownloadFolder(std::u16string_view folder) {
  std::string native;
  if (ToSystemPath(folder, &native)) mkdir(native.c_str(), 0700);
}

// An empty result means the folder is acceptable. It examines the open handle, not a path, so the
// answer is about the very folder that the handle refers to.
std::u16string DownloadFolderRefusal(const FolderHandle& folder) {
  struct stat st;
  if (fstat(static_cast<int>(folder.value()), &st) != 0) return u"it cannot be examined";
  // Another account's folder, or one that others may add to, could have what was fetched
  // swapped between its check and its use.
  if (st.st_uid != geteuid()) return u"it belongs to another account";
  // Only write bits count: 0770 is refused, while 0755 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return u"group or others may write to it";
  return std::u16string();
}

std::string DownloadFolderFor(bool is_root, unsigned uid, const char* xdg_runtime_dir,
                              const std::string& temp_folder) {
  const std::string name = WideToUtf8Lenient(GetProductFolderNames().updater);
  if (name.empty()) return std::string();
  if (is_root) return "/var/cache/" + name;
  // A relative or empty value is treated as unset, and the temp folder is used instead.
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') {
    std::string runtime(xdg_runtime_dir);
    while (runtime.size() > 1 && runtime.back() == '/') runtime.pop_back();
    return runtime + "/" + name;
  }
  std::string base = temp_folder.empty() ? "/tmp/" : temp_folder;
  // base is never empty here, since "/tmp/" stands in for an empty temp folder, so back() is
  // valid.
  if (base.back() != '/') base.push_back('/');
  // The user id keeps accounts that share one temp folder apart: "/var/tmp" and 1000 give
  // "/var/tmp/", the name and "-1000".
  return base + name + "-" + std::to_string(uid);
}

std::u16string DefaultDownloadFolder(std::u16string_view temp_folder) {
  std::string temp;
  // A temp folder that cannot be converted counts as none, which leads to "/tmp/".
  if (!ToSystemPath(temp_folder, &temp)) temp.clear();
  return FromSystemPath(
      DownloadFolderFor(geteuid() == 0, geteuid(), std::getenv("XDG_RUNTIME_DIR"), temp));
}

std::string UpdaterTempDirFor(bool is_root, const char* xdg_cache_home, const char* home) {
  const std::string name = WideToUtf8Lenient(GetProductFolderNames().updater);
  if (name.empty()) return std::string();
  if (is_root) return "/var/lib/" + name;
  // Strips even a lone "/" to nothing, so a home of "/" gives "/.cache/" and the name, without a
  // doubled slash.
  auto without_trailing_slashes = [](std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
  };
  if (xdg_cache_home != nullptr && xdg_cache_home[0] == '/')
    return without_trailing_slashes(xdg_cache_home) + "/" + name;
  if (home != nullptr && home[0] == '/') return without_trailing_slashes(home) + "/.cache/" + name;
  return std::string();
}

std::u16string GetUpdaterTempDir() {
  const char* home = std::getenv("HOME");
  // Declared outside the block because home may point into it until UpdaterTempDirFor has
  // returned. If the account lookup fails it stays empty, which that function rejects as not
  // absolute.
  std::string from_passwd;
  if (home == nullptr || home[0] != '/') {
    struct passwd* pw = getpwuid(getuid());
    if (pw != nullptr && pw->pw_dir != nullptr) from_passwd = pw->pw_dir;
    home = from_passwd.c_str();
  }
  std::string dir = UpdaterTempDirFor(geteuid() == 0, std::getenv("XDG_CACHE_HOME"), home);
  return dir.empty() ? std::u16string() : FromSystemPath(dir);
}

}  // namespace freshen
