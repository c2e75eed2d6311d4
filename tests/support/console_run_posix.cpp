/*
 * Runs a program as a child with a pipe on each of standard input and output, and gathers what it
 * writes until that output ends. One read loop also watches for the prompt, tests whether the
 * child waits there and presses Enter once. The child is reaped either by that test or after the
 * loop, and its status then gives the exit code.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/text/path_posix.h"
#include "base/text/text.h"
#include "tests/support/console_run.h"

namespace freshen::test {

std::string AsShownOnConsole(const std::string& output) { return output; }

ConsoleRunResult RunProgramOnConsole(const std::u16string& program,
                                     const std::vector<std::u16string>& args,
                                     const std::string& prompt) {
  ConsoleRunResult result;
  std::string path;
  if (!ToSystemPath(program, &path)) return result;
  std::vector<std::string> words{path};
  for (const auto& a : args) words.push_back(WideToUtf8Lenient(a));
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  if (pipe(in) != 0) return result;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    // execv returns only when it fails; the run then still counts as started and ends with exit
    // code 127.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its copy of out[1], or read would never meet the end of the output.
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return result;
  }
  result.started = true;
  int input = in[1];
  if (prompt.empty()) {
    close(input);  // nothing to type
    input = -1;
  }
  int status = 0;
  bool reaped = false;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.text.append(buffer, static_cast<size_t>(n));
    if (input >= 0 && result.text.find(prompt) != std::string::npos) {
      // Give a program that does not wait the time to show it; one that waits shows nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pollfd more = {out[0], POLLIN, 0};
      // poll gives 0 when nothing is there to read; a closed pipe counts as an event, so a child
      // that has ended is not quiet.
      bool quiet = poll(&more, 1, 0) == 0;
      // Once this call has reaped the child, the wait after the loop must be skipped.
      reaped = waitpid(pid, &status, WNOHANG) == pid;
      result.waited_for_enter = quiet && !reaped;
      // A program that has ended already must not take the test down with SIGPIPE.
      signal(SIGPIPE, SIG_IGN);
      if (write(input, "\n", 1) != 1) result.waited_for_enter = false;
      close(input);
      input = -1;
    }
  }
  if (input >= 0) close(input);
  close(out[0]);
  while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 0xDEAD;
  return result;
}

}  // namespace freshen::test
