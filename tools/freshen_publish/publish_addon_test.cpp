// End-to-end tests of freshen-publish's add-on catalogue, in both builds: entries made by the
// built tool, per variant, are read back with the program's own catalogue reader and signature
// check, and the tool's refusals and its verification are checked on scratch copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "addons/download.h"
#include "addons/manifest.h"
#include "base/text/text.h"
#include "json/json.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/tool_run.h"
#include "update/release.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

// A bad file is recorded with EXPECT rather than ASSERT, because a function that returns a value
// cannot use ASSERT. The test therefore goes on with whatever came back: callers check the pointer
// with ASSERT_TRUE before they call AsObject on it, since the parser may return null.
JsonValuePtr ParseFile(const fs::path& path) {
  JsonValuePtr root = JsonParse(Read(path).c_str());
  EXPECT_TRUE(root && Kind(*root) == JsonKind::Object) << path;
  return root;
}

// Collects the paths into a sorted set, so that tests can compare a file list as a whole without
// depending on the order in which the add-on's map holds its files.
std::set<std::u16string> Paths(const SAddon& addon) {
  std::set<std::u16string> paths;
  for (const auto& [path, file] : addon.files) paths.insert(path);
  return paths;
}

// The files of the two add-ons of the tests, their variants and the commands that make them.
//   Tools: x64 and a64 builds run \setup.cmd (x64 registers an uninstaller), and the build for
//          the qt6.8.3_x64 framework is placed at \plugins\; installed by default.
//   Lang:  plain files at \lang\ and an x86 variant at \lang32\, picked by the agent's
//          architecture (matchArch "agent").
struct Published {
  fs::path root;
  fs::path catalogue;
  // The order matters: the first command for an add-on creates its entry file, and the later ones
  // with the same --out merge their variant into it.
  std::vector<std::vector<std::string>> runs;  // the addon commands, in order
};

// Builds the source folders, runs the five addon commands and joins the two entry files with the
// catalogue command. Failures are recorded with EXPECT only, so the function still returns and the
// calling test stops later, when it cannot read the catalogue.
Published PublishTwoAddons(const std::string& name) {
  Published p;
  p.root = FsPath(MakeScratchDir(PerTestName(name)));
  const fs::path& r = p.root;
  Write(r / "tools-x64" / "setup.cmd", "x64 setup");
  Write(r / "tools-x64" / "bin" / "tool.dll", "x64 dll");
  Write(r / "tools-a64" / "setup.cmd", "a64 setup");
  Write(r / "tools-a64" / "bin" / "tool.dll", "a64 dll");
  Write(r / "tools-qt" / "qtplugin.dll", "plugin");
  Write(r / "lang" / "de.qm", "german");
  Write(r / "lang" / "fr.qm", "french");
  Write(r / "lang-x86" / "de.qm", "german 32");
  // The entry files go beside the source folders, not into them: addon refuses an --out inside
  // --dir, because the next run over that folder would list the entry as one of the add-on's
  // files.
  fs::create_directories(r / "out");
  const std::string tools = (r / "out" / "tools.json").u8string();
  const std::string lang = (r / "out" / "lang.json").u8string();
  auto run = [&](const std::string& id, const std::string& dir, std::vector<std::string> more,
                 const std::string& out) {
    std::vector<std::string> args = {"addon",
                                     "--key",
                                     DevKey(),
                                     "--id",
                                     id,
                                     "--dir",
                                     (r / dir).u8string(),
                                     "--base-url",
                                     "https://dl.example.com/addons/" + dir + "/"};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--out", out});
    p.runs.push_back(args);
  };
  // Writes the keys files-x64, installer-x64 and uninstallKey-x64 with their values, and
  // installPath-x64 and expires-x64 as empty strings, because a variant carries all four fields.
  // The --default flag belongs to the whole entry, so the two Tools runs below must repeat it or
  // the merge is refused.
  run("Tools", "tools-x64",
      {"--variant", "x64", "--installer", "\\setup.cmd", "--uninstall-key",
       "HKEY_LOCAL_MACHINE\\Software\\Keldorane\\Tools", "--default"},
      tools);
  run("Tools", "tools-a64", {"--variant", "a64", "--installer", "\\setup.cmd", "--default"}, tools);
  // This variant has no installer, so installer-qt6.8.3_x64 and uninstallKey-qt6.8.3_x64 are
  // written empty. Were they absent, the updater would fall back to the x64 variant's values and
  // try to run \setup.cmd for a folder that holds only qtplugin.dll.
  run("Tools", "tools-qt",
      {"--variant", "qt6.8.3_x64", "--install-path", "\\plugins\\", "--default"}, tools);
  // Without --variant the run writes the plain keys files, files-sig and installPath. For plain
  // keys an empty field is left out instead of written as an empty string, so this entry gets no
  // plain installer key.
  run("Lang", "lang", {"--install-path", "\\lang\\", "--match-arch", "agent"}, lang);
  run("Lang", "lang-x86",
      {"--variant", "x86", "--install-path", "\\lang32\\", "--match-arch", "agent"}, lang);
  // Standard error must stay empty, not just the exit code zero: x64, a64, qt6.8.3_x64 and x86 are
  // all words the updater forms, so no run may print the warning about an unformed variant word.
  for (const auto& args : p.runs) {
    ToolRun made = RunPublish(args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.err, "");
  }
  p.catalogue = r / "out" / "catalogue.json";
  // The catalogue keeps the order of its operands, so Tools becomes list[0] and Lang list[1]; the
  // tests below rely on these positions. No --key is given, so the entries keep the two signatures
  // that addon made and get no third one.
  ToolRun joined = RunPublish({"catalogue", tools, lang, "--out", p.catalogue.u8string()});
  EXPECT_EQ(joined.exit_code, 0) << joined.err;
  EXPECT_EQ(joined.out, p.catalogue.u8string() + ": catalogue of 2 add-ons\n");
  return p;
}

