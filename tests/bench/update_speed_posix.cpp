/*
 * Reads and resets this process's memory figures through files in /proc/self, and passes heap
 * trimming and path conversion on to malloc_trim and FromSystemPath.
 */
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/text/path_posix.h"
#include "tests/bench/update_speed.h"

namespace freshen::bench {

MemoryUse MemoryOfThisProcess() {
  MemoryUse use;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream words(line);
    std::string key;
    uint64_t kib = 0;
    // A line whose second word is no number, such as State:, is passed over; "VmRSS: 2048 kB"
    // gives 2097152 bytes.
    if (!(words >> key >> kib)) continue;
    if (key == "VmRSS:") use.now = kib * 1024;
    if (key == "VmHWM:") use.peak = kib * 1024;
  }
  return use;
}

bool ResetPeakMemory() {
  int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, "5", 1) == 1;
  close(fd);
  return written;
}

void ReturnFreeMemory() { malloc_trim(0); }

std::u16string ProgramPathOf(std::string_view host_path) { return FromSystemPath(host_path); }

}  // namespace freshen::bench
