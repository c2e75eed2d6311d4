#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/child_posix.h"
#include "tests/support/console_run.h"

namespace freshen::test {

std::string AsShownOnConsole(const std::string& output) { return output; }

ConsoleRunResult RunProgramOnConsole(const std::u16string& program,
                                     const std::vector<std::u16string>& args,
                                     const std::string& prompt) {
  ConsoleRunResult result;
  int in[2], out[2];
  if (pipe(in) != 0) return result;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  ChildSetup setup;
  setup.in = in[0];
  setup.out = out[1];
  setup.close_in_child = {in[1], out[0]};
  pid_t pid = StartChild(ProgramWords(program, args), setup);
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
      bool quiet = poll(&more, 1, 0) == 0;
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
  if (!reaped) status = WaitChild(pid);
  result.exit_code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 0xDEAD;
  return result;
}

}  // namespace freshen::test
