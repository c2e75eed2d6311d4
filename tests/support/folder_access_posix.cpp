/*
 * Sets and checks a folder's mode and owner with direct system calls, a failed call giving false.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/folder_access.h"
#include "tests/support/test_env.h"

namespace freshen::test {

bool OpenFolderToEveryone(const std::u16string& folder) {
  return chmod(FsPath(folder).c_str(), 0777) == 0;
}

bool GiveToAnotherAccount(const std::u16string& path) {
  return geteuid() == 0 && lchown(FsPath(path).c_str(), 4321, 4321) == 0;
}

bool IsOwnersOnlyFolder(const std::u16string& path) {
  struct stat st;
  // lstat does not follow a link, so a link fails S_ISDIR; the mask keeps the set-id and sticky
  // bits in the comparison.
  return lstat(FsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == 0700;
}

}  // namespace freshen::test
