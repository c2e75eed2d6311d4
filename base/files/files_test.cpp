// Contract tests of the file and folder operations, run on both backends.
#include "base/files/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/files/file_io.h"
#include "base/files/files_at.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

using test::FsPath;
using test::ReadWholeFile;
using test::WriteWholeFile;

// The suite and test name go into the folder name, so two tests do not share one. Call it only
// while a test runs, because current_test_info() is null outside of one.
std::u16string ScratchFor(const char* suffix = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return test::MakeScratchDir(std::string("files_") + info->test_suite_name() + "_" + info->name() +
                              suffix);
}

// symlink_status looks at the entry itself, so a link counts as existing even when its target is
// gone. A failed lookup gives a status that exists() takes as false.
bool Exists(const std::u16string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(FsPath(path), ec));
}

// A path of exactly length code units: dir + "\" + a name of 'n's.
std::u16string PathOfLength(const std::u16string& dir, size_t length) {
  // length must be at least dir.size() + 1, since the subtraction is unsigned and would wrap. A
  // dir of 40 units and a length of 255 give 214 n's: 40 + 1 + 214 = 255.
  return dir + u"\\" + std::u16string(length - dir.size() - 1, u'n');
}

// The first byte is a NUL, so a reader that treats the content as a C string would already fail on
// it. The counter is an int because a char cannot reach 256.
std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(ReadFileDataTest, SizesAroundTheLimitAndTheNulAfterTheData) {
  std::u16string dir = ScratchFor();
  struct Case {
    const char* what;
    std::string content;
    uint32_t max_size;
    bool ok;
  };
  // The limit is inclusive: 4096 bytes pass a limit of 4096 and 4097 do not. An empty file passes
  // even a limit of 0.
  const Case cases[] = {
      {"empty file", "", 0x100000, true},
      {"empty file, limit 0", "", 0, true},
      {"every byte value", AllByteValues(), 0x100000, true},
      {"exactly the limit", std::string(4096, 'x'), 4096, true},
      {"one byte over the limit", std::string(4097, 'x'), 4096, false},
      {"one byte, limit 0", "a", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string path = dir + u"\\file.bin";
    WriteWholeFile(path, c.content);
    HeapBuffer data;
    // Starts at a value that no case expects, so the 0 checked after a failure must have been
    // written by the call.
    uint32_t size = 12345;
    NtStatus status = ReadFileData(path, c.max_size, &data, &size);
    if (!c.ok) {
      EXPECT_EQ(status, kStatusFileTooLarge);
      EXPECT_FALSE(data);
      EXPECT_EQ(size, 0u);
      continue;
    }
    ASSERT_EQ(status, kStatusSuccess);
    // Holds for the empty file too: success gives a real buffer even when size is 0, so callers
    // can tell it from a failure.
    ASSERT_TRUE(data);
    ASSERT_EQ(size, c.content.size());
    EXPECT_EQ(data.size(), c.content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), size), c.content);
    // This reads one byte past data.size(), so the buffer has to be allocated one byte larger than
    // the size it reports.
    EXPECT_EQ(data.data()[size], 0) << "one NUL after the counted bytes";
  }
}

TEST(ReadFileDataTest, SizeIsOptional) {
  std::u16string path = ScratchFor() + u"\\a.json";
  WriteWholeFile(path, "{}");
  HeapBuffer data;
  ASSERT_EQ(ReadFileData(path, 0x100000, &data), kStatusSuccess);
  EXPECT_EQ(data.size(), 2u);
  // Comparing as a C string works only because of the NUL that follows the two counted bytes.
  EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), "{}");
}

