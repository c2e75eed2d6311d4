#include "base/private_folder.h"

#include "base/files.h"

namespace freshen {

bool PreparePrivateFolder(const std::u16string& folder) {
  if (folder.empty()) return false;
  switch (ExamineFolder(folder)) {
    case FolderState::kPrivate:
      return true;
    case FolderState::kMissing:
      break;
    case FolderState::kLinkOrFile:
      if (!RemoveLinkOrFile(folder)) return false;
      break;
    case FolderState::kNotPrivate:
      // Its files could have been placed or changed by someone else: none of them is kept.
      if (!DeleteDirectoryTree(folder + u"\\", u"", true)) return false;
      break;
    case FolderState::kUnknown:
      return false;
  }
  // One attempt only: whoever puts something at the name between the removal and this makes
  // the creation fail, and the folder is not used.
  if (!CreatePrivateFolder(folder)) return false;
  return ExamineFolder(folder) == FolderState::kPrivate;
}

}  // namespace freshen
