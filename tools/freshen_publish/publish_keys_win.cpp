// The BCrypt part of freshen-publish's keys: an ECDSA_P256 key pair made, imported and signed
// with there; the key file's PEM forms are read and written by publish_key_file.h.
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "tools/freshen_publish/publish_key_file.h"
#include "tools/freshen_publish/publish_keys.h"
#include "tools/freshen_publish/publish_output.h"

namespace freshen::publish {

// The key handle and its provider, and the key's bytes for the PEM form.
struct NativeKey {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  P256KeyBytes bytes;

  ~NativeKey() {
    if (key != nullptr) BCryptDestroyKey(key);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

void NativeKeyDeleter::operator()(NativeKey* key) const { delete key; }

namespace {

// A key file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxKeyFileSize = 64 * 1024;

// BCRYPT_ECCKEY_BLOB, then X, Y and (for a private blob) d, 32 bytes each.
constexpr ULONG kPrivateBlobSize = sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32;

void WipeBlob(std::vector<UCHAR>* blob) { SecureZeroMemory(blob->data(), blob->size()); }

// Opens the provider in *native. False when BCrypt fails.
bool OpenProvider(NativeKey* native) {
  return BCRYPT_SUCCESS(
      BCryptOpenAlgorithmProvider(&native->algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0));
}

// Imports native->bytes as the private key of native.
bool ImportPrivate(NativeKey* native) {
  std::vector<UCHAR> blob(kPrivateBlobSize);
  auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  header->dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  header->cbKey = 32;
  UCHAR* p = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
  std::copy(native->bytes.x.begin(), native->bytes.x.end(), p);
  std::copy(native->bytes.y.begin(), native->bytes.y.end(), p + 32);
  std::copy(native->bytes.d.begin(), native->bytes.d.end(), p + 64);
  NTSTATUS status = BCryptImportKeyPair(native->algorithm, nullptr, BCRYPT_ECCPRIVATE_BLOB,
                                        &native->key, blob.data(), kPrivateBlobSize, 0);
  WipeBlob(&blob);
  return BCRYPT_SUCCESS(status);
}

EccPublicBlob PublicBlobOf(const P256KeyBytes& bytes) {
  return MakeEccPublicBlob(bytes.x.data(), bytes.y.data());
}

}  // namespace

bool GenerateSigningKey(SigningKey* key, std::string* error) {
  key->native.reset();
  auto native = std::make_unique<NativeKey>();
  std::vector<UCHAR> blob(kPrivateBlobSize);
  ULONG size = 0;
  bool made = OpenProvider(native.get()) &&
              BCRYPT_SUCCESS(BCryptGenerateKeyPair(native->algorithm, &native->key, 256, 0)) &&
              BCRYPT_SUCCESS(BCryptFinalizeKeyPair(native->key, 0)) &&
              BCRYPT_SUCCESS(BCryptExportKey(native->key, nullptr, BCRYPT_ECCPRIVATE_BLOB,
                                             blob.data(), kPrivateBlobSize, &size, 0)) &&
              size == kPrivateBlobSize;
  if (made) {
    const UCHAR* p = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
    std::copy(p, p + 32, native->bytes.x.begin());
    std::copy(p + 32, p + 64, native->bytes.y.begin());
    std::copy(p + 64, p + 96, native->bytes.d.begin());
  }
  WipeBlob(&blob);
  if (!made) {
    *error = "cannot make a P-256 key pair (BCrypt failed)";
    return false;
  }
  key->public_blob = PublicBlobOf(native->bytes);
  key->native.reset(native.release());
  return true;
}

std::string PrivateKeyPem(const SigningKey& key) {
  return key.native ? PrivateKeyPemOf(key.native->bytes) : std::string();
}

bool LoadSigningKey(const std::string& path, SigningKey* key, std::string* error) {
  key->native.reset();
  std::string pem;
  if (!ReadSmallFile(path, kMaxKeyFileSize, &pem, error)) return false;
  auto native = std::make_unique<NativeKey>();
  std::string type;
  KeyFileVerdict verdict = ReadPrivateKeyPem(pem, &native->bytes, &type);
  EraseSecret(&pem);
  if (verdict != KeyFileVerdict::kP256Key) {
    *error = KeyFileError(path, verdict, type);
    return false;
  }
  if (!OpenProvider(native.get()) || !ImportPrivate(native.get())) {
    *error = Shown(path) + ": the P-256 key cannot be used (BCrypt refuses it)";
    return false;
  }
  key->public_blob = PublicBlobOf(native->bytes);
  key->native.reset(native.release());
  // BCrypt takes the public half as the file gives it; one that is not the private key's would
  // only show when the first signature fails its check.
  uint8_t digest[32] = {};
  RawSignature probe;
  if (!SignDigest(*key, digest, sizeof(digest), &probe)) {
    key->native.reset();
    *error = Shown(path) + ": the key's public half does not belong to its private key";
    return false;
  }
  return true;
}

bool IsP256PublicKey(const EccPublicBlob& key) {
  // Wine's BCrypt imports a point off the curve (and only fails the checks later), so the
  // curve equation is checked here as well.
  if (!IsOnP256Curve(key.data() + 8, key.data() + 40)) return false;
  NativeKey native;
  return OpenProvider(&native) &&
         BCRYPT_SUCCESS(BCryptImportKeyPair(native.algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                            &native.key, const_cast<PUCHAR>(key.data()),
                                            static_cast<ULONG>(key.size()), 0));
}

bool SignDigest(const SigningKey& key, const uint8_t* digest, uint32_t digest_size,
                RawSignature* signature) {
  if (!key.native || key.native->key == nullptr) return false;
  ULONG size = 0;
  // BCrypt gives ECDSA signatures raw, r || s, as the program checks them.
  if (!BCRYPT_SUCCESS(BCryptSignHash(key.native->key, nullptr, const_cast<PUCHAR>(digest),
                                     digest_size, signature->data(),
                                     static_cast<ULONG>(signature->size()), &size, 0)) ||
      size != kRawSignatureSize)
    return false;
  return NtSuccess(VerifyHashSignatureWithKey(key.public_blob, digest, digest_size,
                                              signature->data(), kRawSignatureSize));
}

}  // namespace freshen::publish
