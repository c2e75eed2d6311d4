// PreparePrivateFolder on folders of the test's own (the machine's private folder is left to
// the end-to-end tests): what is kept, what is taken over, and what is never touched.
#include "base/files/private_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/folder_access.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::FsPath;

class PreparePrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ =
        test::MakeScratchDir(std::string("private_folder_") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_ = scratch_ + u"\\keldorane-updater";
  }

  // A folder that the test owns outside the private folder, with one file in it.
  std::u16string MakeTarget() {
    std::u16string target = scratch_ + u"\\target";
    fs::create_directories(FsPath(target));
    test::WriteWholeFile(target + u"\\keep.txt", "keep");
    return target;
  }

  void MakeFolderWithFiles() {
    fs::create_directories(FsPath(folder_ + u"\\sub"));
    test::WriteWholeFile(folder_ + u"\\planted.exe", "planted");
  }

  // The names beside the folder that something was renamed away to.
  std::vector<std::u16string> Aside() {
    std::vector<std::u16string> found;
    for (const auto& entry : fs::directory_iterator(FsPath(scratch_))) {
      std::u16string name = entry.path().filename().u16string();
      if (name.rfind(u"keldorane-updater.foreign-", 0) == 0)
        found.push_back(scratch_ + u"\\" + name);
    }
    return found;
  }

  // The folder is private and empty now; what was at its name lies beside it, untouched.
  void ExpectRenamedAway(bool prepared) {
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(test::IsOwnersOnlyFolder(folder_));
    EXPECT_TRUE(test::EntriesBelow(folder_).empty());
    ASSERT_EQ(Aside().size(), 1u);
  }

  std::u16string scratch_, folder_;
};

TEST_F(PreparePrivateFolderTest, MissingFolderIsMadeForTheOwnerOnly) {
  FolderHandle handle;
  ASSERT_EQ(OpenPrivateFolder(folder_, &handle), kStatusSuccess);
  EXPECT_TRUE(handle.valid());
  EXPECT_TRUE(IsPrivateFolder(handle));
  EXPECT_TRUE(test::IsOwnersOnlyFolder(folder_));
  // Used through the handle: a file written there lands in the folder.
  EXPECT_EQ(WriteFileBelow(handle, u"x.bin", "x", 1), kStatusSuccess);
  EXPECT_EQ(test::ReadWholeFile(folder_ + u"\\x.bin"), "x");
}

TEST_F(PreparePrivateFolderTest, PrivateFolderIsUsedAsItIs) {
  ASSERT_TRUE(PreparePrivateFolder(folder_));
  test::WriteWholeFile(folder_ + u"\\earlier.bin", "earlier");
  EXPECT_TRUE(PreparePrivateFolder(folder_));
  EXPECT_EQ(test::ReadWholeFile(folder_ + u"\\earlier.bin"), "earlier");
  EXPECT_TRUE(Aside().empty());
}

TEST_F(PreparePrivateFolderTest, FolderOpenToEveryoneIsRenamedAwayWithItsContent) {
  MakeFolderWithFiles();
  ASSERT_TRUE(test::OpenFolderToEveryone(folder_));
  ExpectRenamedAway(PreparePrivateFolder(folder_));
  EXPECT_EQ(test::ReadWholeFile(Aside()[0] + u"\\planted.exe"), "planted");
  EXPECT_TRUE(fs::is_directory(FsPath(Aside()[0] + u"\\sub")));
}

TEST_F(PreparePrivateFolderTest, FolderOfAnotherAccountIsRenamedAwayWithItsContent) {
  MakeFolderWithFiles();
  if (!test::GiveToAnotherAccount(folder_)) GTEST_SKIP() << "only root can give a folder away";
  ExpectRenamedAway(PreparePrivateFolder(folder_));
  EXPECT_EQ(test::ReadWholeFile(Aside()[0] + u"\\planted.exe"), "planted");
}

TEST_F(PreparePrivateFolderTest, FileAtTheNameIsRenamedAway) {
  test::WriteWholeFile(folder_, "not a folder");
  ExpectRenamedAway(PreparePrivateFolder(folder_));
  EXPECT_EQ(test::ReadWholeFile(Aside()[0]), "not a folder");
}

// A FIFO at the name (one that another program made there) is moved aside like a file. Wine
// opens a FIFO but renames none: there it is refused as no folder and stays, and the folder is
// not used.
TEST_F(PreparePrivateFolderTest, FifoAtTheNameIsMovedAside) {
  ASSERT_TRUE(test::MakeFifo(folder_));
  bool prepared = PreparePrivateFolder(folder_);
  if (test::RunningUnderWine()) {
    EXPECT_FALSE(prepared);
    EXPECT_TRUE(Aside().empty());
    EXPECT_TRUE(test::RemoveFolderLink(folder_));
    return;
  }
  ExpectRenamedAway(prepared);
  for (const std::u16string& aside : Aside()) EXPECT_TRUE(test::RemoveFolderLink(aside));
}

// The link itself is moved aside; its target, empty so that a removal through the link would
// take it, stays as it was. Wine opens a link's target whatever it is asked, so there the link
// can be neither moved nor removed as itself: it stays, and the folder is not used.
TEST_F(PreparePrivateFolderTest, LinkAtTheNameIsRenamedAwayNeverItsTarget) {
  std::u16string target = scratch_ + u"\\target";
  fs::create_directories(FsPath(target));
  ASSERT_TRUE(test::MakeFolderLink(folder_, target));
  bool prepared = PreparePrivateFolder(folder_);
  EXPECT_TRUE(fs::is_directory(FsPath(target)));
  EXPECT_TRUE(fs::is_empty(FsPath(target)));
  if (test::RunningUnderWine()) {
    EXPECT_FALSE(prepared);
    EXPECT_TRUE(Aside().empty());
    EXPECT_TRUE(test::RemoveFolderLink(folder_));
  } else {
    ExpectRenamedAway(prepared);
  }
}

// A foreign folder holding a link to a folder of the test's: nothing of it is entered.
TEST_F(PreparePrivateFolderTest, ForeignFolderWithALinkInsideIsNeverEntered) {
  std::u16string target = MakeTarget();
  fs::create_directories(FsPath(folder_));
  ASSERT_TRUE(test::MakeFolderLink(folder_ + u"\\link", target));
  ASSERT_TRUE(test::OpenFolderToEveryone(folder_));
  ExpectRenamedAway(PreparePrivateFolder(folder_));
  EXPECT_EQ(test::ReadWholeFile(target + u"\\keep.txt"), "keep");
  if (!Aside().empty()) {
    EXPECT_TRUE(test::RemoveFolderLink(Aside()[0] + u"\\link"));
  }
}

TEST_F(PreparePrivateFolderTest, EmptyOrRelativePathIsRefused) {
  EXPECT_FALSE(PreparePrivateFolder(u""));
  EXPECT_FALSE(PreparePrivateFolder(u"keldorane-updater"));
}

}  // namespace
}  // namespace freshen
