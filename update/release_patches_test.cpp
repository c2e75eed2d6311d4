// The patch members of a release: reading, writing, the checks and the signed lines.
#include "update/release_patches.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/releases.h"

namespace freshen {
namespace {

// Puts one-file release documents together as JSON text and follows them through the patch
// functions: Read turns a text into a release, whose file map then goes to CheckFilePatches,
// FindPatch, PatchSignedLines or back to JSON. Reading lets malformed members through and the
// check refuses them afterwards, so the tests assert the read first. Hashes are 64 copies of one
// digit: 1 is a.exe itself, 9 a patch, 2 and 3 the installed files that patches start from.
std::string H(char digit) { return std::string(64, digit); }

constexpr auto Read = test::ReleaseFromText;

// file_members lands directly behind the url's closing quote, so it must be empty or begin with a
// comma.
std::string Release(const std::string& file_members) {
  return R"({"files":[{"path":"a.exe","hash":")" + H('1') + R"(","url":"https://h/a.exe")" +
         file_members + "}]}";
}

// size and url are pasted in as raw JSON, which lets a case pass a value of the wrong type; a url
// text must therefore bring its own quotes. An empty hash stands for the default of 64 nines.
std::string Patch(char from, const std::string& size = "100",
                  const std::string& url = "\"https://h/p\"", const std::string& hash = "") {
  return R"({"from":")" + H(from) + R"(","url":)" + url + R"(,"size":)" + size + R"(,"hash":")" +
         (hash.empty() ? H('9') : hash) + R"("})";
}

TEST(ReleasePatchesTest, ReadWrittenAndReadAgain) {
  auto release = Read(
      Release(R"(,"size":1799563,"patches":[)" + Patch('3') + "," + Patch('2', "46324") + "]"));
  ASSERT_TRUE(release);
  const SFile& file = *release->files.at(u"a.exe");
  EXPECT_EQ(file.size, 1799563);
  ASSERT_EQ(file.patches.size(), 2u);
  // Reading keeps the document's order, in which the patch from 3 comes first, so index 1 is the
  // patch from 2.
  EXPECT_EQ(file.patches[1].from, std::u16string(64, u'2'));
  EXPECT_EQ(file.patches[1].size, 46324);
  EXPECT_EQ(file.patches[1].url, u"https://h/p");
  EXPECT_EQ(file.patches[1].hash, std::u16string(64, u'9'));
  std::u16string why;
  EXPECT_TRUE(CheckFilePatches(release->files, &why)) << std::string(why.begin(), why.end());
  EXPECT_EQ(FindPatch(file, std::u16string(64, u'2')), &file.patches[1]);
  EXPECT_EQ(FindPatch(file, std::u16string(64, u'1')), nullptr);

  std::string written = ReleaseToJson(release);
  EXPECT_NE(written.find(R"("size":1799563)"), std::string::npos) << written;
  auto again = Read(written);
  ASSERT_TRUE(again);
  // The signed lines cover from, size and hash but not the url, and they are sorted, so this
  // comparison would not notice a lost url or a changed order.
  EXPECT_EQ(PatchSignedLines(again->files), PatchSignedLines(release->files));

  // A release without them is written without them.
  auto plain = Read(Release(""));
  ASSERT_TRUE(plain);
  EXPECT_EQ(ReleaseToJson(plain).find("size"), std::string::npos);
  EXPECT_EQ(ReleaseToJson(plain).find("patches"), std::string::npos);
  EXPECT_TRUE(CheckFilePatches(plain->files, &why));
}

TEST(ReleasePatchesTest, MalformedMembersAreRefused) {
  const std::string ok = Patch('2');
  struct Case {
    const char* name;
    std::string members;
  } cases[] = {
      {"negative size", R"(,"size":-1)"},
      {"fractional size", R"(,"size":1.5)"},
      {"size as text", R"(,"size":"12")"},
      {"size beyond 15 digits", R"(,"size":1e15)"},
      {"patches without size", R"(,"patches":[)" + ok + "]"},
      {"patches not an array", R"(,"size":5,"patches":{})"},
      {"patch not an object", R"(,"size":5,"patches":[1])"},
      {"from not a hash",
       R"(,"size":5,"patches":[{"from":"ab","url":"u","size":1,"hash":")" + H('9') + R"("}])"},
      {"upper-case hash", R"(,"size":5,"patches":[)" + Patch('2', "1", "\"u\"", H('A')) + "]"},
      {"patch size 0", R"(,"size":5,"patches":[)" + Patch('2', "0") + "]"},
      {"no url", R"(,"size":5,"patches":[)" + Patch('2', "1", "\"\"") + "]"},
      {"url not a text", R"(,"size":5,"patches":[)" + Patch('2', "1", "7") + "]"},
      {"from the file's own hash", R"(,"size":5,"patches":[)" + Patch('1') + "]"},
      {"two patches from one file", R"(,"size":5,"patches":[)" + ok + "," + ok + "]"},
  };
  for (const Case& c : cases) {
    auto release = Read(Release(c.members));
    // A malformed member must not make the read fail: the refusal has to come from the check,
    // which can name the file.
    ASSERT_TRUE(release) << c.name;
    std::u16string why;
    EXPECT_FALSE(CheckFilePatches(release->files, &why)) << c.name;
    EXPECT_NE(why.find(u"a.exe"), std::u16string::npos) << c.name;
  }
}

TEST(ReleasePatchesTest, SignedLines) {
  // Files and patches are listed out of order on purpose: a.exe must come out before b\c.dll, and
  // the patch from 2 before the one from 3. A size of 0 still gives a line, while z, which has no
  // size, gives none.
  auto release =
      Read(R"({"files":[{"path":"b\\c.dll","hash":")" + H('4') + R"(","url":"u","size":0},)" +
           R"({"path":"a.exe","hash":")" + H('1') + R"(","url":"u","size":1799563,"patches":[)" +
           Patch('3', "7") + "," + Patch('2', "46324") + R"(]},)" + R"({"path":"z","hash":")" +
           H('5') + R"(","url":"u"}]})");
  ASSERT_TRUE(release);
  EXPECT_EQ(*PatchSignedLines(release->files),
            "size:a.exe:1799563\n"
            "patch:a.exe:" +
                H('2') + ":46324:" + H('9') +
                "\n"
                "patch:a.exe:" +
                H('3') + ":7:" + H('9') +
                "\n"
                "size:b\\c.dll:0\n");
  EXPECT_EQ(*PatchSignedLines(Read(Release(""))->files), "");

  // Appended to the third signature's text after an empty line; nothing for no patches.
  EXPECT_EQ(*WithPatchSignedLines("kind\n\nb\\c.dll:x\n", release->files),
            "kind\n\nb\\c.dll:x\n\n" + *PatchSignedLines(release->files));
  EXPECT_EQ(*WithPatchSignedLines("kind\n", Read(Release(""))->files), "kind\n");
}

}  // namespace
}  // namespace freshen
