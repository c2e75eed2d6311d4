#include "update/run_lock.h"

namespace freshen {

class RunLockBackend {
 public:
  static FileHandle& File(RunLock* lock) { return lock->file_; }
};

LockTry TryLockFile(const FolderHandle& folder, RunLock* lock, NtStatus* status) {
  // Share mode 0: while the holder's handle is open no other open of the file succeeds, and
  // none can have been open when the holder deletes it.
  FileHandle file;
  *status = OpenLockFileIn(folder, kRunLockName, &file);
  if (*status == kStatusSharingViolation) return LockTry::kBusy;
  if (!NtSuccess(*status)) return LockTry::kFailed;
  RunLockBackend::File(lock) = std::move(file);
  return LockTry::kLocked;
}

}  // namespace freshen
