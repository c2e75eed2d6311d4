// The run's folders for tests that call the apply, recovery or add-on code directly: opened at
// their first use, as a command opens them once under its lock.
#pragma once

#include <string>

#include "base/files/files_at.h"
#include "base/files/private_folder.h"

namespace freshen::test {

class LazyRunFolders {
 public:
  // Takes the private folder at path (a scratch folder of the test's own) in place of the
  // machine's GetUpdaterTempDir(); before the first get().
  void UsePrivateFolder(std::u16string path) { path_ = std::move(path); }
  // The folders, the private folder opened on the first call (left closed when refused, as a
  // run that could not open it).
  RunFolders* get() {
    if (!opened_) {
      opened_ = true;
      if (path_.empty()) {
        OpenRunPrivateFolder(&folders_);
      } else {
        OpenPrivateFolder(path_, &folders_.private_folder);
      }
    }
    return &folders_;
  }
  // The open private folder, or nullptr.
  const FolderHandle* private_folder() {
    return get()->private_folder.valid() ? &folders_.private_folder : nullptr;
  }

 private:
  bool opened_ = false;
  std::u16string path_;
  RunFolders folders_;
};

// The folder at path opened as a run opens its download folder (OpenFolder: no link followed at
// its name); get() is nullptr when it cannot be opened.
class OpenedFolder {
 public:
  explicit OpenedFolder(const std::u16string& path) { OpenFolder(path, &handle_); }
  const FolderHandle* get() const { return handle_.valid() ? &handle_ : nullptr; }

 private:
  FolderHandle handle_;
};

}  // namespace freshen::test
