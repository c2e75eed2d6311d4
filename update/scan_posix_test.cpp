// POSIX-only entries of an installation: a FIFO, names that no program path can hold; and the
// folders of a scan are all closed again.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/crypto/hash.h"
#include "base/text/path_posix.h"
#include "base/text/text.h"
#include "tests/support/test_env.h"
#include "update/scan.h"

namespace freshen {
namespace {

std::string HashOf(const std::string& content) {
  HeapBuffer digest;
  uint32_t size = 0;
  EXPECT_TRUE(
      NtSuccess(HashBuffer(content.data(), static_cast<uint32_t>(content.size()), &digest, &size)));
  return WideToAscii(HashToHex(digest.data(), size));
}

std::map<std::u16string, std::string> Scanned(const std::u16string& folder) {
  std::shared_ptr<SRelease> scan = ScanInstallation(folder);
  std::map<std::u16string, std::string> found;
  for (const auto& [key, file] : scan->files) found[key] = WideToAscii(file->hash);
  return found;
}

size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

void MakeFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

TEST(ScanPosixTest, OnlyNameableRegularFilesAreHashed) {
  const std::u16string install = test::MakeScratchDir("scan_posix_entries");
  std::string native;
  ASSERT_TRUE(ToSystemPath(install, &native));
  test::WriteWholeFile(install + u"\\kept.txt", "kept");
  // A FIFO is neither opened for long nor read: the scan does not wait for a writer.
  ASSERT_EQ(mkfifo((native + "/fifo").c_str(), 0600), 0);
  // A backslash is a separator to the program: such an entry is left out, its folder is not.
  MakeFile(native + "/back\\slash");
  // A folder holding a name that is not UTF-8 cannot be listed, so it contributes nothing.
  ASSERT_EQ(mkdir((native + "/odd").c_str(), 0700), 0);
  test::WriteWholeFile(install + u"\\odd\\lost.txt", "lost");
  MakeFile(native + "/odd/\xff");
  for (int i = 0; i < 40; ++i) {
    std::u16string path = install + u"\\d" + AsciiToWide(std::to_string(i));
    std::filesystem::create_directories(test::FsPath(path));
    test::WriteWholeFile(path + u"\\f", "f");
  }

  const size_t before = OpenDescriptors();
  std::map<std::u16string, std::string> found = Scanned(install);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(found.size(), 41u);
  EXPECT_EQ(found[u"kept.txt"], HashOf("kept"));
  EXPECT_EQ(found[u"d39\\f"], HashOf("f"));
  EXPECT_EQ(found.count(u"fifo"), 0u);
  EXPECT_EQ(found.count(u"odd\\lost.txt"), 0u);
}

}  // namespace
}  // namespace freshen
