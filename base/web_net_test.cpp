// The HTTPS client against the local test server, on both backends (the Windows one under Wine):
// each test process runs in its own private network namespace (tests/netns_run.sh).
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "base/text.h"
#include "base/web.h"
#include "tests/support/test_server.h"

namespace freshen {
namespace {

using test::FilesHost;
using test::RequestsFor;
using test::ServeFile;

struct Fetched {
  bool ok = false;
  HeapBuffer data;
  uint32_t size = 0xDEADBEEF;  // stays so when nothing is handed out

  std::string Body() const {
    return data ? std::string(reinterpret_cast<const char*>(data.data()), data.size()) : "";
  }
};

Fetched Get(const std::u16string& host, const std::u16string& path) {
  Fetched f;
  f.ok = WebGet(host, path, &f.data, &f.size);
  return f;
}

Fetched GetUrl(const std::u16string& url) {
  Fetched f;
  f.ok = WebGetUrl(url, &f.data, &f.size);
  return f;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

// A successful fetch: the body, its size and the NUL after it.
void ExpectBody(const Fetched& f, const std::string& body) {
  ASSERT_TRUE(f.ok);
  ASSERT_TRUE(f.data);
  EXPECT_EQ(f.size, body.size());
  EXPECT_EQ(f.data.size(), body.size());
  EXPECT_TRUE(f.Body() == body) << "body of " << f.data.size() << " bytes differs";
  EXPECT_EQ(f.data.data()[body.size()], 0);
}

void ExpectNothing(const Fetched& f) {
  EXPECT_FALSE(f.ok);
  EXPECT_FALSE(f.data);
  EXPECT_EQ(f.size, 0xDEADBEEFu);
}

class WebGetNetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::InTestNetwork()) << "run through tests/netns_run.sh"; }
};

TEST_F(WebGetNetTest, BodiesOfEverySizeArriveWholeWithOneNul) {
  // 0, around the first piece and buffer size, and many pieces.
  for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{8193},
                   size_t{300000}}) {
    SCOPED_TRACE(n);
    std::string name = "size" + std::to_string(n) + ".bin";
    ServeFile(name, Pattern(n));
    ExpectBody(Get(FilesHost(), u"/" + AsciiToWide(name)), Pattern(n));
  }
}

TEST_F(WebGetNetTest, AnErrorPageIsASuccessfulFetch) {
  const std::string page = "<html><body>no such file</body></html>\n";
  test::ServeNotFoundPage(page);
  ExpectBody(Get(FilesHost(), u"/missing/file.bin"), page);
  auto requests = RequestsFor("/missing/file.bin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 404);
}

TEST_F(WebGetNetTest, RequestGoesOutAsGivenWithoutUserAgent) {
  test::ServeUpdateAnswer("{\"release\":{}}");
  const std::string target =
      "/update.php?software=Kdra%20Plus&channel=stable&system=windows-10.0.19045-x64&u=%2F..%2F";
  ExpectBody(Get(test::UpdateHost(), AsciiToWide(target)), "{\"release\":{}}");
  auto requests = RequestsFor(target);
  ASSERT_EQ(requests.size(), 1u);
  const test::LoggedRequest& r = requests[0];
  EXPECT_EQ(r.request_line, "GET " + target + " HTTP/1.1");
  EXPECT_EQ(r.scheme, "https");
  EXPECT_EQ(r.sni, WideToAscii(test::UpdateHost()));
  EXPECT_EQ(r.Header("Host"), WideToAscii(test::UpdateHost()));
  EXPECT_FALSE(r.HasHeader("User-Agent"));
  EXPECT_FALSE(r.HasHeader("Accept"));  // no accept types
}

TEST_F(WebGetNetTest, GzipBodyArrivesDecompressed) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "line " + std::to_string(i) + " of a compressible body\n";
  ServeFile("packed.txt", body);
  ExpectBody(Get(FilesHost(), u"/gzip/packed.txt"), body);
  auto requests = RequestsFor("/gzip/packed.txt");
  ASSERT_EQ(requests.size(), 1u);
  // The server compresses only when asked; where the platform asked, the body above came
  // decompressed. (Wine's WinHTTP refuses the decompression option and asks for nothing.)
  if (requests[0].encoding != "gzip") {
    std::cout << "note: the client did not ask for gzip; the body came uncompressed\n";
  }
}

TEST_F(WebGetNetTest, BodyCutShortIsHandedOutAsFarAsItCame) {
  const std::string body = Pattern(6000);
  ServeFile("cut.bin", body);
  ExpectBody(Get(FilesHost(), u"/cut/cut.bin"), body);
}

TEST_F(WebGetNetTest, SlowBodyArrivesWhole) {
  const std::string body = Pattern(5000);
  ServeFile("slow.bin", body);
  ExpectBody(Get(FilesHost(), u"/slow/slow.bin"), body);
}

TEST_F(WebGetNetTest, NoServerAndUntrustedCertificateGiveFalseAndNothing) {
  ServeFile("x.bin", "x");
  ExpectNothing(Get(test::DeadHost(), u"/x.bin"));
  ExpectNothing(Get(test::OtherCaHost(), u"/x.bin"));
  ExpectNothing(Get(u"unknown.keldorane.example", u"/x.bin"));  // resolves nowhere
  EXPECT_TRUE(RequestsFor("/x.bin").empty());  // the untrusted server never saw the request
}

TEST_F(WebGetNetTest, RedirectIsFollowedToHttpsButNeverToPlainHttp) {
  ServeFile("target.bin", "the target");
  ExpectBody(
      Get(test::UpdateHost(), test::RedirectPath(u"https://" + FilesHost() + u"/target.bin")),
      "the target");
  EXPECT_EQ(RequestsFor("/target.bin").size(), 1u);

  // Never followed to plain HTTP (the test server listens there too). WinHTTP's policy decides
  // whether the fetch fails or hands out the redirect itself; the POSIX backend does the latter.
  Fetched f =
      Get(test::UpdateHost(), test::RedirectPath(u"http://" + FilesHost() + u"/target.bin"));
  if (f.ok) {
    ExpectBody(f, "redirecting\n");
  }
  EXPECT_EQ(RequestsFor("/target.bin").size(), 1u);
  for (const auto& r : test::ReadRequestLog()) EXPECT_EQ(r.scheme, "https") << r.request_line;
}

TEST_F(WebGetNetTest, EndlessRedirectsFail) {
  ExpectNothing(Get(FilesHost(), u"/loop?n=1"));
  EXPECT_GE(RequestsFor("/loop?n=1").size(), 2u);
}

TEST_F(WebGetNetTest, WebGetUrlFetchesTheSplitHostAndPath) {
  ServeFile("dl/a.bin", "payload");
  ExpectBody(GetUrl(u"https://" + FilesHost() + u"/dl/a.bin?x=1"), "payload");
  auto requests = RequestsFor("/dl/a.bin?x=1");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Host"), WideToAscii(FilesHost()));

  // Refused before any request, even where the server would have answered.
  ExpectNothing(GetUrl(u"https://" + FilesHost() + u":443/dl/a.bin"));
  ExpectNothing(GetUrl(u"https://" + FilesHost()));
  ExpectNothing(GetUrl(u"http://" + FilesHost() + u"/dl/a.bin"));
  EXPECT_TRUE(RequestsFor("/dl/a.bin").empty());
}

}  // namespace
}  // namespace freshen
