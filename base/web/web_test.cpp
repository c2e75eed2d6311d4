// The portable half of the HTTPS client: URL splitting, the session mode by Windows version and
// the body buffer's growth. No network.
#include "base/web/web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace freshen {
namespace {

TEST(SplitWebUrlTest, SplitsAtTheFirstSlashAfterTheHost) {
  struct Case {
    std::u16string url, host, path;
  };
  const Case cases[] = {
      {u"https://files.example/dl/a.bin?x=1", u"files.example", u"/dl/a.bin?x=1"},
      {u"https://h/", u"h", u"/"},
      {u"https://h/a/../b?u=https://x/y#f", u"h", u"/a/../b?u=https://x/y#f"},
      {u"HTTPS://Files.Example/x", u"Files.Example", u"/x"},
  };
  for (const Case& c : cases) {
    std::u16string host = u"old", path = u"old";
    ASSERT_TRUE(SplitWebUrl(c.url, &host, &path)) << std::string(c.url.begin(), c.url.end());
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
  }
}

TEST(SplitWebUrlTest, RefusesWhatCannotBeFetchedOverHttpsOn443) {
  const char16_t* refused[] = {
      u"",
      u"https:/",                      // too short
      u"https://",                     // nothing after the scheme
      u"https:///x",                   // empty host
      u"https://files.example",        // no path
      u"https://files.example:443/x",  // a port in the host
      u"https://files.example:8443/x",
      u"https://user@files.example/x",
      u"https://files.example?x=/y",
      u"https://files example/x",
      u"http://files.example/x",  // another scheme, not a host with its first letter cut off
      u"ftp://files.example/x",
  };
  for (const char16_t* url : refused) {
    std::u16string host = u"old", path = u"old";
    std::u16string text(url);
    EXPECT_FALSE(SplitWebUrl(url, &host, &path)) << std::string(text.begin(), text.end());
    EXPECT_EQ(host, u"old");
    EXPECT_EQ(path, u"old");
  }
}

TEST(WebGetTest, RefusedArgumentsHandOutNothing) {
  // Refused before any request is made, so no network is needed here.
  struct Case {
    std::u16string host, path;
  };
  const Case cases[] = {
      {u"", u"/x"},
      {u"files.example:443", u"/x"},
      {u"files.example", u""},
      {u"files.example", u"x"},
      {u"files.example", u"/x\r\nX-Injected: 1"},
  };
  for (const Case& c : cases) {
    HeapBuffer data = HeapBuffer::Allocate(3);
    uint32_t size = 77;
    EXPECT_FALSE(WebGet(c.host, c.path, kMaxHelperBodyLength, &data, &size));
    EXPECT_FALSE(data);
    EXPECT_EQ(size, 77u);
  }
  HeapBuffer data = HeapBuffer::Allocate(3);
  EXPECT_FALSE(WebGetUrl(u"https:///x", kMaxHelperBodyLength, &data));
  EXPECT_FALSE(data);
}

TEST(WebSessionModeTest, Windows8AndLaterUseAutomaticProxyAndDecompression) {
  struct Case {
    uint32_t major;
    bool automatic_proxy, decompression;
  };
  const Case cases[] = {{0, false, false}, {5, false, false}, {6, false, false},
                        {7, false, false}, {8, true, true},   {10, true, true}};
  for (const Case& c : cases) {
    WebSessionMode mode = WebSessionModeFor(c.major);
    EXPECT_EQ(mode.automatic_proxy, c.automatic_proxy) << c.major;
    EXPECT_EQ(mode.decompression, c.decompression) << c.major;
  }
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

// Feeds bytes in pieces of at most 4096, as both backends do.
bool Feed(WebBody* body, const std::vector<uint8_t>& bytes) {
  for (size_t done = 0; done < bytes.size(); done += WebBody::kPieceSize) {
    size_t n = std::min(WebBody::kPieceSize, bytes.size() - done);
    if (!body->Append(bytes.data() + done, n)) return false;
  }
  return true;
}

TEST(WebBodyTest, GrowsByDoublingFrom4KiBAndEndsWithOneNul) {
  struct Case {
    size_t length, final_capacity;
  };
  const Case cases[] = {{0, 4096},    {1, 4096},    {4095, 4096},  {4096, 4097},
                        {4097, 8192}, {8192, 8193}, {8193, 16384}, {40000, 65536}};
  for (const Case& c : cases) {
    WebBody body;
    ASSERT_TRUE(body.Start());
    std::vector<uint8_t> bytes = Pattern(c.length);
    ASSERT_TRUE(Feed(&body, bytes));
    HeapBuffer out = body.Finish();
    ASSERT_TRUE(out) << c.length;
    EXPECT_EQ(body.capacity(), c.final_capacity) << c.length;
    ASSERT_EQ(out.size(), c.length);
    EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()), bytes) << c.length;
    EXPECT_EQ(out.data()[c.length], 0) << c.length;
  }
}

TEST(WebBodyTest, GrowthStopsAtTheLimit) {
  // The doubling is capped at the limit, so a body at its limit takes no more than it needs (and
  // one byte more fails).
  struct Case {
    uint32_t limit;
    size_t length, final_capacity;
  };
  const Case cases[] = {{10000, 10000, 10001}, {8192, 8192, 8193}, {8193, 8193, 8194},
                        {20000, 16385, 20000}, {100, 100, 4096},   {4096, 4096, 4097}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    WebBody body(c.limit);
    ASSERT_TRUE(body.Start());
    std::vector<uint8_t> bytes = Pattern(c.length);
    ASSERT_TRUE(Feed(&body, bytes));
    uint8_t one = 0;
    if (c.length == c.limit) {
      EXPECT_FALSE(body.Append(&one, 1));
    }
    HeapBuffer out = body.Finish();
    ASSERT_TRUE(out);
    EXPECT_EQ(body.capacity(), c.final_capacity);
    ASSERT_EQ(out.size(), c.length);
    EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()), bytes);
    EXPECT_EQ(out.data()[c.length], 0);
  }
}

TEST(WebBodyTest, PiecesOfUnevenSizesLandInOrder) {
  WebBody body;
  ASSERT_TRUE(body.Start());
  std::vector<uint8_t> bytes = Pattern(4096 + 4096 + 10 + 3000);
  size_t sizes[] = {10, 4096, 3000, 4096};
  size_t at = 0;
  for (size_t n : sizes) {
    ASSERT_TRUE(body.Append(bytes.data() + at, n));
    at += n;
  }
  HeapBuffer out = body.Finish();
  ASSERT_EQ(out.size(), bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()), bytes);
}

TEST(WebBodyTest, ABodyOverItsLimitFailsAndKeepsWhatItHad) {
  // The limit is the caller's (never more than 2^32 - 2 bytes, so that the 32-bit size can
  // still count the NUL).
  WebBody body(10);
  ASSERT_TRUE(body.Start());
  std::vector<uint8_t> bytes = Pattern(11);
  EXPECT_TRUE(body.Append(bytes.data(), 10));
  EXPECT_FALSE(body.Append(bytes.data() + 10, 1));
  EXPECT_EQ(body.length(), 10u);
  EXPECT_FALSE(body.Append(bytes.data(), WebBody::kPieceSize + 1));  // never more than a piece
  HeapBuffer out = body.Finish();
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + 10),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
}

TEST(WebBodyTest, NotStartedGivesNothing) {
  WebBody body;
  uint8_t byte = 1;
  EXPECT_FALSE(body.Append(&byte, 1));
  EXPECT_FALSE(body.Finish());
}

}  // namespace
}  // namespace freshen
