/*
 * Reads, writes and lists files for the tool tests, and turns paths into the forms that a tool's
 * messages and the program's own functions take in each build.
 */
#include "tests/support/tool_run.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text/text.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"

namespace freshen::test {

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened inserts nothing, so the result is empty, the same as for an empty
  // file.
  text << in.rdbuf();
  return text.str();
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields the end iterator, so the result is empty
  // and nothing is thrown.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string DevKey() { return FsPath(DevelopmentKeyPath()).u8string(); }

std::string Native(std::string path) {
  if (IsWindowsBuild()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::u16string ProgramForm(const std::filesystem::path& path) {
  return IsWindowsBuild() ? Utf8ToWide(path.u8string()) : HostPath(path.u8string());
}

}  // namespace freshen::test
