// One update at a time: an exclusive lock on a file in the private folder, held from the first
// write of a run to its end. A file lock, not a named mutex: any account can create a mutex's
// name first and so block or fake it, while only the owner of the private folder can reach the
// file (Windows: opened with share mode 0; POSIX: flock). The file is opened through the
// folder's handle (base/files/files_at.h), never through a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/files/file_handle.h"
#include "base/files/files_at.h"
#include "update/result_codes.h"

namespace freshen {

// The update command's answer when another run kept the lock for the whole wait.
inline constexpr int32_t kRunLockBusy = kResultCannotGoOn;

// The name of the lock file in the private folder.
inline constexpr char16_t kRunLockName[] = u"freshen.lock";

// How long a second run waits for the first one by default.
inline constexpr uint32_t kRunLockWaitMs = 10 * 60 * 1000;

class RunLock;
enum class LockTry { kLocked, kBusy, kFailed };
// One attempt, without waiting, every file call through the fault seam (update/apply_disk.h):
// the file kRunLockName made in folder when missing (OpenLockFileIn), locked (LockOpenFile), and
// kept only while its name still holds it (LockFileAtItsName). *status says why on kFailed.
LockTry TryLockFile(const FolderHandle& folder, RunLock* lock, NtStatus* status);

// The held lock; released (the file closed, kept) when destroyed.
class RunLock {
 public:
  bool held() const { return file_.valid(); }
  // Releases the lock and deletes its file, for a command that leaves its folder to be removed
  // once empty. Safe against the next taker: Windows lets nobody else open the file meanwhile,
  // and on POSIX a taker checks after locking that the name still holds the file it locked.
  void ReleaseAndDelete();

 private:
  friend LockTry TryLockFile(const FolderHandle& folder, RunLock* lock, NtStatus* status);
  FileHandle file_;
};

enum class RunLockResult { kHeld, kBusy, kFailed };

// Takes the lock file of the open private folder *private_folder. When another run holds it,
// writes "Waiting for another update to finish" once and tries again every half second for up
// to wait_ms; kBusy, after the line "Another update is still running", when the other run still
// holds it then. Nothing planted stops it for good: an entry at the lock's name that is no
// usable lock file (a link, a folder, a FIFO, on POSIX a file of another account) is moved aside
// as itself (MoveEntryAside, never followed) and the file made anew; where even that cannot be
// done (Wine renames no link as itself) the private folder is moved aside whole and made anew.
// A private folder removed meanwhile (the clean-up of an installer that run_setup started) is
// made again at its path and the wait goes on within the same wait_ms. In both cases
// *private_folder holds the new folder afterwards. kFailed, after the line "The lock file in
// <folder> cannot be used", when none of that helps. *lock holds the lock on kHeld only.
RunLockResult TakeRunLock(FolderHandle* private_folder, uint32_t wait_ms, RunLock* lock);

// --- Backend.

// Locks the file from OpenLockFileIn for this open, without waiting: kStatusSuccess, or
// kStatusFileLockConflict while another open holds it. POSIX: flock(LOCK_EX | LOCK_NB), which
// belongs to the open file, so a second open in this same process conflicts too. Windows: the
// open's share mode 0 is the lock already, so this succeeds.
NtStatus LockOpenFile(const FileHandle& file);

// *at_name: whether the name the lock file was opened at still holds that very file. A holder
// that deletes it (RunLock::ReleaseAndDelete) may do so between another run's open and its
// lock, which then locks a file that no longer counts. POSIX: fstat against fstatat of the
// name. Windows: always true, since share mode 0 lets nobody delete or rename it meanwhile.
NtStatus LockFileAtItsName(const FileHandle& file, bool* at_name);

}  // namespace freshen
