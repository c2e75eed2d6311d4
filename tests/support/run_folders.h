// The run's folders for tests that call the apply, recovery or add-on code directly: opened at
// their first use, as a command opens them once under its lock.
#pragma once

#include <string>

#include "base/files_at.h"
#include "base/private_folder.h"

namespace freshen::test {

class LazyRunFolders {
 public:
  // The folders, the private folder opened on the first call (left closed when refused, as a
  // run that could not open it).
  RunFolders* get() {
    if (!opened_) {
      opened_ = true;
      OpenRunPrivateFolder(&folders_);
    }
    return &folders_;
  }
  // The open private folder, or nullptr.
  const FolderHandle* private_folder() {
    return get()->private_folder.valid() ? &folders_.private_folder : nullptr;
  }

 private:
  bool opened_ = false;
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
