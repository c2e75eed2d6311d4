// The one case table that the program and the publishing tool compare names with.
#include "base/text/unicode_case.h"

#include <gtest/gtest.h>

namespace freshen {
namespace {

TEST(SimpleUppercaseTest, OneUnitToOneUnit) {
  struct Case {
    char16_t unit, upper;
  };
  const Case cases[] = {
      {u'a', u'A'},     {u'z', u'Z'},     {u'A', u'A'},     {u'1', u'1'},     {u'~', u'~'},
      {0x00E4, 0x00C4}, {0x00FF, 0x0178}, {0x00DF, 0x00DF}, {0x0131, u'I'},   {0x017F, u'S'},
      {0x0101, 0x0100}, {0x0100, 0x0100}, {0x03C2, 0x03A3}, {0x03C3, 0x03A3}, {0x0451, 0x0401},
      {0x1F80, 0x1F88}, {0x01C5, 0x01C4}, {0x01C6, 0x01C4}, {0xFF41, 0xFF21}, {0xD801, 0xD801},
      {0xDC28, 0xDC28}, {0xFFFF, 0xFFFF}, {0x0000, 0x0000}, {0x2C65, 0x023A},
  };
  for (const auto& c : cases) {
    // Compared as int so that a failure prints numbers, which also shows surrogates and NUL.
    EXPECT_EQ(static_cast<int>(SimpleUppercase(c.unit)), static_cast<int>(c.upper))
        << std::hex << static_cast<int>(c.unit);
  }
  EXPECT_EQ(SimpleUppercased(u"Stra\u00dfe.dll"), u"STRA\u00dfE.DLL");
}

}  // namespace
}  // namespace freshen
