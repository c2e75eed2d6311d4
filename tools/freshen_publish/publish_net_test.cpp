// A release made by freshen-publish, served as plain files by the local HTTPS test server (which,
// like any static server, maps a URL path to a file after percent-decoding it): the program's own
// download fetches every file by its url and finds the signed hash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text/text.h"
#include "json/json.h"
#include "tests/support/capture.h"
#include "tests/support/run_folders.h"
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
  // The release below is signed with the development key, and VerifyRelease can accept it only in
  // a build that has that key built in.
  if (!BuiltWithDevelopmentKey()) GTEST_SKIP() << "the built-in key is not the development key";
  // Names that a URL must escape: spaces, non-ASCII letters, "+", "%", "#", "&", "'".
  const std::vector<std::pair<std::string, std::string>> tree = {
      {"Freshen.exe", "program"},
      {"32/KdraDll.dll", "dll"},
      {"sub dir/naïve + 100% #1.txt", "escaped"},
      {"Grüße/日本/a&b'c.bin", std::string(10000, 'z')},
  };
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  // Each file goes both to disk, for the tool to hash, and to the server under its plain,
  // unescaped name. A url therefore works only if it decodes to exactly that name: in "100%
  // #1.txt" the "%" has to travel as %25 and the "#" as %23, or the rest of the name would be
  // taken for a fragment.
  for (const auto& [name, content] : tree) {
    Write(root / "files" / fs::u8path(name), content);
    ServeFile("rel/1.0/" + name, content);
  }
  std::string base = "https://" + WideToUtf8Lenient(FilesHost()) + "/rel/1.0/";
  // Without --out the answer is printed, so run.out is the JSON parsed below, with the release
  // under its "release" member.
  ToolRun run = RunPublish({"release", "--key", FsPath(DevelopmentKeyPath()).u8string(), "--dir",
                            (root / "files").u8string(), "--base-url", base, "--version", "1",
                            "--answer", "release"});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  JsonValuePtr answer = JsonParse(run.out.c_str());
  ASSERT_TRUE(answer);
  const JsonValue* member = AsObject(*answer).Find(u"release");
  ASSERT_TRUE(member);
  auto release = ReleaseFromJson(AsObject(*member));
  ASSERT_TRUE(release);
  // The signature is checked before any download, so a failure further down concerns urls or
  // hashes and not the signing.
  ASSERT_TRUE(VerifyRelease(release));
  ASSERT_EQ(release->files.size(), tree.size());
  // Every file is marked Pending, as the download is expected to fetch all four.
  for (auto& [path, file] : release->files) file->state = FileState::Pending;

  std::u16string download = MakeScratchDir(PerTestName("publish_download"));
  int32_t result = 0;
  CaptureStdoutBytes([&] { result = DownloadUpdateFiles(OpenedFolder(download).get(), release); });
  // The result is compared with the number of files, here 4, so one failed fetch is enough to fail
  // the test.
  EXPECT_EQ(result, static_cast<int32_t>(tree.size()));
  for (const auto& [name, content] : tree) {
    std::u16string path = Utf8ToWide(name);
    // The release names files with "/", while the download folder is addressed with "\":
    // "32/KdraDll.dll" is read back as "32\KdraDll.dll".
    for (char16_t& c : path) c = c == u'/' ? u'\\' : c;
    EXPECT_EQ(ReadWholeFile(download + u"\\" + path), content) << name;
  }
  // Nothing was asked for that the server did not have.
  for (const LoggedRequest& request : ReadRequestLog())
    EXPECT_EQ(request.status, 200) << request.target;
}

