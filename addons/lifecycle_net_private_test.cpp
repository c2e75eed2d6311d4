// An add-on from a signed catalogue to its removal, as the update command uses the operations:
// the catalogue read for the platform and checked, the add-on fetched from the local test
// server, placed into the installation, recorded, cached, and removed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "addons/download.h"
#include "addons/install.h"
#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/files/files.h"
#include "base/text/base64.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/run_folders.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;

// Hashes the same literal that is given to ServeFile, so the list's hash follows the served
// content. A failed hash is only recorded by EXPECT_GE, because a fatal ASSERT cannot be used in a
// function that returns a value.
std::string HashText(const std::string& content) {
  HeapBuffer digest;
  uint32_t size = 0;
  EXPECT_GE(HashBuffer(content.data(), static_cast<uint32_t>(content.size()), &digest, &size), 0);
  return WideToUtf8Lenient(HashToHex(digest.data(), size));
}

TEST(AddonLifecycleTest, FromSignedCatalogueToRemoval) {
  // The list is signed below with the development key; a build holding another public key would
  // refuse that signature.
  if (!test::BuiltWithDevelopmentKey()) GTEST_SKIP() << "built with another public key";
  std::u16string root = test::MakeScratchDir(test::PerTestName("addon_lifecycle"));
  std::u16string download = root + u"\\download", install = root + u"\\install";
  fs::create_directories(test::FsPath(download));
  fs::create_directories(test::FsPath(install + u"\\addons"));
  std::u16string private_folder = GetUpdaterTempDir();
  // This folder does not lie under the scratch root given above, so it is emptied here and again
  // at the end.
  DeleteDirectoryTree(private_folder + u"\\", u"", true);

  test::ServeFile("a/viewer.dll", "viewer");
  test::ServeFile("a/lang/en.txt", "english");
  const std::string host = WideToUtf8Lenient(test::FilesHost());
  const std::string files = R"([{"path":"viewer.dll","hash":")" + HashText("viewer") +
                            R"(","url":"https://)" + host + R"(/a/viewer.dll"},)" +
                            R"({"path":"lang\\en.txt","hash":")" + HashText("english") +
                            R"(","url":"https://)" + host + R"(/a/lang/en.txt"}])";
  // The signature covers the paths and hashes of the list.
  JsonValuePtr list = JsonParse(files.c_str());
  ASSERT_TRUE(list);
  // Parsed by the same FilesFromJson that AddonFromJson uses, so the signed text is built from
  // paths and hashes as the catalogue reader will see them.
  auto unsigned_files = std::make_shared<SFileList>();
  FilesFromJson(AsArray(*list), unsigned_files);
  std::string raw = test::SignWithDevelopmentKey(SignedFileListText(unsigned_files->files).value());
  ASSERT_EQ(raw.size(), 64u);
  const std::string signature =
      WideToUtf8Lenient(Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  // Viewer has its files, signature and installPath under "-x64" keys only, so nothing of it is
  // found unless the platform word is applied. Other has an empty list and no signature, and the
  // catalogue as a whole must still verify.
  const std::string catalogue_text = R"({"list":[{"id":"Viewer","title":"Image viewer",)"
                                     R"("files-x64":)" +
                                     files + R"(,"files-x64-sig":")" + signature +
                                     R"(","installPath-x64":"\\plugins\\viewer\\"},)"
                                     R"({"id":"Other","files":[]}]})";
  JsonValuePtr catalogue = JsonParse(catalogue_text.c_str());
  ASSERT_TRUE(catalogue);

  auto addons = ReadAddonCatalogue(AsObject(*catalogue), u"x64", u"", u"");
  ASSERT_TRUE(addons);
  ASSERT_TRUE(VerifyAddonSignatures(addons));
  // The map is keyed by lowered ids, so "VIEWER" finds the entry "Viewer" under "viewer".
  std::shared_ptr<SAddon> addon = addons->at(LowerAddonId(u"VIEWER"));
  std::string out;
  int32_t result = 0;
  out = test::CaptureStdoutBytes(
      [&] { result = DownloadAddon(addon, test::OpenedFolder(download).get(), true); });
  // Both the download and the installation are expected to return 2 for this add-on of two files.
  EXPECT_EQ(result, 2) << out;
  test::LazyRunFolders run;
  out = test::CaptureStdoutBytes([&] {
    result = InstallAddon(run.get(), addon, test::OpenedFolder(download).get(), install);
  });
  EXPECT_EQ(result, 2) << out;
  EXPECT_EQ(test::ReadWholeFile(install + u"\\plugins\\viewer\\viewer.dll"), "viewer");
  EXPECT_EQ(test::ReadWholeFile(install + u"\\plugins\\viewer\\lang\\en.txt"), "english");
  SaveInstalledAddon(addon, install);

  // The cached catalogue holds the chosen variant under the plain keys: read back with any
  // words it is the same add-on, and its signature still holds.
  std::string cached = WriteAddonCatalogue(addons);
  JsonValuePtr reread = JsonParse(cached.c_str());
  ASSERT_TRUE(reread);
  // The words differ from the first reading on purpose. Without v2 or v3 signatures the writer
  // leaves the list under "files", so neither "files-a64" nor "files-x86" exists and the plain key
  // is chosen.
  auto cached_addons = ReadAddonCatalogue(AsObject(*reread), u"a64", u"x86", u"");
  ASSERT_TRUE(cached_addons);
  EXPECT_TRUE(VerifyAddonSignatures(cached_addons));
  ASSERT_EQ(cached_addons->count(u"viewer"), 1u);
  EXPECT_EQ(cached_addons->at(u"viewer")->installPath, u"\\plugins\\viewer\\");
  EXPECT_EQ(cached_addons->at(u"viewer")->files.size(), 2u);

  // The removal works from the record read back from disk, not from the add-on still in memory.
  auto record = LoadInstalledAddon(install, u"Viewer");
  ASSERT_TRUE(record);
  EXPECT_EQ(UninstallAddon(record, install), 0);
  // Uninstalling leaves the record file to this separate call; without it "addons/Viewer.json"
  // would show in the listing below.
  DeleteInstalledAddonRecord(install, record->id);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(test::FsPath(install)))
    left.push_back(fs::relative(entry.path(), test::FsPath(install)).generic_string());
  // The directory iterator gives no fixed order.
  std::sort(left.begin(), left.end());
  // The add-on's own folder "viewer" goes with "lang" in it, while its parent "plugins" stays.
  EXPECT_EQ(left, (std::vector<std::string>{"addons", "plugins"}));
  DeleteDirectoryTree(private_folder + u"\\", u"", true);
}

}  // namespace
}  // namespace freshen
