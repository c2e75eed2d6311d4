// ECDSA P-256 signature checks: of a digest, and of a file against its signature file.
// A signature is raw, 64 bytes: the 32-byte big-endian r followed by the 32-byte big-endian s.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/core/status.h"
#include "build_config.h"

namespace freshen {

// A public key as an ECCPUBLICBLOB: the magic "ECS1", the key length 32 as a 4-byte
// little-endian number, X and Y (32 bytes each, big-endian).
using EccPublicBlob = std::array<uint8_t, 72>;

inline constexpr uint32_t kRawSignatureSize = 64;

namespace internal {
constexpr uint8_t HexDigitValue(char c) {
  return c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
         : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                                : throw "not a hexadecimal digit";
}
}  // namespace internal

// The blob of a key written as 128 hexadecimal digits, X then Y.
constexpr EccPublicBlob EccPublicBlobFromHex(const char (&hex)[129]) {
  EccPublicBlob blob{'E', 'C', 'S', '1', 32, 0, 0, 0};
  for (size_t i = 0; i < 64; ++i) {
    blob[8 + i] = static_cast<uint8_t>(internal::HexDigitValue(hex[2 * i]) << 4 |
                                       internal::HexDigitValue(hex[2 * i + 1]));
  }
  return blob;
}

// The one key that the program checks signatures with (the build setting FRESHEN_PUBLIC_KEY),
// made when the program is compiled.
inline constexpr EccPublicBlob kBuiltInPublicKey = EccPublicBlobFromHex(kPublicKeyHex);

// The blob of the key (x, y), each 32 bytes big-endian.
EccPublicBlob MakeEccPublicBlob(const uint8_t* x, const uint8_t* y);

// Success when signature is a valid ECDSA P-256 signature of digest (signed as it is, not hashed
// again) under key. For tests and tools; the program checks with VerifyHashSignature only.
// A signature whose length is not 64 bytes is refused here, before the platform sees it, with
// STATUS_INVALID_SIGNATURE (Wine's BCrypt takes some shorter ones as valid). Then
// VerifyEcdsaP256's status.
NtStatus VerifyHashSignatureWithKey(const EccPublicBlob& key, const uint8_t* digest,
                                    uint32_t digest_size, const uint8_t* signature,
                                    uint32_t signature_size);

// The platform's check of a 64-byte raw signature. Windows: BCryptOpenAlgorithmProvider
// "ECDSA_P256", BCryptImportKeyPair "ECCPUBLICBLOB", BCryptVerifySignature, their statuses as
// they come. POSIX: OpenSSL with the same X and Y. A mismatch is STATUS_INVALID_SIGNATURE on
// both. A key whose point is not on the curve gives STATUS_INVALID_PARAMETER on POSIX (BCrypt
// under Wine takes it and then fails the check).
NtStatus VerifyEcdsaP256(const EccPublicBlob& key, const uint8_t* digest, uint32_t digest_size,
                         const uint8_t* signature);

// VerifyHashSignatureWithKey with the built-in key.
NtStatus VerifyHashSignature(const uint8_t* digest, uint32_t digest_size, const uint8_t* signature,
                             uint32_t signature_size);

// Success when the file at path carries a valid signature under the built-in key: the
// signature file (signature_path, or path + ".sig" when it is empty) is read whole (at most
// 131072 bytes), the file hashed (HashFile) and the digest checked. Otherwise the status of the
// first step that failed: a missing, unreadable or over-long signature file, a file that cannot
// be hashed, a signature that does not match or is not 64 bytes long.
NtStatus VerifyFileSignature(std::u16string_view path, std::u16string_view signature_path = {});

// VerifyFileSignature under a set of keys (the current root's signing keys): success when one
// of them verifies; an empty set verifies nothing (STATUS_INVALID_SIGNATURE).
NtStatus VerifyFileSignatureWithKeys(const std::vector<EccPublicBlob>& keys,
                                     std::u16string_view path,
                                     std::u16string_view signature_path = {});

// The blob of a key given as 128 hexadecimal digits (either case), X then Y. False otherwise.
bool ParseEccPublicBlobHex(std::u16string_view hex, EccPublicBlob* key);

}  // namespace freshen
