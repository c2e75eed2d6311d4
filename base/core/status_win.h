// Windows backend only: Win32 error codes (GetLastError) as NT status codes.
#pragma once

#include <cstdint>

#include "base/core/status.h"

namespace freshen {

// The NT code of the same meaning as the Win32 error (ERROR_FILE_NOT_FOUND gives
// STATUS_OBJECT_NAME_NOT_FOUND, ERROR_SHARING_VIOLATION STATUS_SHARING_VIOLATION, ...). A value
// that is already an NT or BCrypt failure status (severity bits set) passes through unchanged.
// Always negative: 0 and errors without a closer match give STATUS_UNSUCCESSFUL.
NtStatus StatusFromWin32Error(uint32_t error);

}  // namespace freshen
