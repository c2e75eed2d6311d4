// Strict base64 decoding (signatures of signed documents) and the encoder that tests use.
#include "base/text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text/text.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

struct Vector {
  std::string input;
  std::string encoded;
};

// The RFC's vectors: lines '"input"<TAB>"base64"', "#" lines are comments.
std::vector<Vector> ReadRfcVectors() {
  std::vector<Vector> vectors;
  for (const std::string& line : test::ReadTestVectorLines(u"rfc4648\\base64_vectors.txt")) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab < 2 || line.size() < tab + 3) continue;
    vectors.push_back({line.substr(1, tab - 2), line.substr(tab + 2, line.size() - tab - 3)});
  }
  return vectors;
}

std::vector<uint8_t> BytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Base64Test, RfcVectorsDecodeAndEncode) {
  std::vector<Vector> vectors = ReadRfcVectors();
  ASSERT_EQ(vectors.size(), 7u) << "the RFC 4648 vectors were not found or not understood";
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.encoded);
    std::vector<uint8_t> bytes{0xEE};  // replaced, not appended to
    ASSERT_TRUE(Base64Decode(AsciiToWide(v.encoded), &bytes));
    EXPECT_EQ(bytes, BytesOf(v.input));
    std::vector<uint8_t> input = BytesOf(v.input);
    EXPECT_EQ(Base64Encode(input.data(), input.size()), AsciiToWide(v.encoded));
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(255 - i));
  for (size_t n : {size_t{64}, size_t{65}, size_t{66}, all.size()}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Base64Decode(Base64Encode(all.data(), n), &bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>(all.begin(), all.begin() + n));
  }
}

TEST(Base64Test, MalformedTextIsRefusedAndLeavesNoBytes) {
  using namespace std::literals;
  const std::u16string_view cases[] = {
      u"Zg="sv,            // length not a multiple of four
      u"Zm9vY"sv,          // the same, without padding
      u"Zm9v-mFy"sv,       // "-" is not of the standard alphabet (it is of the URL-safe one)
      u"Zm9v_mFy"sv,       //
      u"Zm9v YmFy"sv,      // no blanks
      u"Zm9vYmF\n"sv,      // no line breaks
      u"Zg==Zm9v"sv,       // "=" in the middle
      u"Zm=vYmFy"sv,       //
      u"Z==="sv,           // three "="
      u"===="sv,           //
      u"=Zm9"sv,           // "=" at the start
      u"Zm9v\u00e9mFy"sv,  // a letter outside ASCII
      u"Zm9vYm\0y"sv,      // a NUL within the text
  };
  for (std::u16string_view text : cases) {
    SCOPED_TRACE(WideToAscii(text));
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_FALSE(Base64Decode(text, &bytes));
    EXPECT_TRUE(bytes.empty());
  }
}

}  // namespace
}  // namespace freshen
