// "run_setup" on Windows takes over a private folder that another account owns or may write to:
// removed with everything in it and made anew with its own protected DACL. A link at its name
// is removed as itself only, which Wine cannot do (see below).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files/files.h"
#include "base/text/text.h"
#include "tests/support/folder_access.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

class RunSetupWinPrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_folder_ = GetUpdaterTempDir();
    ASSERT_FALSE(private_folder_.empty());
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    ASSERT_FALSE(fs::exists(FsPath(private_folder_)));
    source_dir_ = MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    source_ = source_dir_ + u"\\Setup.exe";
    fs::copy_file(FsPath(RecorderPath()), FsPath(source_));
    fs::copy_file(FsPath(RecorderPath() + u".sig"), FsPath(source_ + u".sig"));
  }

  void MakeFolderWithAPlantedFile() {
    fs::create_directories(FsPath(private_folder_));
    WriteWholeFile(private_folder_ + u"\\planted.exe", "planted");
  }

  RunResult RunSetupAndHold() {
    return RunProgram(ProgramPath(), {u"run_setup", source_, u"/embedded"},
                      {{"FRESHEN_RECORD_FILE", EnvPath(source_dir_ + u"\\record.txt")},
                       {"FRESHEN_RECORD_WAIT_FOR", EnvPath(source_dir_ + u"\\release")}});
  }

  // The installer was started from the private folder, which holds nothing planted and is
  // for this account only; once released, it and its folder go.
  void ExpectStartedFromAFreshFolder(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0u);
    std::u16string record = source_dir_ + u"\\record.txt";
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(record).find("arg=") != std::string::npos; }));
    EXPECT_NE(ToLower(ReadWholeFile(record))
                  .find(ToLower("exe=" + EnvPath(private_folder_ + u"\\Setup.exe"))),
              std::string::npos)
        << ReadWholeFile(record);
    EXPECT_FALSE(fs::exists(FsPath(private_folder_ + u"\\planted.exe")));
    EXPECT_TRUE(IsOwnersOnlyFolder(private_folder_));
    WriteWholeFile(source_dir_ + u"\\release", "go");
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(FsPath(private_folder_)); }));
  }

  static std::string ToLower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  std::u16string private_folder_, source_dir_, source_;
};

TEST_F(RunSetupWinPrivateFolderTest, FolderThatEveryoneMayWriteToIsTakenOver) {
  MakeFolderWithAPlantedFile();
  ASSERT_TRUE(OpenFolderToEveryone(private_folder_));
  ASSERT_FALSE(IsOwnersOnlyFolder(private_folder_));
  ExpectStartedFromAFreshFolder(RunSetupAndHold());
}

TEST_F(RunSetupWinPrivateFolderTest, FolderOfAnotherAccountIsTakenOver) {
  MakeFolderWithAPlantedFile();
  if (!GiveToAnotherAccount(private_folder_))
    GTEST_SKIP() << "giving a folder away needs root under Wine";
  ASSERT_FALSE(IsOwnersOnlyFolder(private_folder_));
  ExpectStartedFromAFreshFolder(RunSetupAndHold());
}

TEST_F(RunSetupWinPrivateFolderTest, LinkAtTheFolderNameNeverLeadsToItsTarget) {
  std::u16string target = source_dir_ + u"\\target";
  fs::create_directories(FsPath(target));
  ASSERT_TRUE(MakeFolderLink(private_folder_, target));
  RunResult r = RunSetupAndHold();
  EXPECT_TRUE(fs::is_directory(FsPath(target)));
  EXPECT_TRUE(fs::is_empty(FsPath(target)));
  if (RunningUnderWine()) {
    // Wine 8 opens a link's target even with FILE_FLAG_OPEN_REPARSE_POINT, so the program
    // cannot remove the link as itself there and does not use it: -10, nothing started.
    EXPECT_EQ(r.exit_code, ExitCode(-10));
    EXPECT_EQ(ReadWholeFile(source_dir_ + u"\\record.txt"), "");
    EXPECT_TRUE(RemoveFolderLink(private_folder_));
  } else {
    ExpectStartedFromAFreshFolder(r);
  }
}

}  // namespace
}  // namespace freshen::test
