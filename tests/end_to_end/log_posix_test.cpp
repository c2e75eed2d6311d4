// The log's file as POSIX sees it: a new one is the owner's only, another account's is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/text/text.h"
#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

// Runs the built program with an unknown action and a /log: path, then checks the log file's mode,
// owner and content through POSIX calls. The unknown action ends in -1 whether or not the log is
// used, so the tests can look at the log alone.
RunResult RunUsage(const std::u16string& log) {
  return RunProgram(ProgramPath(), {u"frobnicate", u"/log:" + CommandLinePath(log), u"/embedded"});
}

TEST(LogFilePosixTest, ANewLogIsTheOwnersOnly) {
  std::u16string log = MakeScratchDir(PerTestName("log_mode")) + u"\\run.log";
  RunUsage(log);
  struct stat st;
  ASSERT_EQ(stat(FsPath(log).c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(LogFilePosixTest, AnotherAccountsLogIsRefusedAndLeftAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another account";
  std::u16string log = MakeScratchDir(PerTestName("log_owner")) + u"\\run.log";
  WriteWholeFile(log, "theirs\n");
  ASSERT_EQ(chown(FsPath(log).c_str(), 65534, 65534), 0);
  RunResult r = RunUsage(log);
  // Only the first line is compared, since the usage text follows it.
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')),
            "Log file not used: " + WideToUtf8Lenient(log) + " (it belongs to another account)");
  EXPECT_EQ(r.exit_code, ExitCodeOfMinusOne());
  EXPECT_EQ(ReadWholeFile(log), "theirs\n");
}

}  // namespace
}  // namespace freshen::test
