// JSON reader, writer and lookups. Run under AddressSanitizer (native build), every failing
// parse below would also report a leak if it left anything allocated.
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace freshen {
namespace {

// Each code unit is cut to its low byte, so the result is faithful for ASCII alone: 0x0141 would
// come out as 'A' (0x41). Text from the writer meets this condition, and RoundTrip checks it
// before narrowing.
std::string Narrow(const std::u16string& ascii) {
  std::string out;
  for (char16_t c : ascii) out.push_back(static_cast<char>(c));
  return out;
}

// Most tests compare trees through this text instead of walking them, so a parse case that fails
// here can also be caused by the writer.
std::string Written(const JsonValue& value) { return Narrow(JsonStringify(value)); }

// Code units as hex, so that a failing string comparison shows what really differs.
std::string Units(const std::u16string& text) {
  std::string out;
  // Four hex digits, a space and the terminating NUL take 6 bytes; a 16-bit code unit cannot need
  // more.
  char buffer[8];
  for (char16_t c : text) {
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

// --- Reader ---------------------------------------------------------------------------------

enum class Expect { Nothing, Number, String, Text };

// One row of the reader's table. The expect field decides which of the fields after it are
// compared; the helpers below fill the others with placeholders.
struct ParseCase {
  const char* what;
  std::string input;  // bytes; may hold a NUL, which ends the text
  Expect expect;
  JsonKind kind = JsonKind::Null;
  double number = 0;      // Expect::Number: the exact double, sign of zero included
  std::u16string string;  // Expect::String
  std::string text;       // Expect::Text: the value as the writer gives it back
};

// The kind given here is a placeholder: the table test moves to the next row once it has seen a
// null result.
ParseCase Fails(const char* what, std::string input) {
  return {what, std::move(input), Expect::Nothing, JsonKind::Null, 0, {}, {}};
}
ParseCase Num(const char* what, std::string input, double number) {
  return {what, std::move(input), Expect::Number, JsonKind::Number, number, {}, {}};
}
ParseCase Str(const char* what, std::string input, std::u16string string) {
  return {what, std::move(input), Expect::String, JsonKind::String, 0, std::move(string), {}};
}
// The text is the writer's form of the value, not the input again: spaces are gone, keys are
// sorted and literals are in lower case. For example, " [ 1 ,..." is expected back as "[1,...".
ParseCase Tree(const char* what, std::string input, JsonKind kind, std::string text) {
  return {what, std::move(input), Expect::Text, kind, 0, {}, std::move(text)};
}

// The open and close strings may hold more than one bracket. Nested(2, "[", "", "]") gives "[[]]",
// while 256 repetitions of an object around an array give 512 levels, because each repetition
// opens two containers.
std::string Nested(int depth, const char* open, const char* inner, const char* close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

const double kInf = std::numeric_limits<double>::infinity();

// The expected doubles follow the reader's own steps, so they may differ from what the compiler
// makes of the same digits: "0.3" must give 0.30000000000000004. Rows with a NUL in the middle
// pass an explicit length to the string constructor, which would otherwise stop at the NUL and
// drop the bytes behind it. Those bytes have to be in the buffer to show that the reader ignores
// them.
std::vector<ParseCase> ParseCases() {
  using std::string;
  // The depth rows at the end sit on both sides of the limit: the outermost container counts as
  // depth 1, so 512 levels pass and the 513th is refused. A scalar adds no level, which is why the
  // 7 inside 512 containers is accepted. The row with a million brackets stops at the same point,
  // before recursion gets any deeper.
  return {
      // Whitespace and empty containers.
      Fails("empty text", ""),
      Fails("only the four whitespace characters", " \r\n\t "),
      Fails("form feed is not whitespace", "\f1"),
      Fails("vertical tab is not whitespace", "1\v"),
      Tree("empty object between spaces", " {} ", JsonKind::Object, "{}"),
      Tree("empty array with a space", "[ ]", JsonKind::Array, "[]"),
      Tree("whitespace around every token", " [ 1 ,\t{ \"a\" :\r\n[ ] } ] ", JsonKind::Array,
           "[1,{\"a\":[]}]"),

      // Literals: matched over their own length, letters in any case.
      Tree("TRUE", "TRUE", JsonKind::Bool, "true"),
      Tree("False", "False", JsonKind::Bool, "false"),
      Tree("nULL", "nULL", JsonKind::Null, "null"),
      Tree("mixed-case literals in an array", "[tRUE,FALSE,Null]", JsonKind::Array,
           "[true,false,null]"),
      Fails("nul", "nul"),
      Fails("truex: the rest is trailing text", "truex"),
      Fails("literal followed by a letter inside an array", "[falsey]"),
      Fails("tru at the end", "[tru"),

      // Numbers, with the reader's own double arithmetic.
      Num("zero", "0", 0.0),
      Num("negative zero", "-0", -0.0),
      Num("integer", "12345", 12345.0),
      Num("negative integer", "-42", -42.0),
      Num("1E+2", "1E+2", 100.0),
      Num("2e-1 is 2 / 10", "2e-1", 0.2),
      Num("1.5e3", "1.5e3", 1500.0),
      Num("0.3 is 3 * 0.1, not the double nearest to 0.3", "0.3", 0.30000000000000004),
      Num("0.7 is 7 * 0.1", "0.7", 0.7000000000000001),
      Num("the fraction factor is multiplied by 0.1 per digit", "0.063608", 0.06360800000000001),
      Num("a long fraction", "0.123456789", 0.12345678900000001),
      Num("1e25 is ten times ten 25 times", "1e25", 9.999999999999999e+24),
      Num("1e-6 is six divisions", "1e-6", 1.0000000000000002e-06),
      Num("exponent with leading zeros", "5e007", 50000000.0),
      Num("2147483647", "2147483647", 2147483647.0),
      Num("1e999999999999999999 ends at infinity", "1e999999999999999999", kInf),
      Num("negative infinity", "-1e999999999999999999", -kInf),
      Num("0e999999999999999999 stays 0", "0e999999999999999999", 0.0),
      Num("1e-999999999999999999 ends at 0", "1e-999999999999999999", 0.0),
      Num("exponent count beyond 64 bits saturates", "1e99999999999999999999999999999999999999",
          kInf),
      Num("more integer digits than a double holds", "1" + string(400, '0'), kInf),
      Fails("01", "01"),
      Fails("01 in an array", "[01]"),
      Fails("1.", "1."),
      Fails(".5", ".5"),
      Fails("1e", "1e"),
      Fails("1e+", "1e+"),
      Fails("-", "-"),
      Fails("-a", "-a"),
      Fails("-.5", "-.5"),
      Fails("+1", "+1"),
      Fails("two numbers", "1 2"),

      // Strings.
      Str("plain", "\"abc\"", u"abc"),
      Str("empty", "\"\"", u""),
      Str("the short escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", u"\"\\/\b\f\n\r\t"),
      Str("\\u00e9 is one code unit", "\"\\u00e9\"", u"\u00e9"),
      Str("hex digits in either case", "\"\\uABcd\\uabCD\"", u"\uABCD\uABCD"),
      Str("a surrogate pair stays two code units", "\"\\uD83D\\uDE00\"",
          std::u16string{0xD83D, 0xDE00}),
      Str("a lone surrogate is kept", "\"x\\uDC00y\"", std::u16string{u'x', 0xDC00, u'y'}),
      Str("\\u0000 is a code unit 0", "\"a\\u0000b\"", std::u16string{u'a', 0, u'b'}),
      Str("raw tab is copied", "\"a\tb\"", u"a\tb"),
      Str("0x7F and 0xFF are copied", "\"\x7F\xFF\"", std::u16string{0x7F, 0xFF}),
      Str("UTF-8 bytes C3 A9 are two code units", "\"\xC3\xA9\"", std::u16string{0xC3, 0xA9}),
      Fails("\\u12 then the closing quote", "\"\\u12\""),
      Fails("\\u with a non-hex digit", "\"\\u12G4\""),
      Fails("\\u at the end of the text", "\"\\u00"),
      Fails("\\x", "\"\\x\""),
      Fails("a backslash at the end", "\"abc\\"),
      Fails("raw line feed", "\"a\nb\""),
      Fails("raw carriage return", "\"a\rb\""),
      Fails("raw 0x1F", "\"a\x1F\""),
      Fails("single quotes", "'a'"),

      // Objects: key order, duplicates, separators.
      Tree("b then a iterates a first", "{\"b\":1,\"a\":2}", JsonKind::Object, "{\"a\":2,\"b\":1}"),
      Tree("B sorts before a", "{\"a\":1,\"B\":2}", JsonKind::Object, "{\"B\":2,\"a\":1}"),
      Tree("a prefix sorts first", "{\"b\":0,\"ab\":0,\"a\":0,\"\":0}", JsonKind::Object,
           "{\"\":0,\"a\":0,\"ab\":0,\"b\":0}"),
      Tree("code units compare unsigned", "{\"\\uFFFF\":1,\"\\u00e9\":2,\"z\":3}", JsonKind::Object,
           "{\"z\":3,\"\\u00E9\":2,\"\\uFFFF\":1}"),
      Tree("the last duplicate wins", "{\"a\":1,\"a\":2}", JsonKind::Object, "{\"a\":2}"),
      Tree("a duplicate replaces a whole subtree", "{\"a\":[1,{\"b\":\"long text here\"}],\"a\":3}",
           JsonKind::Object, "{\"a\":3}"),
      Tree("keys with escapes", "{\"a\\\"b\":true}", JsonKind::Object, "{\"a\\\"b\":true}"),
      Fails("comma after the last member", "{\"a\":1,}"),
      Fails("member without a colon", "{\"a\" 1}"),
      Fails("member name in single quotes", "{'a':1}"),
      Fails("member name not a string", "{1:2}"),
      Fails("members without a comma", "{\"a\":1 \"b\":2}"),
      Fails("colon without a value", "{\"a\":}"),
      Fails("comma first", "{,\"a\":1}"),

      // Arrays.
      Fails("[1,]", "[1,]"),
      Fails("[,1]", "[,1]"),
      Fails("elements without a comma", "[1 2]"),
      Fails("two commas", "[1,,2]"),

      // Text after the value, the byte-order mark, the NUL.
      Fails("two documents", "{} {}"),
      Fails("a byte-order mark is not whitespace", "\xEF\xBB\xBF{}"),
      Tree("the text ends at its first NUL", string("{\"a\":1}\0garbage[", 16), JsonKind::Object,
           "{\"a\":1}"),
      Fails("a NUL cuts a document short", string("[1\0]", 4)),
      Fails("a NUL inside a string ends the text", string("\"ab\0c\"", 6)),

      // Texts that end inside something, with parts already built.
      Fails("ends inside a string", "\"abc"),
      Fails("ends inside an array", "[1,\"two\",[3"),
      Fails("ends after an array's comma", "[1,"),
      Fails("ends inside an object", "{\"a\":1"),
      Fails("ends after a member name", "{\"a\""),
      Fails("ends after a colon", "{\"a\":"),
      Fails("ends after an opening brace", "{"),
      Fails("ends inside a member name", "{\"a\":[1,{\"bbbbbbbbbbbbbbbbbbbb\":2}],\"cc"),
      Fails("ends deep inside", "{\"a\":[{\"b\":[{\"c\":\"a long string value\",\"d\":[true"),
      Fails("fails deep inside after much was built",
            "{\"list\":[{\"id\":\"one\",\"files\":[{\"path\":\"\\\\a\",\"hash\":\"x\"}]},{\"id\":"
            "01}]}"),

      // The depth cap.
      Tree("512 nested arrays", Nested(512, "[", "", "]"), JsonKind::Array,
           Nested(512, "[", "", "]")),
      Tree("512 levels of objects and arrays", Nested(256, "{\"a\":[", "7", "]}"), JsonKind::Object,
           Nested(256, "{\"a\":[", "7", "]}")),
      Fails("513 nested arrays", Nested(513, "[", "", "]")),
      Fails("513 nested objects", Nested(513, "{\"a\":", "1", "}")),
      Fails("a million brackets cannot exhaust the stack", string(1000000, '[')),
  };
}

std::string Describe(const ParseCase& c) {
  // The cut at 60 bytes keeps the deep-nesting rows, one of them a million bytes long, from
  // flooding the failure message.
  std::string input = c.input.size() > 60 ? c.input.substr(0, 60) + "..." : c.input;
  return std::string(c.what) + " (input " + input + ")";
}

TEST(JsonParseTest, Table) {
  for (const ParseCase& c : ParseCases()) {
    // The checks below don't name their row, so this trace is what ties a failure to its input. It
    // lasts until the end of the loop body.
    SCOPED_TRACE(Describe(c));
    // c_str() supplies the terminating NUL that the reader looks for. With a NUL inside the input,
    // the reader's strlen stops at that one, as the NUL rows expect.
    JsonValuePtr value = JsonParse(c.input.c_str());
    if (c.expect == Expect::Nothing) {
      EXPECT_EQ(value, nullptr);
      continue;
    }
    // The value is dereferenced next, so a null has to stop here. A failed ASSERT leaves the whole
    // test, and the rows after it are not run.
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(Kind(*value), c.kind);
    switch (c.expect) {
      case Expect::Number: {
        double got = AsNumber(*value);
        // The bytes are compared because == calls 0.0 and -0.0 equal, which would let "-0" lose
        // its sign unnoticed. It also admits no rounding tolerance: one differing last bit fails
        // the row.
        EXPECT_EQ(std::memcmp(&got, &c.number, sizeof got), 0)
            << "got " << got << ", want " << c.number;
        break;
      }
      case Expect::String:
        EXPECT_EQ(Units(AsString(*value)), Units(c.string));
        break;
      case Expect::Text:
        EXPECT_EQ(Written(*value), c.text);
        break;
      // Not reached, since such rows left through the continue above; the label keeps the switch
      // complete over the enumeration.
      case Expect::Nothing:
        break;
    }
  }
}

TEST(JsonParseTest, NullAndByteText) {
  // The cast picks the const char* overload; a bare nullptr would fit both overloads of JsonParse
  // and not compile.
  EXPECT_EQ(JsonParse(static_cast<const char*>(nullptr)), nullptr);
  // The final 0 ends the text, as the reader takes no length. 0xE9 on its own is not valid UTF-8,
  // yet it must come through as the single code unit 0x00E9.
  const uint8_t bytes[] = {'[', '"', 0xE9, '"', ']', 0};
  JsonValuePtr value = JsonParse(bytes);
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(AsArray(*value).size(), 1u);
  EXPECT_EQ(AsString(AsArray(*value)[0]), std::u16string(1, 0xE9));
}

// --- Value model and lookups ----------------------------------------------------------------

TEST(JsonValueTest, KindsHaveTheirFixedNumbers) {
  JsonArray array;
  // Adds a default JsonValue, which is a null; the array row therefore writes as "[null]" below.
  array.emplace_back();
  JsonObject object;
  object.Set(u"k", JsonValue(u"v"));
  // The numbers follow the row order, 0 to 5. The u"text" row also guards overload choice: a
  // pointer converts implicitly to bool, so without a fitting string overload it could end up as
  // kind 2 instead of 1.
  struct {
    JsonValuePtr value;
    int number;
  } cases[] = {
      {MakeJson(), 0},   {MakeJson(u"text"), 1},          {MakeJson(false), 2},
      {MakeJson(-7), 3}, {MakeJson(std::move(array)), 4}, {MakeJson(std::move(object)), 5},
  };
  for (auto& c : cases) EXPECT_EQ(static_cast<int32_t>(Kind(*c.value)), c.number);
  EXPECT_TRUE(array.empty());  // the value took the elements over
  // Indexes 4 and 5 are the array and object rows, so a row inserted before them would shift these
  // two checks. They show that the contents, not just the kind, arrived in the new value.
  EXPECT_EQ(Written(*cases[4].value), "[null]");
  EXPECT_EQ(Written(*cases[5].value), "{\"k\":\"v\"}");
}

TEST(JsonValueTest, Lookups) {
  JsonValuePtr doc = JsonParse(
      "{\"s\":\"text\",\"n\":3.9,\"neg\":-3.9,\"big\":1e10,\"small\":-1e10,\"max\":2147483647,"
      "\"over\":2147483647.5,\"min\":-2147483648.9,\"half\":-0.5,\"inf\":1e999,\"t\":true,"
      "\"f\":false,\"a\":[1,\"x\"],\"o\":{},\"null\":null}");
  ASSERT_NE(doc, nullptr);
  // A reference into the tree owned by doc, so doc has to stay alive for the rest of the test.
  const JsonObject& o = AsObject(*doc);

  // Fractions are dropped toward zero (3.9 gives 3, -3.9 gives -3, -0.5 gives 0), and numbers
  // outside the int32 range are clamped to its nearer end, infinity included. A value that is not
  // a number, or a missing key, gives the fallback 77, which none of the numeric rows yields, so
  // the two outcomes cannot be confused.
  struct IntCase {
    const char* key;
    int32_t want;
  } ints[] = {
      {"n", 3},           {"neg", -3},         {"big", 2147483647}, {"small", INT32_MIN},
      {"max", INT32_MAX}, {"over", INT32_MAX}, {"min", INT32_MIN},  {"half", 0},
      {"inf", INT32_MAX}, {"s", 77},           {"t", 77},           {"missing", 77},
      {"N", 77},  // lookups are case-sensitive
  };
  for (const IntCase& c : ints) {
    // Building from the iterator range widens the key char by char, which is enough because the
    // keys here are ASCII.
    std::u16string key(c.key, c.key + std::strlen(c.key));
    EXPECT_EQ(JsonGetInt(o, key, 77), c.want) << c.key;
  }

  EXPECT_EQ(JsonGetString(o, u"s"), u"text");
  // A number is not turned into text: the member exists, but its kind is wrong, so the fallback is
  // returned, which is empty when not given. A null member further down is treated the same way.
  EXPECT_EQ(JsonGetString(o, u"n"), u"");
  EXPECT_EQ(JsonGetString(o, u"n", u"fallback"), u"fallback");
  EXPECT_EQ(JsonGetString(o, u"missing", u"fallback"), u"fallback");
  EXPECT_EQ(JsonGetString(o, u"null", u"fallback"), u"fallback");

  EXPECT_TRUE(JsonGetBool(o, u"t"));
  EXPECT_FALSE(JsonGetBool(o, u"f"));
  // The member n holds 3.9, so a nonzero number does not count as true; a bool is required.
  EXPECT_FALSE(JsonGetBool(o, u"n"));
  EXPECT_FALSE(JsonGetBool(o, u"missing"));

  const JsonArray& a = JsonGetArray(o, u"a");
  ASSERT_EQ(a.size(), 2u);
  // Comparing addresses proves that the lookup returns the array inside the tree. Equal contents
  // alone would also be true of a copy.
  EXPECT_EQ(&a[0], &AsArray(*o.Find(u"a"))[0]);  // the tree's own elements
  // A member of another kind and a missing member both give an empty array, so callers can loop
  // over the result without a check.
  EXPECT_TRUE(JsonGetArray(o, u"o").empty());
  EXPECT_TRUE(JsonGetArray(o, u"s").empty());
  EXPECT_TRUE(JsonGetArray(o, u"missing").empty());
}

TEST(JsonValueTest, NanGivesTheIntFallback) {
  JsonObject o;
  // The value is set directly because no text can produce it: the reader's arithmetic reaches
  // infinity but not NaN. NaN compares false with both ends of the int32 range, so clamping alone
  // would not catch it, and converting it to an integer is undefined behaviour.
  o.Set(u"nan", JsonValue(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(JsonGetInt(o, u"nan", -5), -5);
}

TEST(JsonValueTest, CloneIsDeepAndIndependent) {
  JsonValuePtr doc = JsonParse("{\"a\":[1,\"two\",{\"b\":null}],\"c\":true}");
  ASSERT_NE(doc, nullptr);
  // JsonClone returns a plain value; MakeJson gives it a root of its own, so that doc can be
  // deleted separately below.
  JsonValuePtr copy = MakeJson(JsonClone(*doc));
  EXPECT_EQ(Written(*copy), Written(*doc));
  // The change is made one level down, in the nested array. A clone that copied just the top level
  // would empty the array in doc as well, and the check on doc's text would show it.
  AsArray(*AsObject(*copy).Find(u"a")).clear();
  EXPECT_TRUE(AsObject(*copy).Erase(u"c"));
  EXPECT_EQ(Written(*doc), "{\"a\":[1,\"two\",{\"b\":null}],\"c\":true}");
  doc.reset();  // the copy shares nothing with the deleted tree
  EXPECT_EQ(Written(*copy), "{\"a\":[]}");
}

TEST(JsonObjectTest, KeyOrderReplacementAndRemoval) {
  JsonObject o;
  const char16_t* keys[] = {u"b", u"a", u"ab", u"B", u"", u"\u00e9", u"Z"};
  int n = 0;
  // The values are the insertion positions: b is 0, a is 1, ab is 2, B is 3, the empty key is 4, e
  // acute is 5 and Z is 6. In the text below they show that iteration follows code units (empty,
  // 0x42, 0x5A, 0x61...) and not insertion.
  for (const char16_t* key : keys) o.Set(key, JsonValue(n++));
  // Setting an existing key replaces its value and adds no second member, so the 1 stored for "a"
  // disappears from the expected text. The returned reference must already show the new value.
  JsonValue& replaced = o.Set(u"a", JsonValue(u"again"));
  EXPECT_EQ(AsString(replaced), u"again");
  EXPECT_EQ(Written(JsonValue(std::move(o))),
            "{\"\":4,\"B\":3,\"Z\":6,\"a\":\"again\",\"ab\":2,\"b\":0,\"\\u00E9\":5}");

  JsonObject p;
  p.Set(u"a", JsonValue(1));
  p.Set(u"ab", JsonValue(2));
  EXPECT_EQ(p.Find(u"A"), nullptr);  // exact, case-sensitive
  // Keys that extend a stored key must not match: "ab" is present, "abc" is not.
  EXPECT_EQ(p.Find(u"abc"), nullptr);
  ASSERT_NE(p.Find(u"ab"), nullptr);
  EXPECT_EQ(AsNumber(*p.Find(u"ab")), 2);
  EXPECT_TRUE(p.Erase(u"a"));
  // The second removal finds nothing and reports false, leaving "ab" untouched.
  EXPECT_FALSE(p.Erase(u"a"));
  EXPECT_EQ(p.size(), 1u);
}

TEST(JsonObjectTest, FromMembersKeepsTheLastOfEachKey) {
  struct Case {
    const char* what;
    // Plain ints stand in for the values here; the loop below turns them into JsonValue members,
    // and FromMembers then takes over that vector. In the scattered row b is given 1, 3 and 6 and
    // a is given 2 and 5, so the last ones, 6 and 5, must remain. Sorting that mixed up equal keys
    // would let an earlier number through.
    std::vector<std::pair<std::u16string, int>> members;
    std::string text;
  } cases[] = {
      {"in order", {{u"a", 1}, {u"b", 2}}, "{\"a\":1,\"b\":2}"},
      {"reversed", {{u"b", 1}, {u"a", 2}}, "{\"a\":2,\"b\":1}"},
      {"adjacent duplicates", {{u"a", 1}, {u"a", 2}}, "{\"a\":2}"},
      {"scattered duplicates",
       {{u"b", 1}, {u"a", 2}, {u"b", 3}, {u"c", 4}, {u"a", 5}, {u"b", 6}},
       "{\"a\":5,\"b\":6,\"c\":4}"},
      {"none", {}, "{}"},
  };
  for (Case& c : cases) {
    std::vector<JsonObject::Member> members;
    for (auto& [key, number] : c.members) members.emplace_back(key, JsonValue(number));
    EXPECT_EQ(Written(JsonValue(JsonObject::FromMembers(std::move(members)))), c.text) << c.what;
  }
}

// --- Writer ---------------------------------------------------------------------------------

struct WriteCase {
  const char* what;
  // Owned through a unique_ptr, so a row can be moved but not copied.
  JsonValuePtr value;
  std::string text;
};

// Taking a std::u16string lets rows hold what a literal cannot carry through a pointer, such as a
// code unit 0.
JsonValuePtr Str16(std::u16string s) { return MakeJson(std::move(s)); }

std::vector<WriteCase> WriteCases() {
  std::vector<WriteCase> cases;
  // Rows are pushed one at a time because a braced list would have to copy its elements into the
  // vector, and the owning pointer in a row forbids that.
  auto add = [&](const char* what, JsonValuePtr v, std::string text) {
    cases.push_back({what, std::move(v), std::move(text)});
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows sit around the points where the form changes. 999999999999999 still has 15 digits and
  // is written in full, while 999999999999999.9 rounds up to 1e+15. 0.0001 stays in fixed form,
  // 0.00001 becomes 1e-05. Rounding to 15 digits also turns 0.30000000000000004 back into "0.3".
  // Negative zero keeps its sign, and the non-finite values become null because JSON has no
  // spelling for them.
  struct {
    double number;
    const char* text;
  } numbers[] = {
      {1, "1"},
      {3, "3"},
      {-3, "-3"},
      {0.5, "0.5"},
      {0, "0"},
      {-0.0, "-0"},
      {2147483647, "2147483647"},
      {-2147483648.0, "-2147483648"},
      {1e14, "100000000000000"},
      {999999999999999, "999999999999999"},
      {1e15, "1e+15"},
      {999999999999999.9, "1e+15"},  // rounds up into the next decade
      {1234567890123456, "1.23456789012346e+15"},
      {123456789012345.6, "123456789012346"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000099999, "9.9999e-05"},
      {0.30000000000000004, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {-2.0 / 3, "-0.666666666666667"},
      {1e100, "1e+100"},
      {1.5e-300, "1.5e-300"},
      {5e-324, "4.94065645841247e-324"},
      {1.7976931348623157e308, "1.79769313486232e+308"},
      {kInf, "null"},
      {-kInf, "null"},
      {nan, "null"},
  };
  for (const auto& n : numbers) add(n.text, MakeJson(n.number), n.text);

  // The slash is written as itself, although the reader also accepts it escaped. Hex digits come
  // out in upper case.
  add("tab, quotation mark, slash, e acute", Str16(u"\t\"/\u00e9"), "\"\\t\\\"/\\u00E9\"");
  add("the other short escapes", Str16(u"\\\b\f\n\r"), "\"\\\\\\b\\f\\n\\r\"");
  add("0x7F", Str16(u"\u007f"), "\"\\u007F\"");
  add("0x1F", Str16(u"\u001f"), "\"\\u001F\"");
  // The count constructor is needed: a literal passed as a pointer would end at its first zero and
  // give an empty string.
  add("0x0000", Str16(std::u16string(1, 0)), "\"\\u0000\"");
  add("0x0B, no short escape", Str16(u"\v"), "\"\\u000B\"");
  add("0xFF and 0xFFFF", Str16(std::u16string{0xFF, 0xFFFF}), "\"\\u00FF\\uFFFF\"");
  // In UTF-16 this character is the two units 0xD83D and 0xDE00, and the writer escapes them one
  // by one without looking at the pair.
  add("a surrogate pair", Str16(u"\U0001F600"), "\"\\uD83D\\uDE00\"");
  add("a lone surrogate", Str16(std::u16string{0xDC00}), "\"\\uDC00\"");
  // The quotation mark and the backslash are left out, being the two printable characters that
  // take an escape.
  add("printable ASCII as itself", Str16(u" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"),
      "\" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~\"");

  add("null", MakeJson(), "null");
  add("true", MakeJson(true), "true");
  add("false", MakeJson(false), "false");
  add("empty array", MakeJson(JsonArray{}), "[]");
  add("empty object", MakeJson(JsonObject{}), "{}");
  {
    JsonObject o;
    // Inserted as b, then a, so the expected text shows that order comes from the keys.
    o.Set(u"b", JsonValue(2));
    o.Set(u"a", JsonValue(u"x"));
    add("members in key order, no spaces", MakeJson(std::move(o)), "{\"a\":\"x\",\"b\":2}");
  }
  {
    JsonArray a;
    a.emplace_back(true);
    a.emplace_back();
    a.emplace_back(1.5);
    add("array of true, null, 1.5", MakeJson(std::move(a)), "[true,null,1.5]");
  }
  {
    JsonArray inner;
    inner.emplace_back(JsonObject{});
    inner.emplace_back();
    JsonObject o;
    // Keys pass through the same escaping as string values. Z (0x5A) comes before e acute (0xE9)
    // in the result although it is set later.
    o.Set(u"\u00e9\"", JsonValue(std::move(inner)));
    o.Set(u"Z", JsonValue(JsonArray{}));
    add("nested, escaped key", MakeJson(std::move(o)), "{\"Z\":[],\"\\u00E9\\\"\":[{},null]}");
  }
  return cases;
}

TEST(JsonStringifyTest, Table) {
  for (const WriteCase& c : WriteCases()) {
    EXPECT_EQ(Written(*c.value), c.text) << c.what;
  }
}

// --- Round trip -----------------------------------------------------------------------------

// A small deterministic generator, the same on both builds.
class Rng {
 public:
  // The seed is the entire state, so equal seeds give equal sequences.
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // Unsigned arithmetic wraps, and as the step is odd, the state runs through all 2^64 values
    // before it repeats. The shifts and odd multiplications after it can be undone, so different
    // states give different results.
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0. The remainder favours small results slightly, which does
  // not matter for ranges this small.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // The upper 53 bits divided by 2^53: a double holds each such quotient exactly, and the result
  // is at least 0 and below 1.
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t state_;
};

// One code unit of a class picked at random: printable ASCII, the escaped ones, controls, 0x7F,
// Latin-1, the rest of the basic plane, and surrogates (paired or not).
char16_t RandomUnit(Rng& rng) {
  static const char16_t kSpecial[] = {u'"', u'\\', u'/', 0x08, 0x0C, 0x0A, 0x0D, 0x09, 0, 0x7F};
  // The ranges follow from offset plus count: case 0 covers 0x20 to 0x7E, case 4 covers 0x100 to
  // 0xD7FF, case 5 the surrogates 0xD800 to 0xDFFF, and the default 0xE000 to 0xFFFF. Choosing the
  // class first makes the few escaped characters as frequent as the tens of thousands of others.
  switch (rng.Below(7)) {
    case 0:
      return static_cast<char16_t>(0x20 + rng.Below(0x5F));
    case 1:
      return kSpecial[rng.Below(sizeof kSpecial / sizeof kSpecial[0])];
    case 2:
      return static_cast<char16_t>(rng.Below(0x20));
    case 3:
      return static_cast<char16_t>(0x80 + rng.Below(0x80));
    case 4:
      return static_cast<char16_t>(0x100 + rng.Below(0xD800 - 0x100));
    case 5:
      return static_cast<char16_t>(0xD800 + rng.Below(0x800));
    default:
      return static_cast<char16_t>(0xE000 + rng.Below(0x2000));
  }
}

std::u16string RandomString(Rng& rng) {
  // Lengths run from 0 to 11, so empty strings, and with them empty keys, do occur.
  std::u16string s(rng.Below(12), u'\0');
  for (char16_t& c : s) c = RandomUnit(rng);
  return s;
}

// Numbers across magnitudes, both signs, and the integers the program writes.
double RandomNumber(Rng& rng) {
  switch (rng.Below(4)) {
    case 0:
      return static_cast<double>(static_cast<int32_t>(rng.Next()));
    case 1:
      // The shift leaves 50 bits, which a double holds exactly. 2^50 is about 1.126e15, so some of
      // these integers exceed 1e15 and are written in scientific form with 15 digits.
      return static_cast<double>(static_cast<int64_t>(rng.Next() >> 14)) * (rng.Below(2) ? 1 : -1);
    default: {
      double mantissa = 1 + 9 * rng.Unit();
      // From -300 to 300. With a mantissa between 1 and 10 this stays clear of overflow and of the
      // subnormal range, where a relative tolerance would no longer hold.
      int exponent = static_cast<int>(rng.Below(601)) - 300;
      return (rng.Below(2) ? 1 : -1) * mantissa * std::pow(10.0, exponent);
    }
  }
}

JsonValue RandomTree(Rng& rng, int depth) {
  // From depth 6 on, only the four scalar cases can be picked, which ends the recursion.
  // Containers thus nest at most six deep, far below the reader's limit.
  uint32_t pick = rng.Below(depth < 6 ? 7 : 4);
  switch (pick) {
    case 0:
      return JsonValue();
    case 1:
      return JsonValue(rng.Below(2) == 1);
    case 2:
      return JsonValue(RandomNumber(rng));
    case 3:
      return JsonValue(RandomString(rng));
    case 4:
    case 5: {
      JsonObject o;
      // Up to five members are set, but a key drawn twice replaces the earlier one, so the object
      // may end up smaller than n.
      for (uint32_t n = rng.Below(6); n > 0; --n)
        o.Set(RandomString(rng), RandomTree(rng, depth + 1));
      return JsonValue(std::move(o));
    }
    default: {
      JsonArray a;
      for (uint32_t n = rng.Below(6); n > 0; --n) a.push_back(RandomTree(rng, depth + 1));
      return JsonValue(std::move(a));
    }
  }
}

// The reader's step-by-step arithmetic gives back a written number to within about 15
// significant digits (the text itself is rounded to 15): within 1e-14 relative. Integers that a
// double holds exactly come back exactly.
void ExpectSameNumber(double original, double reread, const std::string& where) {
  // These integers are written with all their digits, and the reader's steps on them stay below
  // 2^53, so nothing is rounded. The sign is checked apart because -0 equals 0.
  if (std::trunc(original) == original && std::fabs(original) < 1e15) {
    EXPECT_EQ(reread, original) << where;
    EXPECT_EQ(std::signbit(reread), std::signbit(original)) << where;
  } else {
    // Example: 0.3 is written "0.3" and read back as 0.30000000000000004. The difference is about
    // 5.6e-17, well within the bound of 3e-15.
    EXPECT_LE(std::fabs(reread - original), 1e-14 * std::fabs(original))
        << where << ": " << original << " came back as " << reread;
  }
}

void ExpectSameTree(const JsonValue& original, const JsonValue& reread, const std::string& where) {
  // The kind has to match before the accessors below are used on both sides. A failed ASSERT
  // returns from this call alone, so the caller goes on with the next sibling. The where string
  // grows with each level, giving a path such as "tree 4[2]" for the failing node.
  ASSERT_EQ(Kind(reread), Kind(original)) << where;
  switch (Kind(original)) {
    case JsonKind::Null:
      break;
    case JsonKind::Bool:
      EXPECT_EQ(AsBool(reread), AsBool(original)) << where;
      break;
    case JsonKind::Number:
      ExpectSameNumber(AsNumber(original), AsNumber(reread), where);
      break;
    case JsonKind::String:
      EXPECT_EQ(Units(AsString(reread)), Units(AsString(original))) << where;
      break;
    case JsonKind::Array: {
      const JsonArray& a = AsArray(original);
      const JsonArray& b = AsArray(reread);
      ASSERT_EQ(b.size(), a.size()) << where;
      for (size_t i = 0; i < a.size(); ++i) {
        ExpectSameTree(a[i], b[i], where + "[" + std::to_string(i) + "]");
      }
      break;
    }
    case JsonKind::Object: {
      const JsonObject& a = AsObject(original);
      const JsonObject& b = AsObject(reread);
      // The loop below tests just ia against its end, so equal sizes are what keeps ib in range.
      // Both objects iterate in key order, which lines up their members.
      ASSERT_EQ(b.size(), a.size()) << where;
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        ASSERT_EQ(Units(ib->first), Units(ia->first)) << where;
        ExpectSameTree(ia->second, ib->second, where + "." + Units(ia->first));
      }
      break;
    }
  }
}

std::string RoundTrip(const JsonValue& original, const std::string& where) {
  std::u16string text = JsonStringify(original);
  for (char16_t c : text) {
    if (c < 0x20 || c > 0x7E) {
      // ASSERT cannot be used here, as it returns no value and this function returns a string;
      // hence the recorded failure and the explicit return.
      ADD_FAILURE() << where << ": written text holds code unit " << Units(std::u16string(1, c));
      return {};
    }
  }
  std::string bytes = Narrow(text);
  JsonValuePtr reread = JsonParse(bytes.c_str());
  EXPECT_NE(reread, nullptr) << where << ": " << bytes.substr(0, 200);
  // EXPECT_NE does not stop the function, so a null has to be kept away from the dereference.
  if (reread) ExpectSameTree(original, *reread, where);
  return bytes;
}

TEST(JsonRoundTripTest, GeneratedTrees) {
  // One generator runs through all the trees, so tree i depends on those before it; to rebuild a
  // failing one, start from this seed again.
  Rng rng(20240601);
  for (int i = 0; i < 300; ++i) {
    JsonValue tree = RandomTree(rng, 0);
    RoundTrip(tree, "tree " + std::to_string(i));
  }
}

TEST(JsonRoundTripTest, EveryCodeUnit) {
  std::u16string all(0x10000, u'\0');
  // The counter is wider than a code unit on purpose: a char16_t would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char16_t>(i);
  JsonObject o;
  // The view carries the length. The string starts with code unit 0, so a plain pointer would make
  // it empty. Written out, it takes over 390,000 code units, which also leads the writer across
  // many of its blocks.
  o.Set(all, JsonValue(std::u16string_view(all)));  // as a key and as a value
  RoundTrip(JsonValue(std::move(o)), "all code units");
}

TEST(JsonRoundTripTest, NumbersOfOrdinaryMagnitudeKeepTheirText) {
  // From 0.1 up to 1e15 the reread number even writes the same 15 digits again.
  Rng rng(7);
  for (int i = 0; i < 5000; ++i) {
    // The exponent runs from -1 to 14.
    double x = (1 + 9 * rng.Unit()) * std::pow(10.0, static_cast<int>(rng.Below(16)) - 1);
    std::string text = Written(JsonValue(x));
    JsonValuePtr reread = JsonParse(text.c_str());
    ASSERT_NE(reread, nullptr) << text;
    // Texts are compared, not doubles: the reread number may differ in its last bits, as
    // 0.30000000000000004 does from 0.3, and still round to the same 15 digits.
    EXPECT_EQ(Written(*reread), text);
  }
}

}  // namespace
}  // namespace freshen
