/*
 * Locks an open file with flock and then compares device and inode numbers, because a flock stays
 * with the open file even after its name is gone.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/core/status_posix.h"
#include "base/files/file_handle_posix.h"
#include "update/run_lock.h"

namespace freshen {

NtStatus LockOpenFile(const FileHandle& file) {
  if (flock(PosixFileOf(file)->fd, LOCK_EX | LOCK_NB) == 0) return kStatusSuccess;
  // Only this errno makes TakeRunLock wait; others lead it to repair the place.
  return errno == EWOULDBLOCK ? kStatusFileLockConflict : StatusFromErrno(errno);
}

NtStatus LockFileAtItsName(const FileHandle& file, bool* at_name) {
  *at_name = false;
  const PosixFile* f = PosixFileOf(file);
  struct stat held, named;
  if (fstat(f->fd, &held) != 0) return StatusFromErrno(errno);
  // A missing name is an answer, not a failure: *at_name stays false and TryLockFile opens the
  // file again.
  if (fstatat(f->folder_fd, f->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kStatusSuccess : StatusFromErrno(errno);
  *at_name = held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  return kStatusSuccess;
}

}  // namespace freshen
