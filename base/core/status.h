// Status values in the NT convention: zero or positive is success, callers test the sign only.
#pragma once

#include <cstdint>

namespace freshen {

using NtStatus = int32_t;

// Carries every result as one signed 32-bit number and names the failure codes that the errno and
// Win32 mappers hand out. The sign alone decides: 0xC0000001 has its top bit set, so as an int32_t
// it is -1073741823 and fails the test, while 0 passes. Callers therefore check NtSuccess first
// and compare with a named code only where one failure needs its own treatment.
inline constexpr bool NtSuccess(NtStatus s) { return s >= 0; }

// The NT codes the program uses, as 32-bit signed values.
inline constexpr NtStatus kStatusSuccess = 0;
// The catch-all of both mappers, so it says that something failed but not what. The literals are
// unsigned and cast because 0xC0000001 does not fit a positive int32_t; the cast keeps the bit
// pattern.
inline constexpr NtStatus kStatusUnsuccessful = static_cast<NtStatus>(0xC0000001u);
inline constexpr NtStatus kStatusInvalidHandle = static_cast<NtStatus>(0xC0000008u);
inline constexpr NtStatus kStatusInvalidParameter = static_cast<NtStatus>(0xC000000Du);
inline constexpr NtStatus kStatusInvalidDeviceRequest = static_cast<NtStatus>(0xC0000010u);
// Negative like an error, though a read loop meets it in normal use. Such a loop must compare with
// this code before it tests NtSuccess, as the hashing loops do, or a complete read would be
// reported as a failure.
inline constexpr NtStatus kStatusEndOfFile = static_cast<NtStatus>(0xC0000011u);
inline constexpr NtStatus kStatusNoMemory = static_cast<NtStatus>(0xC0000017u);
inline constexpr NtStatus kStatusAccessDenied = static_cast<NtStatus>(0xC0000022u);
inline constexpr NtStatus kStatusBufferTooSmall = static_cast<NtStatus>(0xC0000023u);
inline constexpr NtStatus kStatusObjectNameInvalid = static_cast<NtStatus>(0xC0000033u);
inline constexpr NtStatus kStatusObjectNameNotFound = static_cast<NtStatus>(0xC0000034u);
inline constexpr NtStatus kStatusObjectNameCollision = static_cast<NtStatus>(0xC0000035u);
inline constexpr NtStatus kStatusObjectPathNotFound = static_cast<NtStatus>(0xC000003Au);
inline constexpr NtStatus kStatusSharingViolation = static_cast<NtStatus>(0xC0000043u);
inline constexpr NtStatus kStatusQuotaExceeded = static_cast<NtStatus>(0xC0000044u);
inline constexpr NtStatus kStatusFileLockConflict = static_cast<NtStatus>(0xC0000054u);
inline constexpr NtStatus kStatusDiskFull = static_cast<NtStatus>(0xC000007Fu);
// The hashing code returns this when its own read block cannot be allocated; the mappers give
// kStatusNoMemory for the system's out-of-memory errors, so a check for one does not catch the
// other.
inline constexpr NtStatus kStatusInsufficientResources = static_cast<NtStatus>(0xC000009Au);
inline constexpr NtStatus kStatusMediaWriteProtected = static_cast<NtStatus>(0xC00000A2u);
inline constexpr NtStatus kStatusFileIsADirectory = static_cast<NtStatus>(0xC00000BAu);
inline constexpr NtStatus kStatusNotSupported = static_cast<NtStatus>(0xC00000BBu);
inline constexpr NtStatus kStatusNotSameDevice = static_cast<NtStatus>(0xC00000D4u);
inline constexpr NtStatus kStatusDirectoryNotEmpty = static_cast<NtStatus>(0xC0000101u);
inline constexpr NtStatus kStatusNotADirectory = static_cast<NtStatus>(0xC0000103u);
inline constexpr NtStatus kStatusNameTooLong = static_cast<NtStatus>(0xC0000106u);
inline constexpr NtStatus kStatusTooManyOpenedFiles = static_cast<NtStatus>(0xC000011Fu);
inline constexpr NtStatus kStatusIoDeviceError = static_cast<NtStatus>(0xC0000185u);
inline constexpr NtStatus kStatusReparsePointNotResolved = static_cast<NtStatus>(0xC0000280u);
inline constexpr NtStatus kStatusFileTooLarge = static_cast<NtStatus>(0xC0000904u);
// No case of either mapper's switch yields this code; it can come out of StatusFromWin32Error only
// by passing through unchanged.
inline constexpr NtStatus kStatusInvalidSignature = static_cast<NtStatus>(0xC000A000u);

}  // namespace freshen
