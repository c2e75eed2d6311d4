// The process-wide operating-system version record, filled once at start-up and only read after.
#pragma once

#include <cstdint>

namespace freshen {

// The fields of OSVERSIONINFOW that the program uses. dwOSVersionInfoSize is 276, the size of
// OSVERSIONINFOW (not of OSVERSIONINFOEXW).
struct OsVersionInfo {
  uint32_t dwOSVersionInfoSize = 276;
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;
  uint32_t dwPlatformId = 0;
};

// The record. All zero until InitOsVersion has run.
const OsVersionInfo& OsVersion();

// Fills the record. Windows: RtlGetVersion looked up in ntdll.dll, GetVersionExW as fallback.
// POSIX: major.minor.patch of the kernel release (uname).
void InitOsVersion();

// Parses "6.1.0-18-amd64" style release text into major, minor and build (missing parts 0).
OsVersionInfo OsVersionFromRelease(const char* release);

}  // namespace freshen
