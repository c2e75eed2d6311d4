#include "base/text/command_line.h"

#include <gtest/gtest.h>

#include "base/system/system.h"

namespace freshen {
namespace {

struct SplitCase {
  std::u16string line;
  std::vector<std::u16string> words;
};

// The tail of a command line as Windows splits it; the first word takes the program-name rules.
const SplitCase kLineCases[] = {
    {u"download https://h/x /embedded", {u"download", u"https://h/x", u"/embedded"}},
    {u"run_setup \"C:\\Program Files\\x\\Setup.exe\"",
     {u"run_setup", u"C:\\Program Files\\x\\Setup.exe"}},
    {u"\"update\" sw", {u"update", u"sw"}},
    {u"update  \t sw  ", {u"update", u"sw"}},
    {u"a \"/path:C:\\k\\\\\" b", {u"a", u"/path:C:\\k\\", u"b"}},
    {u"a \\\\\\\"x", {u"a", u"\\\"x"}},    // 3 backslashes + quote: one backslash, a quote
    {u"a \\\\\"x y\"", {u"a", u"\\x y"}},  // 2 backslashes + quote: one backslash, quoting
    {u"a C:\\x\\y", {u"a", u"C:\\x\\y"}},  // plain backslashes are literal
    {u"a \"\"", {u"a", u""}},              // an empty quoted word
    {u"a x\"y z\"w", {u"a", u"xy zw"}},
    {u"C:\\x\\\" y", {u"C:\\x\\\"", u"y"}},  // the first word ends at a blank only
};

TEST(CommandLineTest, SplitWindowsCommandLine) {
  for (const auto& c : kLineCases) {
    EXPECT_EQ(SplitWindowsCommandLine(c.line), c.words)
        << std::string(c.line.begin(), c.line.end());
  }
  EXPECT_TRUE(SplitWindowsCommandLine(u"").empty());
}

TEST(CommandLineTest, SplitWindowsArguments) {
  EXPECT_EQ(SplitWindowsArguments(u"stop KdraSvc"),
            (std::vector<std::u16string>{u"stop", u"KdraSvc"}));
  EXPECT_EQ(SplitWindowsArguments(u"open_agent:\"C:\\a b\\c.txt\""),
            (std::vector<std::u16string>{u"open_agent:C:\\a b\\c.txt"}));
  EXPECT_EQ(SplitWindowsArguments(u"\"C:\\x\\\" y"), (std::vector<std::u16string>{u"C:\\x\" y"}));
  EXPECT_TRUE(SplitWindowsArguments(u"   ").empty());
}

// The program's splitting of its own tail: CommandLineToArgvW on Windows, the portable rules on
// POSIX. Both must agree with the table (under Wine this checks the table against the real thing).
TEST(CommandLineTest, SplitCommandLineMatchesTable) {
  for (const auto& c : kLineCases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.words) << std::string(c.line.begin(), c.line.end());
  }
  std::vector<std::u16string> empty = SplitCommandLine(u"");
  ASSERT_EQ(empty.size(), 1u);  // the program's own path
  EXPECT_EQ(empty[0], GetProgramPath());
}

}  // namespace
}  // namespace freshen
