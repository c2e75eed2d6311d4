/*
 * Carries out the staged-file operations with POSIX calls. A function that takes a path first
 * turns it into a native one with ToSystemPath, and fails without touching the disk when that
 * conversion fails. A caller opens a HeldFile, reads it to hash it, and passes it to the rename
 * while it is still open. The descriptor stays in the HeldFile until the destructor or a later
 * open into it closes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_handle_posix.h"
#include "base/path_posix.h"
#include "update/stage_io.h"

namespace freshen {

class HeldFileBackend {
 public:
  static intptr_t& Value(HeldFile* file) { return file->value_; }
  static int Fd(const HeldFile& file) { return static_cast<int>(file.value_); }
};

namespace {

RenameOutcome Outcome(int result) {
  if (result == 0) return RenameOutcome::kDone;
  return errno == EXDEV ? RenameOutcome::kOtherVolume : RenameOutcome::kFailed;
}

bool SyncAt(std::u16string_view path, int flags) {
  std::string native;
  if (!ToSystemPath(path, &native)) return false;
  // O_NOFOLLOW makes the open fail when the last part of the path is a link, so nothing is flushed
  // through one.
  int fd = open(native.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

}  // namespace

HeldFile::~HeldFile() {
  if (value_ != -1) close(static_cast<int>(value_));
}

bool OpenHeldFile(std::u16string_view path, HeldFile* file) {
  std::string native;
  if (!ToSystemPath(path, &native)) return false;
  // O_NONBLOCK keeps the open from waiting for a writer when path is a FIFO; the fstat below then
  // turns it away.
  int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  // An earlier descriptor is closed only now, so a failed open leaves file holding what it held.
  if (file->valid()) close(HeldFileBackend::Fd(*file));
  HeldFileBackend::Value(file) = fd;
  return true;
}

bool ReadHeldFile(const HeldFile& file, uint8_t* buffer, uint32_t length, uint32_t* got) {
  for (;;) {
    ssize_t n = read(HeldFileBackend::Fd(file), buffer, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    *got = static_cast<uint32_t>(n);
    return true;
  }
}

RenameOutcome RenameHeldFile(const HeldFile& file, std::u16string_view from,
                             std::u16string_view to) {
  std::string source, target;
  if (!ToSystemPath(from, &source) || !ToSystemPath(to, &target)) return RenameOutcome::kFailed;
  struct stat held, named;
  // Device and inode together identify a file. lstat looks at the entry itself, so a link put at
  // from does not match even when it leads to the held file.
  if (fstat(HeldFileBackend::Fd(file), &held) != 0 || lstat(source.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return RenameOutcome::kFailed;
  return Outcome(rename(source.c_str(), target.c_str()));
}

RenameOutcome RenamePath(std::u16string_view from, std::u16string_view to) {
  std::string source, target;
  if (!ToSystemPath(from, &source) || !ToSystemPath(to, &target)) return RenameOutcome::kFailed;
  return Outcome(rename(source.c_str(), target.c_str()));
}

bool FlushFile(std::u16string_view path) { return SyncAt(path, O_RDONLY | O_NONBLOCK); }

bool FlushFolder(std::u16string_view folder) { return SyncAt(folder, O_RDONLY | O_DIRECTORY); }

bool IsRegularFile(std::u16string_view path) {
  std::string native;
  struct stat st;
  return ToSystemPath(path, &native) && lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteFileFlushed(std::u16string_view path, std::string_view bytes) {
  std::string target;
  if (!ToSystemPath(path, &target)) return false;
  std::string temporary = target + ".new";
  // A leftover of an interrupted run would make O_EXCL fail.
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = WriteAllToFd(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // "/a/b" gives "/a", "/b" gives "" and then "/", and "b" gives ".".
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  return FlushFolder(FromSystemPath(folder.empty() ? "/" : folder));
}

}  // namespace freshen
