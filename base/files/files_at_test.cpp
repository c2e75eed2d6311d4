// Contract tests of the folder layer, run on both backends. Under Wine a link is followed by
// every open (FILE_OPEN_REPARSE_POINT is ignored), so the checks of the opened handle are what
// refuses it there, and a link cannot be removed as a link: those cases say what each build
// must show.
#include "base/files/files_at.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/crypto/hash.h"
#include "base/files/file_copy.h"
#include "base/text/text.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

using test::FsPath;
using test::ReadWholeFile;
using test::WriteWholeFile;

std::u16string Scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return test::MakeScratchDir(std::string("files_at_") + info->name());
}

bool Exists(const std::u16string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(FsPath(path), ec));
}

// A scratch folder with an outside folder holding one file that no operation may touch.
struct LinkFixture {
  std::u16string root = Scratch();
  std::u16string work = root + u"\\work";
  std::u16string outside = root + u"\\outside";
  FolderHandle folder;

  LinkFixture() {
    std::filesystem::create_directories(FsPath(work));
    std::filesystem::create_directories(FsPath(outside));
    WriteWholeFile(outside + u"\\victim.txt", "victim");
    EXPECT_EQ(OpenFolder(work, &folder), kStatusSuccess);
  }
  bool OutsideUntouched() const {
    return ReadWholeFile(outside + u"\\victim.txt") == "victim" &&
           test::EntriesBelow(outside) == std::vector<std::string>{"victim.txt"};
  }
};

TEST(FilesAtTest, MakesWritesListsRenamesAndDeletes) {
  LinkFixture f;
  ASSERT_EQ(WriteFileBelow(f.folder, u"32\\sub\\a.dll", "abc", 3), kStatusSuccess);
  EXPECT_EQ(ReadWholeFile(f.work + u"\\32\\sub\\a.dll"), "abc");
  // Written again: the old file is replaced, nothing of it stays.
  ASSERT_EQ(WriteFileBelow(f.folder, u"32\\sub\\a.dll", "z", 1), kStatusSuccess);
  EXPECT_EQ(ReadWholeFile(f.work + u"\\32\\sub\\a.dll"), "z");

  FolderHandle sub;
  ASSERT_EQ(OpenFolderBelow(f.folder, u"\\32\\\\sub\\", false, &sub), kStatusSuccess);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListFolder(sub, &entries), kStatusSuccess);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"a.dll");
  EXPECT_EQ(entries[0].kind, EntryKind::kFile);
  // Listed twice through one handle: the second listing starts from the beginning too.
  ASSERT_EQ(ListFolder(sub, &entries), kStatusSuccess);
  EXPECT_EQ(entries.size(), 1u);

  EXPECT_EQ(RenameEntry(sub, u"a.dll", f.folder, u"b.dll", false), kStatusSuccess);
  EXPECT_EQ(ReadWholeFile(f.work + u"\\b.dll"), "z");
  WriteWholeFile(f.work + u"\\c.dll", "c");
  EXPECT_EQ(RenameEntry(f.folder, u"c.dll", f.folder, u"b.dll", false), kStatusObjectNameCollision);
  EXPECT_EQ(RenameEntry(f.folder, u"c.dll", f.folder, u"b.dll", true), kStatusSuccess);
  EXPECT_EQ(ReadWholeFile(f.work + u"\\b.dll"), "c");
  // A folder at the new name is never replaced: the rename fails and both stay as they were.
  std::filesystem::create_directories(FsPath(f.work + u"\\d.dll\\inside"));
  EXPECT_LT(RenameEntry(f.folder, u"b.dll", f.folder, u"d.dll", true), 0);
  EXPECT_EQ(ReadWholeFile(f.work + u"\\b.dll"), "c");
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(f.work + u"\\d.dll\\inside")));

  EXPECT_EQ(DeleteEntryIn(f.folder, u"b.dll", false), kStatusSuccess);
  EXPECT_EQ(DeleteEntryIn(f.folder, u"b.dll", false), kStatusObjectNameNotFound);
  EXPECT_EQ(DeleteEntryIn(f.folder, u"32", false), kStatusFileIsADirectory);
  EXPECT_EQ(RemoveSubFolderIn(f.folder, u"32"), kStatusDirectoryNotEmpty);
  sub.Close();
  EXPECT_TRUE(DeleteFolderTree(f.folder, u"32", true));
  EXPECT_FALSE(Exists(f.work + u"\\32"));
  EXPECT_TRUE(f.OutsideUntouched());
}

