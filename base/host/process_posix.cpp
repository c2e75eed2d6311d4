#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/files/file_handle_posix.h"
#include "base/host/process.h"
#include "base/text/command_line.h"
#include "base/text/path_posix.h"
#include "base/text/text.h"

extern char** environ;

namespace freshen {
namespace {

// Spawns argv[0] with the given words and environment (the caller's when envp is null),
// looking the program up in PATH when search is set and it holds no slash. The child's
// standard streams are the caller's unless detach is set, in which case they go to /dev/null
// and the child leads a session of its own, so that it outlives the caller without holding its
// output open. A pass_fd of 0 or more becomes the child's kPassedFd (inherited, not
// close-on-exec). A program, when given, is the file executed instead of words[0], which
// stays the child's argv[0].
constexpr int kPassedFd = 3;
bool Spawn(const std::vector<std::string>& words, bool detach, pid_t* pid,
           const std::vector<std::string>* envp = nullptr, bool search = false, int pass_fd = -1,
           const char* program = nullptr) {
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  if (envp != nullptr) {
    for (const auto& e : *envp) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (detach) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  }
  // dup2 onto another number clears close-on-exec on the copy; onto the same number it would
  // not, so a descriptor that is 3 already goes through a duplicate first.
  int duplicate = -1;
  if (pass_fd == kPassedFd) pass_fd = duplicate = fcntl(pass_fd, F_DUPFD_CLOEXEC, kPassedFd + 1);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, kPassedFd);
  char** child_env = envp != nullptr ? env.data() : environ;
  const char* file = program != nullptr ? program : argv[0];
  int rc = search ? posix_spawnp(pid, file, &actions, &attr, argv.data(), child_env)
                  : posix_spawn(pid, file, &actions, &attr, argv.data(), child_env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (duplicate >= 0) close(duplicate);
  return rc == 0;
}

void WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool AddWords(const std::u16string& arguments, std::vector<std::string>* words) {
  for (const auto& word : SplitWindowsArguments(arguments)) {
    auto utf8 = WideToUtf8(word);
    if (!utf8) return false;
    words->push_back(std::move(*utf8));
  }
  return true;
}

}  // namespace

// The arguments split by the Windows rules, the program spawned directly (no shell) and
// waited for.
bool StartElevatedAndWait(const std::u16string& program, const std::u16string& arguments) {
  std::vector<std::string> words(1);
  if (!ToSystemPath(program, &words[0]) || !AddWords(arguments, &words)) return false;
  pid_t pid = 0;
  if (!Spawn(words, false, &pid)) return false;
  WaitForChild(pid);
  return true;
}

// /bin/sh -c with a fixed script; the paths and the words of installer_arguments are its
// positional parameters, never part of the script's text. The installer is started as
// /proc/self/fd/3, the checked descriptor handed down: a file swapped in at the copy's name
// meanwhile is not what runs (a script's interpreter opens that name too, and finds the
// descriptor there).
bool StartInstallerAndCleanUp(const FileHandle& checked, const std::u16string& copy,
                              const std::u16string& installer_arguments,
                              const std::u16string& folder, const std::u16string&,
                              bool* left_behind) {
  *left_behind = false;
  if (!checked.valid()) return false;
  // The script is fixed text; what varies arrives as "$1", "$2" and the rest.
  static const char kScript[] =
      "copy=\"$1\"; folder=\"$2\"; shift 2; /proc/self/fd/3 \"$@\"; rm -f -- \"$copy\"; "
      "rmdir -- \"$folder\"";
  std::vector<std::string> words = {"/bin/sh", "-c", kScript, "freshen-setup", "", ""};
  if (!ToSystemPath(copy, &words[4]) || !ToSystemPath(folder, &words[5]) ||
      !AddWords(installer_arguments, &words))
    return false;
  pid_t pid = 0;
  return Spawn(words, true, &pid, nullptr, false, PosixFileOf(checked)->fd);
}

// The file that runs is the checked descriptor, handed down as the child's descriptor 3 and
// reached through /proc/self/fd/3, never the name: a file swapped in at the installer's name
// meanwhile is not what runs. A script is read by /bin/sh from there ("." keeps $0 its name,
// as Windows gives a script its own path); a program is executed from there with its name as
// argv[0]. environ is copied unchanged plus the entry.
bool RunInstallerAndWait(const FileHandle& checked, const std::u16string&,
                         const std::u16string& installer, bool through_interpreter,
                         std::u16string_view variable, std::u16string_view folder) {
  if (!checked.valid()) return false;
  const int fd = PosixFileOf(checked)->fd;
  std::string path, folder_path;
  if (!ToSystemPath(installer, &path) || !ToSystemPath(folder, &folder_path)) return false;
  std::vector<std::string> words;
  const char* program = nullptr;
  if (through_interpreter) {
    words = {"/bin/sh", "-c", ". /proc/self/fd/3", path};
  } else {
    // Windows starts any program file; here the copy needs its owner's execute bit.
    struct stat st;
    if (fstat(fd, &st) == 0) fchmod(fd, (st.st_mode & 07777) | S_IXUSR);
    words = {path};
    program = "/proc/self/fd/3";
  }
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  auto added = WideToUtf8(variable);
  if (!added) return false;
  env.push_back(*added + "=" + folder_path);
  pid_t pid = 0;
  if (!Spawn(words, false, &pid, &env, false, fd, program)) return false;
  WaitForChild(pid);
  return true;
}

// The first word, a path (backslashes become slashes) or a name looked up in PATH as
// CreateProcessW does, is spawned directly with the other words.
bool RunCommandLineAndWait(const std::u16string& command_line) {
  std::vector<std::u16string> split = SplitWindowsCommandLine(command_line);
  if (split.empty()) return false;
  std::vector<std::string> words(1);
  if (!ToSystemPath(split[0], &words[0])) return false;
  for (size_t i = 1; i < split.size(); ++i) {
    auto utf8 = WideToUtf8(split[i]);
    if (!utf8) return false;
    words.push_back(std::move(*utf8));
  }
  pid_t pid = 0;
  if (!Spawn(words, false, &pid, nullptr, true)) return false;
  WaitForChild(pid);
  return true;
}

}  // namespace freshen
