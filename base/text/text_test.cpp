// UTF-16 to UTF-8 as stored and signed text needs it.
#include "base/text/text.h"

#include <gtest/gtest.h>

namespace freshen {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(WideToUtf8Test, ShortestFormOfEachCodePoint) {
  struct Case {
    std::u16string text;
    const char* utf8_hex;
  };
  const Case cases[] = {
      {u"", ""},
      {u"{\"a\":1}", "7b 22 61 22 3a 31 7d"},
      {std::u16string(1, u'\0'), "00"},
      {u"\u007f", "7f"},
      {u"\u0080", "c2 80"},
      {u"\u00e9", "c3 a9"},
      {u"\u07ff", "df bf"},
      {u"\u0800", "e0 a0 80"},
      {u"\uffff", "ef bf bf"},
      {{0xD83D, 0xDE00}, "f0 9f 98 80"},
      {{0xD800, 0xDC00}, "f0 90 80 80"},
      {{0xDBFF, 0xDFFF}, "f4 8f bf bf"},
      // A low surrogate that follows no high surrogate is encoded alone in three bytes.
      {{0xDC00}, "ed b0 80"},
      {{u'a', 0xDFFF, u'b'}, "61 ed bf bf 62"},
      {{0xDE00, 0xD83D, 0xDE00}, "ed b8 80 f0 9f 98 80"},
  };
  for (const auto& c : cases) {
    auto utf8 = WideToUtf8(c.text);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(Hex(*utf8), c.utf8_hex);
  }
}

TEST(WideToUtf8Test, HighSurrogateWithoutLowOneGivesNoText) {
  const std::u16string cases[] = {
      {0xD83D, u'a'},
      {0xD83D, 0xD83D, 0xDE00},  // the first high surrogate is followed by a high one
      {u'x', 0xDBFF},            // at the very end of the text
      {0xD800},
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(WideToUtf8(text).has_value());
  }
}

// Only A-Z and a-z have another case here: a non-ASCII letter, or a character whose case
// another rule would change (the Kelvin sign, dotless i), never equals an ASCII letter.
TEST(AsciiCaseTest, OnlyAsciiLettersChange) {
  struct Case {
    std::u16string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {u"Freshen.EXE", u"freshen.exe", true},
      {u"@[`{", u"@[`{", true},
      {u"@", u"`", false},  // one below 'A' and one below 'a'
      {u"[", u"{", false},  // one above 'Z' and one above 'z'
      {u"\u00c4", u"\u00e4", false},
      {u"k", u"\u212a", false},
      {u"i", u"\u0131", false},
      {u"ab", u"abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << WideToAscii(c.a);
  }
  EXPECT_EQ(AsciiLowered(u"SOFTWARE\\K\u00c4y"), u"software\\k\u00c4y");
  EXPECT_TRUE(StartsWithIgnoringAsciiCase(u"HTTPS://x", u"https://"));
  EXPECT_FALSE(StartsWithIgnoringAsciiCase(u"http", u"https://"));
  EXPECT_TRUE(EndsWithIgnoringAsciiCase(u"a\\Setup.CMD", u".cmd"));
  EXPECT_FALSE(EndsWithIgnoringAsciiCase(u"cmd", u".cmd"));
}

TEST(TextTest, SplitString) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> expected;
  };
  // One case a line reads better than packed ones.
  // clang-format off
  const Case cases[] = {
      {u"a,,b,", {u"a", u"b"}},
      {u"", {}},
      {u",", {}},
      {u",,a", {u"a"}},
      {u" a , b", {u" a ", u" b"}},  // nothing trimmed
      {u"abc", {u"abc"}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(SplitString(c.text, u","), c.expected);
  EXPECT_EQ(SplitString(u"a::b::::c", u"::"), (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

}  // namespace
}  // namespace freshen