// A file only written is always a new entry: whatever is at the name already (a file, a folder,
// a link) makes it fail and stays as it was, and nothing is written through a link.
TEST(FilesAtTest, FileOnlyWrittenIsAlwaysANewEntry) {
  LinkFixture f;
  WriteWholeFile(f.work + u"\\old.bin", "old");
  std::filesystem::create_directories(FsPath(f.work + u"\\folder"));
  ASSERT_TRUE(test::MakeFileLink(f.work + u"\\link.bin", f.outside + u"\\victim.txt"));
  struct Case {
    const char16_t* name;
    NtStatus expected;
    const char* content_after;  // of the name's file; null for a folder or link
  } cases[] = {
      {u"new.bin", kStatusSuccess, "written"},
      {u"old.bin", kStatusObjectNameCollision, "old"},
      {u"folder", kStatusObjectNameCollision, nullptr},
      {u"link.bin", kStatusObjectNameCollision, nullptr},
      {u"a\\b.bin", kStatusObjectNameInvalid, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8Lenient(c.name));
    FileHandle file;
    EXPECT_EQ(NewFileToWriteIn(f.folder, c.name, &file), c.expected);
    EXPECT_EQ(file.valid(), c.expected == kStatusSuccess);
    if (file.valid()) {
      uint32_t written = 0;
      EXPECT_EQ(WriteToFile(file, reinterpret_cast<const uint8_t*>("written"), 7, &written),
                kStatusSuccess);
      EXPECT_EQ(written, 7u);
      file.Close();
    }
    if (c.content_after != nullptr) {
      EXPECT_EQ(ReadWholeFile(f.work + u"\\" + c.name), c.content_after);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(f.work + u"\\folder")));
  EXPECT_TRUE(f.OutsideUntouched());
}

// The hashed copy: the copy holds the source's bytes and the digest is theirs, at the sizes
// around its piece of 1 MiB; a missing source or a link at the target leaves nothing.
TEST(FilesAtTest, HashedCopyGivesTheDigestOfWhatItWrote) {
  LinkFixture f;
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, (size_t{1} << 20) - 1, size_t{1} << 20,
                      (size_t{1} << 20) + 1, (size_t{3} << 20) + 17}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + size) % 251);
    WriteWholeFile(f.work + u"\\from.bin", content);
    HeapBuffer digest;
    uint32_t digest_size = 0;
    ASSERT_EQ(
        CopyFileBelowHashed(f.folder, u"from.bin", f.folder, u"sub\\to.bin", &digest, &digest_size),
        kStatusSuccess);
    EXPECT_EQ(ReadWholeFile(f.work + u"\\sub\\to.bin"), content);
    HeapBuffer expected;
    uint32_t expected_size = 0;
    ASSERT_EQ(HashBuffer(content.data(), static_cast<uint32_t>(size), &expected, &expected_size),
              kStatusSuccess);
    EXPECT_EQ(HashToHex(digest.data(), digest_size), HashToHex(expected.data(), expected_size));
  }
  HeapBuffer digest;
  uint32_t digest_size = 0;
  EXPECT_EQ(
      CopyFileBelowHashed(f.folder, u"none.bin", f.folder, u"none-copy.bin", &digest, &digest_size),
      kStatusObjectNameNotFound);
  EXPECT_FALSE(Exists(f.work + u"\\none-copy.bin"));
  EXPECT_EQ(digest_size, 0u);
  if (test::MakeFileLink(f.work + u"\\link.bin", f.outside + u"\\victim.txt")) {
    EXPECT_LT(
        CopyFileBelowHashed(f.folder, u"from.bin", f.folder, u"link.bin", &digest, &digest_size),
        0);
    EXPECT_EQ(digest_size, 0u);
  }
  EXPECT_TRUE(f.OutsideUntouched());
}

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// Both whole-file writers leave exactly the new bytes, whatever the file held before.
TEST(FilesAtTest, WritesReplaceAllContent) {
  LinkFixture f;
  struct Writer {
    const char* what;
    NtStatus (*write)(const FolderHandle& folder, std::u16string_view name, const void* data,
                      uint32_t size);
  };
  const Writer writers[] = {{"WriteFileBelow", WriteFileBelow},
                            {"WriteFileReplacing", WriteFileReplacing}};
  const std::string steps[] = {
      "first content, rather long",
      "short",  // shorter over longer: no old tail
      AllByteValues(),
      "",  // empty over non-empty
      "again",
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    ASSERT_EQ(w.write(f.folder, u"out.bin", nullptr, 0), kStatusSuccess);
    EXPECT_EQ(std::filesystem::file_size(FsPath(f.work + u"\\out.bin")), 0u);
    for (const std::string& bytes : steps) {
      ASSERT_EQ(w.write(f.folder, u"out.bin", bytes.data(), static_cast<uint32_t>(bytes.size())),
                kStatusSuccess);
      EXPECT_EQ(ReadWholeFile(f.work + u"\\out.bin"), bytes);
      EXPECT_EQ(std::filesystem::file_size(FsPath(f.work + u"\\out.bin")), bytes.size());
    }
    EXPECT_EQ(test::EntriesBelow(f.work), std::vector<std::string>{"out.bin"});
    ASSERT_EQ(DeleteEntryIn(f.folder, u"out.bin", false), kStatusSuccess);
  }
}

