// The add-on's download folder, deleted after its installation.
#include "addons/download.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_FALSE(DeleteAddonDownloadDir(download, id));
  }
  EXPECT_TRUE(fs::exists(test::FsPath(download + u"\\Tool\\sub\\a.dll")));
  EXPECT_TRUE(DeleteAddonDownloadDir(download, u"Tool"));
  EXPECT_FALSE(fs::exists(test::FsPath(download + u"\\Tool")));
  EXPECT_TRUE(fs::exists(test::FsPath(download + u"\\update.json")));
  EXPECT_TRUE(fs::exists(test::FsPath(outer + u"\\beside.txt")));
}

}  // namespace
}  // namespace freshen
