/*
 * Checks how the words of a command line become flags, option values, commands and folders. Most
 * tests walk a table whose rows pair an input with its expected result, so a new rule is usually
 * covered by adding a row. The args tests pass literal word lists straight to the lookup and
 * dispatch functions. The startup tests go one step further and feed a list plus SystemFacts to
 * ComputeCommonValues, first with made-up facts and then with those GatherSystemFacts reads from
 * the running process.
 */
#include "app/args.h"

#include <gtest/gtest.h>

#include "app/startup.h"
#include "base/files/files.h"

namespace freshen {
namespace {

TEST(ArgsTest, HasFlag) {
  struct Case {
    ArgList args;
    std::u16string name;
    bool expected;
  };
  // The last row follows from comparing the whole word with "/" plus the name: an empty name
  // leaves just "/", so a lone slash matches.
  const Case cases[] = {
      {{u"update", u"x", u"/embedded"}, u"embedded", true},
      {{u"/embedded", u"update"}, u"embedded", true},     // the action word counts too
      {{u"update", u"/Embedded"}, u"embedded", false},    // case-sensitive
      {{u"update", u"/embedded:1"}, u"embedded", false},  // whole word only
      {{u"update", u"embedded"}, u"embedded", false},
      {{u"update", u"//embedded"}, u"embedded", false},
      {{u"update", u"/embeddedx"}, u"embedded", false},
      {{}, u"pause", false},
      {{u"/"}, u"", true},
  };
  for (const auto& c : cases) {
    // Each UTF-16 unit is narrowed to one char for the message, which loses nothing only while the
    // names in the table stay ASCII.
    EXPECT_EQ(HasFlag(c.args, c.name), c.expected) << std::string(c.name.begin(), c.name.end());
  }
}

TEST(ArgsTest, GetArgValue) {
  struct Case {
    const char* what;
    ArgList args;
    std::u16string name;
    std::u16string prefix;
    std::u16string expected;
  };
  // Only the key is matched without regard to case, and the value starts right after the key's
  // colon, so "/open:a:b:c" gives "a:b:c". An option with nothing after its colon and an absent
  // option both give an empty string, so a caller cannot tell them apart here. Position beats
  // spelling: "/Temp:a" wins over a later, exactly spelled "/temp:b".
  const Case cases[] = {
      {"plain", {u"update", u"/temp:C:\\x"}, u"temp", u"/", u"C:\\x"},
      {"key case-insensitive", {u"update", u"/TEMP:C:\\x\\"}, u"temp", u"/", u"C:\\x\\"},
      {"first wins", {u"update", u"/temp:a", u"/temp:b"}, u"temp", u"/", u"a"},
      {"first wins over case", {u"update", u"/Temp:a", u"/temp:b"}, u"temp", u"/", u"a"},
      {"value case kept", {u"/arch:AMD64"}, u"arch", u"/", u"AMD64"},
      {"empty value", {u"update", u"/channel:"}, u"channel", u"/", u""},
      {"absent", {u"update", u"x"}, u"channel", u"/", u""},
      {"empty list", {}, u"temp", u"/", u""},
      {"shorter than key", {u"/tem"}, u"temp", u"/", u""},
      {"colons kept", {u"/open:a:b:c"}, u"open", u"/", u"a:b:c"},
      {"spaces kept", {u"/name: a b "}, u"name", u"/", u" a b "},
      {"action word examined", {u"/temp:z", u"update"}, u"temp", u"/", u"z"},
      {"no slash prefix", {u"modify", u"add:a,,b,"}, u"add", u"", u"a,,b,"},
      {"slash is no add option", {u"modify", u"/add:a"}, u"add", u"", u""},
      {"remove", {u"modify", u"REMOVE:x"}, u"remove", u"", u"x"},
      {"prefix of a longer word", {u"/channelx:a"}, u"channel", u"/", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetArgValue(c.args, c.name, c.prefix), c.expected) << c.what;
  }
}

TEST(ArgsTest, NormalizeArch) {
  struct Case {
    std::u16string in, out;
  };
  // The three results x64, x86 and a64 map to themselves, so normalising a value twice changes
  // nothing.
  const Case cases[] = {
      {u"x86_64", u"x64"},    {u"i386", u"x86"},    {u"ARM64", u"a64"},   {u"A64", u"a64"},
      {u"arm64", u"a64"},     {u"x64", u"x64"},     {u"x86", u"x86"},     {u"a64", u"a64"},
      {u"X86_64", u"X86_64"}, {u"AMD64", u"AMD64"}, {u"Arm64", u"Arm64"}, {u"i686", u"i686"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeArch(c.in), c.out);
}

TEST(ArgsTest, PathsToBackslashes) {
  struct Case {
    ArgList args, expected;
  };
  // Slashes change only inside a known path value: "/release:a/b" and the URLs keep theirs, and
  // the slash that opens an option word stays. The path after "run_setup" is converted only when
  // "run_setup" is element 0.
  const Case cases[] = {
      {{u"run_setup", u"/tmp/media/Setup.exe", u"/embedded"},
       {u"run_setup", u"\\tmp\\media\\Setup.exe", u"/embedded"}},
      {{u"update", u"/path:/opt/kdra", u"/TEMP:/var/tmp/x", u"/release:a/b"},
       {u"update", u"/path:\\opt\\kdra", u"/TEMP:\\var\\tmp\\x", u"/release:a/b"}},
      {{u"download", u"https://h/a/b", u"/name:x"}, {u"download", u"https://h/a/b", u"/name:x"}},
      {{u"print", u"https://h/a", u"/Log:/var/log/f.log"},
       {u"print", u"https://h/a", u"/Log:\\var\\log\\f.log"}},
      {{u"update", u"run_setup", u"/x/y"}, {u"update", u"run_setup", u"/x/y"}},  // not the action
      {{}, {}},
  };
  // The row is copied because PathsToBackslashes edits its list in place and the table is const.
  for (auto c : cases) {
    PathsToBackslashes(&c.args);
    EXPECT_EQ(c.args, c.expected);
  }
}

TEST(ArgsTest, ChooseCommand) {
  struct Case {
    ArgList args;
    Command expected;
  };
  // Only element 0 can name the action, so "/embedded" in front of "update" hides it and gives the
  // usage text, although HasFlag would find that flag in any position. The count includes the
  // action word: "update" needs two words, "modify" one.
  const Case cases[] = {
      {{}, Command::kUsage},
      {{u"C:\\Program Files\\Keldorane\\Freshen.exe"}, Command::kUsage},  // empty tail
      {{u"download"}, Command::kUsage},
      {{u"download", u"https://h/x"}, Command::kDownload},
      {{u"print", u"https://h/x"}, Command::kPrint},
      {{u"print"}, Command::kUsage},
      {{u"run_setup", u"C:\\x\\Setup.exe"}, Command::kRunSetup},
      {{u"run_setup"}, Command::kUsage},
      {{u"update", u"sw"}, Command::kUpdate},
      {{u"upgrade", u"sw"}, Command::kUpdate},
      {{u"install", u"sw"}, Command::kUpdate},
      {{u"update"}, Command::kUsage},
      {{u"install"}, Command::kUsage},
      {{u"modify"}, Command::kUpdate},  // the action alone is valid
      {{u"Update", u"sw"}, Command::kUsage},
      {{u"DOWNLOAD", u"https://h/x"}, Command::kUsage},
      {{u"updates", u"sw"}, Command::kUsage},
      {{u"/embedded", u"update", u"sw"}, Command::kUsage},
      {{u"download", u"/embedded"}, Command::kDownload},  // any second word counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseCommand(c.args), c.expected) << (c.args.empty() ? "(empty)" : "");
  }
}

TEST(ArgsTest, LocalSystemRefusesAllButTheUpdateCommand) {
  struct Case {
    ArgList args;
    bool system;
    bool refused;
  };
  // The refusal looks at the action word alone, not at the word count. A bare "update" therefore
  // passes here though ChooseCommand gives kUsage for it, while "Update" is refused because the
  // match is case-sensitive.
  const Case cases[] = {
      {{u"download", u"https://h/x"}, true, true},
      {{u"print", u"https://h/x"}, true, true},
      {{u"run_setup", u"x"}, true, true},
      {{u"frobnicate"}, true, true},
      {{u"Update", u"sw"}, true, true},
      {{u"update", u"sw"}, true, false},
      {{u"upgrade", u"sw"}, true, false},
      {{u"install", u"sw"}, true, false},
      {{u"modify"}, true, false},
      {{u"update"}, true, false},  // refused or not by the account, the usage text follows
      {{}, true, false},           // an empty list is not checked
      {{u"download", u"https://h/x"}, false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(RefusedUnderLocalSystem(c.args, c.system), c.refused);
  EXPECT_EQ(LocalSystemRefusal(u"download"),
            u"Operation 'download' is not permitted when running as SYSTEM");
}

TEST(StartupTest, CommonValues) {
  SystemFacts facts;
  facts.program_path = u"C:\\Program Files\\Keldorane\\Freshen.exe";
  facts.temp_folder = u"C:\\Users\\u\\AppData\\Local\\Temp\\";
  // This machine value yields "a64" in each row below that has no /arch: word.
  facts.native_machine = 0xAA64;
  struct Case {
    const char* what;
    ArgList args;
    CommonValues expected;
  };
  const std::u16string prog = u"C:\\Program Files\\Keldorane";
  // The default's own rules are the files tests' (it differs between the builds).
  const std::u16string temp = DefaultDownloadFolder(facts.temp_folder);
  // The expected values are filled by position: program, download and install folder, then
  // architecture. All four are strings, so reordering the fields of CommonValues would still
  // compile but compare the wrong ones. A /temp: value loses one trailing backslash, a /path:
  // value none.
  const Case cases[] = {
      {"defaults", {u"update", u"sw"}, {prog, temp, prog, u"a64"}},
      {"temp loses one backslash", {u"/TEMP:C:\\x\\"}, {prog, u"C:\\x", prog, u"a64"}},
      {"temp loses only one", {u"/temp:C:\\x\\\\"}, {prog, u"C:\\x\\", prog, u"a64"}},
      {"first temp wins", {u"/temp:C:\\a", u"/temp:C:\\b"}, {prog, u"C:\\a", prog, u"a64"}},
      {"path keeps its backslash", {u"/path:D:\\k\\"}, {prog, temp, u"D:\\k\\", u"a64"}},
      {"arch normalised", {u"/arch:x86_64"}, {prog, temp, prog, u"x64"}},
      {"arch kept", {u"/arch:AMD64"}, {prog, temp, prog, u"AMD64"}},
  };
  for (const auto& c : cases) {
    CommonValues v = ComputeCommonValues(c.args, facts);
    EXPECT_EQ(v.program_folder, c.expected.program_folder) << c.what;
    EXPECT_EQ(v.download_folder, c.expected.download_folder) << c.what;
    EXPECT_EQ(v.install_folder, c.expected.install_folder) << c.what;
    EXPECT_EQ(v.target_arch, c.expected.target_arch) << c.what;
  }
  facts.native_machine = 0x01C4;  // ARMNT: no word
  // The list is empty so that no /arch: word can stand in for the machine's own value.
  EXPECT_EQ(ComputeCommonValues({}, facts).target_arch, u"");
}

// The values the entry point computes, from this process's own facts.
TEST(StartupTest, CommonValuesOfThisProcess) {
  ArgList args = {u"update", u"sw"};
  SystemFacts facts = GatherSystemFacts(args);
  CommonValues v = ComputeCommonValues(args, facts);
  // Fatal on failure, because back() on an empty string in the next check would be undefined
  // behaviour.
  ASSERT_FALSE(v.program_folder.empty());
  EXPECT_NE(v.program_folder.back(), u'\\');
  // Taking one character more than the folder's length proves that the folder was cut exactly at a
  // separator, not in the middle of a name.
  EXPECT_EQ(facts.program_path.substr(0, v.program_folder.size() + 1), v.program_folder + u"\\");
  EXPECT_EQ(v.install_folder, v.program_folder);
  ASSERT_FALSE(facts.temp_folder.empty());
  EXPECT_EQ(facts.temp_folder.back(), u'\\');
  // The list has no /temp: word, so the download folder must be the default derived from the same
  // temp folder.
  EXPECT_EQ(v.download_folder, DefaultDownloadFolder(facts.temp_folder));
  EXPECT_EQ(v.target_arch, u"x64");  // both builds run on x86-64 here
}

}  // namespace
}  // namespace freshen
