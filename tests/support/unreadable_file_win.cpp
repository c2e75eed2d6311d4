/*
 * Makes a file that others cannot open by holding a handle with share mode 0 until destruction.
 */
#include <windows.h>

#include "base/text/wide_win.h"
#include "tests/support/test_env.h"
#include "tests/support/unreadable_file.h"

namespace freshen::test {

UnreadableFile::UnreadableFile(const std::u16string& path) {
  WriteWholeFile(path, "held without sharing");
  // OPEN_EXISTING creates nothing, so the file is written first.
  HANDLE h =
      CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  handle_ = h;
  ok_ = true;
}

UnreadableFile::~UnreadableFile() {
  if (ok_) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace freshen::test
