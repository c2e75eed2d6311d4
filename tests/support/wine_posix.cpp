/*
 * Starts host programs as ordinary children and converts paths directly, with no Wine in between.
 */
#include <sys/wait.h>

#include "tests/support/child_posix.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen::test {

bool RunningUnderWine() { return false; }

std::string HostPathOf(const std::u16string& path) { return FsPath(path).string(); }

bool RunHostProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  ChildSetup setup;
  setup.in = kSameStream;
  pid_t pid = StartChild(words, setup);
  if (pid < 0) return false;
  int status = WaitChild(pid);
  // 127 is the usual status for a program that could not be executed; other exit codes, failures
  // included, count as started.
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

}  // namespace freshen::test
