#include <gtest/gtest.h>

#include "app/probes.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

// With no Windows locale to follow, the version of a file in several languages is the one that
// version.dll gives a user of en-US.
TEST(ProbesPosixTest, VersionLanguageIsEnglish) {
  std::u16string folder = test::BinaryDir() + u"\\fixtures\\probe\\";
  EXPECT_EQ(GetFileVersionString(folder + u"probe_two_languages.exe"), u"1.5.0");
  EXPECT_EQ(GetFileVersionString(folder + u"probe_primary_language.exe"), u"1.5.0");
  EXPECT_EQ(GetFileVersionString(folder + u"probe_other_languages.exe"), u"2.0.0");
}

}  // namespace
}  // namespace freshen