// A folder at the name is never written over, and a missing folder by path is not made.
TEST(FilesAtTest, WriteOverAFolderOrIntoAMissingFolderFails) {
  LinkFixture f;
  std::filesystem::create_directories(FsPath(f.work + u"\\folder\\inside"));
  EXPECT_EQ(WriteFileBelow(f.folder, u"folder", "x", 1), kStatusFileIsADirectory);
  EXPECT_LT(WriteFileReplacing(f.folder, u"folder", "x", 1), 0);
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(f.work + u"\\folder\\inside")));
  EXPECT_LT(WriteFileAt(f.work + u"\\nowhere", u"out.bin", "x", 1), 0);
  EXPECT_FALSE(Exists(f.work + u"\\nowhere"));
  EXPECT_EQ(test::EntriesBelow(f.work), (std::vector<std::string>{"folder", "folder/inside"}));
}

TEST(FilesAtTest, NamesThatAreNoPlainNameAreRefused) {
  LinkFixture f;
  FolderHandle sub;
  for (std::u16string_view name : {u"", u".", u"..", u"a\\b", u"a/b"}) {
    EXPECT_EQ(OpenSubFolder(f.folder, name, &sub), kStatusObjectNameInvalid);
    FileHandle file;
    EXPECT_EQ(CreateFileIn(f.folder, name, &file), kStatusObjectNameInvalid);
  }
  EXPECT_EQ(WriteFileBelow(f.folder, u"..\\x", "x", 1), kStatusObjectNameInvalid);
  EXPECT_TRUE(test::EntriesBelow(f.work).empty());
}

TEST(FilesAtTest, FileMadeByTheLayerIsRenamedByHandleAndFlushed) {
  LinkFixture f;
  FolderHandle staging;
  ASSERT_EQ(CreateSubFolder(f.folder, u"staging", FolderProtection::kPrivate, &staging),
            kStatusSuccess);
  FolderHandle again;
  EXPECT_EQ(CreateSubFolder(f.folder, u"staging", FolderProtection::kPrivate, &again),
            kStatusObjectNameCollision);
  FileHandle file;
  ASSERT_EQ(CreateFileIn(staging, u"new.bin", &file), kStatusSuccess);
  uint32_t written = 0;
  ASSERT_EQ(WriteToFile(file, reinterpret_cast<const uint8_t*>("data"), 4, &written),
            kStatusSuccess);
  EXPECT_EQ(FlushFile(file), kStatusSuccess);
  EXPECT_EQ(RenameOpenFile(file, f.folder, u"final.bin", false), kStatusSuccess);
  EXPECT_EQ(FlushFolder(f.folder), kStatusSuccess);
  EXPECT_EQ(FlushFolder(staging), kStatusSuccess);
  file.Close();
  EXPECT_EQ(ReadWholeFile(f.work + u"\\final.bin"), "data");
  EXPECT_FALSE(Exists(f.work + u"\\staging\\new.bin"));
  HeapBuffer digest;
  uint32_t size = 0;
  EXPECT_EQ(HashFileIn(f.folder, u"final.bin", &digest, &size), kStatusSuccess);
  EXPECT_EQ(size, 32u);
}

