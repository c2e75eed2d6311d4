/*
 * Translates an errno value through a single switch, so that code above the POSIX backend tests
 * the same statuses as on Windows. The value comes in as an argument and the global errno is not
 * read, so a caller can save it before cleanup calls overwrite it.
 */
#include "base/core/status_posix.h"

#include <cerrno>

namespace freshen {

NtStatus StatusFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kStatusObjectNameNotFound;
    case ENOTDIR:
      return kStatusObjectPathNotFound;  // a file where the path needs a folder, as on Windows
    case EACCES:
    case EPERM:
      return kStatusAccessDenied;
    case EEXIST:
      return kStatusObjectNameCollision;
    case EISDIR:
      return kStatusFileIsADirectory;
    case ENOTEMPTY:
      return kStatusDirectoryNotEmpty;
    case ENAMETOOLONG:
      return kStatusNameTooLong;
    case EINVAL:
      return kStatusInvalidParameter;
    case EBADF:
      return kStatusInvalidHandle;
    case ENOMEM:
      return kStatusNoMemory;
    case ENOSPC:
      return kStatusDiskFull;
    case EDQUOT:
      return kStatusQuotaExceeded;
    case EFBIG:
      return kStatusFileTooLarge;
    case EROFS:
      return kStatusMediaWriteProtected;
    case EBUSY:
    case ETXTBSY:
      return kStatusSharingViolation;
    // On Linux EWOULDBLOCK has the same value, so a label of its own would be a duplicate case and
    // not compile.
    case EAGAIN:
      return kStatusFileLockConflict;
    case EMFILE:
    case ENFILE:
      return kStatusTooManyOpenedFiles;
    case EXDEV:
      return kStatusNotSameDevice;
    case ELOOP:
      return kStatusReparsePointNotResolved;
    case EIO:
      return kStatusIoDeviceError;
    case ENXIO:
    case ENODEV:
      return kStatusInvalidDeviceRequest;
    // EOPNOTSUPP is the same number on Linux and lands here too.
    case ENOTSUP:
      return kStatusNotSupported;
    default:
      return kStatusUnsuccessful;
  }
}

}  // namespace freshen
