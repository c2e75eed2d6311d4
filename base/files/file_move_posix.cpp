#include <sys/stat.h>

#include <string>

#include "base/files/file_move.h"
#include "base/text/path_posix.h"

namespace freshen {

void ResetInheritedPermissions(std::u16string_view path) {
  std::string native;
  if (!ToSystemPath(path, &native)) return;
  struct stat st;
  if (lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  mode_t mask = umask(0);  // the only way to read it; the program has a single thread
  umask(mask);
  mode_t mode = 0666;
  if (st.st_mode & 0111) mode |= 0111;
  chmod(native.c_str(), mode & ~mask);
}

}  // namespace freshen
