// Fuzzes the patch reader. The input is: the result's size (3 bytes, little-endian), the old
// file's length (2 bytes, little-endian, cut to what is there), the old file, then the patch.
// Whatever the patch holds, the sink never receives more than the size, a success gives exactly
// the size, and a failure says why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "update/patch.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "patch reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace freshen;
  if (size < 5) return 0;
  uint64_t result_size = data[0] | (data[1] << 8) | (data[2] << 16);
  size_t old_size = data[3] | (data[4] << 8);
  data += 5;
  size -= 5;
  if (old_size > size) old_size = size;
  const uint8_t* old_data = data;
  // Patches in small reads, so that the reader's refills are fuzzed too.
  PatchReader whole = MemoryPatchReader(data + old_size, size - old_size);
  PatchReader patch = [&whole](uint8_t* out, size_t capacity, size_t* done) {
    return whole(out, capacity < 100 ? capacity : 100, done);
  };
  uint64_t received = 0;
  PatchSink sink = [&](const uint8_t* bytes, size_t count) {
    received += count;
    if (received > result_size) Fail("the sink received more than the size");
    // Touch every byte, so that the sanitizers see a result outside the decoder's buffer.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = sum + bytes[i];
    return kStatusSuccess;
  };
  PatchResult result = ApplyPatch(old_data, old_size, patch, result_size, sink, 64u << 20);
  if (result.ok() && received != result_size) Fail("a success of another size");
  if (!result.ok() && result.reason.empty()) Fail("a failure without a reason");
  return 0;
}
