/*
 * Turns the result of a failed Windows call into the shared status type. Values that already carry
 * a failure status are returned as they are, and the rest go through a switch in which several
 * Win32 errors can share one NT code.
 */
#include "base/core/status_win.h"

#include <windows.h>

namespace freshen {

NtStatus StatusFromWin32Error(uint32_t error) {
  // Both top bits must be set. 0xC0000034 matches and is returned; ERROR_FILE_NOT_FOUND, which is
  // 2, masks to 0 and goes to the switch. An HRESULT such as 0x80070005 has only the top bit, so
  // it ends in the default.
  if ((error & 0xC0000000u) == 0xC0000000u) return static_cast<NtStatus>(error);
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kStatusObjectNameNotFound;
    case ERROR_PATH_NOT_FOUND:
      return kStatusObjectPathNotFound;
    case ERROR_ACCESS_DENIED:
      return kStatusAccessDenied;
    case ERROR_INVALID_HANDLE:
      return kStatusInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kStatusNoMemory;
    case ERROR_SHARING_VIOLATION:
      return kStatusSharingViolation;
    case ERROR_LOCK_VIOLATION:
      return kStatusFileLockConflict;
    case ERROR_HANDLE_EOF:
      return kStatusEndOfFile;
    case ERROR_NOT_SUPPORTED:
      return kStatusNotSupported;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kStatusObjectNameCollision;
    case ERROR_INVALID_PARAMETER:
      return kStatusInvalidParameter;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kStatusDiskFull;
    case ERROR_INSUFFICIENT_BUFFER:
      return kStatusBufferTooSmall;
    case ERROR_INVALID_NAME:
      return kStatusObjectNameInvalid;
    case ERROR_DIR_NOT_EMPTY:
      return kStatusDirectoryNotEmpty;
    case ERROR_FILENAME_EXCED_RANGE:
      return kStatusNameTooLong;
    case ERROR_DIRECTORY:
      return kStatusNotADirectory;
    case ERROR_WRITE_PROTECT:
      return kStatusMediaWriteProtected;
    case ERROR_NOT_SAME_DEVICE:
      return kStatusNotSameDevice;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kStatusTooManyOpenedFiles;
    case ERROR_FILE_TOO_LARGE:
      return kStatusFileTooLarge;
    default:
      return kStatusUnsuccessful;
  }
}

}  // namespace freshen
