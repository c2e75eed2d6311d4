#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/path_posix.h"
#include "update/run_lock.h"

namespace freshen {

class RunLockBackend {
 public:
  static intptr_t& Value(RunLock* lock) { return lock->value_; }
};

RunLock::~RunLock() {
  if (value_ != -1) close(static_cast<int>(value_));
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (value_ != -1) close(static_cast<int>(value_));
    value_ = other.value_;
    other.value_ = -1;
  }
  return *this;
}

LockTry TryLockFile(const std::u16string& path, RunLock* lock) {
  std::string native;
  if (!ToSystemPath(path, &native)) return LockTry::kFailed;
  int fd = open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return LockTry::kFailed;
  // flock belongs to the open file, so a second open in this same process conflicts too.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? LockTry::kBusy : LockTry::kFailed;
  }
  *lock = RunLock();
  RunLockBackend::Value(lock) = fd;
  return LockTry::kLocked;
}

}  // namespace freshen
