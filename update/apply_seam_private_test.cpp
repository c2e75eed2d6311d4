// ApplyUpdate and RecoverInterruptedApply through the fault seam (update/apply_disk.h): every
// file call of a real apply of a small release made to fail in turn, the run stopped at every
// call as a kill stops it, and the power cut at every call (tests/support/power_cut_disk.h), then
// recovered, recovery itself failing or cut at each of its calls. After each, the files are all
// old or all new, none cut, none missing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "base/files/files.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/power_cut_disk.h"
#include "tests/support/releases.h"
#include "tests/support/run_folders.h"
#include "tests/support/test_env.h"
#include "update/apply.h"
#include "update/apply_disk.h"
#include "update/journal.h"
#include "update/run_lock.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;

// The faulty table: call number fail_at (counting from 0) fails with error, and with
// fail_after every later call too (the run is stopped there, as a kill stops it: a failed call
// changes nothing).
std::atomic<int> calls{0};
std::atomic<int> fail_at{-1};
std::atomic<bool> fail_after{false};
std::atomic<NtStatus> error{kStatusIoDeviceError};

bool Fails() {
  int n = calls.fetch_add(1);
  int at = fail_at.load();
  return at >= 0 && (n == at || (fail_after.load() && n > at));
}

const ApplyDisk& Layer() { return FolderLayerDisk(); }

