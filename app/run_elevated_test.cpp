/*
 * Runs RunElevated once against a recorder program and once against a path that does not exist,
 * and compares what reaches standard output with the expected echo; the recorder gets its settings
 * through environment variables, which the fixture resets after each test.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

class RunElevatedTest : public ::testing::Test {
 protected:
  // The variables belong to the whole process, so a delay or record path left set would carry over
  // into later tests.
  void TearDown() override {
    test::SetEnv("FRESHEN_RECORD_SLEEP_MS", "0");
    test::SetEnv("FRESHEN_RECORD_FILE", "");
  }
};

TEST_F(RunElevatedTest, EchoesStartsWithTheWordsAndWaits) {
  std::u16string dir = test::MakeScratchDir("run_elevated");
  std::u16string record = dir + u"\\record.txt";
  test::SetEnv("FRESHEN_RECORD_FILE", test::EnvPath(record));
  test::SetEnv("FRESHEN_RECORD_SLEEP_MS", "700");  // a caller that did not wait would miss "ended"
  std::string out = test::CaptureStdoutBytes(
      [] { RunElevated(test::RecorderPath(), u"open_agent:\"C:\\a b\\c.txt\" stop KdraSvc"); });
  EXPECT_EQ(out, std::string("KdraCtl.exe open_agent:\"C:\\a b\\c.txt\" stop KdraSvc") +
                     test::ProgramLineEnd());
  std::string text = test::ReadWholeFile(record);
  // The quoted path arrives as one argument, its space kept and its quotes gone, so the tail
  // yields three arg lines.
  EXPECT_NE(text.find("\narg=open_agent:C:\\a b\\c.txt\narg=stop\narg=KdraSvc\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ended\n"), std::string::npos) << text;
}

TEST_F(RunElevatedTest, MissingProgramWritesOnlyTheEcho) {
  std::u16string dir = test::MakeScratchDir("run_elevated_missing");
  std::string out =
      test::CaptureStdoutBytes([&dir] { RunElevated(dir + u"\\kdralaunch.exe", u"open_agent:x"); });
  EXPECT_EQ(out, std::string("KdraCtl.exe open_agent:x") + test::ProgramLineEnd());
}

}  // namespace
}  // namespace freshen
