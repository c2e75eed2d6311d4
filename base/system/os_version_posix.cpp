#include <sys/utsname.h>

#include "base/system/os_version.h"

namespace freshen {
namespace internal {
extern OsVersionInfo g_os_version;
}  // namespace internal

// The kernel release stands in for the Windows version: major.minor.patch.
void InitOsVersion() {
  struct utsname u;
  if (uname(&u) != 0) return;
  internal::g_os_version = OsVersionFromRelease(u.release);
}

}  // namespace freshen
