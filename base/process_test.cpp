/*
 * Runs the elevated start on a recorder program that writes down the words it received, and on a
 * path where no program exists.
 */
#include "base/process.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {


TEST(ProcessTest, ElevatedStartPassesTheWordsAndWaits) {
  std::u16string dir = test::MakeScratchDir("process_elevated");
  std::u16string record = dir + u"\\record.txt";
  test::SetEnv("FRESHEN_RECORD_FILE", test::EnvPath(record));
  test::SetEnv("FRESHEN_RECORD_SLEEP_MS", "700");  // a caller that did not wait would miss "ended"
  ASSERT_TRUE(StartElevatedAndWait(test::RecorderPath(),
                                   u"open_agent:\"C:\\a b\\c.txt\" stop KdraSvc"));
  std::string text = test::ReadWholeFile(record);
  // The quotes open in the middle of the first word, yet they keep its space and are dropped
  // themselves, so three words arrive, not four.
  EXPECT_NE(text.find("arg=open_agent:C:\\a b\\c.txt\narg=stop\narg=KdraSvc\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("ended\n"), std::string::npos) << text;
  // The environment outlasts this test, so the delay is reset for later recorder runs.
  test::SetEnv("FRESHEN_RECORD_SLEEP_MS", "0");
}

TEST(ProcessTest, ElevatedStartOfAMissingProgramFails) {
  std::u16string dir = test::MakeScratchDir("process_missing");
  EXPECT_FALSE(StartElevatedAndWait(dir + u"\\KdraCtl.exe", u"stop KdraSvc"));
}

}  // namespace
}  // namespace freshen
