// Faults of the installation's file systems during an apply, each made in a mount namespace of a
// child process of its own (tests run as root, so a read-only bind mount stands for a folder
// without write permission, a size-limited tmpfs for a full volume): every case ends negative
// with the installation exactly as before, and the next apply with the fault gone reaches the
// release.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "base/files/files.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/releases.h"
#include "tests/support/run_folders.h"
#include "tests/support/test_env.h"
#include "update/apply.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;

std::string Native(const std::u16string& path) { return test::FsPath(path).string(); }

bool BindReadOnly(const std::string& path) {
  return mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool SmallTmpfs(const std::string& path, const char* size) {
  std::string options = std::string("mode=0700,size=") + size;
  return mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

class ApplyFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_folder_ = GetUpdaterTempDir();
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = test::MakeScratchDir("apply_fault_" + name);
  }
  void TearDown() override { DeleteDirectoryTree(private_folder_ + u"\\", u"", true); }

  // Runs body in a child with a mount namespace of its own; the child's failures fail the test.
  void InOwnMounts(const std::function<void()>& body) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ready = unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
      if (!ready) _exit(2);
      body();
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks (2: no mount namespace)";
  }

  std::u16string private_folder_, root_;
};

std::map<std::string, std::string> Files(const std::u16string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& entry : test::EntriesBelow(folder)) {
    std::u16string path = folder + u"\\" + Utf8ToWide(entry);
    if (fs::is_regular_file(test::FsPath(path))) files[entry] = test::ReadWholeFile(path);
  }
  return files;
}

TEST_F(ApplyFaultTest, EachFaultEndsNegativeWithTheInstallationAsBefore) {
  struct Case {
    const char* what;
    // Makes the fault for the installation folder and the private folder (which exist).
    std::function<bool(const std::string& install, const std::string& private_folder)> fault;
    int32_t result;
  };
  const std::string big(300 * 1024, 'b');
  const Case cases[] = {
      // First: the run's private folder is opened once, by the first apply of this process,
      // and used through that handle for the rest of it, so the mount must be there before.
      // Room for the three secured copies (1 + 75 + 1 pages of 4 KiB) and nothing more: what
      // finds the full volume is the journal's write.
      {"full private folder",
       [](const std::string&, const std::string& private_folder) {
         if (!SmallTmpfs(private_folder, "512k")) return false;
         std::ofstream(private_folder + "/filler") << std::string((128 - 77) * 4096, 'f');
         return true;
       },
       kApplyRestored},
      {"read-only file",
       [](const std::string& install, const std::string&) {
         return BindReadOnly(install + "/sub/b.dll");
       },
       kApplyRestored},
      {"folder without write permission",
       [](const std::string& install, const std::string&) {
         return BindReadOnly(install + "/sub");
       },
       kApplyRestored},
      {"full installation volume",
       [](const std::string& install, const std::string&) {
         // The old files are copied onto a volume too small for the new ones.
         std::string keep = install + ".old";
         fs::rename(install, keep);
         fs::create_directory(install);
         if (!SmallTmpfs(install, "128k")) return false;
         fs::copy(keep, install, fs::copy_options::recursive);
         return true;
       },
       kApplyRestored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string install = root_ + u"\\" + Utf8ToWide(c.what);
    std::u16string download = root_ + u"\\download_" + Utf8ToWide(c.what);
    auto record = std::make_shared<SFileList>();
    auto add = [&](const std::u16string& path, const std::string& content) {
      auto file = std::make_shared<SFile>();
      file->path = path;
      file->hash = test::HashTextOf(content);
      file->state = FileState::Ready;
      record->files[path] = file;
      fs::create_directories(test::FsPath(download + u"\\" + path).parent_path());
      test::WriteWholeFile(download + u"\\" + path, content);
    };
    add(u"a.dll", "new a");
    add(u"sub\\b.dll", big);
    add(u"sub\\c.dll", "new c");
    fs::create_directories(test::FsPath(install + u"\\sub"));
    test::WriteWholeFile(install + u"\\a.dll", "old a");
    test::WriteWholeFile(install + u"\\sub\\b.dll", "old b");
    const auto before = Files(install);
    InOwnMounts([&] {
      fs::create_directories(test::FsPath(private_folder_));
      fs::permissions(test::FsPath(private_folder_), fs::perms::owner_all);
      ASSERT_TRUE(c.fault(Native(install), Native(private_folder_)));
      int32_t result = 0;
      std::string out = test::CaptureStdoutBytes([&] {
        test::LazyRunFolders run;
        result = ApplyUpdate(run.get(), install, test::OpenedFolder(download).get(), record);
      });
      EXPECT_EQ(result, c.result) << out;
      EXPECT_EQ(Files(install), before) << out;
      EXPECT_FALSE(fs::exists(test::FsPath(install + u"\\.freshen-staging")));
      EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\apply-journal.txt")));
    });
    // The fault gone with the child's mounts, the same apply reaches the release.
    std::string out = test::CaptureStdoutBytes([&] {
      test::LazyRunFolders run;
      EXPECT_EQ(ApplyUpdate(run.get(), install, test::OpenedFolder(download).get(), record), 3);
    });
    EXPECT_EQ(Files(install), (std::map<std::string, std::string>{
                                  {"a.dll", "new a"}, {"sub/b.dll", big}, {"sub/c.dll", "new c"}}))
        << out;
  }
}

}  // namespace
}  // namespace freshen
