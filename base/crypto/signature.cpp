/*
 * Checks raw ECDSA P-256 signatures of digests and of files, and leaves the curve arithmetic to
 * VerifyEcdsaP256, which each platform supplies. The file check reads the signature, hashes the
 * file and then tries the keys in turn. Digest and file checks both go through
 * VerifyHashSignatureWithKey, so its length test comes before the platform's work. Nothing is kept
 * between calls.
 */
#include "base/crypto/signature.h"

#include <string>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/files/files.h"

namespace freshen {
namespace {

// Far above the 64 bytes of a signature: a file of 65 to 131072 bytes is read and then refused for
// its length, a longer one already fails in the read.
constexpr uint32_t kMaxSignatureFileSize = 0x20000;

}  // namespace

EccPublicBlob MakeEccPublicBlob(const uint8_t* x, const uint8_t* y) {
  EccPublicBlob blob{'E', 'C', 'S', '1', 32, 0, 0, 0};
  // After the 8-byte header X fills bytes 8 to 39 and Y bytes 40 to 71.
  for (size_t i = 0; i < 32; ++i) {
    blob[8 + i] = x[i];
    blob[40 + i] = y[i];
  }
  return blob;
}

NtStatus VerifyHashSignatureWithKey(const EccPublicBlob& key, const uint8_t* digest,
                                    uint32_t digest_size, const uint8_t* signature,
                                    uint32_t signature_size) {
  // Only the raw form is a signature. The platform would refuse other lengths itself, but
  // Wine's BCrypt verifies short ones (r and s of a few bytes) as valid.
  if (signature_size != kRawSignatureSize || signature == nullptr) return kStatusInvalidSignature;
  return VerifyEcdsaP256(key, digest, digest_size, signature);
}

NtStatus VerifyHashSignature(const uint8_t* digest, uint32_t digest_size, const uint8_t* signature,
                             uint32_t signature_size) {
  return VerifyHashSignatureWithKey(kBuiltInPublicKey, digest, digest_size, signature,
                                    signature_size);
}

NtStatus VerifyFileSignature(std::u16string_view path, std::u16string_view signature_path) {
  return VerifyFileSignatureWithKeys({kBuiltInPublicKey}, path, signature_path);
}

bool ParseEccPublicBlobHex(std::u16string_view hex, EccPublicBlob* key) {
  if (hex.size() != 128) return false;
  EccPublicBlob blob{'E', 'C', 'S', '1', 32, 0, 0, 0};
  auto digit = [](char16_t c) {
    return c >= u'0' && c <= u'9'   ? c - u'0'
           : c >= u'a' && c <= u'f' ? c - u'a' + 10
           : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                    : -1;
  };
  // Pair i becomes byte 8 + i: "a3" gives 10 << 4 | 3 = 163. *key is written only after the loop,
  // so a bad digit leaves it unchanged.
  for (size_t i = 0; i < 64; ++i) {
    int high = digit(hex[2 * i]), low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    blob[8 + i] = static_cast<uint8_t>(high << 4 | low);
  }
  *key = blob;
  return true;
}

NtStatus VerifyFileSignatureWithKeys(const std::vector<EccPublicBlob>& keys,
                                     std::u16string_view path, std::u16string_view signature_path) {
  std::u16string sig_path(signature_path);
  if (sig_path.empty()) {
    sig_path.assign(path);
    sig_path.append(u".sig");
  }
  HeapBuffer signature;
  uint32_t signature_size = 0;
  // Read before the file is hashed, so a missing signature costs no hashing.
  NtStatus status = ReadFileData(sig_path, kMaxSignatureFileSize, &signature, &signature_size);
  if (!NtSuccess(status)) return status;
  HeapBuffer digest;
  uint32_t digest_size = 0;
  status = HashFile(path, &digest, &digest_size);
  if (!NtSuccess(status)) return status;
  // The result when keys is empty. When no key verifies, the status of the last one tried is
  // returned.
  status = kStatusInvalidSignature;
  for (const EccPublicBlob& key : keys) {
    status = VerifyHashSignatureWithKey(key, digest.data(), digest_size, signature.data(),
                                        signature_size);
    if (NtSuccess(status)) break;
  }
  return status;
}

}  // namespace freshen
