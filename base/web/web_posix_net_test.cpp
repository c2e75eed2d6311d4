// What the libcurl backend promises beyond what both backends share: it always asks for
// compressed bodies, and a redirect it does not follow (plain HTTP, another port) is handed out
// as the response itself.
#include <gtest/gtest.h>

#include <string>

#include "base/web/web.h"
#include "tests/support/test_server.h"

namespace freshen {
namespace {

using test::FilesHost;
using test::RequestsFor;

std::string Body(const HeapBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

class WebGetPosixNetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::InTestNetwork()) << "run through tests/netns_run.sh"; }
};

TEST_F(WebGetPosixNetTest, AsksForGzipAndDeflateAndDecodesGzip) {
  std::string body;
  for (int i = 0; i < 3000; ++i) body += "row " + std::to_string(i) + "\n";
  test::ServeFile("z.txt", body);
  HeapBuffer data;
  uint32_t size = 0;
  ASSERT_TRUE(WebGet(FilesHost(), u"/gzip/z.txt", kMaxHelperBodyLength, &data, &size));
  EXPECT_EQ(size, body.size());
  EXPECT_TRUE(Body(data) == body);
  auto requests = RequestsFor("/gzip/z.txt");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip, deflate");
  EXPECT_EQ(requests[0].encoding, "gzip");  // what came over the wire was compressed
}

TEST_F(WebGetPosixNetTest, RedirectNotFollowedIsTheResponse) {
  test::ServeFile("t.bin", "target");
  const std::u16string refused[] = {
      u"http://" + FilesHost() + u"/t.bin",
      u"https://" + FilesHost() + u":8443/t.bin",
      u"https://user@" + FilesHost() + u"/t.bin",
  };
  for (const std::u16string& url : refused) {
    HeapBuffer data;
    ASSERT_TRUE(WebGet(test::UpdateHost(), test::RedirectPath(url), kMaxHelperBodyLength, &data));
    EXPECT_EQ(Body(data), "redirecting\n");
  }
  EXPECT_TRUE(RequestsFor("/t.bin").empty());
}

}  // namespace
}  // namespace freshen
