// POSIX-only behaviour of the move into the installation: the permissions a moved file ends
// with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/file_move.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

mode_t ModeOf(const std::u16string& path) {
  struct stat st;
  return lstat(test::FsPath(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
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
