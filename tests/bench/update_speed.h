// The platform parts of the update engine benchmark (tests/bench/update_speed.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace freshen::bench {

// This process's resident memory now and its high-water mark, in bytes (Linux: VmRSS and VmHWM
// of /proc/self/status; Windows: the working set and its peak, which Wine takes from the same
// Linux figures of the process that runs the program). Zeros where they are unknown.
struct MemoryUse {
  uint64_t now = 0;
  uint64_t peak = 0;
};
MemoryUse MemoryOfThisProcess();

// Sets the high-water mark back to the present resident size, so that a peak measured next
// belongs to what runs next: Linux's /proc/self/clear_refs ("5"); under Wine the same file
// through drive Z:, since the Windows program runs inside that Linux process. False where that
// is impossible (on Windows itself): the peak then also covers what ran before.
bool ResetPeakMemory();

// Hands the heap's free memory back to the system where the C library can (glibc's
// malloc_trim), so that what the set-up freed is neither counted in the baseline nor reused
// unseen by the timed calls. Windows: nothing; there the set-up holds no large blocks, and the
// large ones that the timed calls make are mapped and unmapped on their own.
void ReturnFreeMemory();

// A path of the build machine (a Linux path) in the program's form: backslashes for slashes,
// and "Z:" in front under Wine.
std::u16string ProgramPathOf(std::string_view host_path);

}  // namespace freshen::bench
