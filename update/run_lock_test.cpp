#include "update/run_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/files/files.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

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
  ASSERT_EQ(TakeRunLock(&folder, 0, &first), RunLockResult::kHeld);
  RunLock second;
  RunLockResult result = RunLockResult::kHeld;
  std::string out = test::CaptureStdoutBytes([&] { result = TakeRunLock(&folder, 1200, &second); });
  EXPECT_EQ(result, RunLockResult::kBusy);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(out, test::ProgramLines(
                     {"Waiting for another update to finish", "Another update is still running"}));
  first = RunLock();
  out = test::CaptureStdoutBytes([&] { result = TakeRunLock(&folder, 1200, &second); });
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
  ASSERT_EQ(TakeRunLock(&folder, 0, &first), RunLockResult::kHeld);
  first.ReleaseAndDelete();
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(fs::is_empty(test::FsPath(path)));
  RunLock second, third;
  ASSERT_EQ(TakeRunLock(&folder, 0, &second), RunLockResult::kHeld);
  test::CaptureStdoutBytes(
      [&] { EXPECT_EQ(TakeRunLock(&folder, 0, &third), RunLockResult::kBusy); });
}

// The names in folder that begin with prefix.
std::vector<std::u16string> NamesStartingWith(const std::u16string& folder,
                                              const std::u16string& prefix) {
  std::vector<std::u16string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(test::FsPath(folder), ec)) {
    std::u16string name = entry.path().filename().u16string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

// Whatever stands at the lock's name that is not a lock file of this account is moved aside as
// itself, never followed (a link's target keeps its content), and the lock is made anew and
// taken. Wine renames no link as itself: there the private folder goes aside whole, the link
// in it, and is made anew.
TEST(RunLockTest, PlantedEntryAtTheNameIsMovedAsideAndTheLockTaken) {
  enum class Planted { kLink, kFolder, kFifo, kForeignFile };
  const Planted cases[] = {Planted::kLink, Planted::kFolder, Planted::kFifo, Planted::kForeignFile};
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
      case Planted::kFifo:
        ASSERT_TRUE(test::MakeFifo(lock_path));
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
    auto [parent, name] = SplitPath(path);
    parent.erase(0, 1);  // SplitPath's leading backslash
    // Folders an earlier run of this test moved aside (Wine): only a new one counts.
    const std::vector<std::u16string> before = NamesStartingWith(parent, name + u".foreign-");
    RunLock lock;
    RunLockResult result = RunLockResult::kFailed;
    std::string out = test::CaptureStdoutBytes([&] { result = TakeRunLock(&folder, 0, &lock); });
    EXPECT_EQ(result, RunLockResult::kHeld);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(out, "");
    if (planted == Planted::kFifo && test::RunningUnderWine()) {
      // Wine opens a FIFO as a file, share mode 0 and all: it serves as the lock as it is.
      lock = RunLock();
      EXPECT_TRUE(test::RemoveFolderLink(lock_path));
      continue;
    }
    EXPECT_EQ(test::ReadWholeFile(victim), "victim");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(test::FsPath(lock_path))));
    // Where the planted entry went, kept as it was.
    std::u16string moved;
    auto beside = NamesStartingWith(path, u"freshen.lock.foreign-");
    if (beside.size() == 1) moved = path + u"\\" + beside[0];
    const bool whole_folder = planted == Planted::kLink && test::RunningUnderWine();
    if (whole_folder) {
      std::vector<std::u16string> aside;
      for (const std::u16string& found : NamesStartingWith(parent, name + u".foreign-")) {
        if (std::find(before.begin(), before.end(), found) == before.end()) aside.push_back(found);
      }
      ASSERT_EQ(aside.size(), 1u);
      moved = parent + u"\\" + aside[0] + u"\\freshen.lock";
    }
    ASSERT_FALSE(moved.empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(test::FsPath(moved))));
    if (planted == Planted::kLink || planted == Planted::kFifo) {
      if (planted == Planted::kLink && !test::RunningUnderWine()) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(test::FsPath(moved))));
      }
      EXPECT_TRUE(test::RemoveFolderLink(moved));
    }
  }
}

// The installer that run_setup starts removes the private folder once its copy is gone, also
// while a waiting run holds the folder open: the run makes it again at its path and takes the
// lock there.
TEST(RunLockTest, RemovedFolderIsMadeAgainAndTheLockTaken) {
  std::u16string path;
  FolderHandle holder_folder = OpenScratch("run_lock_removed", &path);
  FolderHandle waiter_folder;
  ASSERT_TRUE(NtSuccess(OpenFolder(path, &waiter_folder)));
  RunLock first;
  ASSERT_EQ(TakeRunLock(&holder_folder, 0, &first), RunLockResult::kHeld);
  first.ReleaseAndDelete();
  holder_folder.Close();
  ASSERT_TRUE(fs::remove(test::FsPath(path)));
  RunLock second;
  RunLockResult result = RunLockResult::kFailed;
  std::string out =
      test::CaptureStdoutBytes([&] { result = TakeRunLock(&waiter_folder, 1200, &second); });
  EXPECT_EQ(result, RunLockResult::kHeld);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fs::is_regular_file(test::FsPath(path + u"\\freshen.lock")));
  // The handle is the new folder's: what is made through it lands at the path.
  EXPECT_EQ(WriteFileBelow(waiter_folder, u"x.bin", "x", 1), kStatusSuccess);
  EXPECT_EQ(test::ReadWholeFile(path + u"\\x.bin"), "x");
}

}  // namespace
}  // namespace freshen
