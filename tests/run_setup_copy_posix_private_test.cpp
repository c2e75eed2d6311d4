// "run_setup" on POSIX, end to end: the installer copy is the program's own new file in the
// private folder, made runnable, whatever the source's mode and whatever lay at its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "base/text.h"
#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

class RunSetupCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_folder_ = GetUpdaterTempDir();
    ASSERT_FALSE(private_folder_.empty());
    fs::remove_all(FsPath(private_folder_));
    source_dir_ = MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    source_ = source_dir_ + u"\\Setup.exe";
    fs::copy_file(FsPath(RecorderPath()), FsPath(source_));
    fs::copy_file(FsPath(RecorderPath() + u".sig"), FsPath(source_ + u".sig"));
  }
  void TearDown() override { fs::remove_all(FsPath(private_folder_)); }

  RunResult RunSetup(const std::string& source_word) {
    return RunProgram(ProgramPath(), {u"run_setup", Utf8ToWide(source_word), u"/embedded"},
                      {{"FRESHEN_RECORD_FILE", EnvPath(source_dir_ + u"\\record.txt")}});
  }

  bool InstallerRanFromThePrivateFolder() {
    std::u16string record = source_dir_ + u"\\record.txt";
    if (!WaitFor([&] { return ReadWholeFile(record).find("ended") != std::string::npos; }))
      return false;
    return ReadWholeFile(record).find("exe=" + EnvPath(private_folder_ + u"\\Setup.exe") + "\n") !=
           std::string::npos;
  }

  std::u16string private_folder_, source_dir_, source_;
};

// What "download" writes is 0644; the copy must run all the same.
TEST_F(RunSetupCopyTest, InstallerWithoutExecuteBitsRuns) {
  ASSERT_EQ(chmod(FsPath(source_).c_str(), 0644), 0);
  RunResult r = RunSetup(EnvPath(source_));
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_TRUE(InstallerRanFromThePrivateFolder());
}

// "/../../tmp/x/Setup" once put the copy beside the private folder, in a folder that another
// account could control; now the path is resolved first and the copy made inside.
TEST_F(RunSetupCopyTest, DotDotAtTheRootStaysAtTheRoot) {
  RunResult r = RunSetup("/../.." + EnvPath(source_));
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_TRUE(InstallerRanFromThePrivateFolder());
}

// A file or link already at the copy's name is removed, never written through.
TEST_F(RunSetupCopyTest, LinkAtTheCopysNameIsReplacedNotFollowed) {
  std::u16string victim = MakeScratchDir("run_setup_copy_victim") + u"\\victim";
  WriteWholeFile(victim, "keep");
  ASSERT_EQ(mkdir(FsPath(private_folder_).c_str(), 0700), 0);
  fs::create_symlink(FsPath(victim), FsPath(private_folder_ + u"\\Setup.exe"));
  RunResult r = RunSetup(EnvPath(source_));
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_TRUE(InstallerRanFromThePrivateFolder());
  EXPECT_EQ(ReadWholeFile(victim), "keep");
}

}  // namespace
}  // namespace freshen::test
