// The update command's query and answer rules, without a server.
#include "app/update_query.h"

#include <gtest/gtest.h>

#include "base/system/os_version.h"
#include "base/system/system.h"
#include "base/text/text.h"

namespace freshen {
namespace {

// Builds the expected "&system=" part from the running machine's own version, so the expected text
// follows the machine and no version is fixed in the cases. On a system 10.0.19045 with "x64" it
// gives "&system=windows-10.0.19045-x64".
std::u16string SystemPart(std::u16string_view arch) {
  const OsVersionInfo& os = OsVersion();
  std::string v = std::to_string(os.dwMajorVersion) + "." + std::to_string(os.dwMinorVersion) +
                  "." + std::to_string(os.dwBuildNumber);
  return u"&system=windows-" + Utf8ToWide(v) + u"-" + std::u16string(arch);
}

TEST(UpdateQueryTest, ParametersInTheirFixedOrderAndUnchanged) {
  struct Case {
    ArgList args;
    bool ok;
    std::u16string middle;  // between &action=... and &system=
  };
  // When several selectors are given, the channel wins: /channel: over /release:, and either over
  // /version: and /update:, whatever their order among the words. "modify" succeeds with an empty
  // middle part even though all three options are present, so none of them may reach its query.
  const Case cases[] = {
      {{u"update", u"P", u"/channel:stable"}, true, u"&channel=stable"},
      {{u"update", u"P", u"/release:preview"}, true, u"&channel=preview"},
      {{u"update", u"P", u"/channel:a", u"/release:b"}, true, u"&channel=a"},
      {{u"update", u"P", u"/version:1.2.3", u"/update:4"}, true, u"&version=1.2.3&update=4"},
      {{u"upgrade", u"P", u"/update:4", u"/channel:c"}, true, u"&channel=c"},  // no version
      {{u"install", u"P", u"/version:1 2&x"}, true, u"&version=1 2&x"},        // not escaped
      {{u"update", u"P", u"/update:4"}, false, u""},
      {{u"update", u"P"}, false, u""},
      {{u"modify", u"/channel:stable", u"/version:1", u"/update:2"}, true, u""},
  };
  for (const auto& c : cases) {
    UpdateCommand command = SetUpUpdateCommand(c.args);
    // A marker value, so that a refused command can be shown to leave the caller's string
    // untouched.
    std::u16string query = u"unchanged";
    ASSERT_EQ(BuildUpdateQuery(c.args, command, u"x64", u"de_DE", &query), c.ok)
        << WideToUtf8Lenient(c.args[0]);
    if (!c.ok) {
      EXPECT_EQ(query, u"unchanged");
      continue;
    }
    // "modify" has no software word, since its second word is already an option; a fixed name is
    // expected in that place.
    std::u16string software = c.args[0] == u"modify" ? u"keldorane-addons" : u"P";
    // The action is sent as typed, so "upgrade" is not turned into "update". The fourth row gives
    // software=P, action=update, version=1.2.3 and update=4, then the system and language parts.
    EXPECT_EQ(query, u"/update.php?software=" + software + u"&action=" + c.args[0] + c.middle +
                         SystemPart(u"x64") + u"&language=de_DE");
  }
}

// Empty values keep their places: the system part still ends with its hyphen and "&language="
// still closes the query.
TEST(UpdateQueryTest, EmptyArchitectureAndLanguage) {
  ArgList args = {u"update", u"P", u"/channel:s"};
  std::u16string query;
  ASSERT_TRUE(BuildUpdateQuery(args, SetUpUpdateCommand(args), u"", u"", &query));
  EXPECT_EQ(query,
            u"/update.php?software=P&action=update&channel=s" + SystemPart(u"") + u"&language=");
}

TEST(UpdateQueryTest, LanguageAndLocaleNames) {
  EXPECT_EQ(QueryLanguage(u"en-US"), u"en_US");
  // The hyphen is in fourth place here, so the rule for the third place does not apply.
  EXPECT_EQ(QueryLanguage(u"haw-US"), u"haw-US");  // three-letter language: unchanged
  EXPECT_EQ(QueryLanguage(u"de_DE"), u"de_DE");
  EXPECT_EQ(QueryLanguage(u""), u"");
  struct Case {
    const char *all, *messages, *lang;
    std::u16string expected;
  };
  // The first variable that is set and not empty decides, in the order all, messages, lang. In the
  // second row the empty "all" is passed over, "fr_FR@euro" beats "de_DE", and the text from "@"
  // on is cut. "C", "POSIX" and the overlong name give an empty result.
  const Case cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", u"de_DE"},
      {"", "fr_FR@euro", "de_DE", u"fr_FR"},
      {"pt_BR", "fr_FR", "de_DE", u"pt_BR"},
      {nullptr, nullptr, "C.UTF-8", u""},
      {"POSIX", nullptr, nullptr, u""},
      {nullptr, nullptr, nullptr, u""},
      {nullptr, nullptr, "a_very_long_locale_name", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocaleNameFromEnvironment(c.all, c.messages, c.lang), c.expected)
        << (c.lang ? c.lang : "(null)");
  }
}

TEST(UpdateQueryTest, CommandSetUp) {
  // The doubled comma checks that an empty item in the list is dropped and does not become an
  // add-on with an empty name.
  UpdateCommand c =
      SetUpUpdateCommand({u"install", u"Keldorane", u"add:a,,b", u"remove:c", u"/step:prepare"});
  EXPECT_TRUE(c.wants_addons);
  EXPECT_FALSE(c.isModify);
  EXPECT_EQ(c.software, u"Keldorane");
  EXPECT_EQ(c.addList, (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(c.removeList, (std::vector<std::u16string>{u"c"}));
  EXPECT_EQ(c.step, UpdateStep::kPrepare);
  // The word after "modify" is not taken as the software; the fixed name stands in its place.
  UpdateCommand m = SetUpUpdateCommand({u"modify", u"ignored"});
  EXPECT_TRUE(m.isModify && m.wants_addons);
  EXPECT_EQ(m.software, u"keldorane-addons");
}

// Which member holds the release, and the catalogue taken out for "install" and "modify".
TEST(UpdateQueryTest, AnswerMembers) {
  // Both release members are present with different versions, so the version read back tells which
  // one was taken.
  const char* answer =
      "{\"release\":{\"files\":[],\"version\":\"R\"},\"update\":{\"files\":[],\"version\":\"U\"},"
      "\"addons\":{\"list\":[]}}";
  struct Case {
    ArgList args;
    const char16_t* version;  // of the release taken, or null for none
    bool catalogue;
  };
  // A version alone selects "update", but adding a channel leads back to "release". "modify" takes
  // no release although the answer holds two, only the catalogue.
  const Case cases[] = {
      {{u"update", u"P", u"/channel:s"}, u"R", false},
      {{u"update", u"P", u"/version:1"}, u"U", false},
      {{u"update", u"P", u"/version:1", u"/channel:s"}, u"R", false},
      {{u"install", u"P", u"/channel:s"}, u"R", true},
      {{u"modify"}, nullptr, true},
  };
  for (const auto& c : cases) {
    JsonValuePtr root = JsonParse(answer);
    ASSERT_TRUE(root);
    // TakeAnswer writes into the command, so each row gets a new one; a release left from an
    // earlier row would hide a missing one.
    UpdateCommand command = SetUpUpdateCommand(c.args);
    TakeAnswer(c.args, root.get(), &command);
    if (c.version) {
      ASSERT_TRUE(command.release);
      EXPECT_EQ(command.release->version, c.version);
    } else {
      EXPECT_FALSE(command.release);
    }
    EXPECT_EQ(command.catalogue.has_value(), c.catalogue);
    if (c.catalogue) {
      EXPECT_EQ(Kind(*command.catalogue), JsonKind::Object);
    }
  }
  // Not an object, or a release member of another type: no release.
  for (const char* text : {"[1]", "{\"release\":[]}", "{\"release\":\"x\"}"}) {
    // Each of these texts is well-formed JSON, so it is the kind of the root or of the member that
    // rules the release out.
    JsonValuePtr root = JsonParse(text);
    ArgList args = {u"update", u"P", u"/channel:s"};
    UpdateCommand command = SetUpUpdateCommand(args);
    TakeAnswer(args, root.get(), &command);
    EXPECT_FALSE(command.release) << text;
  }
}

}  // namespace
}  // namespace freshen
