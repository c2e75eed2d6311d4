// A folder entry that the file operations list as a file but cannot open for reading, for the
// tests of what the program does with a file it cannot hash.
#pragma once

#include <string>

namespace freshen::test {

class UnreadableFile {
 public:
  // Windows: a file at path, held open without sharing for the object's lifetime, as a
  // program that has it open exclusively. POSIX, where share modes are not enforced and root
  // reads any file whatever its permissions: a FIFO at path, which the file operations refuse
  // to open (and which cannot block them). ok() tells whether that worked.
  explicit UnreadableFile(const std::u16string& path);
  ~UnreadableFile();
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

  bool ok() const { return ok_; }

 private:
  void* handle_ = nullptr;  // Windows: the open HANDLE
  bool ok_ = false;
};

}  // namespace freshen::test
