// POSIX test support only: starting a child process and waiting for it, for every launcher of
// the test support.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace freshen::test {

// What a child's standard stream is: a descriptor of the test, /dev/null, or the test's own.
inline constexpr int kNullStream = -1;
inline constexpr int kSameStream = -2;

struct ChildSetup {
  int in = kNullStream, out = kSameStream, err = kSameStream;
  std::vector<std::pair<std::string, std::string>> env;  // added to the test's environment
  std::string working_dir;                               // a system path; "" for the test's
  std::vector<int> close_in_child;                       // the test's ends of its pipes
};

// Runs words[0] (a system path) with words as its arguments. The child's pid, or -1 when it could
// not be started (no process, or the program could not be run: a failed exec is reported back
// through a pipe that closes on exec).
pid_t StartChild(const std::vector<std::string>& words, const ChildSetup& setup);

// Waits for the child to end (through EINTR); its wait status. usage, when given, gets its
// resource use.
int WaitChild(pid_t pid, struct rusage* usage = nullptr);

// Everything that can be read from fd until its end.
std::string ReadToEnd(int fd);

// The words for a program-form path and UTF-16 arguments; empty when the path has no system form.
std::vector<std::string> ProgramWords(const std::u16string& program,
                                      const std::vector<std::u16string>& args);

}  // namespace freshen::test
