/*
 * Takes the memory figures from the Windows process counters, resets the peak through the Linux
 * file seen on drive Z:, and rewrites host paths for Wine.
 */
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include "base/text/text.h"
#include "tests/bench/update_speed.h"

namespace freshen::bench {

MemoryUse MemoryOfThisProcess() {
  MemoryUse use;
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    use.now = counters.WorkingSetSize;
    use.peak = counters.PeakWorkingSetSize;
  }
  return use;
}

bool ResetPeakMemory() {
  // OPEN_EXISTING never creates the file, so where the path is absent the open fails and the
  // answer is false.
  HANDLE file = CreateFileW(L"Z:\\proc\\self\\clear_refs", GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, "5", 1, &written, nullptr) && written == 1;
  CloseHandle(file);
  return ok;
}

void ReturnFreeMemory() {}

std::u16string ProgramPathOf(std::string_view host_path) {
  // "/tmp/a" becomes "Z:\tmp\a".
  std::u16string path = u"Z:" + Utf8ToWide(host_path);
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

}  // namespace freshen::bench
