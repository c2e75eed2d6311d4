// The publishing tool against the program: a release that freshen-publish makes from a folder
// brings an installation to exactly that folder, in both builds, each with its own tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/files/files.h"
#include "base/text/text.h"
#include "json/json.h"
#include "tests/support/publish.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

// root (program form) followed by a relative path written with slashes.
std::u16string Below(const std::u16string& root, const std::string& relative) {
  // Makes releases and add-ons with the publishing tool, serves them from the test server and runs
  // the program on scratch installations, comparing the resulting folder with what was published.
  // The order is the same throughout: write the files, run the tool with the development key,
  // serve its answer together with the files at the URLs it names, run the program, then read the
  // installation back. Below and Tree translate between the program's backslash paths and relative
  // paths with slashes, so that expected and found files compare as maps. The later tests change
  // the finished answer's text and expect the program to refuse it.
  std::u16string path = root;
  for (char16_t c : Utf8ToWide("/" + relative)) path.push_back(c == u'/' ? u'\\' : c);
  return path;
}

// Every file below root (program form) by its relative path with slashes.
std::map<std::string, std::string> Tree(const std::u16string& root) {
  std::map<std::string, std::string> files;
  for (auto& entry : fs::recursive_directory_iterator(FsPath(root))) {
    // Only files are collected, so an empty folder in an installation goes unnoticed by the
    // comparisons.
    if (!entry.is_regular_file()) continue;
    // The generic form has slashes in both builds, so one set of expected keys serves for Windows
    // and POSIX.
    std::string relative = fs::relative(entry.path(), FsPath(root)).generic_u8string();
    files[relative] = ReadWholeFile(Below(root, relative));
  }
  return files;
}

TEST(PublishUpdateTest, PublishedFolderBecomesTheInstallation) {
  // The tool signs with the development key here, so a program built with another key would refuse
  // the releases and each later check would mislead.
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  // Clears the updater's temporary folder before the run, and again at the end, so that neither
  // this test nor a later one starts with another's leftovers.
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
  std::u16string folder = MakeScratchDir("publish_update_folder");
  const std::map<std::string, std::string> release = {
      {"KdraSvc.exe", "service 2"},
      {"32/KdraDll.dll", "dll 2"},
      {"lang/de/Meldungen f\xc3\xbcr alle.dll", "german"},  // a space and a non-ASCII letter
      {"Vorlagen/\xc3\xa9t\xc3\xa9 + 100%.ini", "summer"},  // characters a URL must encode
  };
  for (const auto& [path, content] : release) {
    // The files lie in subfolders that the new scratch folder does not have yet.
    fs::create_directories(FsPath(Below(folder, path)).parent_path());
    WriteWholeFile(Below(folder, path), content);
  }
  std::u16string answer = MakeScratchDir("publish_update_answer") + u"\\update.php";
  // The last argument is the file that the tool is to make. A path that does not exist before the
  // run is used, so its appearance tells that the tool is done.
  ASSERT_TRUE(
      RunPublishTool({"release", "--key", ToolPath(DevelopmentKeyPath()), "--dir", ToolPath(folder),
                      "--base-url", "https://" + WideToUtf8Lenient(FilesHost()) + "/pub/",
                      "--version", "1", "--answer", "release", "--out", ToolPath(answer)},
                     ToolPath(answer)))
      << "freshen-publish failed: " FRESHEN_PUBLISH_PATH;
  ServeUpdateAnswer(ReadWholeFile(answer));
  // The path below pub/ matches the --base-url given above; the URLs in the answer would lead
  // nowhere otherwise.
  for (const auto& [path, content] : release) ServeFile("pub/" + path, content);

  std::u16string install = MakeScratchDir("publish_update_install");
  // An older KdraSvc.exe is in place and the other three files are missing, so one file is
  // replaced and three are added. That makes the exit code of 4 below.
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
  // The record is the program's own and not part of the published folder. Once it is gone the maps
  // must be equal, so an extra file fails the test just as a missing one does.
  tree.erase("addons/~release.json");
  EXPECT_EQ(tree, release);
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
}

