// The HTTPS client against the local test server, on both backends (the Windows one under Wine):
// each test process runs in its own private network namespace (tests/netns_run.sh).
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>

#include "base/text/text.h"
#include "base/web/web.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen {
namespace {

using test::FilesHost;
using test::MemoryOfThisProcess;
using test::MemoryUse;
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

Fetched Get(const std::u16string& host, const std::u16string& path,
            uint32_t limit = kMaxHelperBodyLength) {
  Fetched f;
  f.ok = WebGet(host, path, limit, &f.data, &f.size);
  return f;
}

Fetched GetUrl(const std::u16string& url) {
  Fetched f;
  f.ok = WebGetUrl(url, kMaxHelperBodyLength, &f.data, &f.size);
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

// A cookie that one host sets never goes back, to that host or another, on this thread or
// another (the Windows session is shared by all of them).
TEST_F(WebGetNetTest, NoCookieIsSentBack) {
  ServeFile("crumb.bin", "crumb");
  ExpectBody(Get(FilesHost(), u"/cookie/crumb.bin"), "crumb");
  ASSERT_EQ(RequestsFor("/cookie/crumb.bin").size(), 1u);
  ExpectBody(Get(FilesHost(), u"/crumb.bin"), "crumb");
  ExpectBody(Get(FilesHost(), u"/cookie/crumb.bin"), "crumb");
  test::ServeUpdateAnswer("{}");
  ExpectBody(Get(test::UpdateHost(), u"/update.php?q=1"), "{}");
  std::thread other([] { ExpectBody(Get(FilesHost(), u"/crumb.bin?t=2"), "crumb"); });
  other.join();
  std::vector<test::LoggedRequest> all = test::ReadRequestLog(5);
  ASSERT_EQ(all.size(), 5u);
  for (const test::LoggedRequest& r : all) EXPECT_FALSE(r.HasHeader("Cookie")) << r.request_line;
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

TEST_F(WebGetNetTest, ABodyPastItsLimitFailsAndABodyAtItHandsOut) {
  ServeFile("limit.bin", Pattern(10000));
  ExpectBody(Get(FilesHost(), u"/limit.bin", 10000), Pattern(10000));
  ExpectNothing(Get(FilesHost(), u"/limit.bin", 9999));
  // Counted on the decoded bytes where the platform decodes; as sent where it does not.
  ServeFile("packed.bin", std::string(50000, 'z'));
  ExpectNothing(Get(FilesHost(), u"/gzip/packed.bin", 49999));
}

// The bodies a hostile or broken server can send fail at their limit, and the process grows by
// less than twice the limit on the way (the buffer never doubles past the limit). The growth is
// that of this whole process as the system counts it (Linux's VmHWM, which Wine reports as the
// peak working set), from what it held before the fetch to its high-water mark after it. Under
// AddressSanitizer the allocator's quarantine keeps the outgrown buffers resident, so the figure
// is only shown there; the commands' tests measure the program without the quarantine.
void ExpectGrowthBelowTwiceTheLimit(const MemoryUse& before, uint32_t limit) {
  MemoryUse after = MemoryOfThisProcess();
  ASSERT_GT(after.peak, 0u) << "the platform reports no memory figures";
  uint64_t growth = after.peak > before.now ? after.peak - before.now : 0;
  std::cout << "the process grew by at most " << (growth >> 20) << " MiB for a limit of "
            << (limit >> 20) << " MiB\n";
  if (test::BuiltWithAddressSanitizer()) return;
  EXPECT_LT(growth, 2 * uint64_t{limit});
}

TEST_F(WebGetNetTest, EndlessBodyFailsWithinItsLimit) {
  MemoryUse before = MemoryOfThisProcess();
  ExpectNothing(Get(FilesHost(), u"/endless/x", kMaxHelperBodyLength));
  ExpectGrowthBelowTwiceTheLimit(before, kMaxHelperBodyLength);
  EXPECT_EQ(RequestsFor("/endless/x").size(), 1u);
}

TEST_F(WebGetNetTest, GzipBombFailsWithinItsLimit) {
  // 3 GiB of zeros in 3 MB of gzip.
  MemoryUse before = MemoryOfThisProcess();
  Fetched f = Get(FilesHost(), u"/bomb/3072", kMaxHelperBodyLength);
  ExpectGrowthBelowTwiceTheLimit(before, kMaxHelperBodyLength);
  auto requests = RequestsFor("/bomb/3072");
  ASSERT_EQ(requests.size(), 1u);
  if (requests[0].Header("Accept-Encoding").find("gzip") == std::string::npos) {
    // A client that asked for no decoding gets the compressed bytes as they were sent (Wine's
    // WinHTTP, which refuses the decompression option): 3 MB, well within the limit.
    ASSERT_TRUE(f.ok);
    EXPECT_GT(f.size, 3000000u);
    EXPECT_LT(f.size, 3500000u);
    EXPECT_EQ(f.Body().substr(0, 2), "\x1f\x8b");
    std::cout << "note: the client did not decode; the bomb arrived compressed\n";
  } else {
    ExpectNothing(f);
  }
}

TEST_F(WebGetNetTest, HashInThePathIsSentEncoded) {
  // Not a fragment: both backends ask for the name with its "#", as WinHTTP escapes it.
  ServeFile("d/x#frag", "hashed");
  ExpectBody(Get(FilesHost(), u"/d/x#frag"), "hashed");
  ExpectBody(GetUrl(u"https://" + FilesHost() + u"/d/x#frag?q=1"), "hashed");
  ASSERT_EQ(RequestsFor("/d/x%23frag").size(), 1u);
  auto requests = RequestsFor("/d/x%23frag?q=1");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /d/x%23frag?q=1 HTTP/1.1");
}

// One kept-alive connection serves the requests of a run one after another, whichever thread
// makes them and after the thread that opened it has ended (the release document, then a pool
// of transfers, then the next call's pool), against either server.
TEST_F(WebGetNetTest, AConnectionServesLaterRequestsOfOtherThreads) {
  ServeFile("reuse.bin", Pattern(70000));
  for (test::Server server : test::kServers) {
    SCOPED_TRACE(test::ServerName(server));
    const std::u16string host = test::FilesHostOf(server);
    const std::string main = std::string("/reuse.bin?main-") + test::ServerName(server);
    const std::string other = std::string("/reuse.bin?thread-") + test::ServerName(server);
    ExpectBody(Get(host, AsciiToWide(main)), Pattern(70000));
    for (int i = 0; i < 2; ++i) {
      std::thread([&] { ExpectBody(Get(host, AsciiToWide(other)), Pattern(70000)); }).join();
    }
    ExpectBody(Get(host, AsciiToWide(main)), Pattern(70000));
    std::vector<test::LoggedRequest> requests = RequestsFor(main, server, 2);
    for (const auto& r : RequestsFor(other, server, 2)) requests.push_back(r);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(test::ConnectionsOf(requests), 1u);
  }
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
