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
  std::string path;
  if (!ToSystemPath(program, &path)) return false;
  std::vector<std::string> words{path};
  for (const auto& a : args) words.push_back(WideToUtf8Lenient(a));
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
    }
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return false;
    if (stop()) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return true;
    }
    usleep(20000);
  }
}

RunResult RunProgram(const std::u16string& program, const std::vector<std::u16string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::u16string& working_dir) {
  RunResult result;
  std::string path;
  if (!ToSystemPath(program, &path)) return result;
  std::vector<std::string> words{path};
  for (const auto& a : args) words.push_back(WideToUtf8Lenient(a));
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!working_dir.empty() && chdir(FsPath(working_dir).c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  result.started = true;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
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
    if (!(words >> key >> kib)) continue;
    if (key == "VmRSS:") use.now = kib * 1024;
    if (key == "VmHWM:") use.peak = kib * 1024;
  }
  return use;
}

}  // namespace freshen::test
