// POSIX-only behaviour of the folder layer's quick walk: names no program path can hold, and
// entries that are no regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/files/files_at.h"
#include "base/text/path_posix.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

TEST(FilesAtPosixTest, QuickListingLeavesOutBackslashNamesAndReadingRefusesAFifo) {
  const std::u16string dir = test::MakeScratchDir("files_at_posix_quick");
  std::string native;
  ASSERT_TRUE(ToSystemPath(dir, &native));
  test::WriteWholeFile(dir + u"\\plain", "x");
  ASSERT_EQ(mkfifo((native + "/fifo").c_str(), 0600), 0);
  int fd = open((native + "/back\\slash").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);

  FolderHandle folder;
  ASSERT_EQ(OpenFolder(dir, &folder), kStatusSuccess);
  std::vector<FolderEntry> entries;
  EXPECT_EQ(ListFolder(folder, &entries), kStatusObjectNameInvalid);
  ASSERT_EQ(ListFolderQuickly(folder, &entries), kStatusSuccess);
  std::map<std::u16string, EntryKind> kinds;
  for (const FolderEntry& e : entries) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::u16string, EntryKind>{{u"fifo", EntryKind::kOther},
                                                        {u"plain", EntryKind::kFile}}));

  // Opened without blocking, and refused without a read.
  FileHandle file;
  uint64_t size = 99;
  EXPECT_EQ(OpenFileToReadIn(folder, u"fifo", &file, &size), kStatusInvalidDeviceRequest);
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(size, 0u);

  // A name that is not UTF-8 still fails the listing, as it fails ListFolder's.
  fd = open((native + "/\xff").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(ListFolderQuickly(folder, &entries), kStatusObjectNameInvalid);
}

}  // namespace
}  // namespace freshen
