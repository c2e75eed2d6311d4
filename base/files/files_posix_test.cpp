// POSIX-only behaviour of the file operations: the private folder, what is not a regular file.
#include "base/files/files_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto/hash.h"
#include "base/files/file_copy.h"
#include "base/files/files.h"
#include "base/files/files_at.h"
#include "base/text/path_posix.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

// The rule depends on its arguments and the product name alone, so the root rows run without being
// root and no environment variable has to be changed.
TEST(FilesPosixTest, UpdaterTempDirChoice) {
  struct Case {
    bool root;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // The first row shows that root ignores both variables. An empty or relative cache folder counts
  // as unset, and the home "/" must not lead to a doubled slash.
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

// Feeds the same rule with this process's own account and environment, so it checks how
// GetUpdaterTempDir gathers its input, not the rule itself.
TEST(FilesPosixTest, UpdaterTempDirOfThisProcess) {
  std::string expected =
      UpdaterTempDirFor(geteuid() == 0, getenv("XDG_CACHE_HOME"), getenv("HOME"));
  // Unless run as root, the test needs an absolute XDG_CACHE_HOME or HOME. The fallback to the
  // account database is not covered, because the expected value is built from the environment
  // only.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(GetUpdaterTempDir(), FromSystemPath(expected));
}

TEST(FilesPosixTest, FifoIsNeitherReadNorHashed) {
  std::u16string dir = test::MakeScratchDir("files_posix_fifo");
  std::string fifo;
  ASSERT_TRUE(ToSystemPath(dir + u"\\fifo", &fifo));
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HeapBuffer data;
  // The status is the one AdoptFileDescriptor gives to whatever is neither a folder nor a regular
  // file.
  EXPECT_EQ(ReadFileData(dir + u"\\fifo", 64, &data), kStatusInvalidDeviceRequest);
  uint32_t size = 0;
  EXPECT_EQ(HashFile(dir + u"\\fifo", &data, &size), kStatusInvalidDeviceRequest);
  // A write never opens what is at the name (a FIFO would block): it is replaced by a new file.
  FolderHandle folder;
  ASSERT_EQ(OpenFolder(dir, &folder), kStatusSuccess);
  EXPECT_EQ(WriteFileBelow(folder, u"fifo", "x", 1), kStatusSuccess);
  struct stat st;
  // lstat shows what now stands at the name itself, so a link put there would not pass for a
  // regular file.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(test::ReadWholeFile(dir + u"\\fifo"), "x");
}

// Wine shows a link to a file as a file; POSIX shows it as the link it is.
TEST(FilesPosixTest, LinkToAFileIsListedAsALink) {
  std::u16string dir = test::MakeScratchDir("files_posix_file_link");
  test::WriteWholeFile(dir + u"\\f", "x");
  std::string link, target;
  ASSERT_TRUE(ToSystemPath(dir + u"\\link", &link));
  ASSERT_TRUE(ToSystemPath(dir + u"\\f", &target));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  FolderHandle folder;
  ASSERT_EQ(OpenFolder(dir, &folder), kStatusSuccess);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListFolder(folder, &entries), kStatusSuccess);
  // Two entries exactly, so the listing must leave out "." and "..".
  ASSERT_EQ(entries.size(), 2u);
  // No order of the entries is assumed; the expected kind is picked by name.
  for (const FolderEntry& e : entries)
    EXPECT_EQ(e.kind, e.name == u"link" ? EntryKind::kLink : EntryKind::kFile);
}

// POSIX allows a backslash in a name; the program reads it as a separator, so such an entry
// fails the listing, or deleting the folder would reach beside it.
TEST(FilesPosixTest, NameWithABackslashIsNotListedAndDeletionStaysInside) {
  std::u16string dir = test::MakeScratchDir("files_posix_backslash");
  std::string native;
  ASSERT_TRUE(ToSystemPath(dir, &native));
  ASSERT_EQ(mkdir((native + "/folder").c_str(), 0700), 0);
  test::WriteWholeFile(dir + u"\\victim.txt", "keep");
  // On disk this is one file inside folder whose name contains a backslash. Read as a path with
  // backslash separators, the same text leads up one level to victim.txt, the file that must
  // survive.
  FILE* f = fopen((native + "/folder/..\\victim.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  FolderHandle folder;
  ASSERT_EQ(OpenFolder(dir + u"\\folder", &folder), kStatusSuccess);
  std::vector<FolderEntry> entries;
  // Failure statuses are negative; the test asks only for a failure, not for a particular one.
  EXPECT_LT(ListFolder(folder, &entries), 0);
  EXPECT_TRUE(entries.empty());
  folder.Close();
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
  FolderHandle folder;
  ASSERT_EQ(OpenFolder(dir, &folder), kStatusSuccess);
  EXPECT_EQ(WriteFileBelow(folder, u"setup.exe", "evil", 4), kStatusStoppedOnSymlink);
  // The source is an ordinary file, so the refusal of the copy can come only from the link at its
  // target.
  test::WriteWholeFile(dir + u"\\source", "evil");
  EXPECT_EQ(CopyPathBelow(dir + u"\\source", folder, u"setup.exe"), kStatusStoppedOnSymlink);
  EXPECT_EQ(test::ReadWholeFile(dir + u"\\victim"), "keep");
}

TEST(FilesPosixTest, DownloadFolderMustBeARealFolderOfThisAccountForItAlone) {
  std::u16string dir = test::MakeScratchDir("files_posix_download_folder");
  std::string native;
  ASSERT_TRUE(ToSystemPath(dir, &native));
  // Fixes the mask so that the modes below do not depend on the caller's. A folder made with 0777
  // would now end up as 0755, so finding 0700 shows that it was asked for as private. The mask
  // stays set for the rest of the process.
  umask(0022);
  FolderHandle checked;
  std::u16string reason;
  ASSERT_EQ(OpenDownloadFolder(dir + u"\\new", true, &checked, &reason), kStatusSuccess);
  EXPECT_TRUE(checked.valid());
  struct stat st;
  ASSERT_EQ(lstat((native + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(OpenDownloadFolder(dir + u"\\new", true, &checked, &reason), kStatusSuccess)
      << "an existing own folder is fine";
  EXPECT_EQ(OpenDownloadFolder(dir + u"\\new", false, &checked, &reason), kStatusSuccess);

  ASSERT_EQ(symlink((native + "/new").c_str(), (native + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((native + "/open").c_str(), 0700), 0);
  // The mask cuts the mode given to mkdir, turning 0777 into 0755, but does not touch chmod; hence
  // the separate call for each folder that others may write to.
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
  // Giving a folder to another account takes root, so this case is added only then. The id just
  // has to differ from that of the running process.
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir((native + "/foreign").c_str(), 0700), 0);
    ASSERT_EQ(chown((native + "/foreign").c_str(), 4242, 4242), 0);
    cases.push_back({"foreign", u"it belongs to another account"});
  }
  for (const Case& c : cases) {
    std::u16string folder = dir + u"\\" + FromSystemPath(c.name);
    EXPECT_LT(OpenDownloadFolder(folder, true, &checked, &reason), 0) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    // The handle still held the folder opened above when the first case began, so this also shows
    // that a refusal empties it.
    EXPECT_FALSE(checked.valid()) << c.name;
    // The refusal must hold with false as well; the wording of the reason is not compared here.
    EXPECT_LT(OpenDownloadFolder(folder, false, &checked, &reason), 0) << c.name;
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
  // Root ignores both folders. A relative or empty runtime folder falls back to the temp folder,
  // and only there does the user id become part of the name. The last row covers an empty temp
  // folder.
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
  // The byte 0xff occurs in no valid UTF-8 text, so the name cannot pass a strict round trip
  // through UTF-16.
  FILE* f = fopen((native + "/bad\xff"
                            "name")
                      .c_str(),
                  "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  FolderHandle folder;
  ASSERT_EQ(OpenFolder(dir, &folder), kStatusSuccess);
  // The list starts with an entry in it, to show that a failed listing empties it and leaves no
  // old content behind.
  std::vector<FolderEntry> entries{{u"stale", EntryKind::kOther}};
  EXPECT_LT(ListFolder(folder, &entries), 0);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace freshen
