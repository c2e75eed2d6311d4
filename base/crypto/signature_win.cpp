/*
 * Checks an ECDSA P-256 signature over an already computed digest with CNG: it opens the
 * algorithm, imports the public key blob and verifies, returning the status of the first step that
 * fails or else of the verification.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include "base/crypto/signature.h"

namespace freshen {
namespace {

struct ProviderCloser {
  BCRYPT_ALG_HANDLE h;
  ~ProviderCloser() { BCryptCloseAlgorithmProvider(h, 0); }
};

struct KeyDestroyer {
  BCRYPT_KEY_HANDLE h;
  ~KeyDestroyer() { BCryptDestroyKey(h); }
};

}  // namespace

NtStatus VerifyEcdsaP256(const EccPublicBlob& key, const uint8_t* digest, uint32_t digest_size,
                         const uint8_t* signature) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return status;
  ProviderCloser provider{algorithm};
  BCRYPT_KEY_HANDLE key_handle = nullptr;
  status = BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key_handle,
                               const_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return status;
  // Declared after provider, so it is destroyed first: the key goes before the algorithm handle it
  // was imported through.
  KeyDestroyer destroyer{key_handle};
  // signature must point to at least kRawSignatureSize bytes, since the caller passes no length
  // for it.
  return BCryptVerifySignature(key_handle, nullptr, const_cast<PUCHAR>(digest), digest_size,
                               const_cast<PUCHAR>(signature), kRawSignatureSize, 0);
}

}  // namespace freshen
