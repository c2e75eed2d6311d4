// End-to-end tests of the built program without a network: usage text and exit codes.
#include <gtest/gtest.h>

#include "tests/support/console_run.h"
#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

// The usage text as users see it, written out here independently of the program's table.
std::string ExpectedUsage() {
  const char* lines[] = {
      "Keldorane Update Utility - Usage",
      "================================",
      "",
      "Update to the latest version in a given release channel",
      "\t@ [update|upgrade] software (/channel:[stable|preview|live]) {Options}",
      "",
      "Update to the latest update of a specific version",
      "\t@ [update|upgrade] software (/version:[a.bb.c]) (/update:[d]) {Options}",
      "",
      "Options:",
      "\t/scope:[full|core|meta|lang|tmpl]",
      "\t\tfull - update all components",
      "\t\tcore - core components (for classic, same as full)",
      "\t\tmeta - update metadata (lang and tmpl)",
      "\t\tlang - update language files",
      "\t\ttmpl - update Templates.ini",
      "\t/step:[get|scan|prepare|apply]",
      "\t\tget - download updated information to update.json",
      "\t\tscan - check for updates, use existing update.json if present",
      "\t\tprepare - download updates, but don't install",
      "\t\tapply - install updates",
      "",
  };
  // The program's own name: "Freshen.exe" on Windows, "freshen" on Linux.
  const std::string name = IsWindowsBuild() ? "Freshen.exe" : "freshen";
  std::string text;
  for (std::string line : lines) {
    if (size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, name);
    text += line + ProgramLineEnd();
  }
  return text;
}

struct UsageCase {
  const char* what;
  std::vector<std::u16string> args;
};

void ExpectUsage(const UsageCase& c) {
  RunResult r = RunProgram(ProgramPath(), c.args);
  ASSERT_TRUE(r.started) << c.what;
  EXPECT_EQ(r.exit_code, ExitCodeOfMinusOne()) << c.what;
  EXPECT_EQ(r.output, ExpectedUsage()) << c.what;
}

TEST(ProgramTest, UsageTextByteForByteAndMinusOne) {
  // /embedded keeps the output on the caller's stdout on Windows; it is a word like any other.
  const UsageCase cases[] = {
      {"only /embedded", {u"/embedded"}},
      {"unknown action", {u"frobnicate", u"/embedded"}},
      {"capital Update", {u"Update", u"x", u"/embedded"}},
      {"flag first", {u"/embedded", u"update", u"x"}},
      {"embedded with pause waits for nothing", {u"/embedded", u"/pause"}},
  };
  for (const auto& c : cases) ExpectUsage(c);
}

// Without /embedded the program attaches its parent's console: these run on one that the test
// reads (on Windows that is the only way to see what the program writes then).
TEST(ProgramTest, TooFewWordsGiveUsage) {
  const UsageCase cases[] = {
      {"no arguments", {}},          {"download alone", {u"download"}},
      {"print alone", {u"print"}},   {"run_setup alone", {u"run_setup"}},
      {"update alone", {u"update"}}, {"install alone", {u"install"}},
  };
  for (const auto& c : cases) {
    ConsoleRunResult r = RunProgramOnConsole(ProgramPath(), c.args);
    ASSERT_TRUE(r.started) << c.what;
    EXPECT_EQ(r.exit_code, ExitCodeOfMinusOne()) << c.what;
    EXPECT_EQ(r.text, AsShownOnConsole(ExpectedUsage())) << c.what;
    EXPECT_EQ(r.beside_console, "") << c.what;
  }
}

TEST(ProgramTest, PauseShowsTheBannerAndTheCommandLineAndWaitsForEnter) {
  ConsoleRunResult r =
      RunProgramOnConsole(ProgramPath(), {u"/pause", u"frobnicate"}, "Press enter to continue...");
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.waited_for_enter);
  EXPECT_EQ(r.exit_code, ExitCodeOfMinusOne());
  std::string eol = ProgramLineEnd();
  EXPECT_EQ(r.text, AsShownOnConsole("Keldorane Update Utility" + eol + "/pause frobnicate" + eol +
                                     eol + "Press enter to continue..." + eol + ExpectedUsage()));
  EXPECT_EQ(r.beside_console, "");
}

}  // namespace
}  // namespace freshen::test