ApplyDisk MakeFaultyDisk() {
  ApplyDisk d = FolderLayerDisk();
  d.open_folder = [](std::u16string_view p, FolderHandle* f) {
    return Fails() ? error.load() : Layer().open_folder(p, f);
  };
  d.open_sub_folder = [](const FolderHandle& p, std::u16string_view n, FolderHandle* f) {
    return Fails() ? error.load() : Layer().open_sub_folder(p, n, f);
  };
  d.open_folder_below = [](const FolderHandle& r, std::u16string_view p, bool c, FolderHandle* f) {
    return Fails() ? error.load() : Layer().open_folder_below(r, p, c, f);
  };
  d.open_parent_below = [](const FolderHandle& r, std::u16string_view p, bool c, FolderHandle* h,
                           const FolderHandle** par, std::u16string* n) {
    return Fails() ? error.load() : Layer().open_parent_below(r, p, c, h, par, n);
  };
  d.open_file_to_move = [](const FolderHandle& p, std::u16string_view n, FileHandle* f) {
    return Fails() ? error.load() : Layer().open_file_to_move(p, n, f);
  };
  d.open_private_sub_folder = [](const FolderHandle& p, std::u16string_view n, FolderHandle* f) {
    return Fails() ? error.load() : Layer().open_private_sub_folder(p, n, f);
  };
  d.examine = [](const FolderHandle& p, std::u16string_view n, EntryKind* k) {
    return Fails() ? error.load() : Layer().examine(p, n, k);
  };
  d.hash_file = [](const FolderHandle& r, std::u16string_view p, HeapBuffer* d, uint32_t* s) {
    return Fails() ? error.load() : Layer().hash_file(r, p, d, s);
  };
  d.hash_open_file = [](const FileHandle& f, HeapBuffer* d, uint32_t* s) {
    return Fails() ? error.load() : Layer().hash_open_file(f, d, s);
  };
  d.read_file = [](const FolderHandle& f, std::u16string_view n, uint32_t m, HeapBuffer* d,
                   uint32_t* s) {
    return Fails() ? error.load() : Layer().read_file(f, n, m, d, s);
  };
  d.list = [](const FolderHandle& f, std::vector<FolderEntry>* e) {
    return Fails() ? error.load() : Layer().list(f, e);
  };
  d.copy_file = [](const FolderHandle& f, std::u16string_view fr, const FolderHandle& t,
                   std::u16string_view tr) {
    return Fails() ? error.load() : Layer().copy_file(f, fr, t, tr);
  };
  d.copy_file_hashed = [](const FolderHandle& f, std::u16string_view fr, const FolderHandle& t,
                          std::u16string_view tr, HeapBuffer* dg, uint32_t* s) {
    return Fails() ? error.load() : Layer().copy_file_hashed(f, fr, t, tr, dg, s);
  };
  d.write_file_replacing = [](const FolderHandle& f, std::u16string_view n, const void* d,
                              uint32_t s) {
    return Fails() ? error.load() : Layer().write_file_replacing(f, n, d, s);
  };
  d.flush_file = [](const FolderHandle& p, std::u16string_view n) {
    return Fails() ? error.load() : Layer().flush_file(p, n);
  };
  d.flush_folder = [](const FolderHandle& f) {
    return Fails() ? error.load() : Layer().flush_folder(f);
  };
  d.flush_file_system = [](const FolderHandle& f) {
    return Fails() ? error.load() : Layer().flush_file_system(f);
  };
  d.rename = [](const FolderHandle& f, std::u16string_view n, const FolderHandle& t,
                std::u16string_view nn,
                bool r) { return Fails() ? error.load() : Layer().rename(f, n, t, nn, r); };
  d.rename_open_file = [](const FileHandle& f, const FolderHandle& t, std::u16string_view n,
                          bool r) {
    return Fails() ? error.load() : Layer().rename_open_file(f, t, n, r);
  };
  d.delete_entry = [](const FolderHandle& p, std::u16string_view n, bool l) {
    return Fails() ? error.load() : Layer().delete_entry(p, n, l);
  };
  d.remove_folder = [](const FolderHandle& p, std::u16string_view n) {
    return Fails() ? error.load() : Layer().remove_folder(p, n);
  };
  d.delete_tree = [](const FolderHandle& p, std::u16string_view n, bool f) {
    return Fails() ? false : Layer().delete_tree(p, n, f);
  };
  d.clear_read_only = [](const FolderHandle& p, std::u16string_view n) {
    return Fails() ? error.load() : Layer().clear_read_only(p, n);
  };
  d.query_identity = [](const FolderHandle& f, std::u16string* i) {
    return Fails() ? error.load() : Layer().query_identity(f, i);
  };
  d.reset_permissions = [](std::u16string_view p) {
    if (!Fails()) Layer().reset_permissions(p);
  };
  d.open_folder_of_run = [](const RunFolders& r, std::u16string_view p, FolderHandle* h,
                            const FolderHandle** f) {
    return Fails() ? error.load() : Layer().open_folder_of_run(r, p, h, f);
  };
  d.open_private_folder = [](const std::u16string& p, FolderHandle* f) {
    return Fails() ? error.load() : Layer().open_private_folder(p, f);
  };
  d.move_private_folder_aside = [](const std::u16string& p) {
    return Fails() ? error.load() : Layer().move_private_folder_aside(p);
  };
  d.move_entry_aside = [](const FolderHandle& p, std::u16string_view n, std::u16string* a) {
    return Fails() ? error.load() : Layer().move_entry_aside(p, n, a);
  };
  d.open_lock_file = [](const FolderHandle& p, std::u16string_view n, FileHandle* f) {
    return Fails() ? error.load() : Layer().open_lock_file(p, n, f);
  };
  d.lock_file = [](const FileHandle& f) { return Fails() ? error.load() : Layer().lock_file(f); };
  d.lock_file_at_its_name = [](const FileHandle& f, bool* a) {
    return Fails() ? error.load() : Layer().lock_file_at_its_name(f, a);
  };
  d.delete_open_file = [](const FileHandle& f) {
    return Fails() ? error.load() : Layer().delete_open_file(f);
  };
  return d;
}

const ApplyDisk kFaulty = MakeFaultyDisk();

class ApplySeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = test::MakeScratchDir(test::PerTestName("apply_seam_" + name));
    // The run's folders in the test's own scratch folder, never the machine's private folder.
    private_folder_ = root_ + u"\\private";
    run_.UsePrivateFolder(private_folder_);
    ASSERT_NE(run_.private_folder(), nullptr);
    download_ = root_ + u"\\download";
    record_ = std::make_shared<SFileList>();
    for (const auto& [path, content] : kNew) {
      auto file = std::make_shared<SFile>();
      file->path = path;
      file->hash = test::HashTextOf(content);
      file->state = FileState::Ready;
      record_->files[path] = file;
      fs::create_directories(test::FsPath(download_ + u"\\" + path).parent_path());
      test::WriteWholeFile(download_ + u"\\" + path, content);
    }
    test::SignFileList(record_.get());
    record_->removals = {u"old\\gone.dll"};
  }
  void TearDown() override {
    SetApplyDisk(nullptr);
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
  }

  // A fresh installation of the old release in a folder of its own.
  std::u16string FreshInstallation(int n) {
    std::u16string install = root_ + u"\\install" + Utf8ToWide(std::to_string(n));
    fs::remove_all(test::FsPath(install));
    for (const auto& [path, content] : kOld) {
      fs::create_directories(test::FsPath(install + u"\\" + path).parent_path());
      test::WriteWholeFile(install + u"\\" + path, content);
    }
    return install;
  }

  std::map<std::u16string, std::string> Files(const std::u16string& install) {
    std::map<std::u16string, std::string> files;
    std::map<std::u16string, std::string> both = kOld;
    both.insert(kNew.begin(), kNew.end());
    for (const auto& [path, content] : both) {
      std::error_code e;
      if (fs::is_regular_file(test::FsPath(install + u"\\" + path), e))
        files[path] = test::ReadWholeFile(install + u"\\" + path);
    }
    return files;
  }

  // "old", "new" or what is wrong.
  std::string Which(const std::u16string& install) {
    auto files = Files(install);
    if (files == kOld && !fs::exists(test::FsPath(install + u"\\lang"))) return "old";
    if (files == kNew) return "new";
    std::string what = "mixed:";
    for (const auto& [path, content] : files) what += " " + WideToUtf8Lenient(path) + "=" + content;
    return what;
  }

  int32_t Apply(const std::u16string& install) {
    int32_t result = 0;
    test::CaptureStdoutBytes([&] {
      result = ApplyUpdate(run_.get(), install, test::OpenedFolder(download_).get(), record_);
    });
    return result;
  }
  ApplyRecovery Recover() {
    ApplyRecovery r = ApplyRecovery::kNone;
    test::CaptureStdoutBytes([&] { r = RecoverInterruptedApply(*run_.get()); });
    return r;
  }

  // The apply with the power cut before its call at (the folders then as the disk would hold
  // them).
  int32_t ApplyCut(const std::u16string& install, int at, int variant) {
    test::PowerCut::Start({install, private_folder_}, at, variant);
    SetApplyDisk(test::PowerCut::Disk());
    int32_t result = Apply(install);
    SetApplyDisk(nullptr);
    test::PowerCut::Materialise();
    return result;
  }
  // Recovery, the same; *made gets the number of calls it made (up to the cut).
  ApplyRecovery RecoverCut(const std::u16string& install, int at, int variant, int* made) {
    test::PowerCut::Start({install, private_folder_}, at, variant);
    SetApplyDisk(test::PowerCut::Disk());
    ApplyRecovery r = Recover();
    SetApplyDisk(nullptr);
    *made = test::PowerCut::Calls();
    test::PowerCut::Materialise();
    return r;
  }
  // Recovery with its call at failing once with e.
  ApplyRecovery RecoverFailing(int at, NtStatus e) {
    error = e;
    fail_after = false;
    fail_at = at;
    calls = 0;
    SetApplyDisk(&kFaulty);
    ApplyRecovery r = Recover();
    SetApplyDisk(nullptr);
    return r;
  }
  // After recovery with nothing failing: the files all old or all new, no journal left, and the
  // next apply reaches the release.
  void ExpectRecovered(const std::u16string& install, const std::string& must_be = "") {
    ApplyRecovery r = Recover();
    EXPECT_NE(r, ApplyRecovery::kFailed);
    EXPECT_NE(r, ApplyRecovery::kSetAside);
    std::string which = Which(install);
    EXPECT_TRUE(which == "old" || which == "new") << which;
    if (!must_be.empty()) {
      EXPECT_EQ(which, must_be);
    }
    EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\apply-journal.txt")));
    EXPECT_EQ(Apply(install) >= 0 && Which(install) == "new", true) << Which(install);
  }

  // The number of seam calls of a whole apply.
  int CountCalls() {
    fail_at = -1;
    calls = 0;
    SetApplyDisk(&kFaulty);
    std::u16string install = FreshInstallation(0);
    EXPECT_EQ(Apply(install), kChanged);
    SetApplyDisk(nullptr);
    EXPECT_EQ(Which(install), "new");
    return calls.load();
  }

  // The new release also removes old\gone.dll.
  const std::map<std::u16string, std::string> kOld = {
      {u"a.dll", "old a"}, {u"sub\\b.dll", "old b"}, {u"old\\gone.dll", "old gone"}};
  const std::map<std::u16string, std::string> kNew = {
      {u"a.dll", "new a"}, {u"sub\\b.dll", "new b"}, {u"lang\\fr\\c.dll", "new c"}};
  const int32_t kChanged = 4;  // three files installed, one removed
  test::LazyRunFolders run_;
  std::u16string private_folder_, root_, download_;
  std::shared_ptr<SFileList> record_;
};

