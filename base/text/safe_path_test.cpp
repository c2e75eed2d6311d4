// The checks that keep a server's paths (and add-on ids) inside the folder they are joined to.
#include "base/text/safe_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text/text.h"

namespace freshen {
namespace {

using namespace std::literals;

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
    {u"a~b.txt"sv, true},
    {u"a~1x.txt"sv, true},
    {u"~"sv, true},
    {u"ab~1234567.exe"sv, true},  // seven digits: no short name has that many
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
    {u"COM0"sv, false},
    {u"lpt0.txt"sv, false},
    // The 8.3 form, which Windows may give another entry of the folder as its short name.
    {u"KDRASV~1.EXE"sv, false},
    {u"kdrasv~1.exe"sv, false},
    {u"K~123456"sv, false},
    {u"~1"sv, false},
    {u"a.b~12.txt"sv, false},
};

TEST(SafePathTest, SingleComponents) {
  for (const Case& c : kComponents) {
    SCOPED_TRACE(WideToUtf8Lenient(c.path));
    EXPECT_EQ(IsSafePathComponent(c.path), c.safe);
    EXPECT_EQ(IsSafeRelativePath(c.path), c.safe);
  }
}

TEST(SafePathTest, RelativePaths) {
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
    if (c.path.find(u'\\') != std::u16string_view::npos) {
      EXPECT_FALSE(IsSafePathComponent(c.path));
    }
  }
}

// Names that one file system that ignores letter case holds as one entry: the whole list is
// refused, so the pair found is what the publishing tool names.
TEST(SafePathTest, CollidingPaths) {
  struct CollisionCase {
    std::vector<std::u16string_view> paths;
    bool collide;
    size_t first, second;
  };
  const CollisionCase cases[] = {
      {{u"a.dll", u"A.dll"}, true, 0, 1},
      {{u"\u00e4.dll", u"\u00c4.dll"}, true, 0, 1},
      {{u"sub\\x.dll", u"SUB\\X.DLL"}, true, 0, 1},
      {{u"\u03c3", u"\u03c2", u"x"}, true, 0, 1},  // both sigmas have the same uppercase
      {{u"a", u"b", u"A\\x.dll"}, true, 0, 2},     // a file that is also a folder
      {{u"A\\x.dll", u"b", u"a"}, true, 0, 2},
      {{u"a", u"a\\x.dll"}, true, 0, 1},
      {{u"x\\sub\\f", u"X\\SUB"}, true, 0, 1},
      {{u"Sub\\a.dll", u"sub\\b.dll"}, false, 0, 0},  // one folder, two files
      {{u"a.dll", u"b.dll", u"ab.dll"}, false, 0, 0},
      {{u"stra\u00dfe", u"STRASSE"}, false, 0, 0},  // no one-unit uppercase of \u00df
      {{u"\u00e4", u"a"}, false, 0, 0},
      {{}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8Lenient(c.paths.empty() ? u"" : c.paths[0]));
    size_t first = 99, second = 99;
    EXPECT_EQ(FindCollidingPaths(c.paths, &first, &second), c.collide);
    if (c.collide) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
    }
  }
}

}  // namespace
}  // namespace freshen
