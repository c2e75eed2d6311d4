// The network test harness itself: tests/netns_run.sh gives this process a private network with
// the test server, the test CA in the system bundle and the test host names in /etc/hosts.
// curl here stands for any program that uses the system's trust store and resolver.
#include <gtest/gtest.h>

#include "base/text/text.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen::test {
namespace {

class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InTestNetwork()) << "run through tests/netns_run.sh";
    if (!CanRunHostPrograms()) GTEST_SKIP() << "this build cannot start curl";
  }

  // curl's exit code and standard output; curl only reports its errors on standard error.
  static RunResult Curl(const std::vector<std::u16string>& args) {
    std::vector<std::u16string> words = {u"--silent", u"--max-time", u"20"};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram(HostPath("/usr/bin/curl"), words);
  }
};

TEST_F(HarnessTest, UpdateHostServesTheChosenBodyThroughTheSystemTrustStore) {
  ServeUpdateAnswer("{\"release\":\"smoke\"}");
  const std::u16string url = u"https://" + UpdateHost() + u"/update.php?software=smoke&x=%20y";
  RunResult r = Curl({url});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, "{\"release\":\"smoke\"}");

  auto requests = RequestsFor("/update.php?software=smoke&x=%20y");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /update.php?software=smoke&x=%20y HTTP/1.1");
  EXPECT_EQ(requests[0].scheme, "https");
  EXPECT_EQ(requests[0].sni, WideToAscii(UpdateHost()));
  EXPECT_EQ(requests[0].status, 200);
  EXPECT_EQ(requests[0].Header("Host"), WideToAscii(UpdateHost()));
}

TEST_F(HarnessTest, FilesHostServesFilesAndMissingOnesGetA404Page) {
  ServeFile("dl/a.bin", "file body");
  ServeNotFoundPage("<html>gone</html>");
  RunResult file = Curl({u"https://" + FilesHost() + u"/dl/a.bin"});
  EXPECT_EQ(file.exit_code, 0u);
  EXPECT_EQ(file.output, "file body");
  RunResult missing =
      Curl({u"--write-out", u"|%{http_code}", u"https://" + FilesHost() + u"/nope"});
  EXPECT_EQ(missing.exit_code, 0u);
  EXPECT_EQ(missing.output, "<html>gone</html>|404");
}

// The failure hosts fail for the reason the client tests rely on: the other-CA host is reachable
// and served, only its certificate is untrusted; the dead host resolves, nothing answers.
TEST_F(HarnessTest, OtherCaHostIsServedButUntrustedAndDeadHostRefusesConnections) {
  ServeFile("x.txt", "x");
  const std::u16string other = u"https://" + OtherCaHost() + u"/x.txt";
  EXPECT_EQ(Curl({other}).exit_code, 60u);  // certificate problem
  RunResult insecure = Curl({u"--insecure", other});
  EXPECT_EQ(insecure.exit_code, 0u);
  EXPECT_EQ(insecure.output, "x");
  EXPECT_EQ(Curl({u"https://" + DeadHost() + u"/x.txt"}).exit_code, 7u);  // could not connect
}

TEST_F(HarnessTest, GzipOnlyWhenAskedAndCutShortBodiesEndEarly) {
  std::string body(5000, 'z');
  ServeFile("big.txt", body);
  RunResult compressed = Curl({u"--compressed", u"https://" + FilesHost() + u"/gzip/big.txt"});
  EXPECT_EQ(compressed.output, body);
  RunResult plain = Curl({u"https://" + FilesHost() + u"/gzip/big.txt"});
  EXPECT_EQ(plain.output, body);
  auto gz = RequestsFor("/gzip/big.txt");
  ASSERT_EQ(gz.size(), 2u);
  EXPECT_EQ(gz[0].encoding, "gzip");
  EXPECT_EQ(gz[1].encoding, "identity");

  RunResult cut = Curl({u"https://" + FilesHost() + u"/cut/big.txt"});
  EXPECT_EQ(cut.exit_code, 18u);  // transfer closed with bytes remaining
  EXPECT_EQ(cut.output, body);
}

}  // namespace
}  // namespace freshen::test