TEST(PublishUpdateTest, PublishedAddonVariantIsInstalledForItsFramework) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
  // Two builds of one add-on, placed by files: the plain one and the one for a Qt framework.
  std::u16string folders = MakeScratchDir("publish_addon_folders");
  // Both builds have a tool.dll with different content, so the installed file tells which variant
  // was chosen.
  const std::map<std::string, std::map<std::string, std::string>> builds = {
      {"plain", {{"tool.dll", "plain tool"}}},
      {"qt", {{"tool.dll", "qt tool"}, {"platforms/qwindows.dll", "qt platform"}}},
  };
  for (const auto& [build, files] : builds) {
    for (const auto& [path, content] : files) {
      fs::create_directories(FsPath(Below(folders, build + "/" + path)).parent_path());
      WriteWholeFile(Below(folders, build + "/" + path), content);
      // The served path repeats files_url followed by the build's name, as passed to the tool in
      // --base-url.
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
  // Compares with the content read before the second run. Without this wait the catalogue could be
  // made from an entry that has only the plain variant.
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(out + u"\\tools.json") != plain_entry; }));
  const std::string catalogue = ToolPath(out + u"\\catalogue.json");
  ASSERT_TRUE(RunPublishTool({"catalogue", entry, "--out", catalogue}, catalogue));
  fs::create_directories(FsPath(out + u"\\product"));
  // The release is made from a product folder, but the modify command below installs the add-on
  // alone: KdraSvc.exe is not among the expected files.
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
  // Two files are installed, the Qt variant's tool.dll and its platform plugin.
  EXPECT_EQ(r.exit_code, 2u) << r.output;
  std::map<std::string, std::string> tree = Tree(install);
  // The add-on's record must be there; it is then taken out so that only the add-on's own files
  // are compared.
  ASSERT_EQ(tree.count("addons/Tools.json"), 1u) << r.output;
  tree.erase("addons/Tools.json");
  // The comparison is exact, so a plain tool.dll directly below tools would fail it.
  EXPECT_EQ(tree, (std::map<std::string, std::string>{
                      {"tools/qt/tool.dll", "qt tool"},
                      {"tools/qt/platforms/qwindows.dll", "qt platform"},
                  }));
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
}

// The answer's text with every member of the add-on entry whose key begins with prefix left out
// (as a server that drops a variant would send it).
std::string WithoutVariant(const std::string& answer, const std::u16string& prefix) {
  JsonValuePtr root = JsonParse(answer.c_str());
  EXPECT_TRUE(root && Kind(*root) == JsonKind::Object) << answer;
  // The check above only reports, because ASSERT cannot be used in a function that returns a
  // value. The same condition is tested again here to leave before the text is used as an object.
  if (!root || Kind(*root) != JsonKind::Object) return answer;
  JsonValue* addons = AsObject(*root).Find(u"addons");
  JsonValue* list = addons != nullptr && Kind(*addons) == JsonKind::Object
                        ? AsObject(*addons).Find(u"list")
                        : nullptr;
  EXPECT_TRUE(list != nullptr && Kind(*list) == JsonKind::Array && AsArray(*list).size() == 1u);
  if (list == nullptr || Kind(*list) != JsonKind::Array || AsArray(*list).empty()) return answer;
  // A reference into root, not a copy, so the erasing below shows in the text made from root at
  // the end.
  JsonObject& entry = AsObject(AsArray(*list)[0]);
  std::vector<std::u16string> dropped;
  // The keys are gathered first and erased afterwards, since erasing during the loop would change
  // the object that is being walked.
  for (const auto& [key, value] : entry)
    if (key.rfind(prefix, 0) == 0) dropped.push_back(key);
  // A prefix that matches nothing would return the answer with all its variants and make the
  // caller's case meaningless.
  EXPECT_FALSE(dropped.empty()) << answer;
  for (const std::u16string& key : dropped) entry.Erase(key);
  return WideToUtf8Lenient(JsonStringify(*root));
}

