// The key file reader and writer that the Windows tool uses in place of OpenSSL, on the key
// files openssl wrote for the tests, and the curve check of a public key.
#include "tools/freshen_publish/publish_key_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/crypto/signature.h"
#include "tests/support/signing.h"
#include "tests/support/tool_run.h"

namespace freshen::publish {
namespace {

namespace fs = std::filesystem;

std::string KeyFixture(const std::string& name) {
  return test::Read(fs::u8path(FRESHEN_PUBLISH_KEYS_DIR) / name);
}

std::string Hex(const std::array<uint8_t, 32>& x, const std::array<uint8_t, 32>& y) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const auto* half : {&x, &y}) {
    for (uint8_t b : *half) {
      hex.push_back(kDigits[b >> 4]);
      hex.push_back(kDigits[b & 0x0F]);
    }
  }
  return hex;
}

TEST(PublishKeyFileTest, OpensslKeyFilesAreReadAsOpensslReadsThem) {
  struct Case {
    const char* file;
    KeyFileVerdict verdict;
    std::string type;
  };
  const Case cases[] = {
      {"pkcs8.pem", KeyFileVerdict::kP256Key, ""},
      {"sec1.pem", KeyFileVerdict::kP256Key, ""},
      {"no_public.pem", KeyFileVerdict::kNoPublicHalf, ""},
      {"public.pem", KeyFileVerdict::kPublicOnly, ""},
      {"encrypted.pem", KeyFileVerdict::kEncrypted, ""},
      {"p384.pem", KeyFileVerdict::kOtherCurve, ""},
      {"ed25519.pem", KeyFileVerdict::kOtherType, "ED25519"},
      {"damaged.pem", KeyFileVerdict::kNoKey, ""},
  };
  const std::string hex = KeyFixture("public.hex").substr(0, 128);
  ASSERT_EQ(hex.size(), 128u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string pem = KeyFixture(c.file);
    ASSERT_FALSE(pem.empty());
    P256KeyBytes key;
    std::string type;
    EXPECT_EQ(ReadPrivateKeyPem(pem, &key, &type), c.verdict);
    EXPECT_EQ(type, c.type);
    if (c.verdict == KeyFileVerdict::kP256Key) {
      EXPECT_EQ(Hex(key.x, key.y), hex);
    }
  }
}

TEST(PublishKeyFileTest, WrittenKeyIsTheBytesOpensslWrites) {
  // A key read from openssl's PKCS #8 file and written again gives that file; from the SEC1
  // form of the same key too.
  const std::string pkcs8 = KeyFixture("pkcs8.pem");
  for (const char* form : {"pkcs8.pem", "sec1.pem"}) {
    SCOPED_TRACE(form);
    P256KeyBytes key;
    std::string type;
    ASSERT_EQ(ReadPrivateKeyPem(KeyFixture(form), &key, &type), KeyFileVerdict::kP256Key);
    EXPECT_EQ(PrivateKeyPemOf(key), pkcs8);
  }
}

TEST(PublishKeyFileTest, BrokenFilesHoldNoKey) {
  const std::string pkcs8 = KeyFixture("pkcs8.pem");
  const std::string body = pkcs8.substr(pkcs8.find('\n') + 1);
  P256KeyBytes key;
  std::string type;
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"no end line", "-----BEGIN PRIVATE KEY-----\n" + body.substr(0, 64) + "\n"},
      {"cut short",
       "-----BEGIN PRIVATE KEY-----\n" + body.substr(0, 64) + "\n-----END PRIVATE KEY-----\n"},
      {"another label", "-----BEGIN CERTIFICATE-----\n" + body.substr(0, body.find("-----")) +
                            "-----END CERTIFICATE-----\n"},
      {"a public key under a private label",
       "-----BEGIN PRIVATE KEY-----\n" +
           KeyFixture("public.pem")
               .substr(KeyFixture("public.pem").find('\n') + 1,
                       KeyFixture("public.pem").find("-----END") -
                           KeyFixture("public.pem").find('\n') - 1) +
           "-----END PRIVATE KEY-----\n"},
  };
  for (const auto& [what, pem] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(ReadPrivateKeyPem(pem, &key, &type), KeyFileVerdict::kNoKey);
  }
}

TEST(PublishKeyFileTest, CurveCheckTakesPointsOfP256Only) {
  const EccPublicBlob dev = EccPublicBlobFromHex(test::kDevelopmentPublicKeyHex);
  EXPECT_TRUE(IsOnP256Curve(dev.data() + 8, dev.data() + 40));
  EccPublicBlob changed = dev;
  changed[71] ^= 1;  // the last bit of Y
  EXPECT_FALSE(IsOnP256Curve(changed.data() + 8, changed.data() + 40));
  uint8_t zero[32] = {};
  EXPECT_FALSE(IsOnP256Curve(zero, zero));
  // X at or above the field prime is no coordinate at all.
  uint8_t all_ones[32];
  std::fill(std::begin(all_ones), std::end(all_ones), 0xFF);
  EXPECT_FALSE(IsOnP256Curve(all_ones, dev.data() + 40));
}

}  // namespace
}  // namespace freshen::publish