// Reads one catalogue as a number of different platforms would and checks which variant each of
// them gets, then runs the tool's own verification on the catalogue alone and on a server answer
// that contains it.
TEST(PublishAddonTest, VariantsReadBackForEachPlatformAndPassTheSignatureCheck) {
  Published p = PublishTwoAddons("publish_addon");
  JsonValuePtr root = ParseFile(p.catalogue);
  ASSERT_TRUE(root);
  const JsonObject& catalogue = AsObject(*root);
  const JsonArray& list = JsonGetArray(catalogue, u"list");
  ASSERT_EQ(list.size(), 2u);
  const JsonObject& tools_entry = AsObject(list[0]);
  const JsonObject& lang_entry = AsObject(list[1]);
  ASSERT_EQ(JsonGetString(tools_entry, u"id"), u"Tools");
  ASSERT_EQ(JsonGetString(lang_entry, u"id"), u"Lang");

  // What each platform gets: the key chosen for "files" and the add-on built from it.
  struct Expected {
    std::u16string files_key;  // "" when the add-on has no files there
    std::set<std::u16string> paths;
    std::u16string installer, install_path, uninstall_key;
  };
  struct Case {
    const char* what;
    // The three platform words, in the order in which ReadAddonCatalogue and ResolveArchKey take
    // them: the program's own architecture, the agent's architecture and the framework. An empty
    // string means that the word is not known.
    std::u16string core, agent, framework;
    Expected tools, lang;
  };
  const std::u16string kUninstall = u"HKEY_LOCAL_MACHINE\\Software\\Keldorane\\Tools";
  const Expected tools_x64 = {
      u"files-x64", {u"bin\\tool.dll", u"setup.cmd"}, u"\\setup.cmd", u"", kUninstall};
  const Expected tools_a64 = {
      u"files-a64", {u"bin\\tool.dll", u"setup.cmd"}, u"\\setup.cmd", u"", u""};
  // The framework variant's empty installer and uninstall key keep x64's from applying to it.
  const Expected tools_qt = {u"files-qt6.8.3_x64", {u"qtplugin.dll"}, u"", u"\\plugins\\", u""};
  // Tools has neither an x86 variant nor a plain files key, so such a platform finds no list. The
  // add-on still appears in the map that the reader returns, with no files and empty fields, which
  // is why every case below expects two add-ons.
  const Expected tools_none = {u"", {}, u"", u"", u""};
  const Expected lang_plain = {u"files", {u"de.qm", u"fr.qm"}, u"", u"\\lang\\", u""};
  const Expected lang_x86 = {u"files-x86", {u"de.qm"}, u"", u"\\lang32\\", u""};
  // Tools follows the core word and Lang, through its matchArch, the agent word. With core a64 and
  // agent x86, Tools gets files-a64 and Lang files-x86. A framework word wins only where the entry
  // has a list for it: qt6.8.3_x64 picks files-qt6.8.3_x64, while qt6.9.0_x64 finds none and falls
  // back to files-x64.
  const Case cases[] = {
      {"x64 without framework", u"x64", u"x64", u"", tools_x64, lang_plain},
      {"a64, no agent found", u"a64", u"", u"", tools_a64, lang_plain},
      {"the framework wins over the architecture", u"x64", u"x64", u"qt6.8.3_x64", tools_qt,
       lang_plain},
      {"another framework", u"x64", u"x64", u"qt6.9.0_x64", tools_x64, lang_plain},
      {"x86 everywhere: Tools has no build", u"x86", u"x86", u"", tools_none, lang_x86},
      {"Lang follows the agent, not the core", u"a64", u"x86", u"", tools_a64, lang_x86},
      {"an x64 agent on an x86 core", u"x86", u"x64", u"", tools_none, lang_plain},
      {"no words", u"", u"", u"", tools_none, lang_plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<AddonMap> addons = ReadAddonCatalogue(catalogue, c.core, c.agent, c.framework);
    ASSERT_TRUE(addons);
    ASSERT_EQ(addons->size(), 2u);
    // The map is keyed by the lowered id, so the entries written as Tools and Lang are looked up
    // as tools and lang.
    const std::pair<const char16_t*, const Expected*> expected[] = {{u"tools", &c.tools},
                                                                    {u"lang", &c.lang}};
    for (const auto& [key, want] : expected) {
      SCOPED_TRACE(WideToUtf8Lenient(key));
      // The key is a plain character pointer here, so one side is made a string to compare the
      // text; comparing two pointers would compare addresses.
      const JsonObject& entry = key == std::u16string(u"tools") ? tools_entry : lang_entry;
      ASSERT_EQ(addons->count(key), 1u);
      const SAddon& addon = *addons->at(key);
      // Asks the resolver directly which key it picks, so that the files and the signature of the
      // add-on that the reader built can be checked against that one key of the entry.
      std::u16string chosen = ResolveArchKey(entry, u"files", c.core, c.agent, c.framework);
      EXPECT_EQ(Paths(addon), want->paths);
      if (want->files_key.empty()) {
        // The resolver returns a key even when nothing fits; that no list exists shows only in the
        // entry not having that key.
        EXPECT_EQ(entry.Find(chosen), nullptr) << WideToUtf8Lenient(chosen);
      } else {
        EXPECT_EQ(chosen, want->files_key);
        // The signature must come from the same variant as the files. Taking the list of one
        // variant and the signature of another would make a correctly signed add-on fail its
        // check.
        EXPECT_EQ(addon.signature, JsonGetString(entry, chosen + u"-sig"));
        EXPECT_FALSE(addon.signature.empty());
      }
      EXPECT_EQ(addon.installer, want->installer);
      EXPECT_EQ(addon.installPath, want->install_path);
      EXPECT_EQ(addon.uninstallKey, want->uninstall_key);
      EXPECT_EQ(addon.isDefault, key == std::u16string(u"tools"));
      // Each file's url is the base address of its folder and its path.
      for (const auto& [path, file] : addon.files) {
        // Paths use backslashes and urls forward slashes, so bin\tool.dll must end its url as
        // bin/tool.dll. The checks cover the start and the end of the url and leave out the folder
        // name between them.
        std::u16string tail = path;
        std::replace(tail.begin(), tail.end(), u'\\', u'/');
        EXPECT_EQ(file->url.find(u"https://dl.example.com/addons/"), 0u)
            << WideToUtf8Lenient(file->url);
        EXPECT_EQ(file->url.substr(file->url.size() - tail.size()), tail);
      }
    }
    // VerifyAddonSignatures is given no key, so its answer depends on the key the program was
    // built with, while these entries are signed with the development key. The verify command
    // below names its key and so runs in both builds.
    if (BuiltWithDevelopmentKey()) {
      EXPECT_TRUE(VerifyAddonSignatures(addons));
    }
  }

  // The tool's own check agrees, on the catalogue and inside a server answer.
  ToolRun verified = RunPublish(
      {"verify", "--public-key", kDevelopmentPublicKeyHex, "--catalogue", p.catalogue.u8string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  // Five file lists are the three variants of Tools and the two of Lang. Verification counts and
  // checks each list in the catalogue, not just those that one platform would choose.
  EXPECT_EQ(verified.out,
            p.catalogue.u8string() + ": good: 2 add-ons, 5 file lists, signed with this key\n");

  Write(p.root / "product" / "Freshen.exe", "program");
  fs::path answer = p.root / "out" / "update.php";
  ToolRun released =
      RunPublish({"release", "--key", DevKey(), "--dir", (p.root / "product").u8string(),
                  "--base-url", "https://dl.example.com/rel/", "--version", "1", "--answer",
                  "release", "--addons", p.catalogue.u8string(), "--out", answer.u8string()});
  ASSERT_EQ(released.exit_code, 0) << released.err;
  EXPECT_EQ(released.out,
            answer.u8string() +
                ": server answer of 1 file, signed three times, with the catalogue of 2 add-ons\n");
  JsonValuePtr answered = ParseFile(answer);
  ASSERT_TRUE(answered);
  const JsonValue* addons_member = AsObject(*answered).Find(u"addons");
  ASSERT_TRUE(addons_member);
  // Comparing the serialized text shows that release put the catalogue into the answer without
  // changing, dropping or adding a value.
  EXPECT_EQ(JsonStringify(*addons_member), JsonStringify(*root));
  const JsonValue* release_member = AsObject(*answered).Find(u"release");
  ASSERT_TRUE(release_member);
  auto release = ReleaseFromJson(AsObject(*release_member));
  ASSERT_TRUE(release);
  EXPECT_EQ(release->files.size(), 1u);
  if (BuiltWithDevelopmentKey()) {
    EXPECT_TRUE(VerifyRelease(release));
  }
  // The answer is the program's own compact text of that object.
  EXPECT_EQ(Read(answer), WideToAscii(JsonStringify(*answered)));
  // The same --catalogue option takes a whole server answer too; verify then checks the catalogue
  // under its addons member.
  verified = RunPublish(
      {"verify", "--public-key", kDevelopmentPublicKeyHex, "--catalogue", answer.u8string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
}

// Each case starts from a command that would succeed and changes only what it names, so the
// refusal can be traced to that change. Every case must leave one message line, the right exit
// code and untouched folders.
TEST(PublishAddonTest, UnsafeOrUselessEntriesAreRefusedAndWriteNothing) {
  struct Case {
    const char* what;
    // Names and values in turn, so the number of words must be even; the loop that applies them
    // takes two at a time.
    std::vector<std::string> options;  // replace or add to the base command's
    std::string message;               // a part of the one line on standard error
    int code = 1;                      // 2 for an option's value, a command-line mistake
  };
  // The cases follow the order of the tool's checks. The uninstall key without an installer needs
  // an install path as well, or the earlier check for having neither would answer first. The
  // missing installer alone ends with code 1: its form is valid, and only after the folder has
  // been read does the tool find that missing.cmd, the name without its leading backslash, is not
  // among the files.
  const Case cases[] = {
      {"the id ..", {"--id", ".."}, "--id \"..\" would name another folder", 2},
      {"an id with a backslash", {"--id", "a\\b"}, "--id \"a\\b\" holds the character \\", 2},
      {"an empty id", {"--id", ""}, "--id \"\" is empty", 2},
      {"an id with a drive", {"--id", "C:x"}, "--id \"C:x\" holds the character :", 2},
      {"an id with a command for cmd.exe",
       {"--id", "x&mkdir PWNED&"},
       "--id \"x&mkdir PWNED&\" holds the character \"&\", but an id is ASCII letters",
       2},
      {"an id with a non-ASCII letter",
       {"--id", "T\xc3\xb6ne"},
       "--id \"T\xc3\xb6ne\" holds the character \"\xc3\xb6\"",
       2},
      {"an installer out of the folder",
       {"--installer", "\\..\\x.cmd"},
       "--installer \"\\..\\x.cmd\" the name \"..\" would lead out of the add-on's folder",
       2},
      {"an installer with &", {"--installer", "\\a&b.cmd"}, "holds the character &", 2},
      {"an installer with %", {"--installer", "\\%x%.cmd"}, "holds the character %", 2},
      {"an installer without its backslash",
       {"--installer", "setup.cmd"},
       "does not begin with \\",
       2},
      {"an install path out of the folder",
       {"--install-path", "\\..\\"},
       "--install-path \"\\..\\\" the name \"..\" would lead out",
       2},
      {"an install path without backslashes",
       {"--install-path", "x"},
       "--install-path \"x\" is neither \\ nor a folder between backslashes",
       2},
      {"an installer that is none of the files",
       {"--installer", "\\missing.cmd"},
       "--installer \"\\missing.cmd\" names no file of --dir"},
      {"neither installer nor install path",
       {"--installer", "-"},
       "give --installer or --install-path",
       2},
      {"an uninstall key without installer",
       {"--install-path", "\\p\\", "--installer", "-", "--uninstall-key",
        "HKEY_LOCAL_MACHINE\\Software\\X"},
       "--uninstall-key goes with --installer",
       2},
      {"an uninstall key under another root",
       {"--uninstall-key", "HKEY_CURRENT_USER\\Software\\X"},
       "is no key under HKEY_LOCAL_MACHINE\\",
       2},
      {"a variant word with a dash", {"--variant", "qt-6"}, "--variant \"qt-6\" is no platform", 2},
      {"the variant word of the signature key", {"--variant", "sig"}, "--variant \"sig\"", 2},
      {"a matchArch other than agent", {"--match-arch", "Agent"}, "--match-arch \"Agent\"", 2},
      {"the output inside the folder", {"--out", "@/files/entry.json"}, "lies inside --dir", 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter gives each case a fresh folder, so files left by one case cannot hide or cause a
    // failure in the next.
    fs::path root =
        FsPath(MakeScratchDir(PerTestName("publish_addon") + "_" + std::to_string(n++)));
    Write(root / "files" / "setup.cmd", "setup");
    fs::create_directories(root / "out");
    std::vector<std::string> args = {"addon",
                                     "--key",
                                     DevKey(),
                                     "--id",
                                     "Tools",
                                     "--dir",
                                     (root / "files").u8string(),
                                     "--base-url",
                                     "https://dl.example.com/a/",
                                     "--installer",
                                     "\\setup.cmd",
                                     "--out",
                                     (root / "out" / "entry.json").u8string()};
    // "-" drops the option; "@" stands for the scratch folder.
    for (size_t i = 0; i + 1 < c.options.size(); i += 2) {
      std::string value = c.options[i + 1];
      // With this, @/files/entry.json becomes a path inside the folder given as --dir, which a
      // fixed table could not spell because the scratch folder is known only at run time.
      if (value.rfind("@", 0) == 0) value = root.u8string() + value.substr(1);
      auto it = std::find(args.begin(), args.end(), c.options[i]);
      if (it != args.end() && value == "-") {
        // Removes the option's name and its value together; a value left alone would be read as a
        // plain word and refused for that reason instead.
        args.erase(it, it + 2);
      } else if (it != args.end()) {
        *(it + 1) = value;
      } else if (value != "-") {
        // Reached for options that the base command lacks, such as --variant or --install-path;
        // they are added at the end, where their order does not matter.
        args.insert(args.end(), {c.options[i], value});
      }
    }
    ToolRun run = RunPublish(args);
    EXPECT_EQ(run.exit_code, c.code);
    EXPECT_EQ(run.out, "");
    // Exactly one line, so that a refusal comes with no warning before it and no second message
    // after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("freshen-publish: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // An empty listing also rules out a temporary or half-written file, not only the finished
    // entry.
    EXPECT_EQ(Listing(root / "out"), std::vector<std::string>{});
    EXPECT_EQ(Listing(root / "files"), std::vector<std::string>{"setup.cmd"});
  }
}

// A variant word the updater never forms is written, with a warning: only /framework: picks it.
TEST(PublishAddonTest, UnformedVariantWordIsWarnedAbout) {
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish_addon")));
  Write(root / "files" / "setup.cmd", "setup");
  // All seven words have allowed characters, so none is refused; they differ only in whether the
  // updater forms them. qt6_x86 counts because 6 alone is a dotted version. X64 fails on letter
  // case, qt6.8.3 has no architecture after an underscore, and qt_x64 has nothing between qt and
  // the underscore.
  const std::pair<const char*, bool> words[] = {
      {"x64", true},      {"qt6.8.3_a64", true}, {"qt6_x86", true}, {"X64", false},
      {"qt6.8.3", false}, {"arm64", false},      {"qt_x64", false},
  };
  for (const auto& [word, formed] : words) {
    SCOPED_TRACE(word);
    // There is no --out, so the entry goes to standard output and each word starts from an empty
    // entry instead of merging into the previous one.
    ToolRun run =
        RunPublish({"addon", "--key", DevKey(), "--id", "Tools", "--dir",
                    (root / "files").u8string(), "--base-url", "https://dl.example.com/a/",
                    "--installer", "\\setup.cmd", "--variant", word});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.empty(), formed) << run.err;
    if (!formed) {
      EXPECT_EQ(run.err, std::string("freshen-publish: warning: --variant \"") + word +
                             "\" is no word the updater forms (x86, x64, a64, or "
                             "qt<version>_<arch> such as qt6.8.3_x64); only an installation "
                             "run with /framework:" +
                             word + " picks it\n");
    }
  }
}

// Follows one entry file through a first run, a change by hand, several refused merges, an
// accepted merge and a rebuilt variant, and checks after each step what was kept and what was
// replaced.
TEST(PublishAddonTest, AVariantMergesIntoItsOwnEntryOnly) {
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish_addon")));
  Write(root / "x64" / "setup.cmd", "x64");
  Write(root / "a64" / "setup.cmd", "a64");
  Write(root / "a64" / "extra.dll", "more");
  fs::path entry_file = root / "tools.json";
  auto addon = [&](const std::string& id, const std::string& dir, std::vector<std::string> more) {
    std::vector<std::string> args = {"addon",
                                     "--key",
                                     DevKey(),
                                     "--id",
                                     id,
                                     "--dir",
                                     (root / dir).u8string(),
                                     "--base-url",
                                     "https://dl.example.com/" + dir + "/",
                                     "--installer",
                                     "\\setup.cmd",
                                     "--out",
                                     entry_file.u8string()};
    args.insert(args.end(), more.begin(), more.end());
    return RunPublish(args);
  };
  ToolRun first = addon("Tools", "x64", {"--variant", "x64", "--default"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // A key added by hand (a display name) stays through later merges.
  JsonValuePtr entry = ParseFile(entry_file);
  ASSERT_TRUE(entry);
  AsObject(*entry).Set(u"name", JsonValue(u"Keldorane Tools"));
  Write(entry_file, WideToAscii(JsonStringify(*entry)));
  // Taken after the change by hand, so the refusals below must leave the file byte for byte as it
  // was, display name included.
  const std::string before = Read(entry_file);

  struct Refusal {
    const char* what;
    std::string id;
    std::vector<std::string> more;
    std::string message;
  };
  // The tool compares id, default and matchArch in that order, so each case gets the earlier ones
  // right to reach its own. Ids must match exactly here: tools does not merge into Tools, although
  // the catalogue command treats the two as the same add-on.
  const Refusal refusals[] = {
      {"another id", "Other", {"--variant", "a64", "--default"}, "is the entry of the add-on"},
      {"the id in other letter case",
       "tools",
       {"--variant", "a64", "--default"},
       "not of \"tools\""},
      {"without --default", "Tools", {"--variant", "a64"}, "give --default for every variant"},
      {"with --match-arch",
       "Tools",
       {"--variant", "a64", "--default", "--match-arch", "agent"},
       "give --match-arch agent for every variant"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    ToolRun run = addon(r.id, "a64", r.more);
    // The command line itself is valid and only conflicts with the existing file, so the code is 1
    // and not 2.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    EXPECT_EQ(Read(entry_file), before);
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"a64", "tools.json", "x64"}));
  }
  // An array is valid JSON, so this reaches the check of the root's kind and not a parse error.
  // The file must survive, since it may be something unrelated that --out named by mistake.
  Write(root / "not-an-entry.json", "[1]");
  {
    std::vector<std::string> args = {"addon",
                                     "--key",
                                     DevKey(),
                                     "--id",
                                     "Tools",
                                     "--dir",
                                     (root / "a64").u8string(),
                                     "--base-url",
                                     "https://dl.example.com/a64/",
                                     "--installer",
                                     "\\setup.cmd",
                                     "--out",
                                     (root / "not-an-entry.json").u8string()};
    ToolRun run = RunPublish(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("not-an-entry.json: not a JSON object"), std::string::npos) << run.err;
    EXPECT_EQ(Read(root / "not-an-entry.json"), "[1]");
  }

  // The two files are setup.cmd and extra.dll of the a64 folder. The two file lists are files-x64
  // and files-a64; their signature keys also begin with files- but are not counted.
  ToolRun merged = addon("Tools", "a64", {"--variant", "a64", "--default"});
  ASSERT_EQ(merged.exit_code, 0) << merged.err;
  EXPECT_EQ(merged.out,
            entry_file.u8string() +
                ": add-on \"Tools\" \"files-a64\": 2 files, signed twice; the entry has 2 "
                "file lists\n");
  // The same variant again replaces its list and keeps the rest.
  Write(root / "x64" / "setup.cmd", "x64, rebuilt");
  // The key files-x64 is already there, so its list, signatures and fields are overwritten and the
  // count stays at two. A second list here would mean that the key had not been matched.
  ToolRun again = addon("Tools", "x64", {"--variant", "x64", "--default"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("replacing the earlier list; the entry has 2 file lists"),
            std::string::npos)
      << again.out;

  entry = ParseFile(entry_file);
  ASSERT_TRUE(entry);
  const JsonObject& object = AsObject(*entry);
  EXPECT_EQ(JsonGetString(object, u"name"), u"Keldorane Tools");
  // Only the core word is given; the entry has no matchArch and no framework variant, so that word
  // alone decides which list is read.
  auto x64 = AddonFromJson(object, u"x64", u"", u"");
  auto a64 = AddonFromJson(object, u"a64", u"", u"");
  EXPECT_EQ(Paths(*x64), (std::set<std::u16string>{u"setup.cmd"}));
  EXPECT_EQ(Paths(*a64), (std::set<std::u16string>{u"extra.dll", u"setup.cmd"}));
  EXPECT_EQ(x64->files.at(u"setup.cmd")->url, u"https://dl.example.com/x64/setup.cmd");
  if (BuiltWithDevelopmentKey()) {
    EXPECT_TRUE(VerifyRelease(x64));
    EXPECT_TRUE(VerifyRelease(a64));
  }
  // The rebuilt file's hash is the one signed now.
  ToolRun verified = RunPublish(
      {"catalogue", entry_file.u8string(), "--out", (root / "catalogue.json").u8string()});
  ASSERT_EQ(verified.exit_code, 0) << verified.err;
  // Verification would fail here if the merge had replaced the x64 list but kept the signature
  // made for the setup.cmd before the rebuild.
  verified = RunPublish({"verify", "--public-key", kDevelopmentPublicKeyHex, "--catalogue",
                         (root / "catalogue.json").u8string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
}

// The entry of list whose id is id.
JsonObject* EntryOf(JsonValue& catalogue, const std::u16string& id) {
  // Returns a pointer into the parsed document, so a change made through it lands in the catalogue
  // that is written out afterwards. The document must still have its list member.
  for (JsonValue& element : AsArray(*AsObject(catalogue).Find(u"list"))) {
    if (Kind(element) == JsonKind::Object && JsonGetString(AsObject(element), u"id") == id)
      return &AsObject(element);
  }
  return nullptr;
}

// The file object of a list key of an entry, by path.
JsonObject* FileOf(JsonObject& entry, const std::u16string& key, const std::u16string& path) {
  // The key must name an array that the entry holds, since the result of Find is used directly.
  // Null means that no file has this path; it must be spelled as in the entry, with backslashes.
  for (JsonValue& element : AsArray(*entry.Find(key))) {
    if (JsonGetString(AsObject(element), u"path") == path) return &AsObject(element);
  }
  return nullptr;
}

// Changes a good catalogue in one way per case and checks that verify names the add-on, and the
// key within it, where the fault lies.
TEST(PublishAddonTest, VerifyNamesTheAddonAndKeyThatFail) {
  Published p = PublishTwoAddons("publish_addon");
  ToolRun other = RunPublish({"keygen", "--out", (p.root / "other.pem").u8string()});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  // The output of keygen begins with the new public key as 128 hex digits, the form that
  // --public-key takes.
  const std::string other_hex = other.out.substr(0, 128);

  struct Case {
    const char* what;
    std::function<void(JsonValue& catalogue)> tamper;
    std::string key;
    std::vector<std::string> messages;  // each a part of some line on standard error
  };
  auto untouched = [](JsonValue&) {};
  const std::string dev = kDevelopmentPublicKeyHex;
  // One change can cause several messages. The unsafe installer of a64 is reported itself, and
  // because the updater would read it as empty and installPath-a64 is empty too, the list is also
  // reported as having no way to be installed. With another key all five lists fail, three of
  // Tools and two of Lang, hence the count of 5 problems.
  const Case cases[] = {
      {"a changed hash in one variant",
       [](JsonValue& c) {
         // A hash of 64 zeros still reads as a file entry, so what fails is the signature, which
         // covers the hash.
         FileOf(*EntryOf(c, u"Tools"), u"files-a64", u"setup.cmd")
             ->Set(u"hash", JsonValue(std::u16string(64, u'0')));
       },
       dev,
       {"add-on \"Tools\" \"files-a64\": the signature does not match the file list under this "
        "key"}},
      {"the signature of another variant",
       [](JsonValue& c) {
         JsonObject* tools = EntryOf(c, u"Tools");
         // This is a valid signature by the right key, but over the a64 list. It must fail for
         // x64, since a signature counts only together with the list it was made for.
         std::u16string a64 = JsonGetString(*tools, u"files-a64-sig");
         tools->Set(u"files-x64-sig", JsonValue(a64));
       },
       dev,
       {"add-on \"Tools\" \"files-x64\": the signature does not match"}},
      {"a plain list without signature",
       [](JsonValue& c) { EntryOf(c, u"Lang")->Erase(u"files-sig"); },
       dev,
       {"add-on \"Lang\" \"files\": has no signature"}},
      {"a path out of the folder",
       [](JsonValue& c) {
         FileOf(*EntryOf(c, u"Lang"), u"files", u"de.qm")->Set(u"path", JsonValue(u"..\\de.qm"));
       },
       dev,
       {"add-on \"Lang\" \"files\": entry \"..\\de.qm\": the name \"..\""}},
      {"a variant that holds no list",
       [](JsonValue& c) { EntryOf(c, u"Lang")->Set(u"files-x86", JsonValue(u"de.qm")); },
       dev,
       {"add-on \"Lang\" \"files-x86\": is no array of file objects"}},
      {"an unsafe installer in one variant",
       [](JsonValue& c) { EntryOf(c, u"Tools")->Set(u"installer-a64", JsonValue(u"\\a&b.cmd")); },
       dev,
       {"add-on \"Tools\" \"installer-a64\": \"\\a&b.cmd\" holds the character &",
        "add-on \"Tools\" \"files-a64\": no installer and no install path"}},
      {"an unsafe id",
       [](JsonValue& c) { EntryOf(c, u"Lang")->Set(u"id", JsonValue(u"..")); },
       dev,
       {"list[1]: the id \"..\" would name another folder than the add-on's own; the updater "
        "leaves the entry out"}},
      {"two ids that differ in case",
       [](JsonValue& c) { EntryOf(c, u"Lang")->Set(u"id", JsonValue(u"TOOLS")); },
       dev,
       {"list[0]: the id \"Tools\" comes again in list[1]"}},
      {"no list",
       [](JsonValue& c) { AsObject(c).Erase(u"list"); },
       dev,
       {"neither a catalogue (no \"list\") nor a server answer with \"addons\""}},
      {"a list that is no array",
       [](JsonValue& c) { AsObject(c).Set(u"list", JsonValue(u"")); },
       dev,
       {"\"list\" is not an array; the updater finds no add-ons"}},
      {"another key",
       untouched,
       other_hex,
       {"add-on \"Tools\" \"files-x64\": the signature does not match",
        "add-on \"Tools\" \"files-a64\": the signature does not match",
        "add-on \"Tools\" \"files-qt6.8.3_x64\": the signature does not match",
        "add-on \"Lang\" \"files\": the signature does not match",
        "add-on \"Lang\" \"files-x86\": the signature does not match", "(5 problems)"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Parsed anew for each case, because the change is made in place and would otherwise carry
    // over into the following cases.
    JsonValuePtr catalogue = ParseFile(p.catalogue);
    ASSERT_TRUE(catalogue);
    c.tamper(*catalogue);
    fs::path doc = p.root / ("tampered_" + std::to_string(n++) + ".json");
    Write(doc, WideToAscii(JsonStringify(*catalogue)));
    ToolRun run = RunPublish({"verify", "--public-key", c.key, "--catalogue", doc.u8string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    for (const std::string& message : c.messages)
      EXPECT_NE(run.err.find(message), std::string::npos) << message << "\n" << run.err;
  }

  // release --addons checks the catalogue the same way and then writes nothing.
  Write(p.root / "product" / "Freshen.exe", "program");
  // The answer gets a folder of its own, so that the empty listing at the end shows that release
  // left nothing behind.
  fs::path answer = p.root / "answer" / "update.php";
  fs::create_directories(answer.parent_path());
  // The release is signed with the other key while the add-ons carry the development key's
  // signatures. Release checks the catalogue against its own key, so all five lists fail.
  ToolRun refused = RunPublish(
      {"release", "--key", (p.root / "other.pem").u8string(), "--dir",
       (p.root / "product").u8string(), "--base-url", "https://dl.example.com/rel/", "--version",
       "1", "--answer", "release", "--addons", p.catalogue.u8string(), "--out", answer.u8string()});
  EXPECT_EQ(refused.exit_code, 1);
  // Unlike verify, release prints a single line: the first problem, the total number and the
  // command that lists the rest.
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_NE(refused.err.find("the signature does not match the file list under this key (5 "
                             "problems in all; verify --catalogue"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Listing(answer.parent_path()), std::vector<std::string>{});
}

// Runs the catalogue command on handwritten entry files that it must refuse, and checks that no
// catalogue is written even when an earlier entry was good.
TEST(PublishAddonTest, CatalogueRefusesEntriesTheProgramWouldDropOrConfuse) {
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish_addon")));
  // Passes as an entry although its list is empty and unsigned: without --key, catalogue looks at
  // the id and at whether a file list exists, not at signatures.
  const std::string good = R"({"default":false,"files":[],"id":"Tools"})";
  struct Case {
    const char* what;
    std::vector<std::string> entries;  // the entry files' contents, in order
    std::string message;
  };
  // Tools and TOOLS both lower to tools, so the second entry is refused with the name of the file
  // that had the id first. In the last case files-sig does not count as a file list, which leaves
  // the entry with none.
  const Case cases[] = {
      {"two ids that differ in case",
       {good, R"({"default":false,"files-x64":[],"id":"TOOLS"})"},
       "the add-on \"TOOLS\" is also in"},
      {"an array", {good, "[]"}, "not a JSON object"},
      {"no id", {R"({"files":[]})"}, "holds no add-on entry (no \"id\")"},
      {"an unsafe id", {R"({"files":[],"id":"a\\b"})"}, "the id \"a\\b\" holds the character \\"},
      {"no file list", {R"({"files-sig":"x","id":"Tools"})"}, "has no \"files\" nor a variant"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = root / std::to_string(n++);
    std::vector<std::string> args = {"catalogue"};
    for (size_t i = 0; i < c.entries.size(); ++i) {
      // Inputs and output have separate folders, so the listing of the output folder shows only
      // what the command itself wrote.
      fs::path entry = dir / "in" / ("entry" + std::to_string(i) + ".json");
      Write(entry, c.entries[i]);
      args.push_back(entry.u8string());
    }
    fs::create_directories(dir / "out");
    args.insert(args.end(), {"--out", (dir / "out" / "catalogue.json").u8string()});
    ToolRun run = RunPublish(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace freshen::test
