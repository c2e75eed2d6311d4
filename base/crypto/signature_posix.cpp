/*
 * Verifies a 64-byte raw signature with OpenSSL. VerifyEcdsaP256 turns the key blob into an
 * EVP_PKEY through ImportEccPublicKey, then encodes r and s as DER, because EVP_PKEY_verify does
 * not take the raw pair. Both functions hold their OpenSSL objects in the owning pointers of
 * openssl_posix.h, so an early return frees them.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "base/crypto/openssl_posix.h"
#include "base/crypto/signature.h"

namespace freshen {

PkeyPtr ImportEccPublicKey(const EccPublicBlob& key) {
  static constexpr uint8_t kHeader[8] = {'E', 'C', 'S', '1', 32, 0, 0, 0};
  for (size_t i = 0; i < 8; ++i) {
    if (key[i] != kHeader[i]) return nullptr;
  }
  unsigned char point[65];
  point[0] = 0x04;  // uncompressed: X then Y
  // Blob bytes 8 to 71 become point bytes 1 to 64, which keeps X before Y.
  for (size_t i = 0; i < 64; ++i) point[1 + i] = key[8 + i];
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point)),
      OSSL_PARAM_construct_end(),
  };
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* pkey = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return PkeyPtr(pkey);
}

NtStatus VerifyEcdsaP256(const EccPublicBlob& key, const uint8_t* digest, uint32_t digest_size,
                         const uint8_t* signature) {
  auto pkey = ImportEccPublicKey(key);
  if (!pkey) return kStatusInvalidParameter;

  // r and s as unsigned big-endian numbers, in the DER form that OpenSSL verifies.
  EcdsaSigPtr sig(ECDSA_SIG_new());
  BignumPtr r(BN_bin2bn(signature, 32, nullptr));
  BignumPtr s(BN_bin2bn(signature + 32, 32, nullptr));
  if (!sig || !r || !s) return kStatusInsufficientResources;
  // Takes r and s over only when it succeeds, so they are released after the call; on failure
  // their own pointers still free them.
  if (ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return kStatusUnsuccessful;
  r.release();  // now owned by sig
  s.release();
  unsigned char* der = nullptr;
  // Since der is null, OpenSSL allocates the buffer and stores its address there.
  int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) return kStatusInsufficientResources;
  OpensslBytesPtr der_owner(der);

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return kStatusUnsuccessful;
  // A negative verdict is an error in the check itself, kept apart from the 0 of a mismatch.
  int verdict = EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(der_size), digest, digest_size);
  if (verdict == 1) return kStatusSuccess;
  // 0 is a signature that does not match; OpenSSL also says so for r or s out of range.
  return verdict == 0 ? kStatusInvalidSignature : kStatusUnsuccessful;
}

}  // namespace freshen
