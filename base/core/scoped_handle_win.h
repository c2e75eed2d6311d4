// A Windows HANDLE held so that it is closed (CloseHandle) on every path. Move-only: one owner.
// Both invalid values that Windows hands out, nullptr and INVALID_HANDLE_VALUE, mean "none".
// Windows files only.
#pragma once

#include <windows.h>

namespace freshen {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { Close(); }

  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.release();
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

  // For calls that hand out a handle through a pointer (OpenProcessToken, CreatePipe): closes
  // the one held and gives the place where the new one is written.
  HANDLE* Receive() {
    Close();
    return &handle_;
  }

  // Gives up ownership without closing; the holder then holds none.
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }

  void Close() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace freshen
