// ReadRegistryString on a real registry: the Wine prefix's, or the POSIX folder tree in a
// scratch folder of this test.
#include "base/host/registry.h"

#include <gtest/gtest.h>

#include "tests/support/registry.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

std::u16string Upper(std::u16string text) {
  for (auto& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  }
  return text;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseScratchRegistry(test::MakeScratchDir(test::PerTestName("registry")));
    key_ = test::TestRegistryKey("registry");
  }
  void TearDown() override {
    test::DeleteRegistryKey(u"HKEY_LOCAL_MACHINE", key_);
    test::DeleteRegistryKey(u"HKEY_CURRENT_USER", key_);
  }

  std::u16string key_;
};

TEST_F(RegistryTest, ReadsUnderTheLocalMachineRootOnly) {
  ASSERT_TRUE(test::SetRegistryValue(u"HKEY_LOCAL_MACHINE", key_, u"UninstallString", u"local"));
  // The same key and value under another root: a reader that ignored the root would find it.
  ASSERT_TRUE(test::SetRegistryValue(u"HKEY_CURRENT_USER", key_, u"UninstallString", u"user"));
  struct Case {
    std::u16string key_path, value_name, expected;
  };
  const Case cases[] = {
      {u"HKEY_LOCAL_MACHINE\\" + key_, u"UninstallString", u"local"},
      {u"hkey_local_machine\\" + key_, u"UninstallString", u"local"},
      {u"HKEY_LOCAL_MACHINE\\" + Upper(key_), u"uninstallstring", u"local"},
      {u"HKEY_CURRENT_USER\\" + key_, u"UninstallString", u""},
      {u"HKEY_LOCAL_MACHINEX\\" + key_, u"UninstallString", u""},
      {u"HKLM\\" + key_, u"UninstallString", u""},
      {u"HKEY_LOCAL_MACHINE\\" + key_, u"Missing", u""},
      {u"HKEY_LOCAL_MACHINE\\" + key_ + u"\\Missing", u"UninstallString", u""},
      {u"HKEY_LOCAL_MACHINE\\" + key_ + u"\\..\\" + key_.substr(key_.rfind(u'\\') + 1),
       u"UninstallString", u""},
      {u"HKEY_LOCAL_MACHINE\\" + key_ + u"\\", u"UninstallString", u"local"},
      {u"HKEY_LOCAL_MACHINE\\\\" + key_, u"UninstallString", u""},
      {u"HKEY_LOCAL_MACHINE\\" + key_ + u"\\.", u"UninstallString", u""},
      {u"HKEY_LOCAL_MACHINE\\" + key_, u"..\\UninstallString", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::EnvPath(c.key_path) + " " + test::EnvPath(c.value_name));
    EXPECT_EQ(ReadRegistryString(c.key_path, c.value_name), c.expected);
  }
  // Key paths are not file paths: their length is not bound by what a file name may hold.
  const std::u16string deep =
      key_ + u"\\" + std::u16string(200, u'k') + u"\\" + std::u16string(200, u'l');
  ASSERT_TRUE(test::SetRegistryValue(u"HKEY_LOCAL_MACHINE", deep, u"UninstallString", u"deep"));
  EXPECT_EQ(ReadRegistryString(u"HKEY_LOCAL_MACHINE\\" + deep, u"UninstallString"), u"deep");
}

// The value is read into a buffer of 4096 UTF-16 units: a text value that fits it with its NUL
// is read whole, a larger one reads as empty, and the text ends at its first NUL.
TEST_F(RegistryTest, ValueTextIsBoundByTheBuffer) {
  struct Case {
    const char* what;
    std::u16string value;
    std::u16string expected;
  };
  const std::u16string longest(kRegistryValueUnits - 1, u'x');
  const std::u16string two_byte(kRegistryValueUnits - 1, u'\u00e9');  // 8190 bytes in UTF-8
  const Case cases[] = {
      {"fills the buffer with its NUL", longest, longest},
      {"two-byte characters filling it", two_byte, two_byte},
      {"one unit more", longest + u"x", u""},
      {"far larger", std::u16string(3 * kRegistryValueUnits, u'y'), u""},
      {"a NUL inside", std::u16string(u"ab\0cd", 5), u"ab"},
      {"empty", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::SetRegistryValue(u"HKEY_LOCAL_MACHINE", key_, u"Value", c.value));
    std::u16string read = ReadRegistryString(u"HKEY_LOCAL_MACHINE\\" + key_, u"Value");
    EXPECT_EQ(read.size(), c.expected.size());
    EXPECT_TRUE(read == c.expected);  // not printed: thousands of characters
  }
}

}  // namespace
}  // namespace freshen
