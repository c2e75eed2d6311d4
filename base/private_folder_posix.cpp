#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/path_posix.h"
#include "base/private_folder.h"

namespace freshen {

bool PreparePrivateFolder(const std::u16string& folder) {
  std::string path;
  if (folder.empty() || !ToSystemPath(folder, &path)) return false;
  mkdir(path.c_str(), 0700);  // an existing folder is examined below like a new one
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace freshen
