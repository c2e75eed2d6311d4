#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/path_posix.h"
#include "base/process.h"
#include "base/text.h"

extern char** environ;

namespace freshen {
namespace {

// Spawns argv[0] with the given words. The child's standard streams are the caller's unless
// detach is set, in which case they go to /dev/null and the child leads a session of its own,
// so that it outlives the caller without holding its output open.
bool Spawn(const std::vector<std::string>& words, bool detach, pid_t* pid) {
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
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
  int rc = posix_spawn(pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

bool AddWords(const std::u16string& arguments, std::vector<std::string>* words) {
  for (const auto& word : SplitWindowsArguments(arguments)) {
    try {
      words->push_back(WideToUtf8(word));
    } catch (const std::range_error&) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool StartElevatedAndWait(const std::u16string& program, const std::u16string& arguments) {
  std::vector<std::string> words(1);
  if (!ToSystemPath(program, &words[0]) || !AddWords(arguments, &words)) return false;
  pid_t pid = 0;
  if (!Spawn(words, false, &pid)) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

bool StartInstallerAndCleanUp(const std::u16string& copy, const std::u16string& installer_arguments,
                              const std::u16string& folder, const std::u16string&) {
  // The script is fixed text; what varies arrives as "$1", "$2" and the rest.
  static const char kScript[] =
      "copy=\"$1\"; folder=\"$2\"; shift 2; \"$copy\" \"$@\"; rm -f -- \"$copy\"; "
      "rmdir -- \"$folder\"";
  std::vector<std::string> words = {"/bin/sh", "-c", kScript, "freshen-setup", "", ""};
  if (!ToSystemPath(copy, &words[4]) || !ToSystemPath(folder, &words[5]) ||
      !AddWords(installer_arguments, &words))
    return false;
  pid_t pid = 0;
  return Spawn(words, true, &pid);
}

}  // namespace freshen
