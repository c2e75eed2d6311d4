// One update at a time: an exclusive lock on a file in the private folder, held from the first
// write of a run to its end. A file lock, not a named mutex: any account can create a mutex's
// name first and so block or fake it, while only the owner of the private folder can reach the
// file (Windows: opened with share mode 0; POSIX: flock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace freshen {

// The update command's answer when another run kept the lock for the whole wait.
inline constexpr int32_t kRunLockBusy = -10;

// The name of the lock file, appended to the private folder.
inline constexpr char16_t kRunLockName[] = u"\\freshen.lock";

// How long a second run waits for the first one by default.
inline constexpr uint32_t kRunLockWaitMs = 10 * 60 * 1000;

// The held lock; released (the file closed, never deleted) when destroyed.
class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(RunLock&& other) noexcept : value_(other.value_) { other.value_ = -1; }
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  bool held() const { return value_ != -1; }

 private:
  friend class RunLockBackend;
  intptr_t value_ = -1;
};

enum class RunLockResult { kHeld, kBusy, kFailed };

// Takes the lock file of private_folder (which must exist and be private). When another run
// holds it, writes "Waiting for another update to finish" once and tries again every half
// second for up to wait_ms; kBusy, after the line "Another update is still running", when the
// other run still holds it then. kFailed when the file cannot be opened or locked for any other
// reason. *lock holds the lock on kHeld only.
RunLockResult TakeRunLock(std::u16string_view private_folder, uint32_t wait_ms, RunLock* lock);

// --- Backend.
enum class LockTry { kLocked, kBusy, kFailed };
// One attempt, without waiting: the file made when missing, never through a link.
LockTry TryLockFile(const std::u16string& path, RunLock* lock);

}  // namespace freshen