// One level of a folder, each entry as what it is: the program's walks skip the links and
// recurse themselves. A path that is no folder is not opened for a listing.
TEST(FilesAtTest, ListingIsOneLevelAndShowsLinksAsLinks) {
  LinkFixture f;
  std::filesystem::create_directories(FsPath(f.work + u"\\b\\inner"));
  std::filesystem::create_directories(FsPath(f.work + u"\\empty"));
  WriteWholeFile(f.work + u"\\f.txt", "x");
  WriteWholeFile(f.work + u"\\b\\not listed.txt", "x");
  ASSERT_TRUE(test::MakeFolderLink(f.work + u"\\junction", f.outside));
  std::vector<FolderEntry> entries{{u"stale", EntryKind::kOther}};  // replaced, not appended to
  ASSERT_EQ(ListFolder(f.folder, &entries), kStatusSuccess);
  std::map<std::u16string, EntryKind> kinds;
  for (const FolderEntry& e : entries) kinds[e.name] = e.kind;
  const std::map<std::u16string, EntryKind> expected = {{u"b", EntryKind::kFolder},
                                                        {u"empty", EntryKind::kFolder},
                                                        {u"f.txt", EntryKind::kFile},
                                                        {u"junction", EntryKind::kLink}};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(entries.size(), expected.size());

  FolderHandle empty;
  ASSERT_EQ(OpenSubFolder(f.folder, u"empty", &empty), kStatusSuccess);
  ASSERT_EQ(ListFolder(empty, &entries), kStatusSuccess);
  EXPECT_TRUE(entries.empty());
  FolderHandle none;
  EXPECT_EQ(OpenFolder(f.work + u"\\f.txt", &none), kStatusNotADirectory);
  EXPECT_LT(OpenFolder(f.work + u"\\missing", &none), 0);
  EXPECT_FALSE(none.valid());
  f.folder.Close();
  EXPECT_TRUE(test::RemoveFolderLink(f.work + u"\\junction"));
}

// Every way of writing, opening or entering a name that is a link to the outside folder is
// refused, and the outside folder keeps its one file unchanged.
TEST(FilesAtTest, LinkAtTheNameIsNeverFollowed) {
  LinkFixture f;
  ASSERT_TRUE(test::MakeFolderLink(f.work + u"\\32", f.outside));
  ASSERT_TRUE(test::MakeFileLink(f.work + u"\\file.txt", f.outside + u"\\victim.txt"));

  FolderHandle sub;
  EXPECT_EQ(OpenSubFolder(f.folder, u"32", &sub), kStatusStoppedOnSymlink);
  EXPECT_EQ(OpenSubFolder(f.folder, u"file.txt", &sub), kStatusStoppedOnSymlink);
  EXPECT_EQ(OpenFolder(f.work + u"\\32", &sub), kStatusStoppedOnSymlink);
  EXPECT_EQ(OpenOrCreateSubFolder(f.folder, u"32", FolderProtection::kInherited, &sub),
            kStatusStoppedOnSymlink);
  EXPECT_FALSE(sub.valid());
  FileHandle file;
  EXPECT_EQ(OpenFileIn(f.folder, u"file.txt", FileOpenPurpose::kReadWhole, &file),
            kStatusStoppedOnSymlink);
  EXPECT_EQ(CreateFileIn(f.folder, u"file.txt", &file), kStatusStoppedOnSymlink);
  EXPECT_EQ(CreateFileIn(f.folder, u"32", &file), kStatusStoppedOnSymlink);
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(DeleteEntryIn(f.folder, u"file.txt", false), kStatusStoppedOnSymlink);
  EXPECT_NE(WriteFileBelow(f.folder, u"32\\KdraDll.dll", "planted", 7), kStatusSuccess);
  EXPECT_NE(WriteFileBelow(f.folder, u"32\\new\\KdraDll.dll", "planted", 7), kStatusSuccess);
  EXPECT_NE(WriteFileBelow(f.folder, u"file.txt", "planted", 7), kStatusSuccess);
  HeapBuffer digest;
  uint32_t size = 0;
  EXPECT_EQ(HashFileIn(f.folder, u"32\\victim.txt", &digest, &size), kStatusStoppedOnSymlink);
  EXPECT_EQ(RemoveSubFolderIn(f.folder, u"32"), kStatusStoppedOnSymlink);
  EntryKind kind;
  ASSERT_EQ(ExamineEntryIn(f.folder, u"32", &kind), kStatusSuccess);
  EXPECT_EQ(kind, EntryKind::kLink);
  ASSERT_EQ(ExamineEntryIn(f.folder, u"file.txt", &kind), kStatusSuccess);
  EXPECT_EQ(kind, EntryKind::kLink);
  EXPECT_TRUE(f.OutsideUntouched());
  EXPECT_TRUE(Exists(f.work + u"\\32"));
  EXPECT_TRUE(Exists(f.work + u"\\file.txt"));
}

