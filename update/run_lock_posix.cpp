#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file_handle_posix.h"
#include "base/status_posix.h"
#include "update/run_lock.h"

namespace freshen {

class RunLockBackend {
 public:
  static FileHandle& File(RunLock* lock) { return lock->file_; }
};

LockTry TryLockFile(const FolderHandle& folder, RunLock* lock, NtStatus* status) {
  // A holder that deletes the file (RunLock::ReleaseAndDelete) may do so between this open and
  // the flock: the lock is then on a file no longer at the name, and the open is made again.
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    FileHandle file;
    *status = OpenLockFileIn(folder, kRunLockName, &file);
    if (!NtSuccess(*status)) return LockTry::kFailed;
    int fd = PosixFileOf(file)->fd;
    // flock belongs to the open file, so a second open in this same process conflicts too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return LockTry::kBusy;
      *status = StatusFromErrno(errno);
      return LockTry::kFailed;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 &&
        fstatat(PosixFileOf(file)->folder_fd, PosixFileOf(file)->name.c_str(), &named,
                AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      RunLockBackend::File(lock) = std::move(file);
      return LockTry::kLocked;
    }
  }
  return LockTry::kBusy;
}

}  // namespace freshen
