// Prints how fast HashFile hashes one file: the Windows build's figure under Wine, where
// Google Benchmark is not available (tests/bench/hash_bench.sh runs it beside the native
// benchmark). Usage: hash_speed <file> [runs]. The path is in the program's form (Z:\... under
// Wine).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/crypto/hash.h"
#include "base/files/files.h"
#include "base/files/files_at.h"
#include "base/text/text.h"

int main(int argc, char** argv) {
  using namespace freshen;
  if (argc < 2) {
    std::fprintf(stderr, "usage: hash_speed <file> [runs]\n");
    return 2;
  }
  std::u16string path = Utf8ToWide(argv[1]);
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (runs < 1) runs = 1;
  double best = 0;
  uint64_t bytes = 0;
  std::string hex;
  for (int i = 0; i <= runs; ++i) {  // the first run only warms the cache
    auto start = std::chrono::steady_clock::now();
    HeapBuffer digest;
    uint32_t size = 0;
    NtStatus status = HashFile(path, &digest, &size);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!NtSuccess(status)) {
      std::fprintf(stderr, "HashFile failed: 0x%08lx\n",
                   static_cast<unsigned long>(static_cast<uint32_t>(status)));
      return 1;
    }
    hex = WideToAscii(HashToHex(digest.data(), size));
    if (i == 0) continue;
    if (bytes == 0) {
      std::error_code ec;
      bytes = std::filesystem::file_size(std::filesystem::path(path), ec);
      if (ec) return 1;
    }
    double rate = static_cast<double>(bytes) / seconds;
    if (rate > best) best = rate;
  }
  std::printf("HashFile (4096-byte reads)  %8.1f MiB/s (best of %d, %llu bytes) digest %s\n",
              best / 1048576.0, runs, static_cast<unsigned long long>(bytes), hex.c_str());

  // Hashing alone, from memory: how much of the time the platform's SHA-256 takes.
  HeapBuffer data;
  uint32_t size = 0;
  auto [folder_part, name] = SplitPath(path);
  FolderHandle folder;
  if (folder_part.size() < 2 || !NtSuccess(OpenFolder(folder_part.substr(1), &folder)) ||
      !NtSuccess(ReadFileDataIn(folder, name, 0xFFFFFFFFu, &data, &size)))
    return 1;
  double best_memory = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    HeapBuffer digest;
    uint32_t digest_size = 0;
    if (!NtSuccess(HashBuffer(data.data(), size, &digest, &digest_size))) return 1;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (size / seconds > best_memory) best_memory = size / seconds;
  }
  std::printf("HashBuffer in memory        %8.1f MiB/s\n", best_memory / 1048576.0);
  return 0;
}
