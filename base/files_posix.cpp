/*
 * Carries out the program's file and folder operations with POSIX calls. Each function that takes
 * a path first turns it into native bytes with ToSystemPath and gives up before any system call
 * when that fails. OpenFileFor hands out a descriptor in a FileHandle, which the size, read and
 * write functions then use without going back to the path. Failures come back as a status made
 * from errno, or as a plain false or result value. The updater's folder is chosen from the
 * effective user and the environment.
 */
#include "base/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/file_io.h"
#include "base/files.h"
#include "base/path_posix.h"
#include "base/status_posix.h"
#include "base/text.h"

namespace freshen {
namespace {

int AsFd(const FileHandle& file) { return static_cast<int>(file.value()); }

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// A name the program can hold: valid UTF-8 that comes back unchanged from UTF-16.
bool IsNameable(const char* name) {
  std::string_view bytes(name);
  std::u16string wide = Utf8ToWide(bytes);
  // Both outcomes are needed: the comparison catches bytes that changed on the way, the handler a
  // UTF-16 form that cannot be turned back.
  try {
    return WideToUtf8(wide) == bytes;
  } catch (const std::range_error&) {
    return false;
  }
}

// st must describe the entry itself, not a link's target, or the link branch is never reached.
// With a path the target is looked up by it, otherwise by name relative to dir_fd. A dangling link
// gets the reparse point attribute alone.
uint32_t AttributesOf(const struct stat& st, int dir_fd, const char* name, const char* path) {
  if (S_ISLNK(st.st_mode)) {
    // Windows shows a link to a folder as a folder that is a reparse point.
    struct stat target;
    bool to_folder = path ? stat(path, &target) == 0 && S_ISDIR(target.st_mode)
                          : fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    return kAttributeReparsePoint | (to_folder ? kAttributeDirectory : 0);
  }
  return S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeNormal;
}

}  // namespace

void FileHandle::Close() {
  if (valid()) close(static_cast<int>(release()));
}

// *file is emptied first and filled only at the end, so after a failure the caller holds no file.
// Only regular files get through.
NtStatus OpenFileFor(std::u16string_view path, FileOpenPurpose purpose, FileHandle* file) {
  *file = FileHandle();
  NtStatus status = CheckFilePath(path);
  if (!NtSuccess(status)) return status;
  std::string native;
  if (!ToSystemPath(path, &native)) return kStatusObjectNameInvalid;
  // O_NONBLOCK only so that opening a FIFO cannot hang; it is refused below in any case.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= purpose == FileOpenPurpose::kWriteWhole ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  int fd;
  do {
    fd = open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return StatusFromErrno(errno);
  FileHandle opened(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return StatusFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kStatusFileIsADirectory;
  if (!S_ISREG(st.st_mode)) return kStatusInvalidDeviceRequest;
  // The flags are read back so that just O_NONBLOCK is cleared and the others stay.
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return StatusFromErrno(errno);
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
  // With 4 bytes left and 10 asked for, the first read gives 4 and the next 0, so 4 are delivered
  // with success; the following call returns kStatusEndOfFile. After an error *delivered stays 0,
  // even if some bytes had arrived.
  uint32_t total = 0;
  while (total < length) {
    ssize_t n = read(AsFd(file), buffer + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  if (total == 0 && length > 0) return kStatusEndOfFile;
  *delivered = total;
  return kStatusSuccess;
}

// After an error *written is 0 although part of the data may be in the file. A write that takes
// nothing ends the loop with success, so the caller has to compare *written with length.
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
  // EEXIST says only that the name is taken: a file or a link there gives kAlreadyExists too.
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
  // rmdir takes only an empty folder and does not follow a link at the name.
  return ToSystemPath(path, &native) && rmdir(native.c_str()) == 0;
}

bool GetPathAttributes(std::u16string_view path, uint32_t* attributes) {
  std::string native;
  if (!ToSystemPath(path, &native)) return false;
  struct stat st;
  // lstat reports a link as itself, so a dangling one still counts as present.
  if (lstat(native.c_str(), &st) != 0) return false;
  *attributes = AttributesOf(st, -1, nullptr, native.c_str());
  return true;
}

// False can come after each has already been called for some entries, so the caller must not take
// those for the whole folder. The "." and ".." entries are passed on as well.
bool EnumerateFolder(
    std::u16string_view folder,
    const std::function<void(std::u16string_view name, uint32_t attributes)>& each) {
  std::string native;
  if (!ToSystemPath(folder, &native)) return false;
  std::unique_ptr<DIR, DirCloser> dir(opendir(native.c_str()));
  if (!dir) return false;
  int dir_fd = dirfd(dir.get());
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart; it is
    // cleared every time because the calls in the loop may have set it.
    errno = 0;
    struct dirent* entry = readdir(dir.get());
    if (entry == nullptr) return errno == 0;
    if (!IsNameable(entry->d_name)) return false;
    struct stat st;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return false;
    }
    each(Utf8ToWide(entry->d_name), AttributesOf(st, dir_fd, entry->d_name, nullptr));
  }
}

// Root's folder does not depend on the environment. For others a relative or missing value is
// passed over, and the result is empty when neither is absolute. "/cache//" becomes
// "/cache/keldorane-updater", and "/" is trimmed to nothing, giving "/keldorane-updater".
std::string UpdaterTempDirFor(bool is_root, const char* xdg_cache_home, const char* home) {
  if (is_root) return "/var/lib/keldorane-updater";
  auto without_trailing_slashes = [](std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
  };
  if (xdg_cache_home != nullptr && xdg_cache_home[0] == '/')
    return without_trailing_slashes(xdg_cache_home) + "/keldorane-updater";
  if (home != nullptr && home[0] == '/')
    return without_trailing_slashes(home) + "/.cache/keldorane-updater";
  return std::string();
}

std::u16string GetUpdaterTempDir() {
  const char* home = std::getenv("HOME");
  std::string from_passwd;
  if (home == nullptr || home[0] != '/') {
    struct passwd* pw = getpwuid(getuid());
    // Copied because getpwuid's result may be overwritten by a later call; from_passwd must
    // outlive home, which points into it.
    if (pw != nullptr && pw->pw_dir != nullptr) from_passwd = pw->pw_dir;
    home = from_passwd.c_str();
  }
  std::string dir = UpdaterTempDirFor(geteuid() == 0, std::getenv("XDG_CACHE_HOME"), home);
  return dir.empty() ? std::u16string() : FromSystemPath(dir);
}

}  // namespace freshen
