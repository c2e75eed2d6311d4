/*
 * Signs test content with a private key through OpenSSL and writes signed files for the tests. A
 * signature leaves here as 64 raw bytes, r and then s, not as the DER that OpenSSL produces, and a
 * failure at any step of signing gives an empty string. MakeSignedFile relies on that: it checks
 * the length before it writes the content and the .sig file beside it.
 */
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <random>

#include "base/crypto/openssl_posix.h"
#include "base/text/path_posix.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"

namespace freshen::test {

std::string SignWithDevelopmentKey(const std::string& content) {
  return SignWithKeyFile(DevelopmentKeyPath(), content);
}

std::string SignWithKeyFile(const std::u16string& key_file, const std::string& content) {
  std::string key_path;
  if (!ToSystemPath(key_file, &key_path)) return "";
  BioPtr bio(BIO_new_file(key_path.c_str(), "r"));
  if (!bio) return "";
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return "";
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return "";
  size_t der_size = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(content.data());
  // Without a buffer this call gives the largest size the signature can take. The second call sets
  // der_size to the length really written, which can be smaller, so the parse below goes by
  // der_size and not by der.size().
  if (EVP_DigestSign(ctx.get(), nullptr, &der_size, data, content.size()) != 1) return "";
  std::string der(der_size, '\0');
  auto* der_data = reinterpret_cast<unsigned char*>(der.data());
  if (EVP_DigestSign(ctx.get(), der_data, &der_size, data, content.size()) != 1) return "";
  const unsigned char* p = der_data;
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size)));
  if (!sig) return "";
  std::string raw(64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // Each number is padded with leading zeros to 32 bytes, so s starts at offset 32 even when r is
  // short. A number that needs more than 32 bytes makes the call return -1.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32)
    return "";
  return raw;
}

bool MakeSignedFile(const std::u16string& path, int n) {
  std::random_device random;
  std::string content = "signed test file " + std::to_string(n) + "\n";
  for (int i = 0; i < 5000; ++i) content.push_back(static_cast<char>(random() & 0xFF));
  std::string signature = SignWithDevelopmentKey(content);
  if (signature.size() != 64) return false;
  WriteWholeFile(path, content);
  WriteWholeFile(path + u".sig", signature);
  // WriteWholeFile reports no errors, so reading both files back is what shows a failed write.
  return ReadWholeFile(path) == content && ReadWholeFile(path + u".sig") == signature;
}

}  // namespace freshen::test
