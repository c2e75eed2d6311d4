/*
 * Holds the process-wide version record and parses kernel release text into the same structure.
 */
#include "base/system/os_version.h"

namespace freshen {

namespace internal {
OsVersionInfo g_os_version;
}  // namespace internal

const OsVersionInfo& OsVersion() { return internal::g_os_version; }

OsVersionInfo OsVersionFromRelease(const char* release) {
  OsVersionInfo info;
  uint32_t* parts[3] = {&info.dwMajorVersion, &info.dwMinorVersion, &info.dwBuildNumber};
  const char* p = release;
  for (int i = 0; i < 3 && p != nullptr; ++i) {
    uint64_t value = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9') {
      // Digits stop counting at the ceiling, so the 64-bit value cannot wrap: 99999999999 exceeds
      // it at the tenth digit and stays 0xFFFFFFFF.
      if (value < 0xFFFFFFFFull) value = value * 10 + static_cast<uint64_t>(*p - '0');
      if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
      any = true;
      ++p;
    }
    if (!any) break;
    *parts[i] = static_cast<uint32_t>(value);
    if (*p != '.') break;
    ++p;
  }
  return info;
}

}  // namespace freshen
