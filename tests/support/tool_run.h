// Running the vendor tools as the tests' child processes, with standard output and standard
// error captured apart (a Windows tool under Wine with its whole exit code).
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

// Runs program (a path as the platform takes it, UTF-8) with args (each one word, UTF-8),
// standard input from /dev/null (NUL), until it ends.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args);

// Files for the tools' tests, read and written by path; folders made as needed. Paths given to
// the tools are a path's u8string(), and paths made from UTF-8 text go through
// std::filesystem::u8path, so that names outside ASCII reach the Windows tool unchanged.
std::string Read(const std::filesystem::path& path);
void Write(const std::filesystem::path& path, const std::string& bytes);
// The names in a folder, sorted (none when it cannot be listed).
std::vector<std::string> Listing(const std::filesystem::path& folder);
// The development key's private half, by path.
std::string DevKey();
// path (written with slashes) with the separator that the tool of this build puts in its
// messages: unchanged on POSIX, each "/" a backslash on Windows.
std::string Native(std::string path);
// A path as the program's own functions take it (HostPath on POSIX; the path itself on Windows).
std::u16string ProgramForm(const std::filesystem::path& path);

// The built freshen-publish (FRESHEN_PUBLISH_PATH, defined where the tool is built).
inline ToolRun RunPublish(const std::vector<std::string>& args) {
  return RunTool(FRESHEN_PUBLISH_PATH, args);
}

// The other build's freshen-publish, for the tests that cross the two tools: the Windows tool
// through Wine in the Linux build, the Linux tool in the Windows build
// (FRESHEN_OTHER_PUBLISH_PATH; run_tests.sh builds both builds before any test runs).
bool OtherPublishBuilt();

// A path as the other build's tool takes it: "Z:" and the Linux path for the Windows tool, the
// Linux path (from Wine) for the Linux tool.
std::string OtherToolPath(const std::filesystem::path& path);

// Runs the other build's tool with args. True when it ended with exit code 0 and, when out is
// not empty, left a file there. POSIX: *run (when given) holds its exit code and outputs.
// Windows: Wine neither waits for a Linux child reliably nor hands back its exit code, so only
// out tells (it is waited for), and *run holds exit code -1 and no outputs.
bool RunOtherPublish(const std::vector<std::string>& args, const std::filesystem::path& out,
                     ToolRun* run = nullptr);

}  // namespace freshen::test