TEST_F(ApplySeamTest, EveryCallFailingInTurn) {
  const int total = CountCalls();
  ASSERT_GT(total, 20);
  const NtStatus errors[] = {kStatusIoDeviceError, kStatusDiskFull, kStatusAccessDenied,
                             kStatusSharingViolation};
  int n = 0;
  for (NtStatus e : errors) {
    for (int at = 0; at < total; ++at) {
      SCOPED_TRACE("call " + std::to_string(at) + " failing with " + StatusText(e));
      std::u16string install = FreshInstallation(++n % 2);
      error = e;
      fail_after = false;
      fail_at = at;
      calls = 0;
      SetApplyDisk(&kFaulty);
      int32_t result = Apply(install);
      SetApplyDisk(nullptr);
      std::string which = Which(install);
      if (result == kApplyUnfinished) {
        EXPECT_NE(Recover(), ApplyRecovery::kFailed);
        which = Which(install);
        EXPECT_TRUE(which == "old" || which == "new") << which;
      } else if (result >= 0) {
        EXPECT_EQ(result, kChanged);
        EXPECT_EQ(which, "new");
      } else {
        EXPECT_EQ(which, "old") << result;
      }
      // A journal whose deletion failed is finished by the next run, the files as they were.
      ApplyRecovery again = Recover();
      EXPECT_TRUE(again == ApplyRecovery::kNone || again == ApplyRecovery::kFinished);
      EXPECT_EQ(Which(install), which);
      // The fault gone, the next apply reaches the release.
      EXPECT_EQ(Apply(install) >= 0 && Which(install) == "new", true) << Which(install);
    }
  }
}

// The run stopped at each call (every call from there on fails and changes nothing, as after a
// kill), then recovery, itself stopped once at each of its own calls for a few of those points
// and then run whole.
TEST_F(ApplySeamTest, StoppedAtEveryCallThenRecovered) {
  const int total = CountCalls();
  error = kStatusIoDeviceError;
  int n = 0;
  for (int at = 0; at < total; ++at) {
    SCOPED_TRACE("stopped at call " + std::to_string(at));
    std::u16string install = FreshInstallation(++n % 2);
    fail_after = true;
    fail_at = at;
    calls = 0;
    SetApplyDisk(&kFaulty);
    int32_t result = Apply(install);
    // Recovery cut at each of its calls, for every fourth stop of the apply.
    for (int cut = 0; at % 4 == 0 && cut < 200; ++cut) {
      fail_at = cut;
      calls = 0;
      ApplyRecovery r = Recover();
      if (calls.load() <= cut) break;  // it ended before that call
      (void)r;
    }
    SetApplyDisk(nullptr);
    ApplyRecovery recovery = Recover();
    EXPECT_NE(recovery, ApplyRecovery::kFailed);
    EXPECT_NE(recovery, ApplyRecovery::kSetAside);
    std::string which = Which(install);
    EXPECT_TRUE(which == "old" || which == "new") << which << " after " << result;
    EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\apply-journal.txt")));
    EXPECT_EQ(Apply(install) >= 0 && Which(install) == "new", true) << Which(install);
  }
}

