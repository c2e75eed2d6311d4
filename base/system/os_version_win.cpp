/*
 * Fills the shared version record by asking ntdll first and GetVersionExW only if that fails.
 */
#include <windows.h>

#include "base/system/os_version.h"

namespace freshen {
namespace internal {
extern OsVersionInfo g_os_version;
}  // namespace internal

void InitOsVersion() {
  OSVERSIONINFOW info = {};
  // Both calls read this size to learn which structure they were given, so it is set before either
  // runs.
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);  // 276
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // ntdll is already mapped into every Windows process, so a lookup is enough, and it takes no
  // reference that must be released.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto rtl_get_version = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
                                     GetProcAddress(ntdll, "RtlGetVersion")))
                               : nullptr;
  // A negative NTSTATUS means failure.
  if (rtl_get_version == nullptr || rtl_get_version(&info) < 0) {
    // The fallback's own result is not checked: on failure the record stays zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(&info);
#pragma GCC diagnostic pop
  }
  OsVersionInfo& v = internal::g_os_version;
  v.dwOSVersionInfoSize = info.dwOSVersionInfoSize;
  v.dwMajorVersion = info.dwMajorVersion;
  v.dwMinorVersion = info.dwMinorVersion;
  v.dwBuildNumber = info.dwBuildNumber;
  v.dwPlatformId = info.dwPlatformId;
}

}  // namespace freshen
