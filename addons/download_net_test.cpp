// The catalogue's signature check and the download of one add-on, against the local test
// server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "addons/download.h"
#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/text/base64.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/releases.h"
#include "tests/support/run_folders.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "update/download.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::ProgramLineEnd;

// A file whose content is content, to be fetched from url.
std::shared_ptr<SFile> File(const std::u16string& path, const std::string& content,
                            const std::u16string& url) {
  auto file = std::make_shared<SFile>();
  file->path = path;
  file->hash = test::HashTextOf(content);
  file->url = url;
  return file;
}

// An add-on file whose content is content, served at "/a/<id>/<path with slashes>".
void AddFile(SAddon* addon, const std::u16string& path, const std::string& content) {
  std::u16string served = addon->id + u"/" + path;
  for (auto& c : served) {
    if (c == u'\\') c = u'/';
  }
  addon->files[path] = File(path, content, u"https://" + test::FilesHost() + u"/a/" + served);
  test::ServeFile("a/" + WideToUtf8Lenient(served), content);
}

std::shared_ptr<SAddon> Addon(const std::u16string& id) {
  auto addon = std::make_shared<SAddon>();
  addon->id = id;
  return addon;
}

std::u16string Sign(const FileMap& files) {
  std::string raw = test::SignWithDevelopmentKey(SignedFileListText(files).value());
  EXPECT_EQ(raw.size(), 64u) << "signing failed";
  return Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

class VerifyAddonSignaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::BuiltWithDevelopmentKey()) GTEST_SKIP() << "built with another public key";
  }

  // An add-on with one file of its own, signed now.
  std::shared_ptr<SAddon> Signed(const std::u16string& id) {
    auto addon = Addon(id);
    AddFile(addon.get(), id + u".dll", WideToUtf8Lenient(id) + " content");
    addon->signature = Sign(addon->files);
    return addon;
  }
};

// Only paths and hashes are signed, and an add-on without files has none to sign: it passes
// whatever its signature holds.
TEST_F(VerifyAddonSignaturesTest, AddOnsWithoutFilesPassUnchecked) {
  const char catalogue[] = R"({"list":[
      {"id":"a","files-a64":[{"path":"a.dll","hash":"00","url":"https://h/a"}],
       "files-a64-sig":"not a signature"},
      {"id":"b","files":"not an array","files-sig":"AAAA"},
      {"id":"c"}]})";
  JsonValuePtr value = JsonParse(catalogue);
  ASSERT_TRUE(value);
  auto addons = ReadAddonCatalogue(AsObject(*value), u"x64", u"", u"");
  ASSERT_EQ(addons->size(), 3u);
  EXPECT_TRUE(VerifyAddonSignatures(addons));
  EXPECT_TRUE(VerifyAddonSignatures(std::make_shared<AddonMap>()));
  EXPECT_FALSE(VerifyAddonSignatures(nullptr));
  // Read for the platform that has the files, the same entry must be signed.
  addons = ReadAddonCatalogue(AsObject(*value), u"a64", u"", u"");
  EXPECT_FALSE(VerifyAddonSignatures(addons));
}

// One bad add-on rejects the whole catalogue, wherever it stands in lowered-id order.
TEST_F(VerifyAddonSignaturesTest, OneBadSignatureRejectsTheCatalogue) {
  auto a = Signed(u"a"), b = Signed(u"B"), c = Signed(u"c");
  auto catalogue = [&] {
    auto map = std::make_shared<AddonMap>();
    for (const auto& addon : {a, b, c}) (*map)[LowerAddonId(addon->id)] = addon;
    return map;
  };
  EXPECT_TRUE(VerifyAddonSignatures(catalogue()));
  const std::u16string good_b = b->signature;
  b->signature = a->signature;  // a valid signature, of other files
  EXPECT_FALSE(VerifyAddonSignatures(catalogue()));
  b->signature = good_b;
  c->files.begin()->second->hash = test::HashTextOf("other content");
  EXPECT_FALSE(VerifyAddonSignatures(catalogue()));
}

// An add-on list that Windows could not hold, as a release's: refused whatever its signature.
TEST_F(VerifyAddonSignaturesTest, CollidingNamesRejectTheCatalogue) {
  for (const char16_t* other : {u"A.DLL", u"A.DLL\\x.dll", u"A~1.DLL", u"lpt0.dll"}) {
    SCOPED_TRACE(WideToUtf8Lenient(other));
    auto a = Signed(u"a");
    AddFile(a.get(), other, "other");
    a->signature = Sign(a->files);
    auto map = std::make_shared<AddonMap>();
    (*map)[u"a"] = a;
    EXPECT_FALSE(VerifyAddonSignatures(map));
  }
}

class DownloadAddonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The download folder sits in a folder of its own, so that nothing can land beside it
    // unseen.
    outer_ = test::MakeScratchDir(test::PerTestName("addon_download"));
    download_ = outer_ + u"\\download";
    fs::create_directories(test::FsPath(download_));
  }

  int32_t Run(const std::shared_ptr<SAddon>& addon, bool fetch, std::string* out) {
    int32_t result = 0;
    *out = test::CaptureStdoutBytes(
        [&] { result = DownloadAddon(addon, test::OpenedFolder(download_).get(), fetch); });
    return result;
  }

  // Every entry under the outer folder, the download folder itself included.
  std::vector<std::string> Entries() {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(test::FsPath(outer_)))
      entries.push_back(fs::relative(entry.path(), test::FsPath(outer_)).generic_string());
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  std::u16string outer_, download_;
};

TEST_F(DownloadAddonTest, WithoutFilesForThisPlatformNotAvailableForEveryStep) {
  for (bool fetch : {true, false}) {
    std::string out;
    EXPECT_EQ(Run(Addon(u"tool"), fetch, &out), kAddonNotAvailable);
    EXPECT_EQ(out, test::ProgramLines({"Addon is not available for this platform"}));
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"download"});
}

TEST_F(DownloadAddonTest, WithoutFetchOnlyTellsThatItCanBeHad) {
  auto addon = Addon(u"tool");
  AddFile(addon.get(), u"tool.dll", "tool");
  std::string out;
  EXPECT_EQ(Run(addon, false, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Entries(), std::vector<std::string>{"download"});
  EXPECT_EQ(addon->files.at(u"tool.dll")->state, FileState::Unchanged);
  EXPECT_TRUE(test::ReadRequestLog().empty());
}

// Every file is fetched or found in the add-on's own folder, whatever its state on entry;
// files already there with the right hash are not fetched again.
TEST_F(DownloadAddonTest, FetchesTheWholeAddOnIntoItsFolder) {
  auto addon = Addon(u"Tool");
  AddFile(addon.get(), u"a.dll", "aye");
  AddFile(addon.get(), u"sub\\b.dll", "bee");
  AddFile(addon.get(), u"c.dll", "sea");
  addon->files.at(u"c.dll")->state = FileState::Ready;  // from an earlier step, but not there
  fs::create_directories(test::FsPath(download_ + u"\\Tool"));
  test::WriteWholeFile(download_ + u"\\Tool\\a.dll", "aye");
  std::string out;
  EXPECT_EQ(Run(addon, true, &out), 3);
  EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: c.dll ... done",
                                     "\tDownloading: sub\\b.dll ... done"}));
  for (const auto& [path, file] : addon->files) EXPECT_EQ(file->state, FileState::Ready);
  EXPECT_EQ(test::ReadWholeFile(download_ + u"\\Tool\\sub\\b.dll"), "bee");
  EXPECT_EQ(test::ReadWholeFile(download_ + u"\\Tool\\c.dll"), "sea");
  EXPECT_TRUE(test::RequestsFor("/a/Tool/a.dll").empty());

  // All in place now: nothing more is fetched.
  size_t requests = test::ReadRequestLog().size();
  EXPECT_EQ(Run(addon, true, &out), 3);
  EXPECT_EQ(out, test::ProgramLines({"Downloading"}));
  EXPECT_EQ(test::ReadRequestLog().size(), requests);
}

// The id is not signed: one that is not a plain name never names a folder.
TEST_F(DownloadAddonTest, UnsafeIdNamesNoFolder) {
  for (const char16_t* id : {u"..", u"a\\b", u"", u"C:x", u".", u"nul"}) {
    SCOPED_TRACE(test::EnvPath(id));
    auto addon = Addon(id);
    addon->files[u"x.dll"] = File(u"x.dll", "x", u"https://" + test::FilesHost() + u"/a/x.dll");
    std::string out;
    EXPECT_EQ(Run(addon, true, &out), kAddonNotAvailable);
    EXPECT_EQ(out, test::ProgramLines({"Addon is not available for this platform"}));
    EXPECT_EQ(Entries(), std::vector<std::string>{"download"});
    EXPECT_EQ(AddonDownloadDir(download_, id), u"");
  }
  EXPECT_TRUE(test::ReadRequestLog().empty());
  EXPECT_EQ(AddonDownloadDir(download_, u"Tool"), download_ + u"\\Tool");
}

}  // namespace
}  // namespace freshen
