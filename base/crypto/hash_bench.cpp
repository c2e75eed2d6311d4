// HashFile against `openssl dgst -sha256` on one 512 MiB file, in the same run, from the page
// cache. Prints both throughputs and their ratio (the target is at least 0.9: the program uses
// OpenSSL underneath, so the 4096-byte reads must cost no more than a tenth). HashBuffer over the
// same bytes in memory shows what hashing alone costs.
// The file is FRESHEN_BENCH_FILE when set, else bench_data/hash_512mib.bin in the build folder;
// it is made when missing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/crypto/hash.h"
#include "base/text/path_posix.h"
#include "base/text/text.h"

namespace freshen {
namespace {

constexpr uint64_t kFileSize = 512ull * 1024 * 1024;

std::string BenchFile() {
  const char* env = std::getenv("FRESHEN_BENCH_FILE");
  if (env != nullptr && env[0] != 0) return env;
  return std::string(FRESHEN_BINARY_DIR) + "/bench_data/hash_512mib.bin";
}

// Pseudo-random content, so that nothing in the path can shortcut runs of equal bytes.
bool EnsureBenchFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == kFileSize) return true;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t written = 0; written < kFileSize && out; written += chunk.size()) {
    for (auto& c : chunk) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  return static_cast<bool>(out);
}

std::string g_file;
std::string g_hash_file_hex;

void BM_HashFile(benchmark::State& state) {
  std::u16string path = FromSystemPath(g_file);
  for (auto _ : state) {
    HeapBuffer digest;
    uint32_t size = 0;
    if (!NtSuccess(HashFile(path, &digest, &size))) {
      state.SkipWithError("HashFile failed");
      return;
    }
    g_hash_file_hex = WideToAscii(HashToHex(digest.data(), size));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_OpensslDgst(benchmark::State& state) {
  std::string command = "openssl dgst -sha256 -r '" + g_file + "'";
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    char line[256] = {};
    bool read = p != nullptr && std::fgets(line, sizeof(line), p) != nullptr;
    int rc = p != nullptr ? pclose(p) : -1;
    if (!read || rc != 0) {
      state.SkipWithError("openssl dgst failed");
      return;
    }
    if (std::string(line, 64) != g_hash_file_hex) {
      state.SkipWithError("openssl and HashFile disagree on the digest");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_HashBufferInMemory(benchmark::State& state) {
  std::ifstream in(g_file, std::ios::binary);
  std::vector<char> bytes(kFileSize);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  for (auto _ : state) {
    HeapBuffer digest;
    uint32_t size = 0;
    if (!NtSuccess(HashBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &digest, &size))) {
      state.SkipWithError("HashBuffer failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_HashFile)->Iterations(5)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDgst)
    ->Iterations(5)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashBufferInMemory)
    ->Iterations(5)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Keeps the best (largest) throughput of each benchmark's repetitions.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  ThroughputReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes in logs
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      double& best = best_[run.run_name.function_name];
      if (it->second.value > best) best = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Best(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace
}  // namespace freshen

int main(int argc, char** argv) {
  using namespace freshen;
  g_file = BenchFile();
  if (!EnsureBenchFile(g_file)) {
    std::fprintf(stderr, "cannot make %s\n", g_file.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  ThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double ours = reporter.Best("BM_HashFile"), theirs = reporter.Best("BM_OpensslDgst");
  double memory = reporter.Best("BM_HashBufferInMemory");
  const double mib = 1024.0 * 1024.0;
  std::printf("\nfile: %s (512 MiB, page cache), best of 3 repetitions of 5 hashes\n",
              g_file.c_str());
  std::printf("HashFile (4096-byte reads)  %8.1f MiB/s\n", ours / mib);
  std::printf("openssl dgst -sha256        %8.1f MiB/s\n", theirs / mib);
  std::printf("HashBuffer in memory        %8.1f MiB/s\n", memory / mib);
  if (ours > 0 && theirs > 0) {
    double ratio = ours / theirs;
    std::printf("ratio HashFile / openssl    %8.3f  (target >= 0.9: %s)\n", ratio,
                ratio >= 0.9 ? "met" : "NOT met");
  }
  std::printf("digest %s\n", g_hash_file_hex.c_str());
  return 0;
}
