// A release made by freshen-publish, served as plain files by the local HTTPS test server (which,
// like any static server, maps a URL path to a file after percent-decoding it): the program's own
// download fetches every file by its url and finds the signed hash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "json/json.h"
#include "tests/support/capture.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "tests/support/tool_run.h"
#include "update/download.h"
#include "update/release.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

TEST(PublishServedTest, EveryUrlOfAReleaseFetchesItsFile) {
  ASSERT_TRUE(InTestNetwork());
  if (!BuiltWithDevelopmentKey()) GTEST_SKIP() << "the built-in key is not the development key";
  // Names that a URL must escape: spaces, non-ASCII letters, "+", "%", "#", "&", "'".
  const std::vector<std::pair<std::string, std::string>> tree = {
      {"Freshen.exe", "program"},
      {"32/KdraDll.dll", "dll"},
      {"sub dir/naïve + 100% #1.txt", "escaped"},
      {"Grüße/日本/a&b'c.bin", std::string(10000, 'z')},
  };
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  for (const auto& [name, content] : tree) {
    fs::create_directories((root / "files" / name).parent_path());
    std::ofstream(root / "files" / name, std::ios::binary) << content;
    ServeFile("rel/1.0/" + name, content);
  }
  std::string base = "https://" + WideToUtf8Lenient(FilesHost()) + "/rel/1.0/";
  ToolRun run = RunPublish({"release", "--key", FsPath(DevelopmentKeyPath()).string(), "--dir",
                            (root / "files").string(), "--base-url", base, "--answer", "release"});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  JsonValuePtr answer = JsonParse(run.out.c_str());
  ASSERT_TRUE(answer);
  const JsonValue* member = AsObject(*answer).Find(u"release");
  ASSERT_TRUE(member);
  auto release = ReleaseFromJson(AsObject(*member));
  ASSERT_TRUE(release);
  ASSERT_TRUE(VerifyRelease(release));
  ASSERT_EQ(release->files.size(), tree.size());
  for (auto& [path, file] : release->files) file->state = FileState::Pending;

  std::u16string download = MakeScratchDir(PerTestName("publish_download"));
  int32_t result = 0;
  CaptureStdoutBytes([&] { result = DownloadUpdateFiles(download, release); });
  EXPECT_EQ(result, static_cast<int32_t>(tree.size()));
  for (const auto& [name, content] : tree) {
    std::u16string path = Utf8ToWide(name);
    for (char16_t& c : path) c = c == u'/' ? u'\\' : c;
    EXPECT_EQ(ReadWholeFile(download + u"\\" + path), content) << name;
  }
  // Nothing was asked for that the server did not have.
  for (const LoggedRequest& request : ReadRequestLog())
    EXPECT_EQ(request.status, 200) << request.target;
}

}  // namespace
}  // namespace freshen::test
