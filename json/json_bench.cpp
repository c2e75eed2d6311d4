// Reads and writes a generated add-on catalogue of about 1 MiB (2,000 entries with file lists,
// platform variants and long hashes) with our JSON code and, for comparison in the same run, with
// nlohmann::json (benchmark only; never linked into the programs). Prints both times and the
// ratios ours / theirs; the target is at most 1.0 for reading and for writing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text/text.h"
#include "json/json.h"

namespace freshen {
namespace {

// A deterministic generator so that every run reads the same bytes.
uint64_t NextRandom(uint64_t& state) {
  // The state moves by an odd constant, so it passes through all 2^64 values before it repeats.
  // The shifts and multiplications mix only the returned copy z, and unsigned overflow simply
  // wraps.
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One random number yields up to sixteen digits, lowest four bits first, so a 64-digit hash takes
// four draws. The inner loop tests the length too, so a count that is not a multiple of 16 stops
// exactly there.
std::string Hex(uint64_t& state, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  while (static_cast<int>(s.size()) < digits) {
    uint64_t r = NextRandom(state);
    for (int i = 0; i < 16 && static_cast<int>(s.size()) < digits; ++i, r >>= 4) {
      s.push_back(kDigits[r & 15]);
    }
  }
  return s;
}

// Each character takes one draw, whose low six bits index the 64-entry table. The result encodes
// no particular bytes. Callers ask for 86 characters and add "==", which makes 88, the length of
// 64 bytes in Base64.
std::string Base64(uint64_t& state, int chars) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  while (static_cast<int>(s.size()) < chars) s.push_back(kDigits[NextRandom(state) & 63]);
  return s;
}

// Returns JSON text, not a tree. Each entry draws its name first and then its hash from the shared
// state, so changing the order or number of draws changes everything generated afterwards. A name
// may occur twice in one list.
std::string FileList(uint64_t& state, const std::string& id, const char* arch, int count) {
  static const char* kNames[] = {"plugin.dll", "helper.exe", "strings.qm", "settings.ini",
                                 "readme.txt"};
  std::string s = "[";
  for (int f = 0; f < count; ++f) {
    std::string name = kNames[NextRandom(state) % 5];
    // Four backslashes in the source are two in the JSON text, which a parser reads as one: for
    // x64 and plugin.dll the member's value becomes \x64\plugin.dll.
    std::string path = std::string("\\\\") + arch + "\\\\" + name;
    if (f > 0) s += ",";
    s += "{\"path\":\"" + path + "\",\"hash\":\"" + Hex(state, 64) +
         "\",\"url\":\"https://update.keldorane.example/addons/" + id + "/" + arch + "/" + name +
         "\"}";
  }
  return s + "]";
}

// The catalogue as a server writes it: members in the order it builds them (not sorted), a few
// numbers, escaped backslashes and slashes, and some UTF-8 text.
std::string MakeCatalogue() {
  // The fixed start value, passed by reference through all the helpers, makes the text the same in
  // every run.
  uint64_t state = 12345;
  std::string s = "{\"version\":3,\"generated\":\"2024-06-01T12:00:00Z\",\"list\":[";
  for (int i = 0; i < 2000; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "addon-%04d", i);
    if (i > 0) s += ",";
    // The name literal is split after \xA9 because the "d" that follows is a hex digit and would
    // be taken into the escape. The rating keeps three characters: for i = 49, 4.9 is printed as
    // "4.900000" and cut to "4.9".
    s += "{\"id\":\"" + std::string(id) + "\",\"name\":\"Add-on " + std::to_string(i) +
         (i % 7 == 0 ? " \xC3\xA9"
                       "dition"
                     : "") +
         "\",\"version\":\"" + std::to_string(1 + i % 5) + "." + std::to_string(i % 13) +
         "\",\"size\":" + std::to_string(10000 + NextRandom(state) % 5000000) +
         ",\"rating\":" + std::to_string(i % 50 / 10.0).substr(0, 3) +
         ",\"default\":" + (i % 10 == 0 ? "true" : "false");
    if (i % 3 == 0) s += ",\"matchArch\":\"agent\"";
    if (i % 2 == 0) {
      s += ",\"installer\":\"\\\\setup.cmd\",\"uninstallKey\":\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\"
           "Keldorane\\\\Addons\\\\" +
           std::string(id) + "\"";
    } else {
      s += ",\"installPath\":\"\\\\addons\\\\" + std::string(id) + "\\\\\"";
    }
    // The comparison adds 0 or 1, so every fifth entry lists two files and the others one.
    s += ",\"files\":" + FileList(state, id, "x64", 1 + (i % 5 == 0));
    s += ",\"files-sig\":\"" + Base64(state, 86) + "==\"";
    if (i % 10 == 1) {
      s += ",\"files-a64\":" + FileList(state, id, "a64", 1);
      s += ",\"files-a64-sig\":\"" + Base64(state, 86) + "==\"";
    }
    s += "}";
  }
  return s + "]}";
}

// Built on the first call and shared from then on. main makes that call before the benchmarks run,
// so generating the text is not part of any measured time.
const std::string& Catalogue() {
  static const std::string text = MakeCatalogue();
  return text;
}

// The tree is destroyed at the end of each pass, so the time covers building and deleting it, as
// it does in TheirsParse.
void OursParse(benchmark::State& state) {
  const std::string& text = Catalogue();
  for (auto _ : state) {
    JsonValuePtr tree = JsonParse(text.c_str());
    if (!tree) state.SkipWithError("catalogue did not parse");
    benchmark::DoNotOptimize(tree.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void TheirsParse(benchmark::State& state) {
  const std::string& text = Catalogue();
  for (auto _ : state) {
    nlohmann::json tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Writing: the compact wide text the program builds, and (as the program stores it) that text
// turned into UTF-8, against nlohmann::json's compact dump of the same catalogue.
void OursWrite(benchmark::State& state) {
  // Parsed outside the loop so that only writing is timed. The pointer is used untested because
  // main exits before the benchmarks when this same text does not parse.
  JsonValuePtr tree = JsonParse(Catalogue().c_str());
  size_t size = 0;
  for (auto _ : state) {
    std::u16string text = JsonStringify(*tree);
    // Counts UTF-16 code units, not bytes of memory. As the text is all ASCII, this is also its
    // length in bytes once converted.
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void OursWriteUtf8(benchmark::State& state) {
  JsonValuePtr tree = JsonParse(Catalogue().c_str());
  size_t size = 0;
  for (auto _ : state) {
    std::string text = WideToAscii(JsonStringify(*tree));
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void TheirsDump(benchmark::State& state) {
  nlohmann::json tree = nlohmann::json::parse(Catalogue());
  size_t size = 0;
  for (auto _ : state) {
    std::string text = tree.dump();
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Counts values by kind in both trees, so that the comparison is known to read the same document
// into full trees.
struct Counts {
  size_t strings = 0, numbers = 0, bools = 0, nulls = 0, arrays = 0, objects = 0;
  bool operator==(const Counts& o) const {
    return strings == o.strings && numbers == o.numbers && bools == o.bools && nulls == o.nulls &&
           arrays == o.arrays && objects == o.objects;
  }
};

// A container counts itself and then its children; object keys are not counted as strings. For
// example, {"a":[1,true]} gives one object, one array, one number and one bool.
void Count(const JsonValue& v, Counts& c) {
  switch (Kind(v)) {
    case JsonKind::Null:
      ++c.nulls;
      break;
    case JsonKind::String:
      ++c.strings;
      break;
    case JsonKind::Bool:
      ++c.bools;
      break;
    case JsonKind::Number:
      ++c.numbers;
      break;
    case JsonKind::Array:
      ++c.arrays;
      for (const auto& e : AsArray(v)) Count(e, c);
      break;
    case JsonKind::Object:
      ++c.objects;
      for (const auto& m : AsObject(v)) Count(m.second, c);
      break;
  }
}

// is_number() covers signed, unsigned and floating-point values alike, which matches the single
// Number kind of the other tree.
void Count(const nlohmann::json& v, Counts& c) {
  if (v.is_null())
    ++c.nulls;
  else if (v.is_string())
    ++c.strings;
  else if (v.is_boolean())
    ++c.bools;
  else if (v.is_number())
    ++c.numbers;
  else if (v.is_array()) {
    ++c.arrays;
    for (const auto& e : v) Count(e, c);
  } else if (v.is_object()) {
    ++c.objects;
    for (const auto& m : v.items()) Count(m.value(), c);
  }
}

// Keeps, for the ratios printed at the end, each benchmark's fastest repetition (least disturbed
// by other work on the machine) and its median, in wall-clock and CPU time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    // Zero means not measured yet; ReportRuns and PrintComparison both rely on that.
    double best_real = 0, best_cpu = 0, median_real = 0, median_cpu = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // The function name leaves out suffixes such as the repetition count, so all repetitions of
      // a benchmark and its aggregates meet in one entry, under the name main looks up.
      Times& t = times_[run.run_name.function_name];
      double real = run.GetAdjustedRealTime(), cpu = run.GetAdjustedCPUTime();  // ms
      // Single repetitions feed the minimum; of the aggregates only the median is kept.
      if (run.run_type == Run::RT_Iteration) {
        if (t.best_real == 0 || real < t.best_real) t.best_real = real;
        if (t.best_cpu == 0 || cpu < t.best_cpu) t.best_cpu = cpu;
      } else if (run.aggregate_name == "median") {
        t.median_real = real;
        t.median_cpu = cpu;
      }
    }
  }
  // A benchmark that did not run, for instance because a command-line filter left it out, gives
  // all zeros.
  Times Get(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? Times{} : it->second;
  }

 private:
  std::map<std::string, Times> times_;
};

void PrintComparison(const char* what, const RatioReporter::Times& ours,
                     const RatioReporter::Times& theirs) {
  // Without a time on both sides there is no ratio, and the line is left out. With 4 ms against 5
  // ms it would show 0.80; below 1.0 ours is faster.
  if (ours.best_real <= 0 || theirs.best_real <= 0) return;
  std::printf(
      "%-22s ours %7.3f ms, nlohmann %7.3f ms: ratio %.2f (median %.3f / %.3f ms: %.2f; "
      "CPU best %.2f)\n",
      what, ours.best_real, theirs.best_real, ours.best_real / theirs.best_real, ours.median_real,
      theirs.median_real, ours.median_real / theirs.median_real, ours.best_cpu / theirs.best_cpu);
}

}  // namespace
}  // namespace freshen

// The registered name is the macro's argument as written, namespace included, and main's lookups
// must spell it the same way. Repetitions are also what makes the library report a median.
BENCHMARK(freshen::OursParse)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(freshen::TheirsParse)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(freshen::OursWrite)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(freshen::OursWriteUtf8)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(freshen::TheirsDump)->Unit(benchmark::kMillisecond)->Repetitions(7);

int main(int argc, char** argv) {
  using namespace freshen;
  const std::string& text = Catalogue();
  JsonValuePtr ours = JsonParse(text.c_str());
  nlohmann::json theirs = nlohmann::json::parse(text);
  // Only our parser needs this test, since nlohmann::json::parse reports malformed text by
  // throwing.
  if (!ours) {
    std::fprintf(stderr, "the catalogue does not parse\n");
    return 1;
  }
  Counts a, b;
  Count(*ours, a);
  Count(theirs, b);
  std::printf(
      "catalogue: %zu bytes, %zu entries; values: %zu strings, %zu numbers, %zu bools, "
      "%zu arrays, %zu objects%s\n",
      text.size(), JsonGetArray(AsObject(*ours), u"list").size(), a.strings, a.numbers, a.bools,
      a.arrays, a.objects, a == b ? " (same in both trees)" : " (TREES DIFFER)");
  // Times for two different documents would not be comparable, so nothing is measured then.
  if (!(a == b)) return 1;

  // Takes the library's own flags out of argv, and has to come before the benchmarks are run.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  RatioReporter::Times theirs_parse = reporter.Get("freshen::TheirsParse");
  // Serves as the yardstick for both of our writing benchmarks.
  RatioReporter::Times theirs_dump = reporter.Get("freshen::TheirsDump");
  std::printf("\nfastest repetition, wall clock; target: ratio ours / nlohmann at most 1.0\n");
  PrintComparison("parse", reporter.Get("freshen::OursParse"), theirs_parse);
  PrintComparison("write", reporter.Get("freshen::OursWrite"), theirs_dump);
  PrintComparison("write and UTF-8", reporter.Get("freshen::OursWriteUtf8"), theirs_dump);
  benchmark::Shutdown();
  // The ratios are only printed: missing the target does not change the exit code.
  return 0;
}