// The power cut before each call of the apply, and after its last, with each of the cut's
// variants (no, half or all of each file's unflushed tail kept), then recovery: an apply that
// ended with its count is whole after the cut too.
TEST_F(ApplySeamTest, PowerCutAtEveryCallThenRecovered) {
  const int total = CountCalls();
  int n = 0;
  for (int at = 0; at <= total; ++at) {
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE("power cut at call " + std::to_string(at) + " of " + std::to_string(total) +
                   ", variant " + std::to_string(variant));
      std::u16string install = FreshInstallation(++n % 2);
      int32_t result = ApplyCut(install, at, variant);
      ExpectRecovered(install, result >= 0 ? "new" : "");
    }
  }
}

// From states that a cut apply leaves, recovery itself cut at each of its calls, or failing at
// each with one of the errors in turn, then run again: the same whole outcome.
TEST_F(ApplySeamTest, RecoveryCutOrFailingAtEachCallThenRunAgain) {
  const int total = CountCalls();
  const NtStatus errors[] = {kStatusIoDeviceError, kStatusDiskFull, kStatusAccessDenied,
                             kStatusSharingViolation};
  int n = 0;
  for (int k = 1; k <= 6; ++k) {
    const int at = total * k / 7;
    const int variant = k % 3;
    for (int cut = 0;; ++cut) {
      SCOPED_TRACE("apply cut at call " + std::to_string(at) + ", recovery cut at call " +
                   std::to_string(cut));
      std::u16string install = FreshInstallation(++n % 2);
      ApplyCut(install, at, variant);
      int made = 0;
      RecoverCut(install, cut, variant, &made);
      ExpectRecovered(install);
      if (made <= cut) break;  // recovery ended before that call
      SCOPED_TRACE("failing with " + StatusText(errors[cut % 4]) + " instead");
      install = FreshInstallation(++n % 2);
      ApplyCut(install, at, variant);
      ApplyRecovery r = RecoverFailing(cut, errors[cut % 4]);
      if (r == ApplyRecovery::kFailed) {
        EXPECT_TRUE(fs::exists(test::FsPath(private_folder_ + u"\\apply-journal.txt")));
      }
      ExpectRecovered(install);
    }
  }
}

// The run lock through the seam, from each state a run may find at the lock's name (nothing, the
// file a run kept, a folder planted there): every call of taking and releasing it failing once
// with each error, or the run stopped there (every later call failing, as after a kill). The run
// either holds a real lock or ends with the lock's clear refusal (-10 for the command), and the
// next run, the fault gone, takes the lock and reaches the release.
class RunLockSeamTest : public ApplySeamTest {
 protected:
  enum class Before { kNothing, kKeptFile, kPlantedFolder };

  void Prepare(Before before) {
    fs::remove_all(test::FsPath(private_folder_ + u"\\" + kRunLockName));
    if (before == Before::kKeptFile) test::WriteWholeFile(private_folder_ + u"\\freshen.lock", "");
    if (before == Before::kPlantedFolder)
      fs::create_directories(test::FsPath(private_folder_ + u"\\freshen.lock\\inside"));
  }

  // A run's part of the lock: taken (no wait), a second taker refused meanwhile, then released
  // and its file deleted. *out gets the lines.
  RunLockResult TakeAndRelease(std::string* out) {
    RunLockResult result = RunLockResult::kFailed;
    *out = test::CaptureStdoutBytes([&] {
      RunLock lock;
      result = TakeRunLock(&run_.get()->private_folder, 0, &lock);
      EXPECT_EQ(lock.held(), result == RunLockResult::kHeld);
      if (result == RunLockResult::kHeld) {
        const ApplyDisk* faulty = &Disk();
        SetApplyDisk(nullptr);  // the second taker is another run, without the fault
        RunLock other;
        FolderHandle other_folder;
        EXPECT_EQ(OpenPrivateFolder(private_folder_, &other_folder), kStatusSuccess);
        EXPECT_EQ(TakeRunLock(&other_folder, 0, &other), RunLockResult::kBusy);
        SetApplyDisk(faulty);
        lock.ReleaseAndDelete();
      }
    });
    return result;
  }

