/*
 * Answers the system questions from Linux and POSIX calls, the environment and /proc. Paths arrive
 * with slashes and pass through FromSystemPath before they are handed out. The decisions about
 * locale, machine and path joining are left to the shared functions, which get only the raw values
 * from here.
 */
#include <sched.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/system/system.h"
#include "base/text/command_line.h"
#include "base/text/path_posix.h"
#include "base/text/text.h"

namespace freshen {

std::u16string GetProgramPath() {
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator and cuts a long path without saying so, so a completely filled
  // buffer is treated as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::u16string();
  buffer.resize(static_cast<size_t>(n));
  return FromSystemPath(buffer);
}

std::u16string GetTempFolder() {
  // /tmp is shared by every account; the runtime folder, when there is one, is the account's.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* tmp = std::getenv("TMPDIR");
  std::string path = (runtime != nullptr && runtime[0] == '/') ? runtime
                     : (tmp != nullptr && tmp[0] == '/')       ? tmp
                                                               : "/tmp";
  // The path is never empty here, since each choice begins with a slash, so back() is valid.
  if (path.back() != '/') path.push_back('/');
  return FromSystemPath(path);
}

std::u16string GetAbsolutePath(std::u16string_view path) {
  // An absolute path needs no current folder, so it still resolves when getcwd would fail.
  if (!path.empty() && path[0] == u'\\') return JoinAbsolutePath(u"\\", path);
  std::string cwd(4096, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return std::u16string();
  // Cuts the buffer at the terminator; otherwise its trailing zero bytes would become part of the
  // path.
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return JoinAbsolutePath(FromSystemPath(cwd), path);
}

std::u16string GetUserLocaleName() {
  return LocaleNameFromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                   std::getenv("LANG"));
}

unsigned UsableProcessorCount() {
  // The standard library's count ignores the affinity mask; threads beyond it only queue.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Reached when the mask cannot be read, for instance because the kernel's is larger than
  // cpu_set_t.
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void SleepMilliseconds(uint32_t milliseconds) {
  // The nanosecond field must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the time remaining in left, so the next round sleeps only the
  // rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint16_t GetNativeMachine() {
  struct utsname u;
  if (uname(&u) != 0) return 0;
  return MachineFromUnameMachine(u.machine);
}

// There is no LocalSystem account on POSIX; root is an ordinary administrator here.
bool IsLocalSystem() { return false; }

std::vector<std::u16string> SplitCommandLine(std::u16string_view tail) {
  if (tail.empty()) return {GetProgramPath()};
  return SplitWindowsCommandLine(tail);
}

}  // namespace freshen
