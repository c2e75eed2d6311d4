// The run's log (/log:) as the built program keeps it: each line's form,
// a link at the log's name, and a log grown past its size.
#include "base/log/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/text.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An unknown action: the usage text and -1, nothing else touched.
RunResult RunUsage(const std::u16string& log) {
  return RunProgram(ProgramPath(), {u"frobnicate", u"/log:" + CommandLinePath(log), u"/embedded"});
}

TEST(LogFileTest, EachLineBeginsWithTheUtcTimeAndTheConsoleStaysAsItWas) {
  std::u16string dir = MakeScratchDir(PerTestName("log_lines"));
  std::u16string log = dir + u"\\run.log";
  RunResult plain = RunProgram(ProgramPath(), {u"frobnicate", u"/embedded"});
  RunResult logged = RunUsage(log);
  EXPECT_EQ(logged.output, plain.output);
  EXPECT_EQ(logged.exit_code, ExitCodeOfMinusOne());
  std::vector<std::string> lines = LinesOf(ReadWholeFile(log));
  ASSERT_GE(lines.size(), 2u);
  const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z .+");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
  EXPECT_NE(lines.front().find(" command line: frobnicate /log:"), std::string::npos);
  EXPECT_NE(lines.back().find(" exit code -1"), std::string::npos) << lines.back();

  // A second run appends.
  RunUsage(log);
  EXPECT_EQ(LinesOf(ReadWholeFile(log)).size(), 2 * lines.size());
}

TEST(LogFileTest, ALinkAtTheLogsNameIsRefusedAndTheCommandGoesOn) {
  // Made by the build (cmake/FreshenTests.cmake): run.log links to victim.txt beside it.
  std::u16string dir = BinaryDir() + u"\\fixtures\\log_link";
  std::u16string victim = dir + u"\\victim.txt", link = dir + u"\\run.log";
  ASSERT_EQ(ReadWholeFile(link), "precious\n");
  RunResult plain = RunProgram(ProgramPath(), {u"frobnicate", u"/embedded"});
  RunResult r = RunUsage(link);
  std::vector<std::string> lines = LinesOf(r.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Log file not used: " + WideToUtf8Lenient(link) + " (it is", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("link)"), std::string::npos) << lines[0];
  // One line more than without a log, then the command as ever.
  EXPECT_EQ(r.output.substr(r.output.find('\n') + 1), plain.output);
  EXPECT_EQ(r.exit_code, ExitCodeOfMinusOne());
  EXPECT_EQ(ReadWholeFile(victim), "precious\n");
}

// A new log is made only in its folder opened along the path: a link at its name, whether or
// not it leads anywhere, and a link on the way (in a folder that others could change) are
// refused, and nothing is made where they lead.
TEST(LogFileTest, ANewLogIsNeverMadeThroughALink) {
  std::u16string dir = MakeScratchDir(PerTestName("log_new"));
  std::u16string elsewhere = dir + u"\\elsewhere";
  std::u16string open = dir + u"\\open";
  fs::create_directories(FsPath(elsewhere));
  fs::create_directories(FsPath(open));
  if (!IsWindowsBuild()) fs::permissions(FsPath(open), fs::perms::all);  // anyone may rename here
  // Made to an existing file, then left dangling (a test under Wine waits until the link is seen).
  WriteWholeFile(elsewhere + u"\\made.log", "");
  ASSERT_TRUE(MakeFileLink(dir + u"\\dangling.log", elsewhere + u"\\made.log"));
  fs::remove(FsPath(elsewhere + u"\\made.log"));
  ASSERT_TRUE(MakeFolderLink(open + u"\\via", elsewhere));
  struct Case {
    const char* what;
    std::u16string log;
    const char* reason;
  } cases[] = {
      {"a dangling link at the name", dir + u"\\dangling.log", "link"},
      {"a link to a folder on the way", open + u"\\via\\run.log", "a folder on its path is a link"},
  };
  RunResult plain = RunProgram(ProgramPath(), {u"frobnicate", u"/embedded"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = RunUsage(c.log);
    std::vector<std::string> lines = LinesOf(r.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Log file not used: " + WideToUtf8Lenient(c.log) + " (", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(r.output.substr(r.output.find('\n') + 1), plain.output);
    EXPECT_EQ(EntriesBelow(elsewhere), std::vector<std::string>{}) << "made through the link";
  }
}

TEST(LogFileTest, ALogPastItsSizeKeepsItsNewerHalfFromALineStart) {
  std::u16string dir = MakeScratchDir(PerTestName("log_size"));
  std::u16string log = dir + u"\\run.log";
  std::string old;
  for (int i = 0; old.size() <= kMaxLogSize; ++i) old += "old line " + std::to_string(i) + "\n";
  WriteWholeFile(log, old);
  RunUsage(log);
  std::string now = ReadWholeFile(log);
  EXPECT_LE(now.size(), kMaxLogSize);
  EXPECT_GE(now.size(), kMaxLogSize / 2 - 100);
  // What stays is the newer half, whole lines, then this run's lines.
  std::string newest_old = old.substr(old.rfind("old line ", old.size() - 2));
  size_t end_of_old = now.find(newest_old);
  ASSERT_NE(end_of_old, std::string::npos);
  std::string kept = now.substr(0, end_of_old + newest_old.size());
  EXPECT_EQ(kept, old.substr(old.size() - kept.size()));
  EXPECT_EQ(kept.rfind("old line ", 0), 0u);
  EXPECT_EQ(old[old.size() - kept.size() - 1], '\n');
  EXPECT_NE(now.find(" exit code -1\n"), std::string::npos);
}

}  // namespace
}  // namespace freshen::test
