/*
 * Starts child processes with fork and execv, collects their output and reaps them. ProgramWords
 * builds the word list, and its empty result for an unconvertible path makes StartChild return -1.
 * After a successful start the caller holds the pid and must pass it to WaitChild, or the ended
 * child stays a zombie.
 */
#include "tests/support/child_posix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/text/path_posix.h"
#include "base/text/text.h"

namespace freshen::test {
namespace {

// In the child: fd as the standard stream target, /dev/null for kNullStream.
void SetStream(int fd, int target, int null_flags) {
  if (fd == kSameStream) return;
  if (fd == kNullStream) {
    int null_fd = open("/dev/null", null_flags);
    if (null_fd < 0) return;
    dup2(null_fd, target);
    close(null_fd);
    return;
  }
  dup2(fd, target);
}

}  // namespace

pid_t StartChild(const std::vector<std::string>& words, const ChildSetup& setup) {
  if (words.empty()) return -1;
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  int failure[2];
  if (pipe2(failure, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(failure[0]);
    SetStream(setup.in, STDIN_FILENO, O_RDONLY);
    SetStream(setup.out, STDOUT_FILENO, O_WRONLY);
    SetStream(setup.err, STDERR_FILENO, O_WRONLY);
    for (int fd : setup.close_in_child) close(fd);
    // The null and same-stream markers are negative, so this skips them along with descriptors 0
    // to 2.
    for (int fd : {setup.in, setup.out, setup.err})
      if (fd > STDERR_FILENO) close(fd);
    for (const auto& [k, v] : setup.env) setenv(k.c_str(), v.c_str(), 1);
    if (setup.working_dir.empty() || chdir(setup.working_dir.c_str()) == 0)
      execv(argv[0], argv.data());
    int error = errno;
    (void)!write(failure[1], &error, sizeof(error));
    // Unlike exit, _exit does not flush the stdio buffers copied by fork, so pending test output
    // is not written twice.
    _exit(127);
  }
  // The parent's write end has to go first, or the read below would never see the end of the pipe.
  close(failure[1]);
  if (pid < 0) {
    close(failure[0]);
    return -1;
  }
  int error = 0;
  ssize_t n;
  // Blocks until execv succeeds, which closes the last write end and gives 0, or until the child's
  // errno arrives.
  while ((n = read(failure[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(failure[0]);
  if (n > 0) {
    // The child has reported its failure and is exiting; it is reaped here because the caller gets
    // no pid.
    WaitChild(pid);
    return -1;
  }
  return pid;
}

int WaitChild(pid_t pid, struct rusage* usage) {
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::vector<std::string> ProgramWords(const std::u16string& program,
                                      const std::vector<std::u16string>& args) {
  std::string path;
  if (!ToSystemPath(program, &path)) return {};
  std::vector<std::string> words{path};
  for (const auto& a : args) words.push_back(WideToUtf8Lenient(a));
  return words;
}

}  // namespace freshen::test
