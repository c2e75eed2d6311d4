#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/files/file_copy.h"
#include "base/files/file_move.h"
#include "base/text/path_posix.h"

namespace freshen {

bool MoveReplacing(std::u16string_view from, std::u16string_view to) {
  std::string source, target;
  if (!ToSystemPath(from, &source) || !ToSystemPath(to, &target)) return false;
  if (rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  // Another file system: a whole copy under a name of its own beside the target first, so
  // that the target's name never shows a half-written file.
  std::u16string temporary(to);
  temporary.append(u".freshen-new");
  std::string temporary_native;
  if (!ToSystemPath(temporary, &temporary_native)) return false;
  unlink(temporary_native.c_str());
  if (!CopyOneFile(from, temporary)) return false;
  if (rename(temporary_native.c_str(), target.c_str()) != 0) {
    unlink(temporary_native.c_str());
    return false;
  }
  unlink(source.c_str());
  return true;
}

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