// verify --online fetches each url of a release or catalogue and compares it with its hash: a
// wrong base address is found before the document goes live.
TEST(PublishServedTest, VerifyOnlineFetchesEveryUrl) {
  ASSERT_TRUE(InTestNetwork());
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  fs::create_directories(root / "files");
  // The release lists the hashes of these local files; whether the server's copies match them is
  // what each case varies.
  std::ofstream(root / "files" / "a.dll", std::ios::binary) << "a";
  std::ofstream(root / "files" / "b.dat", std::ios::binary) << "b";
  ServeFile("good/a.dll", "a");
  ServeFile("good/b.dat", "b");
  ServeFile("bad/a.dll", "a");
  // Same name but other content, five bytes instead of one, so the fetch succeeds and only the
  // comparison can fail.
  ServeFile("bad/b.dat", "not b");
  const std::string host = "https://" + WideToUtf8Lenient(FilesHost()) + "/";
  const std::string dead = "https://" + WideToUtf8Lenient(DeadHost()) + "/";
  // folder serves as the last part of the base url, as the name of the JSON file and as the trace
  // label. Each of the messages must appear somewhere in the error output.
  struct Case {
    const char* folder;
    int code;
    std::vector<std::string> messages;
    std::string base;  // "" for the files host
  };
  // Nothing is ever served under "gone", so its urls answer 404, while the "dead" case uses a host
  // that refuses the connection.
  const Case cases[] = {
      {"good", 0, {}, ""},
      {"bad",
       1,
       {"entry \"b.dat\": the url " + host + "bad/b.dat gives 5 bytes with the hash"},
       ""},
      {"gone",
       1,
       {"the url " + host + "gone/a.dll answers HTTP 404 (Not Found), not the file"},
       ""},
      {"dead",
       1,
       {"the url " + dead + "dead/a.dll could not be fetched: connection refused"},
       dead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string out = (root / (std::string(c.folder) + ".json")).u8string();
    // Making the release has to succeed even for the missing folder and the dead host: the tool
    // does not contact the base address until verify runs with --online.
    ToolRun made = RunPublish({"release", "--key", FsPath(DevelopmentKeyPath()).u8string(), "--dir",
                               (root / "files").u8string(), "--base-url",
                               (c.base.empty() ? host : c.base) + c.folder + "/", "--version", "1",
                               "--answer", "release", "--out", out});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ToolRun run = RunPublish(
        {"verify", "--public-key", kDevelopmentPublicKeyHex, "--release", out, "--online"});
    EXPECT_EQ(run.exit_code, c.code) << run.err;
    // Two files without patches make two urls.
    if (c.code == 0) {
      EXPECT_NE(run.out.find("2 urls fetched, each with its listed hash"), std::string::npos)
          << run.out;
    }
    for (const std::string& message : c.messages)
      EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

// verify --online fetches the patches too: a patch that the server lacks or that differs is
// found.
TEST(PublishServedTest, VerifyOnlineFetchesPatches) {
  ASSERT_TRUE(InTestNetwork());
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  // The old version is 60000 pseudo-random bytes from a fixed seed, the same on every run. Such
  // bytes hardly compress, so a patch that reuses the old file is much smaller than the new one.
  std::string old_bytes(60000, '\0');
  uint32_t seed = 7;
  // Bits 23 to 30 of the generator's state become the byte. The first step turns 7 into
  // 3429651764, which shifted by 23 is 408, or 0x98 in the low eight bits.
  for (char& c : old_bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 23);
  std::string new_bytes = old_bytes;
  // XOR with a nonzero value is sure to change the byte, so the versions have equal size and
  // differ in one place.
  new_bytes[30000] ^= 0x5a;
  fs::create_directories(root / "v1");
  fs::create_directories(root / "v2");
  fs::create_directories(root / "patches");
  std::ofstream(root / "v1" / "app.exe", std::ios::binary) << old_bytes;
  std::ofstream(root / "v2" / "app.exe", std::ios::binary) << new_bytes;
  const std::string host = "https://" + WideToUtf8Lenient(FilesHost()) + "/";
  std::string out = (root / "release.json").u8string();
  ToolRun made =
      RunPublish({"release", "--key", FsPath(DevelopmentKeyPath()).u8string(), "--dir",
                  (root / "v2").u8string(), "--base-url", host + "v2/", "--version", "2",
                  "--previous", (root / "v1").u8string(), "--patch-dir",
                  (root / "patches").u8string(), "--patch-url", host + "p/", "--out", out});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The rest of the test needs a patch to exist; without one the url checks below would have
  // nothing to find.
  ASSERT_NE(made.out.find(", 1 patch"), std::string::npos) << made.out;
  // The new file is served but its patch is not yet, so the first verify can fail only on the
  // patch.
  ServeFile("v2/app.exe", new_bytes);
  std::string patch_name;
  std::string patch_bytes;
  // The tool chooses the patch's file name, so it is read from the folder. There is exactly one
  // patch, as checked above, so the loop leaves its name and bytes behind.
  for (const auto& entry : fs::directory_iterator(root / "patches")) {
    patch_name = entry.path().filename().u8string();
    std::ifstream in(entry.path(), std::ios::binary);
    patch_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto verify = [&] {
    return RunPublish(
        {"verify", "--public-key", kDevelopmentPublicKeyHex, "--release", out, "--online"});
  };
  // The same release is verified three times while only the server's copy of the patch changes:
  // missing, right, then one byte too long.
  ToolRun run = verify();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("the patch url " + host + "p/" + patch_name + " answers HTTP 404"),
            std::string::npos)
      << run.err;
  ServeFile("p/" + patch_name, patch_bytes);
  run = verify();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The two urls are the one file and its patch.
  EXPECT_NE(run.out.find("2 urls fetched, each with its listed hash"), std::string::npos)
      << run.out;
  ServeFile("p/" + patch_name, patch_bytes + "x");
  run = verify();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("the patch url " + host + "p/" + patch_name + " gives "),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace freshen::test
