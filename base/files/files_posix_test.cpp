// POSIX-only behaviour of the file operations: the private folder, what is not a regular file.
#include "base/files/files_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto/hash.h"
#include "base/files/file_copy.h"
#include "base/files/files.h"
#include "base/text/path_posix.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

TEST(FilesPosixTest, UpdaterTempDirChoice) {
  struct Case {
    bool root;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {true, "/home/u/.xdg", "/home/u", "/var/lib/keldorane-updater"},
      {false, "/home/u/.xdg", "/home/u", "/home/u/.xdg/keldorane-updater"},
      {false, "/home/u/.xdg/", "/home/u", "/home/u/.xdg/keldorane-updater"},
      {false, nullptr, "/home/u", "/home/u/.cache/keldorane-updater"},
      {false, "", "/home/u", "/home/u/.cache/keldorane-updater"},
      {false, "relative/cache", "/home/u", "/home/u/.cache/keldorane-updater"},
      {false, nullptr, "/", "/.cache/keldorane-updater"},
      {false, nullptr, nullptr, ""},
      {false, nullptr, "relative", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdaterTempDirFor(c.root, c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(null)") << " " << (c.home ? c.home : "(null)");
  }
}

TEST(FilesPosixTest, UpdaterTempDirOfThisProcess) {
  std::string expected =
      UpdaterTempDirFor(geteuid() == 0, getenv("XDG_CACHE_HOME"), getenv("HOME"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(GetUpdaterTempDir(), FromSystemPath(expected));
}

TEST(FilesPosixTest, FifoIsNeitherReadNorHashed) {
  std::u16string dir = test::MakeScratchDir("files_posix_fifo");
  std::string fifo;
  ASSERT_TRUE(ToSystemPath(dir + u"\\fifo", &fifo));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HeapBuffer data;
  EXPECT_EQ(ReadFileData(dir + u"\\fifo", 64, &data), kStatusInvalidDeviceRequest);
  uint32_t size = 0;
  EXPECT_EQ(HashFile(dir + u"\\fifo", &data, &size), kStatusInvalidDeviceRequest);
  EXPECT_LT(WriteFileData(dir + u"\\fifo", "x", 1), 0);
}

TEST(FilesPosixTest, LinkToAFileIsNotListed) {
  std::u16string dir = test::MakeScratchDir("files_posix_file_link");
  test::WriteWholeFile(dir + u"\\f", "x");
  std::string link, target;
  ASSERT_TRUE(ToSystemPath(dir + u"\\link", &link));
  ASSERT_TRUE(ToSystemPath(dir + u"\\f", &target));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::vector<std::u16string> entries;
  ASSERT_TRUE(ListDir(dir + u"\\", &entries));
  EXPECT_EQ(entries, std::vector<std::u16string>{dir + u"\\f"});
}

// POSIX allows a backslash in a name; the program reads it as a separator, so such an entry
// must not be listed, or deleting the folder would reach beside it.
TEST(FilesPosixTest, NameWithABackslashIsNotListedAndDeletionStaysInside) {
  std::u16string dir = test::MakeScratchDir("files_posix_backslash");
  std::string native;
  ASSERT_TRUE(ToSystemPath(dir, &native));
  ASSERT_EQ(mkdir((native + "/folder").c_str(), 0700), 0);
  test::WriteWholeFile(dir + u"\\victim.txt", "keep");
  FILE* f = fopen((native + "/folder/..\\victim.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::vector<std::u16string> entries;
  ASSERT_TRUE(ListDir(dir + u"\\folder\\", &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(DeleteDirectoryTree(dir + u"\\folder\\", u"", true));  // not empty: it stays
  EXPECT_EQ(test::ReadWholeFile(dir + u"\\victim.txt"), "keep");
}

// Writes never follow a link at their target: someone who can plant one could otherwise have
// the program overwrite any file it may write.
TEST(FilesPosixTest, WritesFollowNoLink) {
  std::u16string dir = test::MakeScratchDir("files_posix_write_link");
  test::WriteWholeFile(dir + u"\\victim", "keep");
  std::string link, target;
  ASSERT_TRUE(ToSystemPath(dir + u"\\setup.exe", &link));
  ASSERT_TRUE(ToSystemPath(dir + u"\\victim", &target));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_LT(WriteFileData(dir + u"\\setup.exe", "evil", 4), 0);
  test::WriteWholeFile(dir + u"\\source", "evil");
  EXPECT_FALSE(CopyOneFile(dir + u"\\source", dir + u"\\setup.exe"));
  EXPECT_EQ(test::ReadWholeFile(dir + u"\\victim"), "keep");
}

TEST(FilesPosixTest, DownloadFolderMustBeARealFolderOfThisAccountForItAlone) {
  std::u16string dir = test::MakeScratchDir("files_posix_download_folder");
  std::string native;
  ASSERT_TRUE(ToSystemPath(dir, &native));
  umask(0022);
  ASSERT_TRUE(CreateDownloadFolder(dir + u"\\new"));
  struct stat st;
  ASSERT_EQ(lstat((native + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(CreateDownloadFolder(dir + u"\\new")) << "an existing own folder is fine";

  ASSERT_EQ(symlink((native + "/new").c_str(), (native + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((native + "/open").c_str(), 0700), 0);
  ASSERT_EQ(chmod((native + "/open").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((native + "/group").c_str(), 0700), 0);
  ASSERT_EQ(chmod((native + "/group").c_str(), 0770), 0);
  test::WriteWholeFile(dir + u"\\file", "x");
  struct Case {
    const char* name;
    const char16_t* reason;
  };
  std::vector<Case> cases = {
      {"link", u"it is a link"},
      {"open", u"group or others may write to it"},
      {"group", u"group or others may write to it"},
      {"file", u"it is not a folder"},
      {"missing/below", u"it cannot be made"},
  };
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir((native + "/foreign").c_str(), 0700), 0);
    ASSERT_EQ(chown((native + "/foreign").c_str(), 4242, 4242), 0);
    cases.push_back({"foreign", u"it belongs to another account"});
  }
  for (const Case& c : cases) {
    std::u16string folder = dir + u"\\" + FromSystemPath(c.name);
    std::u16string reason;
    EXPECT_LT(PrepareDownloadFolder(folder, true, &reason), 0) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_FALSE(IsUsableDownloadFolder(folder)) << c.name;
  }
  ASSERT_EQ(lstat((native + "/open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u) << "a refused folder is left as it is";
}

TEST(FilesPosixTest, DefaultDownloadFolderChoice) {
  struct Case {
    bool root;
    const char* runtime;
    const char* temp;
    const char* expected;
  };
  const Case cases[] = {
      {true, "/run/user/0", "/tmp/", "/var/cache/keldorane-updater"},
      {true, nullptr, "/home/x/tmp/", "/var/cache/keldorane-updater"},
      {false, "/run/user/1000/", "/tmp/", "/run/user/1000/keldorane-updater"},
      {false, "relative", "/tmp/", "/tmp/keldorane-updater-1000"},
      {false, nullptr, "/var/tmp/", "/var/tmp/keldorane-updater-1000"},
      {false, "", "", "/tmp/keldorane-updater-1000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadFolderFor(c.root, 1000, c.runtime, c.temp), c.expected)
        << c.root << " " << (c.runtime ? c.runtime : "null") << " " << c.temp;
  }
}

TEST(FilesPosixTest, NameThatIsNotUtf8FailsTheListing) {
  std::u16string dir = test::MakeScratchDir("files_posix_bad_name");
  std::string native;
  ASSERT_TRUE(ToSystemPath(dir, &native));
  FILE* f = fopen((native + "/bad\xff"
                            "name")
                      .c_str(),
                  "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::vector<std::u16string> entries;
  EXPECT_FALSE(ListDir(dir + u"\\", &entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace freshen
