// An open file of the whole-file operations and of HashFile, held so that it is closed on every
// path. No OS type crosses this header: the value is the HANDLE on Windows, and on POSIX the
// backend's own record of the file (its descriptor and read buffer); only the backend reads it.
#pragma once

#include <cstdint>

namespace freshen {

class FileHandle {
 public:
  // INVALID_HANDLE_VALUE on Windows; never the value of an open file on either backend.
  static constexpr intptr_t kInvalidValue = -1;

  FileHandle() = default;
  explicit FileHandle(intptr_t value) : value_(value) {}
  ~FileHandle() { Close(); }

  FileHandle(FileHandle&& other) noexcept : value_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Close();
      value_ = other.release();
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return value_ != kInvalidValue; }
  intptr_t value() const { return value_; }

  // Gives up ownership without closing; the handle then holds the invalid value.
  intptr_t release() {
    intptr_t v = value_;
    value_ = kInvalidValue;
    return v;
  }

  // Closes the file (NtClose / close) if one is open; the handle then holds the invalid value.
  void Close();

 private:
  intptr_t value_ = kInvalidValue;
};

}  // namespace freshen
