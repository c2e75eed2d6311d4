/*
 * Copies a regular file between two descriptors in pieces of up to 64 KiB, then sets the
 * permission bits and closes. Once the target is open, a failed step unlinks it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_copy.h"
#include "base/path_posix.h"

namespace freshen {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the other
// 25536.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool CopyOneFile(std::u16string_view from, std::u16string_view to) {
  std::string source, target;
  if (!ToSystemPath(from, &source) || !ToSystemPath(to, &target)) return false;
  Fd in;
  in.fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in.fd < 0 || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Fd out;
  out.fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in.fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out.fd, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // Until here the new file has at most mode 0600; a source of 0100755 now gives 0755.
  ok = ok && fchmod(out.fd, st.st_mode & 0777) == 0;
  if (close(out.fd) != 0) ok = false;
  // Closed by hand because close can report a late write error; -1 keeps ~Fd from closing the
  // number again.
  out.fd = -1;
  if (!ok) unlink(target.c_str());
  return ok;
}

}  // namespace freshen
