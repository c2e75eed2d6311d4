/*
 * Makes and removes links and FIFOs with single POSIX calls, after putting each path into the
 * system's form; a path that cannot be converted gives false.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "base/text/path_posix.h"
#include "tests/support/fs_links.h"

namespace freshen::test {

bool MakeFolderLink(const std::u16string& link, const std::u16string& target) {
  std::string native_link, native_target;
  if (!ToSystemPath(link, &native_link) || !ToSystemPath(target, &native_target)) return false;
  return symlink(native_target.c_str(), native_link.c_str()) == 0;
}

bool MakeFileLink(const std::u16string& link, const std::u16string& target) {
  // A POSIX symbolic link does not record what kind of target it has.
  return MakeFolderLink(link, target);
}

bool RemoveFolderLink(const std::u16string& link) {
  std::string native_link;
  // unlink takes the name itself and does not follow a link, so it serves for a FIFO too.
  return ToSystemPath(link, &native_link) && unlink(native_link.c_str()) == 0;
}

bool MakeFifo(const std::u16string& path) {
  std::string native;
  return ToSystemPath(path, &native) && mkfifo(native.c_str(), 0644) == 0;
}

}  // namespace freshen::test
