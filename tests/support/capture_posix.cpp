/*
 * Points descriptor 1 at a scratch file while body runs, then restores the saved descriptor and
 * returns the file's bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/capture.h"
#include "tests/support/test_env.h"

namespace freshen::test {

std::string CaptureStdoutBytes(const std::function<void()>& body) {
  std::u16string path =
      MakeScratchDir(PerTestName("capture_" + std::to_string(getpid()))) + u"\\stdout";
  // Text still buffered from before must go to the old descriptor now, or it would land in the
  // capture.
  std::fflush(stdout);
  int file = open(FsPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(file, 0);
  int saved = dup(STDOUT_FILENO);
  EXPECT_GE(saved, 0);
  if (file < 0 || saved < 0) return "";
  dup2(file, STDOUT_FILENO);
  close(file);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return ReadWholeFile(path);
}

}  // namespace freshen::test
