#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files/private_folder.h"
#include "base/text/path_posix.h"

namespace freshen {

bool IsPrivateFolder(const FolderHandle& folder) {
  struct stat st;
  if (!folder.valid() || fstat(static_cast<int>(folder.value()), &st) != 0) return false;
  // An ACL entry that lets someone else write shows in the group bits (its mask) as well.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakeMissingParents(const std::u16string& folder) {
  std::string path;
  if (!ToSystemPath(folder, &path) || path.empty()) return false;
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string parent = path.substr(0, at);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace freshen
