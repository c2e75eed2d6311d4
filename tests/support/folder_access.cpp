/*
 * Lists the entries beside a private folder that carry its name and a foreign mark, and removes
 * them through the host's rm on a Windows build or with remove_all elsewhere.
 */
#include "tests/support/folder_access.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen::test {

std::vector<std::u16string> ForeignCopiesOf(const std::u16string& private_folder) {
  std::vector<std::u16string> found;
  size_t slash = private_folder.rfind(u'\\');
  if (slash == std::u16string::npos) return found;
  std::u16string parent = private_folder.substr(0, slash);
  // For C:\a\priv the parent is C:\a and the prefix priv.foreign-, so C:\a\priv.foreign-1 is
  // found.
  std::u16string prefix = private_folder.substr(slash + 1) + u".foreign-";
  std::error_code ec;
  // With ec given, a parent that cannot be opened yields no entries and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(parent), ec)) {
    std::u16string name = entry.path().filename().u16string();
    if (name.rfind(prefix, 0) == 0) found.push_back(parent + u"\\" + name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void RemoveForeignCopies(const std::u16string& private_folder) {
  for (const std::u16string& copy : ForeignCopiesOf(private_folder)) {
    if (IsWindowsBuild()) {
      std::string host = HostPathOf(copy);
      if (!host.empty()) RunHostProgram("/bin/rm", {"-rf", host});
    } else {
      std::error_code ec;
      std::filesystem::remove_all(FsPath(copy), ec);
    }
  }
}

}  // namespace freshen::test