TEST(ReadFileDataTest, WhatCannotBeReadHandsOutNothing) {
  std::u16string dir = ScratchFor();
  std::filesystem::create_directories(FsPath(dir + u"\\folder"));
  // This file serves two cases. It is the non-folder in the middle of a path, and it is what
  // "plain", NUL, "x" would wrongly open if the path were cut at the NUL.
  WriteWholeFile(dir + u"\\plain", "x");
  struct Case {
    const char* what;
    std::u16string path;
    NtStatus expected;  // 0: any failure
  };
  const Case cases[] = {
      {"missing file", dir + u"\\missing.json", kStatusObjectNameNotFound},
      {"folder", dir + u"\\folder", kStatusFileIsADirectory},
      {"missing folder on the way", dir + u"\\nowhere\\a.json", 0},
      {"a file used as a folder", dir + u"\\plain\\a.json", kStatusObjectPathNotFound},
      {"empty path", u"", 0},
      {"NUL inside the path", dir + u"\\plain" + std::u16string(1, u'\0') + u"x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeapBuffer data = HeapBuffer::Allocate(3);  // replaced by nothing on failure
    // Not 0 on entry, so that the check below proves the call resets it on failure.
    uint32_t size = 7;
    NtStatus status = ReadFileData(c.path, 0x100000, &data, &size);
    // Error codes of this kind have their top bit set and are negative as signed numbers. Cases
    // that expect 0 are held to this check alone.
    EXPECT_LT(status, 0);
    if (c.expected != 0) {
      EXPECT_EQ(status, c.expected);
    }
    EXPECT_FALSE(data);
    EXPECT_EQ(size, 0u);
  }
}

TEST(WholeFileTest, PathsUpTo255CodeUnitsAndNoLonger) {
  std::u16string dir = ScratchFor();
  // Keeps the subtraction in PathOfLength from wrapping: a dir of at most 252 units leaves room
  // for the backslash and two or more n's.
  ASSERT_LT(dir.size() + 2, 255u);
  std::u16string longest = PathOfLength(dir, 255);
  std::u16string too_long = PathOfLength(dir, 256);
  WriteWholeFile(longest, "abc");
  HeapBuffer data;
  uint32_t size = 0;
  ASSERT_EQ(ReadFileData(longest, 16, &data, &size), kStatusSuccess);
  EXPECT_EQ(size, 3u);
  // Even when the file exists under the long name, it is not read, nor the one under the name
  // cut to 255.
  WriteWholeFile(too_long, "def");
  // Proves that the long file is really there, so the failure below comes from the length of the
  // path and not from a missing file. data still holds "abc" at this point, which the failing call
  // must drop.
  ASSERT_EQ(ReadWholeFile(too_long), "def");
  EXPECT_EQ(ReadFileData(too_long, 16, &data, &size), kStatusNameTooLong);
  EXPECT_FALSE(data);
  EXPECT_EQ(size, 0u);
}

// Files are written only through the folder layer: a write by path opens, cuts and makes nothing.
TEST(WholeFileTest, NoFileIsOpenedForWritingByPath) {
  std::u16string dir = ScratchFor();
  WriteWholeFile(dir + u"\\kept", "keep");
  // One path exists and the other does not, so the test covers both cutting an existing file and
  // making a new one.
  for (const std::u16string& path : {dir + u"\\kept", dir + u"\\new"}) {
    FileHandle file;
    EXPECT_EQ(OpenFileFor(path, FileOpenPurpose::kWriteWhole, &file), kStatusInvalidParameter);
    EXPECT_FALSE(file.valid());
  }
  EXPECT_EQ(ReadWholeFile(dir + u"\\kept"), "keep");
  EXPECT_FALSE(Exists(dir + u"\\new"));
}

TEST(WholeFileTest, NamesBeyondAsciiRoundTrip) {
  std::u16string dir = ScratchFor();
  // The accented letter takes two bytes in UTF-8. The emoji takes four there and a surrogate pair
  // in UTF-16, so a conversion that works unit by unit would break it.
  const std::u16string name = u"caf\u00e9 \U0001F600.txt";
  FolderHandle folder;
  ASSERT_EQ(OpenFolder(dir, &folder), kStatusSuccess);
  ASSERT_EQ(WriteFileBelow(folder, name, "hello", 5), kStatusSuccess);
  HeapBuffer data;
  ASSERT_EQ(ReadFileData(dir + u"\\" + name, 16, &data), kStatusSuccess);
  EXPECT_EQ(data.size(), 5u);
  ASSERT_EQ(ReadFileDataIn(folder, name, 16, &data), kStatusSuccess);
  EXPECT_EQ(data.size(), 5u);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListFolder(folder, &entries), kStatusSuccess);
  // A single entry also shows that the write left no second file behind in the folder.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, name);
}

