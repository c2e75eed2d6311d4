/*
 * Swaps descriptor 1 for a scratch file around the call to body, and reads the file back once the
 * old descriptor is restored.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cstdio>

#include "tests/support/capture.h"
#include "tests/support/test_env.h"

namespace freshen::test {

std::string CaptureStdoutBytes(const std::function<void()>& body) {
  std::u16string path =
      MakeScratchDir(PerTestName("capture_" + std::to_string(_getpid()))) + u"\\stdout";
  std::fflush(stdout);
  // _O_BINARY keeps the C runtime from writing each LF as CR LF.
  int file = _wopen(FsPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
  EXPECT_GE(file, 0);
  int saved = _dup(1);
  EXPECT_GE(saved, 0);
  if (file < 0 || saved < 0) return "";
  _dup2(file, 1);
  _close(file);
  body();
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  return ReadWholeFile(path);
}

}  // namespace freshen::test
