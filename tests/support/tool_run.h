// Linux build only: running the vendor tools as the tests' child processes, with standard
// output and standard error captured apart.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace freshen::test {

struct ToolRun {
  int exit_code = -1;  // the exit status; -1 when the tool did not start or did not exit
  std::string out;     // standard output, bytes as written
  std::string err;     // standard error, bytes as written
};

// Runs program with args (each one word), standard input from /dev/null, until it ends.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args);

// Files for the tools' tests, read and written by Linux path; folders made as needed.
std::string Read(const std::filesystem::path& path);
void Write(const std::filesystem::path& path, const std::string& bytes);
// The names in a folder, sorted (none when it cannot be listed).
std::vector<std::string> Listing(const std::filesystem::path& folder);
// The development key's private half, by Linux path.
std::string DevKey();

// The built freshen-publish (FRESHEN_PUBLISH_PATH, defined where the tool is built).
inline ToolRun RunPublish(const std::vector<std::string>& args) {
  return RunTool(FRESHEN_PUBLISH_PATH, args);
}

}  // namespace freshen::test
