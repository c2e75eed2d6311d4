// The log file on POSIX: open(2) with O_NOFOLLOW, so a link at the log's name is refused rather
// than followed to a file that an attacker chose; then fstat on the open descriptor, so the
// checks concern the very file written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/core/status_posix.h"
#include "base/files/file_handle_posix.h"
#include "base/log/log.h"
#include "base/text/path_posix.h"

namespace freshen {
namespace {

int g_log_fd = -1;

}  // namespace

namespace internal {

bool PlatformOpenLog(std::u16string_view path, std::string* reason) {
  std::string system_path;
  if (!ToSystemPath(path, &system_path)) {
    *reason = "not a usable path";
    return false;
  }
  // An existing log is opened first; a new one is made only through its checked folder.
  // O_NONBLOCK: a FIFO at the name must not block the open; it is refused below.
  int fd = open(system_path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    intptr_t made = -1;
    if (!CreateNewLog(path, &made, reason)) return false;
    fd = static_cast<int>(made);
  }
  if (fd < 0) {
    *reason = errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
  } else if (st.st_uid != geteuid()) {
    *reason = "it belongs to another account";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // As the Windows build, whose share mode keeps a second run out: two runs that cut the
    // log at its limit while the other appends would lose lines.
    *reason = errno == EWOULDBLOCK ? std::string(kLogInUse) : std::strerror(errno);
  } else {
    g_log_fd = fd;
    return true;
  }
  close(fd);
  return false;
}

void PlatformCloseLog() {
  if (g_log_fd >= 0) close(g_log_fd);
  g_log_fd = -1;
}

bool PlatformLogSize(uint64_t* size) {
  struct stat st;
  if (g_log_fd < 0 || fstat(g_log_fd, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool PlatformReadLog(std::string* content) {
  content->clear();
  if (g_log_fd < 0) return false;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(g_log_fd, buffer, sizeof(buffer), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    content->append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

bool PlatformAppendLog(std::string_view bytes) {
  // The program's paths carry backslashes; the log shows them as the system writes them. (A
  // backslash inside a Linux file name cannot be told apart here; the program treats it as a
  // separator everywhere anyway.)
  std::string line(bytes);
  for (char& c : line)
    if (c == '\\') c = '/';
  return g_log_fd >= 0 &&
         WriteAllToFd(g_log_fd, line.data(), line.size());  // O_APPEND: always at the end
}

bool PlatformRewriteLog(std::string_view content) {
  return g_log_fd >= 0 && ftruncate(g_log_fd, 0) == 0 &&
         WriteAllToFd(g_log_fd, content.data(), content.size());
}

std::string PlatformStatusText(NtStatus status) {
  // The program carries errno values as NT codes; the first errno that maps to this code
  // gives the system's own text.
  for (int err = 1; err < 256; ++err) {
    if (StatusFromErrno(err) == status && status != kStatusUnsuccessful) return std::strerror(err);
  }
  return std::string();
}

}  // namespace internal
}  // namespace freshen