// Runs CreateDirectoryTree and gives what it printed.
std::string CreateTreeOutput(const std::u16string& root, const std::u16string& relative) {
  return test::CaptureStdoutBytes([&] { CreateDirectoryTree(root, relative); });
}

// The expected text holds the joined working path, root included, and not just the component that
// failed.
std::string ErrorLine(const std::u16string& path) {
  return "Error creating directory " + WideToUtf8Lenient(path) + test::ProgramLineEnd();
}

TEST(CreateDirectoryTreeTest, CreatesEveryLevelAndSkipsEmptyComponents) {
  std::u16string root = ScratchFor();
  // Split at the backslashes this gives "", a, "", b and "", of which only a and b become folders.
  EXPECT_EQ(CreateTreeOutput(root, u"\\a\\\\b\\"), "");
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(root + u"\\a\\b")));
  // Existing levels print nothing; a new level below them is made.
  EXPECT_EQ(CreateTreeOutput(root, u"a\\b\\c"), "");
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(root + u"\\a\\b\\c")));
  // With no components left there is nothing to make, and that is not an error.
  EXPECT_EQ(CreateTreeOutput(root, u""), "");
  EXPECT_EQ(CreateTreeOutput(root, u"\\\\"), "");
}

TEST(CreateDirectoryTreeTest, ReportsEachLevelItCannotMakeAndGoesOn) {
  std::u16string root = ScratchFor();
  WriteWholeFile(root + u"\\file", "x");
  // A file of that name counts as existing; the level under it cannot be made.
  EXPECT_EQ(CreateTreeOutput(root, u"\\file\\sub"), ErrorLine(root + u"\\file\\sub"));
  // A missing root: every level fails, each is reported with its working path.
  std::u16string missing = root + u"\\missing";
  EXPECT_EQ(CreateTreeOutput(missing, u"\\a\\b"),
            ErrorLine(missing + u"\\a") + ErrorLine(missing + u"\\a\\b"));
  // The root itself is not one of the levels, so it is neither created nor reported.
  EXPECT_FALSE(Exists(missing));
}

TEST(CreateDirectoryTreeTest, AWorkingPathBeyondItsBufferIsReportedNotCut) {
  std::u16string root = ScratchFor();
  // With a root of 50 units this makes 208 a's: 50 + 1 + 208 = 259. The backslash and b then bring
  // the next level to 261.
  std::u16string first(259 - root.size() - 1, u'a');  // root\aaa... is exactly 259
  std::u16string path259 = root + u"\\" + first;
  ASSERT_EQ(path259.size(), 259u);
  std::u16string path261 = path259 + u"\\b";
  EXPECT_EQ(CreateTreeOutput(root, first + u"\\b"), ErrorLine(path261));
  // The level that still fits is made before the longer one is refused; the refusal does not undo
  // it.
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(path259)));
  EXPECT_FALSE(Exists(path261));
}

// Makes dir\a\ with a file, dir\a\b\ (empty), dir\c\ (empty), dir\c\d\ (empty).
void MakeTree(const std::u16string& dir, bool with_file) {
  for (const char16_t* sub : {u"\\a\\b", u"\\c\\d"})
    std::filesystem::create_directories(FsPath(dir + sub));
  if (with_file) WriteWholeFile(dir + u"\\a\\f.txt", "x");
}

TEST(DeleteDirectoryTreeTest, RemovesTreesOfEmptyFoldersWithoutDeleteFiles) {
  std::u16string root = ScratchFor();
  MakeTree(root + u"\\t", false);
  // The trailing backslash asks for the content to be listed and removed before the folder itself.
  // The test without it further down shows the difference.
  EXPECT_TRUE(DeleteDirectoryTree(root, u"\\t\\", false));
  EXPECT_FALSE(Exists(root + u"\\t"));
}

TEST(DeleteDirectoryTreeTest, WithoutDeleteFilesStopsAtTheFirstFile) {
  std::u16string root = ScratchFor();
  MakeTree(root + u"\\t", true);
  EXPECT_FALSE(DeleteDirectoryTree(root, u"\\t\\", false));
  // Only the file and the folder holding it are checked. Empty folders beside them may be gone by
  // the time the deletion stops.
  EXPECT_EQ(ReadWholeFile(root + u"\\t\\a\\f.txt"), "x");
  EXPECT_TRUE(Exists(root + u"\\t\\a"));
}

