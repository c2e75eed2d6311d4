#include <windows.h>

#include "update/run_lock.h"

namespace freshen {

class RunLockBackend {
 public:
  static intptr_t& Value(RunLock* lock) { return lock->value_; }
};

RunLock::~RunLock() {
  if (value_ != -1) CloseHandle(reinterpret_cast<HANDLE>(value_));
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (value_ != -1) CloseHandle(reinterpret_cast<HANDLE>(value_));
    value_ = other.value_;
    other.value_ = -1;
  }
  return *this;
}

LockTry TryLockFile(const std::u16string& path, RunLock* lock) {
  // Share mode 0: while this handle is open no other open of the file succeeds.
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()),
                            GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? LockTry::kBusy : LockTry::kFailed;
  // A link or other reparse point at that name is not ours to lock.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(file);
    return LockTry::kFailed;
  }
  *lock = RunLock();
  RunLockBackend::Value(lock) = reinterpret_cast<intptr_t>(file);
  return LockTry::kLocked;
}

}  // namespace freshen
