// The run's folders for tests that call the apply, recovery or add-on code directly: opened at
// their first use, as a command opens them once under its lock.
#pragma once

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

}  // namespace freshen::test