TEST(DeleteDirectoryTreeTest, WithDeleteFilesRemovesEverything) {
  std::u16string root = ScratchFor();
  MakeTree(root + u"\\t", true);
  WriteWholeFile(root + u"\\t\\top.bin", "y");
  // Here the whole path is in the first argument and the second is empty, so the trailing
  // backslash also counts when it comes from the root.
  EXPECT_TRUE(DeleteDirectoryTree(root + u"\\t\\", u"", true));
  EXPECT_FALSE(Exists(root + u"\\t"));
  EXPECT_TRUE(Exists(root)) << "only the named folder goes";
}

TEST(DeleteDirectoryTreeTest, WithoutTrailingBackslashOnlyTheFolderItselfIsRemoved) {
  std::u16string root = ScratchFor();
  std::filesystem::create_directories(FsPath(root + u"\\empty"));
  EXPECT_TRUE(DeleteDirectoryTree(root, u"\\empty", true));
  EXPECT_FALSE(Exists(root + u"\\empty"));
  // Not listed, so nothing inside is touched and the removal fails.
  MakeTree(root + u"\\full", true);
  EXPECT_FALSE(DeleteDirectoryTree(root, u"\\full", true));
  EXPECT_EQ(ReadWholeFile(root + u"\\full\\a\\f.txt"), "x");
  // A folder that cannot be listed because it is missing counts as a failure, not as already
  // deleted.
  EXPECT_FALSE(DeleteDirectoryTree(root, u"\\missing\\", true));
}

// A link in the tree is never entered. POSIX removes the link itself and goes on; Wine can
// only open a link's target, so there the deletion stops at the link and leaves it.
TEST(DeleteDirectoryTreeTest, NeverFollowsALinkedFolder) {
  std::u16string root = ScratchFor();
  std::filesystem::create_directories(FsPath(root + u"\\outside"));
  // A deletion that went through the link would take this file with it, since deleting files is
  // switched on below.
  WriteWholeFile(root + u"\\outside\\keep.txt", "keep");
  MakeTree(root + u"\\t", true);
  ASSERT_TRUE(test::MakeFolderLink(root + u"\\t\\a\\link", root + u"\\outside"));
  EXPECT_EQ(DeleteDirectoryTree(root, u"\\t\\", true), !test::IsWindowsBuild());
  EXPECT_EQ(ReadWholeFile(root + u"\\outside\\keep.txt"), "keep");
  EXPECT_EQ(Exists(root + u"\\t\\a\\link"), test::IsWindowsBuild());
}

TEST(SplitPathTest, AtTheLastBackslash) {
  struct Case {
    std::u16string path, folder, name;
  };
  // The folder part begins with a backslash whenever the path holds one, even for a drive path, so
  // callers drop its first unit before they open it. Without a backslash the folder is empty and
  // everything is the name.
  const Case cases[] = {
      {u"a\\b\\c.txt", u"\\a\\b", u"c.txt"},
      {u"sub\\", u"\\sub", u""},
      {u"\\a", u"\\", u"a"},
      {u"c.txt", u"", u"c.txt"},
      {u"", u"", u""},
      {u"\\", u"\\", u""},
      {u"a\\\\b", u"\\a\\", u"b"},
      {u"C:\\x\\b\\", u"\\C:\\x\\b", u""},
  };
  for (const auto& c : cases) {
    auto [folder, name] = SplitPath(c.path);
    EXPECT_EQ(folder, c.folder) << WideToUtf8Lenient(c.path);
    EXPECT_EQ(name, c.name) << WideToUtf8Lenient(c.path);
  }
}

TEST(GetUpdaterTempDirTest, NamedFolderWithoutTrailingBackslash) {
  std::u16string dir = GetUpdaterTempDir();
  const std::u16string suffix = u"\\keldorane-updater";
  // Guards the subtraction below against wrapping, and makes sure that something stands before the
  // suffix.
  ASSERT_GT(dir.size(), suffix.size());
  EXPECT_EQ(dir.substr(dir.size() - suffix.size()), suffix);
}

}  // namespace
}  // namespace freshen