  // The next run with nothing failing: the lock taken, the apply reaching the release.
  void ExpectNextRunWhole(const std::u16string& install) {
    std::string out;
    EXPECT_EQ(TakeAndRelease(&out), RunLockResult::kHeld) << out;
    EXPECT_TRUE(run_.get()->private_folder.valid());
    EXPECT_EQ(Apply(install) >= 0 && Which(install) == "new", true) << Which(install);
  }

  int CountLockCalls(Before before) {
    Prepare(before);
    fail_at = -1;
    calls = 0;
    SetApplyDisk(&kFaulty);
    std::string out;
    EXPECT_EQ(TakeAndRelease(&out), RunLockResult::kHeld) << out;
    SetApplyDisk(nullptr);
    return calls.load();
  }
};

TEST_F(RunLockSeamTest, EveryCallFailingInTurn) {
  const NtStatus errors[] = {kStatusIoDeviceError, kStatusDiskFull, kStatusAccessDenied,
                             kStatusSharingViolation};
  const std::string refusals[] = {
      "The lock file in " + WideToUtf8Lenient(private_folder_) + " cannot be used",
      "Another update is still running"};
  int n = 0;
  for (Before before : {Before::kNothing, Before::kKeptFile, Before::kPlantedFolder}) {
    const int total = CountLockCalls(before);
    ASSERT_GE(total, 4);
    for (bool stopped : {false, true}) {
      for (NtStatus e : errors) {
        for (int at = 0; at < total; ++at) {
          SCOPED_TRACE("state " + std::to_string(static_cast<int>(before)) + ", call " +
                       std::to_string(at) + (stopped ? " stopping the run" : " failing") +
                       " with " + StatusText(e));
          Prepare(before);
          std::u16string install = FreshInstallation(++n % 2);
          error = e;
          fail_after = stopped;
          fail_at = at;
          calls = 0;
          SetApplyDisk(&kFaulty);
          std::string out;
          RunLockResult result = TakeAndRelease(&out);
          SetApplyDisk(nullptr);
          if (result != RunLockResult::kHeld) {
            bool refused = out.find(refusals[0]) != std::string::npos ||
                           out.find(refusals[1]) != std::string::npos;
            EXPECT_TRUE(refused) << out;
          }
          ExpectNextRunWhole(install);
        }
      }
    }
  }
}

// The power cut at each call of taking and releasing the lock: the next run takes it.
TEST_F(RunLockSeamTest, PowerCutAtEveryCallThenNextRun) {
  int n = 0;
  for (Before before : {Before::kNothing, Before::kKeptFile, Before::kPlantedFolder}) {
    const int total = CountLockCalls(before);
    for (int at = 0; at <= total; ++at) {
      SCOPED_TRACE("state " + std::to_string(static_cast<int>(before)) + ", power cut at call " +
                   std::to_string(at));
      Prepare(before);
      std::u16string install = FreshInstallation(++n % 2);
      test::PowerCut::Start({private_folder_}, at, at % 3);
      SetApplyDisk(test::PowerCut::Disk());
      std::string out;
      TakeAndRelease(&out);
      SetApplyDisk(nullptr);
      test::PowerCut::Materialise();
      ExpectNextRunWhole(install);
    }
  }
}

