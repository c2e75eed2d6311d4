// "run_setup" takes over a private folder that is not private before it copies anything into
// it: removed (a link only unlinked) and made anew with mode 0700 (POSIX: the permission
// bits, owners and links are set up from the test directly).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/files/files.h"
#include "base/text/text.h"
#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

// Removes the private folder as a started installer's own clean-up may be removing it too:
// an entry gone meanwhile is no failure.
void RemovePrivateFolder(const std::u16string& folder) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    fs::remove_all(FsPath(folder), ec);
    if (!fs::exists(fs::symlink_status(FsPath(folder), ec))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the private folder could not be removed";
}

class RunSetupPrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_folder_ = GetUpdaterTempDir();
    ASSERT_FALSE(private_folder_.empty());
    RemovePrivateFolder(private_folder_);
    source_dir_ = MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    source_ = source_dir_ + u"\\Setup.exe";
    fs::copy_file(FsPath(RecorderPath()), FsPath(source_));
    fs::copy_file(FsPath(RecorderPath() + u".sig"), FsPath(source_ + u".sig"));
  }
  void TearDown() override { RemovePrivateFolder(private_folder_); }

  // The installer waits for its release, so the folder is there to be looked at meanwhile.
  RunResult RunSetupAndHold() {
    fs::remove(FsPath(source_dir_ + u"\\release"));
    fs::remove(FsPath(source_dir_ + u"\\record.txt"));
    return RunProgram(ProgramPath(), {u"run_setup", source_},
                      {{"FRESHEN_RECORD_FILE", EnvPath(source_dir_ + u"\\record.txt")},
                       {"FRESHEN_RECORD_WAIT_FOR", EnvPath(source_dir_ + u"\\release")}});
  }

  // The installer runs from a fresh folder of this account's, mode 0700; then both go.
  void ExpectStartedFromAFreshFolder(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.exit_code, 0u) << what;
    std::u16string record = source_dir_ + u"\\record.txt";
    EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(record).find("arg=") != std::string::npos; }))
        << what;
    EXPECT_NE(ReadWholeFile(record).find("exe=" + EnvPath(private_folder_ + u"\\Setup.exe")),
              std::string::npos)
        << what;
    struct stat st;
    ASSERT_EQ(lstat(FsPath(private_folder_).c_str(), &st), 0) << what;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << what;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << what;
    EXPECT_EQ(st.st_uid, geteuid()) << what;
    EXPECT_FALSE(fs::exists(FsPath(private_folder_ + u"\\planted.exe"))) << what;
    WriteWholeFile(source_dir_ + u"\\release", "go");
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(FsPath(private_folder_)); })) << what;
  }

  void MakeFolderWithAPlantedFile() {
    fs::remove_all(FsPath(private_folder_));
    fs::create_directories(FsPath(private_folder_));
    WriteWholeFile(private_folder_ + u"\\planted.exe", "planted");
  }

  std::u16string private_folder_, source_dir_, source_;
};

TEST_F(RunSetupPrivateFolderTest, FolderThatOthersMayWriteToIsTakenOver) {
  struct Case {
    mode_t mode;
    const char* what;
  };
  const Case cases[] = {{0777, "0777"}, {0770, "0770: the group"}, {0702, "0702: others"}};
  for (const auto& c : cases) {
    MakeFolderWithAPlantedFile();
    ASSERT_EQ(chmod(FsPath(private_folder_).c_str(), c.mode), 0);
    ExpectStartedFromAFreshFolder(RunSetupAndHold(), c.what);
  }
}

TEST_F(RunSetupPrivateFolderTest, FolderOfAnotherAccountIsTakenOver) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  MakeFolderWithAPlantedFile();
  ASSERT_EQ(lchown(FsPath(private_folder_).c_str(), 4321, 4321), 0);
  ExpectStartedFromAFreshFolder(RunSetupAndHold(), "owned by uid 4321");
}

TEST_F(RunSetupPrivateFolderTest, LinkIsUnlinkedAndItsTargetLeftAlone) {
  std::u16string elsewhere = MakeScratchDir("run_setup_link_target");
  ASSERT_EQ(chmod(FsPath(elsewhere).c_str(), 0700), 0);
  fs::create_directory_symlink(FsPath(elsewhere), FsPath(private_folder_));
  ExpectStartedFromAFreshFolder(RunSetupAndHold(), "link");
  EXPECT_TRUE(fs::is_directory(FsPath(elsewhere)));
  EXPECT_TRUE(fs::is_empty(FsPath(elsewhere)));
}

TEST_F(RunSetupPrivateFolderTest, NewFolderIsMadeForTheOwnerOnly) {
  ExpectStartedFromAFreshFolder(RunSetupAndHold(), "new");
}

// The copy itself: the program's own new file in the private folder, made runnable, whatever
// the source's mode and whatever lay at its name.
class RunSetupCopyTest : public RunSetupPrivateFolderTest {
 protected:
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
