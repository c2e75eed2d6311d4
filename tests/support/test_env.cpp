/*
 * Holds the helpers of the test environment that need no platform code of their own: fixed
 * folders, waiting, scratch space and whole-file access. Paths stay in program form, with
 * backslashes, until FsPath turns them into native ones right where the file system is used. The
 * test vector readers build on each other, from whole file to checked file to lines.
 */
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/text/text.h"

namespace freshen::test {

std::u16string SourceDir() { return HostPath(FRESHEN_SOURCE_DIR); }
std::u16string BinaryDir() { return HostPath(FRESHEN_BINARY_DIR); }
std::u16string TestdataDir() { return HostPath(FRESHEN_TESTDATA_DIR); }
std::u16string ProgramPath() { return HostPath(FRESHEN_PROGRAM_PATH); }
std::u16string RecorderPath() { return HostPath(FRESHEN_RECORDER_PATH); }
std::u16string UnsignedRecorderPath() { return HostPath(FRESHEN_UNSIGNED_RECORDER_PATH); }

bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

bool WaitFor(const std::function<bool()>& condition) {
  // 1200 rounds of 50 ms make 60 s of sleep; the time that condition itself takes comes on top.
  for (int i = 0; i < 1200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Asks once more after the last sleep, so that a change during it still counts.
  return condition();
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> EntriesBelow(const std::u16string& folder) {
  std::vector<std::string> entries;
  // This form of the iterator throws when folder does not exist. The order of a directory walk is
  // unspecified, hence the sort below.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(FsPath(folder)))
    entries.push_back(std::filesystem::relative(entry.path(), FsPath(folder)).generic_string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string ProgramLines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + ProgramLineEnd();
  return text;
}

std::string PerTestName(const std::string& prefix) {
  std::string name = prefix;
  // Outside a running test there is no test info, and the prefix alone is the name.
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name += std::string("_") + info->test_suite_name() + "_" + info->name();
  return name;
}

std::u16string MakeScratchDir(const std::string& name) {
  std::u16string dir = BinaryDir() + u"\\scratch\\" + AsciiToWide(name);
  std::error_code ec;
  // A second call with the same name empties the folder again. Errors of both steps end in ec and
  // are not passed on.
  std::filesystem::remove_all(FsPath(dir), ec);
  std::filesystem::create_directories(FsPath(dir), ec);
  return dir;
}

std::string ReadWholeFile(const std::u16string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) return "";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ReadTestVectors(const std::u16string& relative) {
  const std::u16string path = TestdataDir() + u"\\" + relative;
  std::error_code ec;
  // ReadWholeFile gives the same empty string for a missing and for an empty file, so the file is
  // looked for first. ADD_FAILURE marks the test as failed but lets it run on.
  if (!std::filesystem::is_regular_file(FsPath(path), ec)) {
    ADD_FAILURE() << "The test vector file " << FsPath(path).string() << " is missing";
    return "";
  }
  return ReadWholeFile(path);
}

std::vector<std::string> ReadTestVectorLines(const std::u16string& relative) {
  const std::string text = ReadTestVectors(relative);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack its newline; pos then ends up past the size and the loop stops. The
    // text "a\r\n\nb" gives "a", "" and "b", while a newline at the very end adds no empty line.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    pos = end + 1;
  }
  return lines;
}

std::string BytesOfHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
  std::string out;
  // Two digits make one byte, so "0aff" gives 0x0A and 0xFF. For a pair such as "zz" std::stoi
  // throws std::invalid_argument.
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

void WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace freshen::test
