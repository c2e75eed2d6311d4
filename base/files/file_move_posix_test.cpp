// POSIX-only behaviour of the move into the installation: across file systems, and the
// permissions a moved file ends with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files/file_move.h"
#include "base/text/text.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::u16string& path) {
  struct stat st;
  return lstat(test::FsPath(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// rename() cannot cross file systems; the move then copies under a name of its own beside the
// destination and renames that over it, so the destination never shows a half-written file.
TEST(FileMovePosixTest, AcrossFileSystemsTheDestinationIsReplacedWhole) {
  std::u16string install = test::MakeScratchDir("file_move_across");
  std::string shm = "/dev/shm/freshen-file-move-" + std::to_string(getpid());
  struct stat a, b;
  if (stat(test::FsPath(install).c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 ||
      a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  fs::create_directories(shm);
  std::u16string from = Utf8ToWide(shm) + u"\\new.dll";
  for (auto& c : from)
    if (c == u'/') c = u'\\';
  test::WriteWholeFile(from, std::string(300000, 'n'));
  test::WriteWholeFile(install + u"\\a.dll", "old");
  EXPECT_TRUE(MoveReplacing(from, install + u"\\a.dll"));
  EXPECT_EQ(test::ReadWholeFile(install + u"\\a.dll"), std::string(300000, 'n'));
  EXPECT_FALSE(fs::exists(test::FsPath(from)));
  EXPECT_EQ(std::distance(fs::directory_iterator(test::FsPath(install)), fs::directory_iterator()),
            1)
      << "no temporary file is left beside the destination";
  fs::remove_all(shm);
}

TEST(FileMovePosixTest, MoveFailsWhenTheDestinationIsAFolder) {
  std::u16string dir = test::MakeScratchDir("file_move_folder");
  test::WriteWholeFile(dir + u"\\new", "n");
  fs::create_directories(test::FsPath(dir + u"\\a.dll\\inside"));
  EXPECT_FALSE(MoveReplacing(dir + u"\\new", dir + u"\\a.dll"));
  EXPECT_EQ(test::ReadWholeFile(dir + u"\\new"), "n");
}

// No inheritance on POSIX: a moved file gets the mode a new file in its folder would get, and
// keeps being a program when it was one.
TEST(FileMovePosixTest, ResetGivesTheModeOfANewFile) {
  std::u16string dir = test::MakeScratchDir("file_move_mode");
  mode_t old_mask = umask(0027);
  struct Case {
    mode_t before, after;
  };
  const Case cases[] = {{0600, 0640}, {04755, 0750}, {0700, 0750}, {0666, 0640}};
  for (const auto& c : cases) {
    test::WriteWholeFile(dir + u"\\f", "x");
    ASSERT_EQ(chmod(test::FsPath(dir + u"\\f").c_str(), c.before), 0);
    ResetInheritedPermissions(dir + u"\\f");
    EXPECT_EQ(ModeOf(dir + u"\\f"), c.after) << std::oct << c.before;
  }
  umask(old_mask);
}

}  // namespace
}  // namespace freshen
