#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files/file_copy.h"
#include "base/files/file_handle_posix.h"
#include "base/text/path_posix.h"

namespace freshen {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool CopyOneFile(std::u16string_view from, std::u16string_view to, bool program) {
  std::string source, target;
  if (!ToSystemPath(from, &source) || !ToSystemPath(to, &target)) return false;
  Fd in;
  in.fd = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block
  struct stat st;
  if (in.fd < 0 || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Fd out;
  // No link is followed at the target, and only a regular file is cut and written (a FIFO or
  // device there could block or be harmed).
  out.fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (out.fd < 0) return false;
  struct stat target_st;
  if (fstat(out.fd, &target_st) != 0 || !S_ISREG(target_st.st_mode)) return false;
  if (ftruncate(out.fd, 0) != 0) {
    unlink(target.c_str());
    return false;
  }
  int fl = fcntl(out.fd, F_GETFL);
  if (fl < 0 || fcntl(out.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    unlink(target.c_str());
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in.fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAllToFd(out.fd, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  const mode_t mode = program ? 0700 : (st.st_mode & 0777);
  ok = ok && fchmod(out.fd, mode) == 0;
  if (close(out.fd) != 0) ok = false;
  out.fd = -1;
  if (!ok) unlink(target.c_str());
  return ok;
}

}  // namespace freshen
