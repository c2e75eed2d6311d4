/*
 * Gives the POSIX side of the test environment: path conversion, environment variables, child
 * programs and memory figures. FsPath turns a program-form path into the system's, and EnvPath and
 * CommandLinePath build on it. Both run functions start the child with StartChild and wait for it
 * before they report how it ended.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/text/path_posix.h"
#include "base/text/text.h"
#include "tests/support/child_posix.h"
#include "tests/support/test_env.h"

namespace freshen::test {

std::u16string HostPath(const std::string& unix_path) { return FromSystemPath(unix_path); }

std::filesystem::path FsPath(const std::u16string& path) {
  std::string native;
  ToSystemPath(path, &native);
  return std::filesystem::path(native);
}

bool ProgramNeedsEmbedded() { return false; }
bool IsWindowsBuild() { return false; }
uint32_t ExitCode(int32_t code) { return static_cast<uint32_t>(code) & 0xFFu; }

std::string EnvPath(const std::u16string& path) { return FsPath(path).string(); }
std::u16string CommandLinePath(const std::u16string& path) { return Utf8ToWide(EnvPath(path)); }
void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
void UnsetEnv(const char* name) { unsetenv(name); }
const char* ProgramLineEnd() { return "\n"; }

bool RunProgramUntil(const std::u16string& program, const std::vector<std::u16string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::function<bool()>& stop) {
  ChildSetup setup;
  setup.out = kNullStream;
  setup.env = env;
  pid_t pid = StartChild(ProgramWords(program, args), setup);
  if (pid < 0) return false;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // Once waitpid has returned the child, its pid may go to another process, so this check has to
    // come before kill.
    if (done == pid) return false;
    if (stop()) {
      kill(pid, SIGKILL);
      WaitChild(pid);
      return true;
    }
    usleep(20000);
  }
}

RunResult RunProgram(const std::u16string& program, const std::vector<std::u16string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::u16string& working_dir) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  ChildSetup setup;
  setup.out = fds[1];
  setup.env = env;
  if (!working_dir.empty()) setup.working_dir = FsPath(working_dir).string();
  setup.close_in_child = {fds[0]};
  pid_t pid = StartChild(ProgramWords(program, args), setup);
  // The parent must give up its copy of the write end before it reads: while that is open, the
  // pipe never reports its end and ReadToEnd would hang.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  result.started = true;
  // The output is drained before the wait. A child that writes more than the pipe holds blocks
  // until someone reads, so waiting first could block both sides for good.
  result.output = ReadToEnd(fds[0]);
  close(fds[0]);
  struct rusage usage = {};
  int status = WaitChild(pid, &usage);
  // A child ended by a signal has no exit status; 0xDEAD lies outside 0..255 and cannot be
  // mistaken for one.
  result.exit_code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 0xDEAD;
  result.peak_memory = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts KiB
  return result;
}

MemoryUse MemoryOfThisProcess() {
  MemoryUse use;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream words(line);
    std::string key;
    uint64_t kib = 0;
    // Skips lines whose second word is not a number, such as "State: R (running)". The line
    // "VmRSS: 2048 kB" gives the key "VmRSS:" and 2048, stored as 2097152 bytes.
    if (!(words >> key >> kib)) continue;
    if (key == "VmRSS:") use.now = kib * 1024;
    if (key == "VmHWM:") use.peak = kib * 1024;
  }
  return use;
}

}  // namespace freshen::test
