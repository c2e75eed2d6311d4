#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/path_posix.h"
#include "base/private_folder.h"

namespace freshen {

FolderState ExamineFolder(const std::u16string& folder) {
  std::string path;
  if (!ToSystemPath(folder, &path)) return FolderState::kUnknown;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? FolderState::kMissing : FolderState::kUnknown;
  if (!S_ISDIR(st.st_mode)) return FolderState::kLinkOrFile;  // lstat: a link is no folder
  // An ACL entry that lets someone else write shows in the group bits (its mask) as well.
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return FolderState::kNotPrivate;
  return FolderState::kPrivate;
}

bool RemoveLinkOrFile(const std::u16string& path) {
  std::string native;
  // unlink never follows a link: the link itself goes.
  return ToSystemPath(path, &native) && unlink(native.c_str()) == 0;
}

bool CreatePrivateFolder(const std::u16string& folder) {
  std::string path;
  if (!ToSystemPath(folder, &path) || path.empty()) return false;
  // The missing parents first (~/.cache need not exist yet), for the owner only as well.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string parent = path.substr(0, at);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // Not there before: mkdir fails on anything at the name, a link included.
  return mkdir(path.c_str(), 0700) == 0;
}

}  // namespace freshen
