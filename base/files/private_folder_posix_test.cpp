// POSIX-only parts of the private folder: its missing parents, and the permission bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files/private_folder.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::FsPath;

// Read with lstat, so a link at path would show its own mode and not its target's. A missing path
// gives 0, which matches none of the modes expected below.
mode_t ModeOf(const std::u16string& path) {
  struct stat st;
  return lstat(FsPath(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PrivateFolderPosixTest, MissingParentsAreMadeForTheOwnerOnly) {
  // As ~/.cache/keldorane-updater when ~/.cache does not exist yet.
  std::u16string scratch = test::MakeScratchDir("private_folder_parents");
  std::u16string folder = scratch + u"\\home\\.cache\\keldorane-updater";
  // 0751 differs from the 0700 that new levels get, so the last check would show it if an existing
  // parent were changed.
  ASSERT_EQ(chmod(FsPath(scratch).c_str(), 0751), 0);
  EXPECT_TRUE(PreparePrivateFolder(folder));
  EXPECT_EQ(ModeOf(scratch + u"\\home"), 0700u);
  EXPECT_EQ(ModeOf(scratch + u"\\home\\.cache"), 0700u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(scratch), 0751u) << "an existing parent stays as it is";
}

TEST(PrivateFolderPosixTest, WritableByGroupOrOthersIsNotPrivate) {
  std::u16string folder = test::MakeScratchDir("private_folder_bits") + u"\\keldorane-updater";
  fs::create_directories(FsPath(folder));
  FolderHandle handle;
  ASSERT_EQ(OpenFolder(folder, &handle), kStatusSuccess);
  struct Case {
    mode_t mode;
    bool is_private;
  };
  // Only the write bits of group and others count: 0755 & 0022 is 0, while 0720 leaves 0020. The
  // sticky bit of 01777 does not make up for its open write bits.
  const Case cases[] = {
      {0700, true}, {0755, true}, {0770, false}, {0702, false}, {0720, false}, {01777, false},
  };
  for (const auto& c : cases) {
    // Changed by path while the handle stays open: IsPrivateFolder asks fstat each time, so it
    // sees the new mode.
    ASSERT_EQ(chmod(FsPath(folder).c_str(), c.mode), 0);
    EXPECT_EQ(IsPrivateFolder(handle), c.is_private) << std::oct << c.mode;
  }
}

TEST(PrivateFolderPosixTest, DanglingLinkIsMovedAside) {
  std::u16string scratch = test::MakeScratchDir("private_folder_dangling");
  std::u16string folder = scratch + u"\\keldorane-updater";
  // The target is never made, so the last check shows that no folder was created through the link.
  fs::create_directory_symlink(FsPath(scratch + u"\\nowhere"), FsPath(folder));
  EXPECT_TRUE(PreparePrivateFolder(folder));
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_FALSE(fs::exists(FsPath(scratch + u"\\nowhere")));
}

}  // namespace
}  // namespace freshen
