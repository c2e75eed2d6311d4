/*
 * Checks the text rules for a downloaded setup program: how its name is cut from a URL or a path,
 * which names are accepted, and the exact command line that runs it and then deletes it and its
 * folder. The first three tests walk tables of inputs with their expected answers, and the last
 * one compares whole strings.
 */
#include "app/helper_commands.h"

#include <gtest/gtest.h>

namespace freshen {
namespace {

TEST(HelperCommandsTest, DownloadNameFromUrl) {
  struct Case {
    std::u16string url;
    bool ok;
    std::u16string name;
  };
  const Case cases[] = {
      {u"https://h/files/setup.exe?x=1", true, u"setup.exe"},
      {u"https://h/files/setup.exe", true, u"setup.exe"},
      {u"https://h/files/?x=1", true, u""},  // "/" directly before "?"
      {u"https://h/a?b/c", true, u"a"},      // the last "/" at or before the last "?"
      {u"https://h/a?b/c?d", true, u"c"},
      {u"https://h/x/", true, u""},
      {u"nourl", false, u""},
      {u"a?b/c", false, u""},  // the only "/" lies after the "?"
      {u"/x", true, u"x"},
  };
  for (const auto& c : cases) {
    // No row expects this text, so a successful call that leaves the name unset fails, even where
    // the expected name is empty.
    std::u16string name = u"unchanged";
    EXPECT_EQ(DownloadNameFromUrl(c.url, &name), c.ok) << std::string(c.url.begin(), c.url.end());
    if (c.ok) {
      EXPECT_EQ(name, c.name) << std::string(c.url.begin(), c.url.end());
    }
  }
}

// An empty name counts as plain here, while the setup check below refuses it, so being plain is
// not enough to run a file.
TEST(HelperCommandsTest, IsPlainFileName) {
  struct Case {
    std::u16string name;
    bool plain;
  };
  // clang-format off
  const Case cases[] = {
      {u"setup.exe", true},  {u"", true},          {u"a b.txt", true},   {u"\u00e9t\u00e9.bin", true},
      {u".", false},         {u"..", false},       {u"a\\b", false},     {u"..\\evil.exe", false},
      {u"a/b", false},       {u"C:evil", false},   {u"x.exe:ads", false}, {u"a<b", false},
      {u"a>b", false},       {u"a\"b", false},     {u"a|b", false},      {u"a*b", false},
      {u"a?b", false},       {std::u16string(u"a\x01" u"b"), false},     {u"...", true},
      // Expanded by the command interpreter in a path it is given later.
      {u"%TEMP%.exe", false}, {u"a%20b", false},   {u"run!x!.exe", false}, {u"a!b", false},
      {u"x#frag", true},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainFileName(c.name), c.plain) << std::string(c.name.begin(), c.name.end());
  }
}

TEST(HelperCommandsTest, SetupFileNameAndItsChecks) {
  struct Case {
    std::u16string source;
    std::u16string name;
    bool safe;
  };
  const Case cases[] = {
      {u"C:\\x\\Setup.exe", u"Setup.exe", true},
      {u"Setup.exe", u"Setup.exe", true},
      {u"C:/x/Setup.exe", u"Setup.exe", true},  // Win32 takes "/" as a separator too
      {u"C:\\x/y\\Setup.exe", u"Setup.exe", true},
      {u"../Setup.exe", u"Setup.exe", true},
      {u"C:\\x\\", u"", false},
      {u"C:\\x/", u"", false},
      {u"C:\\x\\..", u"..", false},
      {u"C:\\x\\.", u".", false},
      {u"C:\\x\\..%HOMEPATH%.exe", u"..%HOMEPATH%.exe", false},
      {u"C:\\x\\a!b!.exe", u"a!b!.exe", false},
      {u"C:\\x\\a b & c.exe", u"a b & c.exe", true},  // quoted: & and blanks are plain text
  };
  for (const auto& c : cases) {
    std::string text(c.source.begin(), c.source.end());
    EXPECT_EQ(SetupFileName(c.source), c.name) << text;
    // The check sees the cut name, not the source: "../Setup.exe" passes because its ".." is gone
    // by then.
    EXPECT_EQ(IsSafeSetupName(SetupFileName(c.source)), c.safe) << text;
  }
}

TEST(HelperCommandsTest, SetupParametersAreTheNinePieces) {
  // With more than two quotes after /c, cmd drops the first and the last, so the paths keep their
  // own. rmdir without /s removes only an empty folder, hence del before it.
  EXPECT_EQ(BuildSetupParameters(u"C:\\W\\Temp\\keldorane-updater\\Setup.exe", u"/open_agent",
                                 u"C:\\W\\Temp\\keldorane-updater"),
            u"/c \"\"C:\\W\\Temp\\keldorane-updater\\Setup.exe\" /open_agent & del "
            u"\"C:\\W\\Temp\\keldorane-updater\\Setup.exe\" & rmdir "
            u"\"C:\\W\\Temp\\keldorane-updater\"\"");
  // The arguments go in unquoted, so a text with a blank stays two arguments.
  EXPECT_EQ(BuildSetupParameters(u"c", u"/open_agent /SILENT", u"f"),
            u"/c \"\"c\" /open_agent /SILENT & del \"c\" & rmdir \"f\"\"");
}

}  // namespace
}  // namespace freshen
