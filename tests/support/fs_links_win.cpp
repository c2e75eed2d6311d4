#include <windows.h>

#include "base/text.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"

namespace freshen::test {

// Wine's CreateSymbolicLinkW reports success and makes nothing, and the runtime's
// create_directory_symlink is not implemented; but Wine starts a Linux program given to
// CreateProcessW, so the link is made by the host's ln. Its exit code does not come back
// intact through Wine: the result is read from the file system instead.
bool MakeFolderLink(const std::u16string& link, const std::u16string& target) {
  std::u16string unix_link = UnixPath(link), unix_target = UnixPath(target);
  if (unix_link.empty() || unix_target.empty()) return false;
  RunResult r = RunProgram(u"Z:\\bin\\ln", {u"-s", unix_target, unix_link});
  if (!r.started) return false;
  // Wine does not always wait for a Linux child to end: give the link a moment to appear.
  for (int i = 0; i < 200; ++i) {
    DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(link.c_str()));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return true;
    Sleep(50);
  }
  return false;
}

}  // namespace freshen::test
