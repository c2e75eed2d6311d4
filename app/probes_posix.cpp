#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/probes.h"
#include "base/text/path_posix.h"

namespace freshen {

// Read sharing is not enforced on POSIX: another writer does not keep the probe out.
bool ProbeFile::Open(const std::u16string& path) {
  std::string native;
  if (!ToSystemPath(path, &native)) return false;
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

ProbeFile::~ProbeFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool ProbeFile::Read(void* buffer, uint32_t size, uint32_t* read_count) {
  *read_count = 0;
  auto* p = static_cast<char*>(buffer);
  while (*read_count < size) {
    ssize_t n = read(static_cast<int>(handle_), p + *read_count, size - *read_count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *read_count += static_cast<uint32_t>(n);
  }
  return true;
}

bool ProbeFile::Seek(uint32_t offset) {
  return lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

// No Windows locale here: the lookup prefers English as a user of en-US would.
std::u16string GetFileVersionString(const std::u16string& path) {
  return ReadFileVersionText(path, kEnglishUsLanguage);
}

}  // namespace freshen