// An add-on of three variants that the tool signs thrice, on an installation without probe
// files: the release's third-signed framework or agent architecture chooses the variant, which
// installs; a changed covered value (the release's framework, the offered variants, a
// variant's install path) is refused and nothing of the add-on is installed.
TEST(PublishUpdateTest, ThirdSignedVariantChoiceInstallsAndChangesAreRefused) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  std::u16string out = MakeScratchDir("publish_variants");
  const std::string key = ToolPath(DevelopmentKeyPath());
  const std::string host = "https://" + WideToUtf8Lenient(FilesHost());
  const std::string entry = ToolPath(out + u"\\tools.json");
  // Each variant: its word ("" for the plain one) and its own folder below \tools\.
  for (const std::string word : {"", "qt6.8.3_x64", "x86"}) {
    const std::string name = word.empty() ? "plain" : word;
    fs::create_directories(FsPath(out + u"\\" + Utf8ToWide(name)));
    WriteWholeFile(out + u"\\" + Utf8ToWide(name) + u"\\tool.dll", name + " tool");
    ServeFile("tools/" + name + "/tool.dll", name + " tool");
    std::vector<std::string> args = {"addon",
                                     "--key",
                                     key,
                                     "--id",
                                     "Tools",
                                     "--dir",
                                     ToolPath(out + u"\\" + Utf8ToWide(name)),
                                     "--base-url",
                                     host + "/tools/" + name + "/",
                                     "--install-path",
                                     word.empty() ? "\\tools\\" : "\\tools\\" + word + "\\",
                                     "--match-arch",
                                     "agent",
                                     "--out",
                                     entry};
    // Inserted before the last two words, so that --out and its path stay together at the end.
    if (!word.empty()) args.insert(args.end() - 2, {"--variant", word});
    // Each round merges its variant into the same entry file. The content from before the run is
    // kept so that the wait below can tell when the new one is in place; the next round must not
    // start from an older entry.
    const std::string before = ReadWholeFile(out + u"\\tools.json");
    // Only the first round, for the plain variant, creates the entry file and can name it as the
    // file to wait for.
    ASSERT_TRUE(RunPublishTool(args, word.empty() ? entry : ""));
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(out + u"\\tools.json") != before; }));
  }
  const std::string catalogue = ToolPath(out + u"\\catalogue.json");
  // With --key the catalogue's variants get their third signature.
  ASSERT_TRUE(RunPublishTool({"catalogue", entry, "--key", key, "--out", catalogue}, catalogue));
  fs::create_directories(FsPath(out + u"\\product"));
  WriteWholeFile(out + u"\\product\\KdraSvc.exe", "service");
  ServeFile("pub/KdraSvc.exe", "service");
  // The release names the variant through a third-signed framework or agent architecture.
  std::map<std::string, std::string> answers;
  // Makes two releases from the same product and catalogue. They differ only in what selects the
  // variant: the framework qt6.8.3_x64 in one, the agent architecture x86 in the other.
  for (const auto& [name, option] :
       {std::pair{"framework", "--framework"}, std::pair{"agent", "--agent-arch"}}) {
    const std::string answer = ToolPath(out + u"\\" + Utf8ToWide(name) + u".php");
    ASSERT_TRUE(RunPublishTool({"release", "--key", key, "--dir", ToolPath(out + u"\\product"),
                                "--base-url", host + "/pub/", "--version", "1", option,
                                std::string(name) == "framework" ? "qt6.8.3_x64" : "x86",
                                "--answer", "release", "--addons", catalogue, "--out", answer},
                               answer));
    answers[name] = ReadWholeFile(out + u"\\" + Utf8ToWide(name) + u".php");
  }
  // Works on its own copy and replaces the first match only. Text that is not found fails the
  // test, since the case would otherwise run with an unchanged answer.
  auto changed = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string refused_addons = "INVALID addons.json SIGNATURE !!!";
  struct Case {
    const char* what;
    std::string answer;
    std::string installed;  // the tool.dll installed below the installation, "" for none
    std::string line;       // a line the output must hold
  };
  // The first two cases show that the untouched answers install; the others start from the same
  // answers and change one value each, so a refusal comes from that change. The signatures in the
  // text stay as the tool made them.
  const Case cases[] = {
      {"the signed framework", answers["framework"], "tools/qt6.8.3_x64/tool.dll",
       "Installing addon Tools"},
      {"the signed agent architecture", answers["agent"], "tools/x86/tool.dll",
       "Installing addon Tools"},
      {"the release's framework changed",
       changed(answers["framework"], "\"framework\":\"qt6.8.3_x64\"", "\"framework\":\"x86\""), "",
       "INVALID Update SIGNATURE in update.json!!!"},
      {"the release's agent architecture changed",
       changed(answers["agent"], "\"agent_arch\":\"x86\"", "\"agent_arch\":\"x64\""), "",
       "INVALID Update SIGNATURE in update.json!!!"},
      {"the chosen variant dropped", WithoutVariant(answers["framework"], u"files-qt6.8.3_x64"), "",
       refused_addons},
      {"another variant dropped", WithoutVariant(answers["agent"], u"files-qt6.8.3_x64"), "",
       refused_addons},
      {"the chosen variant's install path",
       changed(answers["agent"], "\\\\tools\\\\x86\\\\\"", "\\\\tools\\\\x87\\\\\""), "",
       refused_addons},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Done for each case, so that no run finds what the one before it left.
    DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
    ServeUpdateAnswer(c.answer);
    // The number goes up only in the download folder's name below, so both folders of a case share
    // it: 0 and 0, then 1 and 1.
    std::u16string install = MakeScratchDir("publish_variants_install_" + std::to_string(n));
    std::u16string download =
        MakeScratchDir("publish_variants_download_" + std::to_string(n++)) + u"\\keldorane-updater";
    // An older product file, so that the run goes on to the add-ons.
    WriteWholeFile(install + u"\\KdraSvc.exe", "service 1");
    fs::create_directories(FsPath(install + u"\\addons"));
    RunResult r = RunProgram(ProgramPath(), {u"install", u"K", u"/channel:s", u"add:Tools",
                                             u"/embedded", u"/path:" + CommandLinePath(install),
                                             u"/temp:" + CommandLinePath(download)});
    // With the line end added, the line must end where the expected text ends.
    EXPECT_NE(r.output.find(c.line + ProgramLineEnd()), std::string::npos) << r.output;
    std::map<std::string, std::string> tree = Tree(install);
    // Both records are the program's own. Erasing a key that is not there does nothing, so this
    // also fits the refused cases.
    tree.erase("addons/~release.json");
    tree.erase("addons/Tools.json");
    // The two refusals differ in reach. A refused release leaves the old "service 1" in place and
    // ends in -6, while refused add-ons still let the product file be updated to "service".
    const bool release_refused = c.line.rfind("INVALID Update", 0) == 0;
    std::map<std::string, std::string> expected = {
        {"KdraSvc.exe", release_refused ? "service 1" : "service"}};
    if (release_refused) {
      EXPECT_EQ(r.exit_code, ExitCode(-6)) << r.output;
    }
    if (!c.installed.empty()) {
      EXPECT_EQ(r.exit_code, 1u) << r.output;  // the product file; the add-on adds none
      EXPECT_TRUE(fs::exists(FsPath(install + u"\\addons\\Tools.json")));
      // Takes the variant's word out of the path: 6 characters for "tools/" and 9 for "/tool.dll"
      // make the 15. "tools/x86/tool.dll" has 18, so 3 remain from position 6, "x86", and the
      // expected content is "x86 tool", as written above.
      expected[c.installed] = c.installed.substr(6, c.installed.size() - 15) + " tool";
    } else {
      EXPECT_FALSE(fs::exists(FsPath(install + u"\\addons\\Tools.json")));
    }
    // The whole tree is compared, so files of a variant that was not chosen, or of a refused
    // add-on, would show.
    EXPECT_EQ(tree, expected) << r.output;
  }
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
  // The tool runs once for all cases. Each case changes its own copy of this text, so the
  // signatures remain those made for the original values.
  const std::string text = ReadWholeFile(out + u"\\update.php");
  struct Case {
    const char* what;
    // The text to replace and its replacement; an empty from serves the answer as it was written.
    std::string from, to;
    std::vector<std::u16string> words;
    int32_t code;
  };
  // The first case proves that this very answer installs, with 1 for the product file, so the
  // refusals after it are due to the changed field. Each replacement is as long as the original,
  // such as 1.2 and 1.3.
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
      // Stops the test when the text is missing; the unchanged answer would be accepted and the
      // case would fail for a misleading reason.
      ASSERT_NE(at, std::string::npos) << served;
      served.replace(at, c.from.size(), c.to);
    }
    ServeUpdateAnswer(served);
    std::u16string install = MakeScratchDir("publish_covered_install_" + std::to_string(n));
    std::u16string download =
        MakeScratchDir("publish_covered_download_" + std::to_string(n++)) + u"\\keldorane-updater";
    fs::create_directories(FsPath(install + u"\\addons"));
    std::vector<std::u16string> words = c.words;
    // Added to a copy of the case's words, because the folders differ from case to case.
    words.insert(words.end(), {u"/embedded", u"/path:" + CommandLinePath(install),
                               u"/temp:" + CommandLinePath(download)});
    RunResult r = RunProgram(ProgramPath(), words);
    EXPECT_EQ(r.exit_code, ExitCode(c.code)) << r.output;
    // The add-on's file must exist exactly when the expected code is not negative: present after
    // the 1 of the first case, absent after each -6.
    EXPECT_EQ(fs::exists(FsPath(install + u"\\tool\\tool.dll")), c.code >= 0) << r.output;
  }
  DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true);
}

}  // namespace
}  // namespace freshen::test
