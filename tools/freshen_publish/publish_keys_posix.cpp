// The OpenSSL part of freshen-publish's keys.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include "base/crypto/openssl_posix.h"
#include "tools/freshen_publish/publish_key_file.h"
#include "tools/freshen_publish/publish_keys.h"
#include "tools/freshen_publish/publish_output.h"

namespace freshen::publish {

// SigningKey holds this struct behind a pointer, so code that uses a SigningKey needs no OpenSSL
// types. Deleting it releases the key through PkeyPtr.
struct NativeKey {
  PkeyPtr pkey;
};

// delete must see the complete NativeKey to run its destructor, so the deleter is defined here.
void NativeKeyDeleter::operator()(NativeKey* key) const { delete key; }

namespace {

// A key file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxKeyFileSize = 64 * 1024;

// Refuses to ask for a pass phrase: OpenSSL's default would prompt on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

// The group name may come as OpenSSL's own "prime256v1" or as the NIST name "P-256". OBJ_txt2nid
// knows the first and EC_curve_nist2nid the second. A key without a named group counts as not
// P-256.
bool IsP256(const EVP_PKEY* pkey) {
  char name[80];
  size_t length = 0;
  if (EVP_PKEY_get_group_name(pkey, name, sizeof(name), &length) != 1) return false;
  int nid = OBJ_txt2nid(name);
  if (nid == NID_undef) nid = EC_curve_nist2nid(name);
  return nid == NID_X9_62_prime256v1;
}

// Writes one affine coordinate to out as exactly 32 big-endian bytes.
bool CoordinateOf(const EVP_PKEY* pkey, const char* which, uint8_t* out) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, which, &value) != 1) return false;
  // EVP_PKEY_get_bn_param allocated the number because value was null, so it has to be freed here.
  BignumPtr owner(value);
  // Padding keeps the width fixed: a coordinate of 31 significant bytes gets one leading zero. A
  // number that does not fit gives -1 and so false.
  return BN_bn2binpad(value, out, 32) == 32;
}

bool PublicBlobOf(const EVP_PKEY* pkey, EccPublicBlob* blob) {
  uint8_t x[32];
  uint8_t y[32];
  if (!CoordinateOf(pkey, OSSL_PKEY_PARAM_EC_PUB_X, x) ||
      !CoordinateOf(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, y))
    return false;
  *blob = MakeEccPublicBlob(x, y);
  return true;
}

}  // namespace

// On failure native is empty, and both PrivateKeyPem and SignDigest refuse a key in that state.
bool GenerateSigningKey(SigningKey* key, std::string* error) {
  PkeyPtr pkey(EVP_EC_gen("P-256"));
  if (!pkey || !PublicBlobOf(pkey.get(), &key->public_blob)) {
    key->native.reset();
    *error = "cannot make a P-256 key pair (OpenSSL failed)";
    return false;
  }
  key->native.reset(new NativeKey{std::move(pkey)});
  return true;
}

// The null cipher makes this an unencrypted PEM. The result is a secret that the caller has to
// erase; an empty string means failure.
std::string PrivateKeyPem(const SigningKey& key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !key.native ||
      PEM_write_bio_PrivateKey(bio.get(), key.native->pkey.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1)
    return std::string();
  // data points into the BIO's own buffer, so the copy and the wipe must both come before bio is
  // freed.
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  std::string pem(data, static_cast<size_t>(size));
  OPENSSL_cleanse(data, static_cast<size_t>(size));
  return pem;
}

bool LoadSigningKey(const std::string& path, SigningKey* key, std::string* error) {
  std::string pem;
  if (!ReadSmallFile(path, kMaxKeyFileSize, &pem, error)) return false;
  // Wipes the PEM text on every return below. It is declared before the BIOs, so it runs after
  // they are gone; they read pem in place without copying it.
  struct Cleanser {
    std::string& text;
    ~Cleanser() { OPENSSL_cleanse(text.data(), text.size()); }
  } cleanser{pem};

  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    *error = "out of memory";
    return false;
  }
  // An encrypted key fails here too, because NoPassphrase returns -1; the branch below finds out
  // which case it was.
  PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  ERR_clear_error();
  if (!pkey) {
    // The first BIO has been read through, so the search for a public key starts on a fresh one.
    BioPtr again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PkeyPtr public_only(again ? PEM_read_bio_PUBKEY(again.get(), nullptr, NoPassphrase, nullptr)
                              : nullptr);
    ERR_clear_error();
    *error = KeyFileError(path,
                          public_only                                  ? KeyFileVerdict::kPublicOnly
                          : pem.find("ENCRYPTED") != std::string::npos ? KeyFileVerdict::kEncrypted
                                                                       : KeyFileVerdict::kNoKey,
                          "");
    return false;
  }
  // The type is checked before the curve, so that an RSA key, say, is reported by its type and not
  // as a wrong curve.
  if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_EC) {
    const char* type = EVP_PKEY_get0_type_name(pkey.get());
    *error = KeyFileError(path, KeyFileVerdict::kOtherType, type ? type : "");
    return false;
  }
  if (!IsP256(pkey.get())) {
    *error = KeyFileError(path, KeyFileVerdict::kOtherCurve, "");
    return false;
  }
  if (!PublicBlobOf(pkey.get(), &key->public_blob)) {
    *error = KeyFileError(path, KeyFileVerdict::kNoPublicHalf, "");
    return false;
  }
  // native is replaced only after every check has passed.
  key->native.reset(new NativeKey{std::move(pkey)});
  return true;
}

// Importing may succeed for coordinates that are no valid point, so the public check decides. A
// failed import leaves check null and gives false.
bool IsP256PublicKey(const EccPublicBlob& key) {
  PkeyPtr pkey = ImportEccPublicKey(key);
  PkeyCtxPtr check(pkey ? EVP_PKEY_CTX_new(pkey.get(), nullptr) : nullptr);
  bool on_curve = check && EVP_PKEY_public_check(check.get()) == 1;
  ERR_clear_error();
  return on_curve;
}

// OpenSSL signs in DER, while RawSignature is r then s, 32 bytes each, so the signature is decoded
// and laid out again.
bool SignDigest(const SigningKey& key, const uint8_t* digest, uint32_t digest_size,
                RawSignature* signature) {
  if (!key.native) return false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.native->pkey.get(), nullptr));
  size_t der_size = 0;
  // With a null buffer EVP_PKEY_sign only reports the largest possible size, which for P-256 is 72
  // bytes.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &der_size, digest, digest_size) != 1)
    return false;
  std::string der(der_size, '\0');
  auto* der_data = reinterpret_cast<unsigned char*>(der.data());
  // This call sets der_size to the real length, often 70 or 71, and only that many bytes are
  // decoded below.
  if (EVP_PKEY_sign(ctx.get(), der_data, &der_size, digest, digest_size) != 1) return false;
  const unsigned char* p = der_data;
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size)));
  // DER drops leading zeros, so each number is padded back to 32 bytes: r fills bytes 0 to 31 and
  // s bytes 32 to 63.
  if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature->data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature->data() + 32, 32) != 32)
    return false;
  // Checking against public_blob makes a key whose two halves do not match fail here, before its
  // signature is used.
  return NtSuccess(VerifyHashSignatureWithKey(key.public_blob, digest, digest_size,
                                              signature->data(), kRawSignatureSize));
}

}  // namespace freshen::publish