// The opened folder renamed away and a decoy folder put at its old name: opens through the
// handle still go into the real folder, where a link leads to the decoy's like-named
// sub-folder. A check of names alone would take the decoy's names for the real folder's.
TEST(FilesAtTest, DecoyAtTheOpenedFoldersNameGetsNothing) {
  LinkFixture f;
  const std::u16string moved = f.root + u"\\moved";
  std::filesystem::rename(FsPath(f.work), FsPath(moved));
  std::filesystem::create_directories(FsPath(f.work + u"\\32"));
  WriteWholeFile(f.work + u"\\victim.txt", "decoy");
  ASSERT_TRUE(test::MakeFolderLink(moved + u"\\32", f.work + u"\\32"));

  FolderHandle sub;
  EXPECT_EQ(OpenSubFolder(f.folder, u"32", &sub), kStatusStoppedOnSymlink);
  EXPECT_NE(WriteFileBelow(f.folder, u"32\\KdraDll.dll", "planted", 7), kStatusSuccess);
  EXPECT_NE(WriteFileBelow(f.folder, u"32\\new\\KdraDll.dll", "planted", 7), kStatusSuccess);
  EXPECT_NE(RemoveSubFolderIn(f.folder, u"32"), kStatusSuccess);
  EntryKind kind;
  ASSERT_EQ(ExamineEntryIn(f.folder, u"32", &kind), kStatusSuccess);
  EXPECT_EQ(kind, EntryKind::kLink);
  EXPECT_TRUE(test::EntriesBelow(f.work + u"\\32").empty());
  EXPECT_EQ(ReadWholeFile(f.work + u"\\victim.txt"), "decoy");
  // A folder opened by path through a link at its name is refused as well.
  EXPECT_EQ(OpenFolder(moved + u"\\32", &sub), kStatusStoppedOnSymlink);
  f.folder.Close();
  EXPECT_TRUE(test::RemoveFolderLink(moved + u"\\32"));
}

// The calls of a quick walk: the named folder is reached through a link, but below it no
// link is followed, the listing shows what ListFolder shows, and a file is read to its end.
TEST(FilesAtTest, QuickWalkReadsOnlyWhatIsBelow) {
  LinkFixture f;
  std::string content(5000, 'c');
  WriteWholeFile(f.work + u"\\a.bin", content);
  std::filesystem::create_directories(FsPath(f.work + u"\\sub"));
  ASSERT_TRUE(test::MakeFolderLink(f.work + u"\\32", f.outside));
  ASSERT_TRUE(test::MakeFileLink(f.work + u"\\file.txt", f.outside + u"\\victim.txt"));
  ASSERT_TRUE(test::MakeFolderLink(f.root + u"\\work_link", f.work));

  FolderHandle top;
  ASSERT_EQ(OpenFolderFollowingLinks(f.root + u"\\work_link\\", &top), kStatusSuccess);
  EXPECT_EQ(OpenFolderFollowingLinks(f.work + u"\\a.bin", &top), kStatusNotADirectory);
  EXPECT_FALSE(top.valid());
  EXPECT_LT(OpenFolderFollowingLinks(f.root + u"\\missing", &top), 0);
  ASSERT_EQ(OpenFolderFollowingLinks(f.root + u"\\work_link", &top), kStatusSuccess);

  std::vector<FolderEntry> quick, full;
  ASSERT_EQ(ListFolderQuickly(top, &quick), kStatusSuccess);
  ASSERT_EQ(ListFolder(top, &full), kStatusSuccess);
  auto by_name = [](const std::vector<FolderEntry>& entries) {
    std::map<std::u16string, EntryKind> kinds;
    for (const FolderEntry& e : entries) kinds[e.name] = e.kind;
    return kinds;
  };
  EXPECT_EQ(by_name(quick), by_name(full));
  EXPECT_EQ(by_name(quick).size(), 4u);
  EXPECT_EQ(by_name(quick)[u"a.bin"], EntryKind::kFile);
  EXPECT_EQ(by_name(quick)[u"sub"], EntryKind::kFolder);
  EXPECT_EQ(by_name(quick)[u"32"], EntryKind::kLink);

  FileHandle file;
  uint64_t size = 99;
  ASSERT_EQ(OpenFileToReadIn(top, u"a.bin", &file, &size), kStatusSuccess);
  EXPECT_EQ(size, content.size());
  std::string read;
  uint8_t block[4096];
  uint32_t got = 0;
  NtStatus status;
  while (NtSuccess(status = ReadSomeFromFile(file, block, sizeof(block), &got)))
    read.append(reinterpret_cast<const char*>(block), got);
  EXPECT_EQ(status, kStatusEndOfFile);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(read, content);
  file.Close();

  struct Refusal {
    const char16_t* name;
    NtStatus expected;  // 0: any failure (Wine opens a folder link's target, a folder)
  };
  const Refusal refusals[] = {
      {u"file.txt", kStatusStoppedOnSymlink}, {u"32", 0},
      {u"sub", kStatusFileIsADirectory},      {u"missing", kStatusObjectNameNotFound},
      {u"..", kStatusObjectNameInvalid},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(WideToUtf8Lenient(r.name));
    size = 99;
    status = OpenFileToReadIn(top, r.name, &file, &size);
    if (r.expected != 0) {
      EXPECT_EQ(status, r.expected);
    }
    EXPECT_LT(status, 0);
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(size, 0u);
  }
  EXPECT_TRUE(f.OutsideUntouched());
  // Wine cannot remove a link itself: the next run's scratch folder must not hold one.
  top.Close();
  for (const std::u16string& link :
       {f.work + u"\\32", f.work + u"\\file.txt", f.root + u"\\work_link"})
    EXPECT_TRUE(test::RemoveFolderLink(link));
}

