// The add-on's download folder, deleted after its installation.
#include "addons/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fs_links.h"
#include "tests/support/run_folders.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;

TEST(DeleteAddonDownloadDirTest, DeletesTheAddOnsFolderAndNothingElse) {
  std::u16string outer = test::MakeScratchDir(test::PerTestName("addon_download_dir"));
  std::u16string download = outer + u"\\download";
  fs::create_directories(test::FsPath(download + u"\\Tool\\sub"));
  test::WriteWholeFile(download + u"\\Tool\\sub\\a.dll", "a");
  test::WriteWholeFile(download + u"\\update.json", "{}");
  test::WriteWholeFile(outer + u"\\beside.txt", "beside");
  for (const char16_t* id : {u"..", u"", u".", u"C:x", u"Tool\\sub"}) {
    EXPECT_FALSE(DeleteAddonDownloadDir(test::OpenedFolder(download).get(), id));
  }
  EXPECT_TRUE(fs::exists(test::FsPath(download + u"\\Tool\\sub\\a.dll")));
  EXPECT_TRUE(DeleteAddonDownloadDir(test::OpenedFolder(download).get(), u"Tool"));
  EXPECT_FALSE(fs::exists(test::FsPath(download + u"\\Tool")));
  EXPECT_TRUE(fs::exists(test::FsPath(download + u"\\update.json")));
  EXPECT_TRUE(fs::exists(test::FsPath(outer + u"\\beside.txt")));
}

// A link planted at the add-on's name, or inside its folder, leads the deletion nowhere: the
// victim folder keeps everything. POSIX removes the links themselves; Wine can only open a
// link's target, so there the deletion stops and leaves the link.
TEST(DeleteAddonDownloadDirTest, LinkAtTheAddOnsNameOrInsideIsNeverFollowed) {
  std::u16string outer = test::MakeScratchDir(test::PerTestName("addon_download_link"));
  std::u16string download = outer + u"\\download", victim = outer + u"\\victim";
  fs::create_directories(test::FsPath(download + u"\\Inner"));
  fs::create_directories(test::FsPath(victim));
  test::WriteWholeFile(victim + u"\\precious.txt", "precious");
  ASSERT_TRUE(test::MakeFolderLink(download + u"\\Tools", victim));
  ASSERT_TRUE(test::MakeFolderLink(download + u"\\Inner\\sub", victim));
  const bool can_unlink = !test::IsWindowsBuild();
  EXPECT_EQ(DeleteAddonDownloadDir(test::OpenedFolder(download).get(), u"Tools"), can_unlink);
  EXPECT_EQ(DeleteAddonDownloadDir(test::OpenedFolder(download).get(), u"Inner"), can_unlink);
  EXPECT_EQ(test::ReadWholeFile(victim + u"\\precious.txt"), "precious");
  EXPECT_EQ(test::EntriesBelow(victim), std::vector<std::string>{"precious.txt"});
  if (!can_unlink) {
    EXPECT_TRUE(test::RemoveFolderLink(download + u"\\Tools"));
    EXPECT_TRUE(test::RemoveFolderLink(download + u"\\Inner\\sub"));
  }
}

}  // namespace
}  // namespace freshen