// The removal's own move failing, after every file was installed: the installed files and the
// removed one come back.
TEST_F(ApplySeamTest, FailedRemovalPutsEverythingBack) {
  ApplyDisk refusing = FolderLayerDisk();
  refusing.rename_open_file = [](const FileHandle& f, const FolderHandle& t, std::u16string_view n,
                                 bool r) {
    return n == u"gone.dll" ? kStatusAccessDenied : Layer().rename_open_file(f, t, n, r);
  };
  std::u16string install = FreshInstallation(0);
  SetApplyDisk(&refusing);
  int32_t result = 0;
  std::string out = test::CaptureStdoutBytes([&] {
    result = ApplyUpdate(run_.get(), install, test::OpenedFolder(download_).get(), record_);
  });
  SetApplyDisk(nullptr);
  EXPECT_EQ(result, kApplyRestored) << out;
  EXPECT_NE(out.find("\tRemoving: old\\gone.dll ... FAILED"), std::string::npos) << out;
  EXPECT_EQ(Which(install), "old");
  EXPECT_EQ(Recover(), ApplyRecovery::kNone);
}

// An apply of many files, whose staged files are flushed by several threads at once: every one
// of them has been flushed when the journal is written, and one flush failing among them fails
// the apply with nothing installed.
std::mutex order_mutex;
std::set<std::u16string> flushed_files;
size_t flushed_at_journal = 0;
std::atomic<int> flush_calls{0};
std::atomic<int> flush_fail_at{-1};
// The file system's flush: not there (each file is flushed), done, or failing.
enum class WholeFlush { kNone, kDone, kFails };
std::atomic<WholeFlush> whole_flush{WholeFlush::kNone};
size_t copies = 0;
std::vector<size_t> copies_at_whole_flush;  // the copies made before each
size_t whole_flushes_at_journal = 0;

ApplyDisk MakeOrderDisk() {
  ApplyDisk d = FolderLayerDisk();
  d.copy_file_hashed = [](const FolderHandle& f, std::u16string_view fr, const FolderHandle& t,
                          std::u16string_view tr, HeapBuffer* dg, uint32_t* s) {
    NtStatus status = Layer().copy_file_hashed(f, fr, t, tr, dg, s);
    std::lock_guard<std::mutex> lock(order_mutex);
    ++copies;
    return status;
  };
  // Taken as done without the real call, which only some systems have; kFails fails the first.
  d.flush_file_system = [](const FolderHandle&) {
    if (whole_flush == WholeFlush::kNone) return kStatusNotSupported;
    std::lock_guard<std::mutex> lock(order_mutex);
    copies_at_whole_flush.push_back(copies);
    return whole_flush == WholeFlush::kFails && copies_at_whole_flush.size() == 1
               ? kStatusIoDeviceError
               : kStatusSuccess;
  };
  d.flush_file = [](const FolderHandle& p, std::u16string_view n) {
    if (flush_calls.fetch_add(1) == flush_fail_at.load()) return kStatusIoDeviceError;
    NtStatus s = Layer().flush_file(p, n);
    std::lock_guard<std::mutex> lock(order_mutex);
    if (NtSuccess(s)) flushed_files.insert(p.path() + u"\\" + std::u16string(n));
    return s;
  };
  d.write_file_replacing = [](const FolderHandle& f, std::u16string_view n, const void* dt,
                              uint32_t size) {
    std::lock_guard<std::mutex> lock(order_mutex);
    // The first journal, which names the staged files ready.
    if (n == kJournalName && flushed_at_journal == 0 && whole_flushes_at_journal == 0) {
      flushed_at_journal = flushed_files.size();
      whole_flushes_at_journal = copies_at_whole_flush.size();
    }
    return Layer().write_file_replacing(f, n, dt, size);
  };
  return d;
}

const ApplyDisk kOrderDisk = MakeOrderDisk();

