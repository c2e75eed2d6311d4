// The checks that keep a server's paths (and add-on ids) inside the folder they are joined to.
#include "base/safe_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/text.h"

namespace freshen {
namespace {

using namespace std::literals;

// One input with the answer expected for it. The view owns nothing and points at a literal, which
// lives as long as the program. Its length comes from the sv suffix, so "a\0b" is checked as three
// characters instead of ending at the zero.
struct Case {
  std::u16string_view path;
  bool safe;
};

// Paths of one component: the same answer from both checks.
const Case kComponents[] = {
    {u"KdraDll.dll"sv, true},
    {u"Templates.ini"sv, true},
    {u"a"sv, true},
    {u".hidden"sv, true},
    {u"a b.txt"sv, true},
    {u"..x"sv, true},
    {u"caf\u00e9.txt"sv, true},
    {u"Console.txt"sv, true},  // a device name only as the whole base name
    {u"CONx"sv, true},
    {u"COM10"sv, true},
    {u"COM0"sv, true},
    {u"LPT"sv, true},
    {u"nul_.txt"sv, true},
    {u"xnul"sv, true},
    {u""sv, false},
    {u"."sv, false},
    {u".."sv, false},
    {u"a."sv, false},  // Windows drops a final dot or space
    {u"a "sv, false},
    {u"a.dll."sv, false},
    {u"a/b"sv, false},
    {u"/a"sv, false},
    {u"C:"sv, false},
    {u"a:stream"sv, false},
    {u"a<b"sv, false},
    {u"a>b"sv, false},
    {u"a\"b"sv, false},
    {u"a|b"sv, false},
    {u"a?b"sv, false},
    {u"a*b"sv, false},
    {u"a\tb"sv, false},
    {u"a\nb"sv, false},
    {u"a\x1f"
     u"b"sv,
     false},
    {u"a\0b"sv, false},
    {u"CON"sv, false},
    {u"con"sv, false},
    {u"Prn"sv, false},
    {u"aux.h"sv, false},
    {u"NUL.txt"sv, false},
    {u"nul.tar.gz"sv, false},
    {u"CON .txt"sv, false},
    {u"COM1"sv, false},
    {u"com9.log"sv, false},
    {u"LPT1"sv, false},
    {u"lpt9"sv, false},
    {u"COM\u00b9"sv, false},
    {u"lpt\u00b3.txt"sv, false},
};

// A name without a backslash reaches the component check whole through the path check, so one
// expected value serves both. "COM10" passes because its base has five characters, while
// "com9.log" fails because its base is "com9".
TEST(SafePathTest, SingleComponents) {
  for (const Case& c : kComponents) {
    SCOPED_TRACE(WideToUtf8Lenient(c.path));
    EXPECT_EQ(IsSafePathComponent(c.path), c.safe);
    EXPECT_EQ(IsSafeRelativePath(c.path), c.safe);
  }
}

TEST(SafePathTest, RelativePaths) {
  // One bad piece is enough, wherever it stands: "sub\nul.txt\x" fails at its second piece
  // although "sub" alone would pass. In "C:\Windows\a.dll" it is the colon of the first piece that
  // refuses the drive.
  const Case cases[] = {
      {u"32\\KdraDll.dll"sv, true},
      {u"a\\b\\c\\d.txt"sv, true},
      {u"translations\\de.qm"sv, true},
      {u"\\a"sv, false},  // rooted
      {u"a\\"sv, false},  // a folder, not a file
      {u"a\\\\b"sv, false},
      {u"\\\\server\\share\\a"sv, false},
      {u"..\\a"sv, false},
      {u"a\\..\\..\\b"sv, false},
      {u"a\\.\\b"sv, false},
      {u"a\\..."sv, false},
      {u"C:\\Windows\\a.dll"sv, false},
      {u"C:a.dll"sv, false},
      {u"\\\\?\\C:\\a"sv, false},
      {u"a/../../b"sv, false},
      {u"a\\b /c"sv, false},
      {u"sub\\CON"sv, false},
      {u"sub\\nul.txt\\x"sv, false},
      {u"sub.\\x"sv, false},
      {u"sub \\x"sv, false},
      {u"a\\b\\c\u0001"sv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8Lenient(c.path));
    EXPECT_EQ(IsSafeRelativePath(c.path), c.safe);
    // A backslash is forbidden inside a component, so even an accepted path such as
    // "32\KdraDll.dll" must fail as a single name. Inputs without one, such as "C:a.dll", skip
    // this check.
    if (c.path.find(u'\\') != std::u16string_view::npos) {
      EXPECT_FALSE(IsSafePathComponent(c.path));
    }
  }
}

}  // namespace
}  // namespace freshen
