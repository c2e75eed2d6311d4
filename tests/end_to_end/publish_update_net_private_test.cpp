// The publishing tool against the program: a release that freshen-publish makes from a folder
// brings an installation to exactly that folder, in both builds, each with its own tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/files/files.h"
#include "base/text/text.h"
#include "tests/support/publish.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

// root (program form) followed by a relative path written with slashes.
std::u16string Below(const std::u16string& root, const std::string& relative) {
  std::u16string path = root;
  for (char16_t c : Utf8ToWide("/" + relative)) path.push_back(c == u'/' ? u'\\' : c);
  return path;
}

// Every file below root (program form) by its relative path with slashes.
std::map<std::string, std::string> Tree(const std::u16string& root) {
  std::map<std::string, std::string> files;
  for (auto& entry : fs::recursive_directory_iterator(FsPath(root))) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), FsPath(root)).generic_u8string();
    files[relative] = ReadWholeFile(Below(root, relative));
  }
  return files;
}

TEST(PublishUpdateTest, PublishedFolderBecomesTheInstallation) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
  std::u16string folder = MakeScratchDir("publish_update_folder");
  const std::map<std::string, std::string> release = {
      {"KdraSvc.exe", "service 2"},
      {"32/KdraDll.dll", "dll 2"},
      {"lang/de/Meldungen f\xc3\xbcr alle.dll", "german"},  // a space and a non-ASCII letter
      {"Vorlagen/\xc3\xa9t\xc3\xa9 + 100%.ini", "summer"},  // characters a URL must encode
  };
  for (const auto& [path, content] : release) {
    fs::create_directories(FsPath(Below(folder, path)).parent_path());
    WriteWholeFile(Below(folder, path), content);
  }
  std::u16string answer = MakeScratchDir("publish_update_answer") + u"\\update.php";
  ASSERT_TRUE(
      RunPublishTool({"release", "--key", ToolPath(DevelopmentKeyPath()), "--dir", ToolPath(folder),
                      "--base-url", "https://" + WideToUtf8Lenient(FilesHost()) + "/pub/",
                      "--version", "1", "--answer", "release", "--out", ToolPath(answer)},
                     ToolPath(answer)))
      << "freshen-publish failed: " FRESHEN_PUBLISH_PATH;
  ServeUpdateAnswer(ReadWholeFile(answer));
  for (const auto& [path, content] : release) ServeFile("pub/" + path, content);

  std::u16string install = MakeScratchDir("publish_update_install");
  WriteWholeFile(install + u"\\KdraSvc.exe", "service 1");
  std::u16string download = MakeScratchDir("publish_update_download") + u"\\keldorane-updater";
  RunResult r = RunProgram(
      ProgramPath(), {u"update", u"Keldorane", u"/channel:stable", u"/embedded",
                      u"/path:" + CommandLinePath(install), u"/temp:" + CommandLinePath(download)});
  EXPECT_EQ(r.exit_code, 4u) << r.output;
  std::map<std::string, std::string> tree = Tree(install);
  // The tool's third signature is what the installation now records.
  EXPECT_EQ(tree["addons/~release.json"],
            "{\"secondSignature\":true,\"thirdSignature\":true,\"update\":0,\"version\":\"1\"}");
  tree.erase("addons/~release.json");
  EXPECT_EQ(tree, release);
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
}

TEST(PublishUpdateTest, PublishedAddonVariantIsInstalledForItsFramework) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
  // Two builds of one add-on, placed by files: the plain one and the one for a Qt framework.
  std::u16string folders = MakeScratchDir("publish_addon_folders");
  const std::map<std::string, std::map<std::string, std::string>> builds = {
      {"plain", {{"tool.dll", "plain tool"}}},
      {"qt", {{"tool.dll", "qt tool"}, {"platforms/qwindows.dll", "qt platform"}}},
  };
  for (const auto& [build, files] : builds) {
    for (const auto& [path, content] : files) {
      fs::create_directories(FsPath(Below(folders, build + "/" + path)).parent_path());
      WriteWholeFile(Below(folders, build + "/" + path), content);
      ServeFile("addons/" + build + "/" + path, content);
    }
  }
  std::u16string out = MakeScratchDir("publish_addon_out");
  const std::string key = ToolPath(DevelopmentKeyPath());
  const std::string entry = ToolPath(out + u"\\tools.json");
  const std::string files_url = "https://" + WideToUtf8Lenient(FilesHost()) + "/addons/";
  ASSERT_TRUE(RunPublishTool(
      {"addon", "--key", key, "--id", "Tools", "--dir", ToolPath(Below(folders, "plain")),
       "--base-url", files_url + "plain/", "--install-path", "\\tools\\", "--out", entry},
      entry));
  // The second run merges into the entry file, which exists already: its end shows as the
  // file's new content (the tool renames a whole file into place).
  const std::string plain_entry = ReadWholeFile(out + u"\\tools.json");
  ASSERT_TRUE(
      RunPublishTool({"addon", "--key", key, "--id", "Tools", "--dir",
                      ToolPath(Below(folders, "qt")), "--base-url", files_url + "qt/", "--variant",
                      "qt6.8.3_x64", "--install-path", "\\tools\\qt\\", "--out", entry},
                     ""));
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(out + u"\\tools.json") != plain_entry; }));
  const std::string catalogue = ToolPath(out + u"\\catalogue.json");
  ASSERT_TRUE(RunPublishTool({"catalogue", entry, "--out", catalogue}, catalogue));
  fs::create_directories(FsPath(out + u"\\product"));
  WriteWholeFile(out + u"\\product\\KdraSvc.exe", "service");
  const std::string answer = ToolPath(out + u"\\update.php");
  ASSERT_TRUE(
      RunPublishTool({"release", "--key", key, "--dir", ToolPath(out + u"\\product"), "--base-url",
                      "https://" + WideToUtf8Lenient(FilesHost()) + "/pub/", "--version", "1",
                      "--answer", "release", "--addons", catalogue, "--out", answer},
                     answer));
  ServeUpdateAnswer(ReadWholeFile(out + u"\\update.php"));

  std::u16string install = MakeScratchDir("publish_addon_install");
  fs::create_directories(FsPath(install + u"\\addons"));
  std::u16string download = MakeScratchDir("publish_addon_download") + u"\\keldorane-updater";
  RunResult r = RunProgram(
      ProgramPath(), {u"modify", u"add:Tools", u"/framework:qt6.8.3_x64", u"/embedded",
                      u"/path:" + CommandLinePath(install), u"/temp:" + CommandLinePath(download)});
  EXPECT_EQ(r.exit_code, 2u) << r.output;
  std::map<std::string, std::string> tree = Tree(install);
  ASSERT_EQ(tree.count("addons/Tools.json"), 1u) << r.output;
  tree.erase("addons/Tools.json");
  EXPECT_EQ(tree, (std::map<std::string, std::string>{
                      {"tools/qt/tool.dll", "qt tool"},
                      {"tools/qt/platforms/qwindows.dll", "qt platform"},
                  }));
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
}

