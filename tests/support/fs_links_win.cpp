#include <windows.h>

#include "base/text/text.h"
#include "base/text/wide_win.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen::test {

// Wine's CreateSymbolicLinkW reports success and makes nothing, and the runtime's
// create_directory_symlink is not implemented; but Wine starts a Linux program given to
// CreateProcessW, so the link is made by the host's ln. Its exit code does not come back
// intact through Wine: the result is read from the file system instead. A link left at the name
// by an earlier run is replaced (-n: not followed), since Wine cannot remove one itself.
bool MakeFolderLink(const std::u16string& link, const std::u16string& target) {
  std::string unix_link = HostPathOf(link), unix_target = HostPathOf(target);
  if (unix_link.empty() || unix_target.empty()) return false;
  if (!RunHostProgram("/bin/ln", {"-sfn", unix_target, unix_link})) return false;
  // Wine does not always wait for a Linux child to end: give the link a moment to appear.
  for (int i = 0; i < 200; ++i) {
    DWORD attributes = GetFileAttributesW(W(link));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return true;
    Sleep(50);
  }
  return false;
}

bool MakeFileLink(const std::u16string& link, const std::u16string& target) {
  std::string unix_link = HostPathOf(link), unix_target = HostPathOf(target);
  if (unix_link.empty() || unix_target.empty()) return false;
  if (!RunHostProgram("/bin/ln", {"-sfn", unix_target, unix_link})) return false;
  for (int i = 0; i < 200; ++i) {
    if (GetFileAttributesW(W(link)) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(50);
  }
  return false;
}

bool RemoveFolderLink(const std::u16string& link) {
  std::string unix_link = HostPathOf(link);
  if (unix_link.empty() || !RunHostProgram("/bin/rm", {"-f", unix_link})) return false;
  for (int i = 0; i < 200; ++i) {
    if (GetFileAttributesW(W(link)) == INVALID_FILE_ATTRIBUTES) return true;
    Sleep(50);
  }
  return false;
}

bool MakeFifo(const std::u16string& path) {
  std::string unix_path = HostPathOf(path);
  if (unix_path.empty() || !RunHostProgram("/usr/bin/mkfifo", {unix_path})) return false;
  // Wine answers no attribute query for a FIFO, but its folder's listing shows it.
  for (int i = 0; i < 200; ++i) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(W(path), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      return true;
    }
    Sleep(50);
  }
  return false;
}

}  // namespace freshen::test