// A tree holding links: POSIX removes each link itself and the whole tree goes; Wine can only
// follow a link, so the deletion stops at it and leaves it. The targets stay on both.
TEST(FilesAtTest, TreeDeletionRemovesLinksAsLinksOrStops) {
  LinkFixture f;
  std::filesystem::create_directories(FsPath(f.work + u"\\t\\a\\b"));
  WriteWholeFile(f.work + u"\\t\\a\\b\\f.txt", "x");
  ASSERT_TRUE(test::MakeFolderLink(f.work + u"\\t\\a\\dir_link", f.outside));
  ASSERT_TRUE(test::MakeFileLink(f.work + u"\\t\\a\\file_link", f.outside + u"\\victim.txt"));
  bool removed = DeleteFolderTree(f.folder, u"t", true);
  EXPECT_TRUE(f.OutsideUntouched());
  if (test::IsWindowsBuild()) {
    EXPECT_FALSE(removed);
    EXPECT_TRUE(Exists(f.work + u"\\t\\a\\dir_link") || Exists(f.work + u"\\t\\a\\file_link"));
  } else {
    EXPECT_TRUE(removed);
    EXPECT_FALSE(Exists(f.work + u"\\t"));
  }
  // The folder itself a link: on POSIX the link goes, its target stays.
  ASSERT_TRUE(test::MakeFolderLink(f.work + u"\\top_link", f.outside));
  removed = DeleteFolderTree(f.folder, u"top_link", true);
  EXPECT_EQ(removed, !test::IsWindowsBuild());
  EXPECT_TRUE(f.OutsideUntouched());
}

TEST(FilesAtTest, WithoutDeleteFilesTheFirstFileStops) {
  LinkFixture f;
  std::filesystem::create_directories(FsPath(f.work + u"\\t\\a\\b"));
  std::filesystem::create_directories(FsPath(f.work + u"\\e\\a\\b"));
  WriteWholeFile(f.work + u"\\t\\a\\f.txt", "x");
  EXPECT_FALSE(DeleteFolderTree(f.folder, u"t", false));
  EXPECT_EQ(ReadWholeFile(f.work + u"\\t\\a\\f.txt"), "x");
  EXPECT_TRUE(DeleteFolderTree(f.folder, u"e", false));
  EXPECT_FALSE(Exists(f.work + u"\\e"));
  EXPECT_TRUE(DeleteFolderTree(f.folder, u"missing", true));
}

}  // namespace
}  // namespace freshen