// What the tool signs twice, changed in one covered field (the release's version, an add-on's
// install path), is refused by the program of either build.
TEST(PublishUpdateTest, ChangedCoveredFieldIsRefused) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  std::u16string out = MakeScratchDir("publish_covered");
  fs::create_directories(FsPath(out + u"\\product"));
  fs::create_directories(FsPath(out + u"\\tool"));
  WriteWholeFile(out + u"\\product\\KdraSvc.exe", "service");
  WriteWholeFile(out + u"\\tool\\tool.dll", "tool");
  ServeFile("pub/KdraSvc.exe", "service");
  ServeFile("tool/tool.dll", "tool");
  const std::string key = ToolPath(DevelopmentKeyPath());
  const std::string host = "https://" + WideToUtf8Lenient(FilesHost());
  const std::string entry = ToolPath(out + u"\\tool.json");
  const std::string catalogue = ToolPath(out + u"\\catalogue.json");
  const std::string answer = ToolPath(out + u"\\update.php");
  ASSERT_TRUE(
      RunPublishTool({"addon", "--key", key, "--id", "Tool", "--dir", ToolPath(out + u"\\tool"),
                      "--base-url", host + "/tool/", "--install-path", "\\tool\\", "--out", entry},
                     entry));
  ASSERT_TRUE(RunPublishTool({"catalogue", entry, "--out", catalogue}, catalogue));
  ASSERT_TRUE(RunPublishTool(
      {"release", "--key", key, "--dir", ToolPath(out + u"\\product"), "--base-url", host + "/pub/",
       "--version", "1.2", "--answer", "release", "--addons", catalogue, "--out", answer},
      answer));
  const std::string text = ReadWholeFile(out + u"\\update.php");
  struct Case {
    const char* what;
    std::string from, to;
    std::vector<std::u16string> words;
    int32_t code;
  };
  const Case cases[] = {
      {"as written", "", "", {u"install", u"K", u"/channel:s", u"add:Tool"}, 1},
      {"the version",
       "\"version\":\"1.2\"",
       "\"version\":\"1.3\"",
       {u"update", u"K", u"/channel:s"},
       -6},
      {"the add-on's install path",
       "\\\\tool\\\\\"",
       "\\\\tocl\\\\\"",
       {u"modify", u"add:Tool"},
       -6},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
    std::string served = text;
    if (!c.from.empty()) {
      size_t at = served.find(c.from);
      ASSERT_NE(at, std::string::npos) << served;
      served.replace(at, c.from.size(), c.to);
    }
    ServeUpdateAnswer(served);
    std::u16string install = MakeScratchDir("publish_covered_install_" + std::to_string(n));
    std::u16string download =
        MakeScratchDir("publish_covered_download_" + std::to_string(n++)) + u"\\keldorane-updater";
    fs::create_directories(FsPath(install + u"\\addons"));
    std::vector<std::u16string> words = c.words;
    words.insert(words.end(), {u"/embedded", u"/path:" + CommandLinePath(install),
                               u"/temp:" + CommandLinePath(download)});
    RunResult r = RunProgram(ProgramPath(), words);
    EXPECT_EQ(r.exit_code, ExitCode(c.code)) << r.output;
    EXPECT_EQ(fs::exists(FsPath(install + u"\\tool\\tool.dll")), c.code >= 0) << r.output;
  }
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
}

}  // namespace
}  // namespace freshen::test
