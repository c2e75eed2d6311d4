#include "update/run_lock.h"

#include <string>

#include "base/console.h"
#include "base/log.h"
#include "base/system.h"

namespace freshen {

void RunLock::ReleaseAndDelete() {
  if (!file_.valid()) return;
  if (NtStatus status = DeleteOpenFile(file_); !NtSuccess(status))
    Log("run lock file not deleted: ", StatusText(status));
  file_.Close();
}

RunLockResult TakeRunLock(const FolderHandle& private_folder, uint32_t wait_ms, RunLock* lock) {
  constexpr uint32_t kRetryMs = 500;
  std::u16string path = private_folder.path() + u"\\" + kRunLockName;
  bool told = false;
  uint32_t waited = 0;
  for (;;) {
    NtStatus status = kStatusSuccess;
    switch (TryLockFile(private_folder, lock, &status)) {
      case LockTry::kLocked:
        return Log("run lock ", path, " taken after ", waited, " ms"), RunLockResult::kHeld;
      case LockTry::kFailed:
        ConsoleWriteLine(u"The lock file in " + private_folder.path() + u" cannot be used");
        Log("run lock ", path, " cannot be used: ", StatusText(status));
        return RunLockResult::kFailed;
      case LockTry::kBusy:
        break;
    }
    if (waited >= wait_ms) {
      ConsoleWriteLine(u"Another update is still running");
      Log("run lock ", path, " still held by another run after ", waited, " ms");
      return RunLockResult::kBusy;
    }
    if (!told) {
      ConsoleWriteLine(u"Waiting for another update to finish");
      told = true;
    }
    uint32_t step = wait_ms - waited < kRetryMs ? wait_ms - waited : kRetryMs;
    SleepMilliseconds(step);
    waited += step;
  }
}

}  // namespace freshen
