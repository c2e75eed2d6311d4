#include "update/run_lock.h"

#include <string>

#include "base/files/private_folder.h"
#include "base/log/log.h"
#include "base/system/console.h"
#include "base/system/system.h"
#include "update/apply_disk.h"

namespace freshen {

void RunLock::ReleaseAndDelete() {
  if (!file_.valid()) return;
  if (NtStatus status = Disk().delete_open_file(file_); !NtSuccess(status))
    Log("run lock file not deleted: ", StatusText(status));
  file_.Close();
}

namespace {

// Puts right what made a try fail: moves aside what stands at the lock's name, or the whole
// private folder when that cannot be done, and opens the folder at path again (made anew when
// missing, as when an installer's clean-up removed it). False when the folder cannot be had.
bool RepairLockPlace(FolderHandle* folder, const std::u16string& path) {
  EntryKind kind = EntryKind::kFile;
  if (folder->valid() && NtSuccess(Disk().examine(*folder, kRunLockName, &kind))) {
    std::u16string aside;
    NtStatus moved = Disk().move_entry_aside(*folder, kRunLockName, &aside);
    if (NtSuccess(moved)) {
      Log("run lock: the unusable entry at ", path, "\\", kRunLockName, " was moved to ", aside);
      return true;
    }
    Log("run lock: the entry at ", path, "\\", kRunLockName, " cannot be moved aside (",
        StatusText(moved), "): the private folder is");
    folder->Close();
    if (NtStatus status = Disk().move_private_folder_aside(path); !NtSuccess(status)) {
      Log("run lock: ", path, " cannot be moved aside: ", StatusText(status));
      return false;
    }
  }
  // Closed first: Windows removes a folder deleted meanwhile only once its last handle is gone.
  folder->Close();
  FolderHandle fresh;
  if (NtStatus status = Disk().open_private_folder(path, &fresh); !NtSuccess(status)) {
    Log("run lock: ", path, " cannot be made again: ", StatusText(status));
    return false;
  }
  *folder = std::move(fresh);
  return true;
}

}  // namespace

LockTry TryLockFile(const FolderHandle& folder, RunLock* lock, NtStatus* status) {
  // A file deleted by its holder between the open and the lock is opened again; past that many
  // such races in a row the lock counts as busy.
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    FileHandle file;
    *status = Disk().open_lock_file(folder, kRunLockName, &file);
    // Windows: the holder's share mode 0.
    if (*status == kStatusSharingViolation) return LockTry::kBusy;
    if (!NtSuccess(*status)) return LockTry::kFailed;
    *status = Disk().lock_file(file);
    if (*status == kStatusFileLockConflict) return LockTry::kBusy;
    if (!NtSuccess(*status)) return LockTry::kFailed;
    bool at_name = false;
    *status = Disk().lock_file_at_its_name(file, &at_name);
    if (!NtSuccess(*status)) return LockTry::kFailed;
    if (at_name) {
      lock->file_ = std::move(file);
      return LockTry::kLocked;
    }
  }
  return LockTry::kBusy;
}

RunLockResult TakeRunLock(FolderHandle* private_folder, uint32_t wait_ms, RunLock* lock) {
  constexpr uint32_t kRetryMs = 500;
  // Repairs in a row that did not lead to a lock or a wait: past them the place is unusable.
  constexpr int kRepairs = 4;
  const std::u16string folder_path = private_folder->path();
  const std::u16string path = folder_path + u"\\" + kRunLockName;
  bool told = false;
  uint32_t waited = 0;
  int repairs = 0;
  for (;;) {
    NtStatus status = kStatusInvalidHandle;
    LockTry tried =
        private_folder->valid() ? TryLockFile(*private_folder, lock, &status) : LockTry::kFailed;
    switch (tried) {
      case LockTry::kLocked:
        return Log("run lock ", path, " taken after ", waited, " ms"), RunLockResult::kHeld;
      case LockTry::kFailed:
        Log("run lock ", path, " cannot be used: ", StatusText(status));
        if (repairs < kRepairs) {
          ++repairs;
          // A repair that worked is tried at once; one that did not waits as a busy lock does
          // (a folder being removed may take a moment to go).
          if (RepairLockPlace(private_folder, folder_path)) continue;
          break;
        }
        ConsoleWriteLine(u"The lock file in " + folder_path + u" cannot be used");
        return RunLockResult::kFailed;
      case LockTry::kBusy:
        repairs = 0;
        break;
    }
    if (waited >= wait_ms) {
      if (tried == LockTry::kFailed) {
        ConsoleWriteLine(u"The lock file in " + folder_path + u" cannot be used");
        return RunLockResult::kFailed;
      }
      ConsoleWriteLine(u"Another update is still running");
      Log("run lock ", path, " still held by another run after ", waited, " ms");
      return RunLockResult::kBusy;
    }
    if (!told && tried == LockTry::kBusy) {
      ConsoleWriteLine(u"Waiting for another update to finish");
      told = true;
    }
    uint32_t step = wait_ms - waited < kRetryMs ? wait_ms - waited : kRetryMs;
    SleepMilliseconds(step);
    waited += step;
  }
}

}  // namespace freshen
