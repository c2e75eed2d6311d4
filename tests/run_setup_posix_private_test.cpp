// "run_setup" refuses a private folder that someone else could write to, before it copies
// anything into it (POSIX: permission bits and links are set up from the test directly).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

class RunSetupPrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_folder_ = GetUpdaterTempDir();
    ASSERT_FALSE(private_folder_.empty());
    fs::remove_all(FsPath(private_folder_));
    source_dir_ = MakeScratchDir("run_setup_private_folder");
    source_ = source_dir_ + u"\\Setup.exe";
    fs::copy_file(FsPath(RecorderPath()), FsPath(source_));
    fs::copy_file(FsPath(RecorderPath() + u".sig"), FsPath(source_ + u".sig"));
  }
  void TearDown() override { fs::remove_all(FsPath(private_folder_)); }

  RunResult RunSetup() {
    return RunProgram(ProgramPath(), {u"run_setup", source_},
                      {{"FRESHEN_RECORD_FILE", EnvPath(source_dir_ + u"\\record.txt")}});
  }

  std::u16string private_folder_, source_dir_, source_;
};

TEST_F(RunSetupPrivateFolderTest, WritableByOthersIsRefused) {
  fs::create_directories(FsPath(private_folder_));
  ASSERT_EQ(chmod(FsPath(private_folder_).c_str(), 0777), 0);
  RunResult r = RunSetup();
  EXPECT_EQ(r.exit_code, ExitCode(-10));
  EXPECT_FALSE(fs::exists(FsPath(private_folder_ + u"\\Setup.exe")));
}

TEST_F(RunSetupPrivateFolderTest, LinkIsRefused) {
  std::u16string elsewhere = MakeScratchDir("run_setup_link_target");
  ASSERT_EQ(chmod(FsPath(elsewhere).c_str(), 0700), 0);
  fs::create_directory_symlink(FsPath(elsewhere), FsPath(private_folder_));
  RunResult r = RunSetup();
  EXPECT_EQ(r.exit_code, ExitCode(-10));
  EXPECT_TRUE(fs::is_empty(FsPath(elsewhere)));
  fs::remove(FsPath(private_folder_));
}

TEST_F(RunSetupPrivateFolderTest, NewFolderIsMadeForTheOwnerOnly) {
  RunResult r = RunProgram(ProgramPath(), {u"run_setup", source_},
                           {{"FRESHEN_RECORD_FILE", EnvPath(source_dir_ + u"\\record.txt")},
                            {"FRESHEN_RECORD_WAIT_FOR", EnvPath(source_dir_ + u"\\release")}});
  ASSERT_EQ(r.exit_code, 0u);
  // The installer waits for its release, so the folder is there to be looked at.
  struct stat st;
  ASSERT_EQ(lstat(FsPath(private_folder_).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  WriteWholeFile(source_dir_ + u"\\release", "go");
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(FsPath(private_folder_)); }));
}

}  // namespace
}  // namespace freshen::test
