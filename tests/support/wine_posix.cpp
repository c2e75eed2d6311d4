#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen::test {

bool RunningUnderWine() { return false; }

std::string HostPathOf(const std::u16string& path) { return FsPath(path).string(); }

bool RunHostProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

}  // namespace freshen::test