class ApplyOrderTest : public ApplySeamTest {
 protected:
  // Adds count files in four folders to the release (and the download folder).
  void AddFiles(int count) {
    for (int i = 0; i < count; ++i) {
      std::u16string path = u"many\\d" + Utf8ToWide(std::to_string(i % 4)) + u"\\f" +
                            Utf8ToWide(std::to_string(i)) + u".dll";
      std::string content = "file " + std::to_string(i);
      auto file = std::make_shared<SFile>();
      file->path = path;
      file->hash = test::HashTextOf(content);
      file->state = FileState::Ready;
      record_->files[path] = file;
      fs::create_directories(test::FsPath(download_ + u"\\" + path).parent_path());
      test::WriteWholeFile(download_ + u"\\" + path, content);
    }
    test::SignFileList(record_.get());
  }
  void Reset() {
    flushed_files.clear();
    flushed_at_journal = 0;
    flush_calls = 0;
    copies = 0;
    copies_at_whole_flush.clear();
    whole_flushes_at_journal = 0;
  }
  void TearDown() override {
    whole_flush = WholeFlush::kNone;
    ApplySeamTest::TearDown();
  }
};

TEST_F(ApplyOrderTest, ManyStagedFilesAreAllFlushedBeforeTheJournal) {
  constexpr int kExtra = 150;
  AddFiles(kExtra);
  const int total = static_cast<int>(kNew.size()) + kExtra;
  // The first, a middle and the last flush failing; then none.
  for (int fail : {0, total / 2, total - 1, -1}) {
    SCOPED_TRACE("flush " + std::to_string(fail) + " failing");
    std::u16string install = FreshInstallation(fail < 0 ? 0 : 1);
    Reset();
    flush_fail_at = fail;
    SetApplyDisk(&kOrderDisk);
    int32_t result = Apply(install);
    SetApplyDisk(nullptr);
    if (fail >= 0) {
      EXPECT_LT(result, 0);
      EXPECT_EQ(Which(install), "old");
      EXPECT_FALSE(fs::exists(test::FsPath(install + u"\\many")));
      continue;
    }
    // The count has the removals too.
    EXPECT_EQ(result, total + static_cast<int>(record_->removals.size()));
    EXPECT_EQ(Which(install), "new");
    EXPECT_EQ(flushed_at_journal, static_cast<size_t>(total));
    EXPECT_EQ(test::ReadWholeFile(install + u"\\many\\d1\\f149.dll"), "file 149");
  }
  EXPECT_EQ(Recover(), ApplyRecovery::kNone);
}

// Where the file system can be flushed whole, that one flush replaces the flush of each staged
// file: it comes after the last staged copy and before the journal, and once more after the
// renames; when it fails, nothing is installed and nothing is left to recover.
TEST_F(ApplyOrderTest, AWholeFileSystemFlushComesAfterTheCopiesAndBeforeTheJournal) {
  constexpr int kExtra = 40;
  AddFiles(kExtra);
  const size_t total = kNew.size() + kExtra;
  for (WholeFlush mode : {WholeFlush::kDone, WholeFlush::kFails}) {
    SCOPED_TRACE(mode == WholeFlush::kDone ? "done" : "failing");
    std::u16string install = FreshInstallation(mode == WholeFlush::kDone ? 0 : 1);
    Reset();
    flush_fail_at = -1;
    whole_flush = mode;
    SetApplyDisk(&kOrderDisk);
    int32_t result = Apply(install);
    SetApplyDisk(nullptr);
    whole_flush = WholeFlush::kNone;
    EXPECT_TRUE(flushed_files.empty()) << "no file flushed one by one";
    if (mode == WholeFlush::kFails) {
      EXPECT_LT(result, 0);
      EXPECT_EQ(Which(install), "old");
      EXPECT_FALSE(fs::exists(test::FsPath(install + u"\\many")));
      EXPECT_EQ(Recover(), ApplyRecovery::kNone);
      continue;
    }
    EXPECT_EQ(result, static_cast<int32_t>(total + record_->removals.size()));
    EXPECT_EQ(Which(install), "new");
    EXPECT_EQ(whole_flushes_at_journal, 1u);
    ASSERT_EQ(copies_at_whole_flush.size(), 2u) << "before the journal and after the renames";
    EXPECT_EQ(copies_at_whole_flush[0], total);
  }
  EXPECT_EQ(Recover(), ApplyRecovery::kNone);
}

}  // namespace
}  // namespace freshen
