#include "update/run_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "tests/support/capture.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace freshen {
namespace {

namespace fs = std::filesystem;

FolderHandle OpenScratch(const std::string& name, std::u16string* path) {
  *path = test::MakeScratchDir(test::PerTestName(name));
  FolderHandle folder;
  EXPECT_TRUE(NtSuccess(OpenFolder(*path, &folder)));
  return folder;
}

// A second taker waits for the limit (a short one here; ten minutes in the program), says so,
// and gives up with its own line; once the first lets go, the lock is free again.
TEST(RunLockTest, SecondTakerWaitsForTheLimitThenGivesUp) {
  std::u16string path;
  FolderHandle folder = OpenScratch("run_lock", &path);
  RunLock first;
  ASSERT_EQ(TakeRunLock(folder, 0, &first), RunLockResult::kHeld);
  RunLock second;
  RunLockResult result = RunLockResult::kHeld;
  std::string out = test::CaptureStdoutBytes([&] { result = TakeRunLock(folder, 1200, &second); });
  EXPECT_EQ(result, RunLockResult::kBusy);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(out, test::ProgramLines(
                     {"Waiting for another update to finish", "Another update is still running"}));
  first = RunLock();
  out = test::CaptureStdoutBytes([&] { result = TakeRunLock(folder, 1200, &second); });
  EXPECT_EQ(result, RunLockResult::kHeld);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fs::exists(test::FsPath(path + u"\\freshen.lock"))) << "a released lock is kept";
}

// A lock released with its file deleted leaves the folder empty, and the next taker makes the
// file anew and holds it.
TEST(RunLockTest, ReleasedAndDeletedLockIsTakenAgain) {
  std::u16string path;
  FolderHandle folder = OpenScratch("run_lock_deleted", &path);
  RunLock first;
  ASSERT_EQ(TakeRunLock(folder, 0, &first), RunLockResult::kHeld);
  first.ReleaseAndDelete();
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(fs::is_empty(test::FsPath(path)));
  RunLock second, third;
  ASSERT_EQ(TakeRunLock(folder, 0, &second), RunLockResult::kHeld);
  test::CaptureStdoutBytes(
      [&] { EXPECT_EQ(TakeRunLock(folder, 0, &third), RunLockResult::kBusy); });
}

// Whatever stands at the lock's name that is not a lock file of this account is refused with
// its line, never followed: a link's target keeps its content, a folder stays.
TEST(RunLockTest, LinkFolderOrForeignFileAtTheNameIsRefused) {
  enum class Planted { kLink, kFolder, kForeignFile };
  const Planted cases[] = {Planted::kLink, Planted::kFolder, Planted::kForeignFile};
  int n = 0;
  for (Planted planted : cases) {
    SCOPED_TRACE(n);
    std::u16string path;
    FolderHandle folder = OpenScratch("run_lock_planted" + std::to_string(n++), &path);
    const std::u16string lock_path = path + u"\\freshen.lock";
    const std::u16string victim = path + u"-victim";
    test::WriteWholeFile(victim, "victim");
    switch (planted) {
      case Planted::kLink:
        ASSERT_TRUE(test::MakeFileLink(lock_path, victim));
        break;
      case Planted::kFolder:
        fs::create_directory(test::FsPath(lock_path));
        break;
      case Planted::kForeignFile:
#ifdef _WIN32
        continue;  // no other owner can be given under Wine, and Windows checks none
#else
        if (geteuid() != 0) continue;  // only root can give a file away
        test::WriteWholeFile(lock_path, "");
        ASSERT_EQ(lchown(test::FsPath(lock_path).c_str(), 4321, 4321), 0);
        break;
#endif
    }
    RunLock lock;
    RunLockResult result = RunLockResult::kHeld;
    std::string out = test::CaptureStdoutBytes([&] { result = TakeRunLock(folder, 0, &lock); });
    EXPECT_EQ(result, RunLockResult::kFailed);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(out, test::ProgramLines(
                       {"The lock file in " + WideToUtf8Lenient(path) + " cannot be used"}));
    EXPECT_EQ(test::ReadWholeFile(victim), "victim");
    EXPECT_TRUE(fs::exists(fs::symlink_status(test::FsPath(lock_path))));
    if (planted == Planted::kLink) EXPECT_TRUE(test::RemoveFolderLink(lock_path));
  }
}

}  // namespace
}  // namespace freshen
