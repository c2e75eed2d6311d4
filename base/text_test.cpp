// UTF-16 to UTF-8 as stored and signed text needs it.
#include "base/text.h"

#include <gtest/gtest.h>

#include <stdexcept>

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
    EXPECT_EQ(Hex(WideToUtf8(c.text)), c.utf8_hex);
  }
}

TEST(WideToUtf8Test, HighSurrogateWithoutLowOneIsBadConversion) {
  const std::u16string cases[] = {
      {0xD83D, u'a'},
      {0xD83D, 0xD83D, 0xDE00},  // the first high surrogate is followed by a high one
      {u'x', 0xDBFF},            // at the very end of the text
      {0xD800},
  };
  for (const auto& text : cases) {
    try {
      WideToUtf8(text);
      ADD_FAILURE() << "no error for a lone high surrogate";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
}

}  // namespace
}  // namespace freshen
