// PreparePrivateFolder on folders of the test's own (the machine's private folder is left to
// the end-to-end tests): what is kept, what is taken over, and what is never touched.
#include "base/private_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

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

  // Nothing that was in the folder is kept, and it is private now.
  void ExpectTakenOver() {
    ASSERT_EQ(ExamineFolder(folder_), FolderState::kNotPrivate);
    EXPECT_TRUE(PreparePrivateFolder(folder_));
    EXPECT_FALSE(fs::exists(FsPath(folder_ + u"\\planted.exe")));
    EXPECT_FALSE(fs::exists(FsPath(folder_ + u"\\sub")));
    EXPECT_TRUE(test::IsOwnersOnlyFolder(folder_));
  }

  std::u16string scratch_, folder_;
};

TEST_F(PreparePrivateFolderTest, MissingFolderIsMadeForTheOwnerOnly) {
  EXPECT_TRUE(PreparePrivateFolder(folder_));
  EXPECT_TRUE(test::IsOwnersOnlyFolder(folder_));
  EXPECT_EQ(ExamineFolder(folder_), FolderState::kPrivate);
}

TEST_F(PreparePrivateFolderTest, PrivateFolderIsUsedAsItIs) {
  ASSERT_TRUE(PreparePrivateFolder(folder_));
  test::WriteWholeFile(folder_ + u"\\earlier.bin", "earlier");
  EXPECT_TRUE(PreparePrivateFolder(folder_));
  EXPECT_EQ(test::ReadWholeFile(folder_ + u"\\earlier.bin"), "earlier");
}

TEST_F(PreparePrivateFolderTest, FolderOpenToEveryoneIsTakenOver) {
  MakeFolderWithFiles();
  ASSERT_TRUE(test::OpenFolderToEveryone(folder_));
  ExpectTakenOver();
}

TEST_F(PreparePrivateFolderTest, FolderOfAnotherAccountIsTakenOver) {
  MakeFolderWithFiles();
  if (!test::GiveToAnotherAccount(folder_)) GTEST_SKIP() << "only root can give a folder away";
  ExpectTakenOver();
}

TEST_F(PreparePrivateFolderTest, FileAtTheNameIsReplacedByAFolder) {
  test::WriteWholeFile(folder_, "not a folder");
  ASSERT_EQ(ExamineFolder(folder_), FolderState::kLinkOrFile);
  EXPECT_TRUE(PreparePrivateFolder(folder_));
  EXPECT_TRUE(test::IsOwnersOnlyFolder(folder_));
}

TEST_F(PreparePrivateFolderTest, LinkAtTheNameGoesButNeverItsTarget) {
  // An empty target is the dangerous one: a removal that followed the link would take it.
  std::u16string target = scratch_ + u"\\target";
  fs::create_directories(FsPath(target));
  ASSERT_TRUE(test::MakeFolderLink(folder_, target));
  ASSERT_EQ(ExamineFolder(folder_), FolderState::kLinkOrFile);
  bool prepared = PreparePrivateFolder(folder_);
  EXPECT_TRUE(fs::is_directory(FsPath(target)));
  EXPECT_TRUE(fs::is_empty(FsPath(target)));
  if (test::RunningUnderWine()) {
    // Wine 8 opens a link's target even with FILE_FLAG_OPEN_REPARSE_POINT, so the link cannot
    // be removed as itself there: it stays, and the folder is not used.
    EXPECT_FALSE(prepared);
    EXPECT_EQ(ExamineFolder(folder_), FolderState::kLinkOrFile);
    EXPECT_TRUE(test::RemoveFolderLink(folder_));
  } else {
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(test::IsOwnersOnlyFolder(folder_));
  }
}

TEST_F(PreparePrivateFolderTest, FolderThatCannotBeRemovedIsNotUsed) {
  // The tree deletion never follows a link, nor removes one: the folder cannot go.
  std::u16string target = MakeTarget();
  fs::create_directories(FsPath(folder_));
  ASSERT_TRUE(test::MakeFolderLink(folder_ + u"\\link", target));
  ASSERT_TRUE(test::OpenFolderToEveryone(folder_));
  EXPECT_FALSE(PreparePrivateFolder(folder_));
  EXPECT_EQ(test::ReadWholeFile(target + u"\\keep.txt"), "keep");
  EXPECT_EQ(ExamineFolder(folder_), FolderState::kNotPrivate);
  EXPECT_TRUE(test::RemoveFolderLink(folder_ + u"\\link"));
}

TEST_F(PreparePrivateFolderTest, EmptyPathIsRefused) { EXPECT_FALSE(PreparePrivateFolder(u"")); }

}  // namespace
}  // namespace freshen
