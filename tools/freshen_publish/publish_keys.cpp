#include "tools/freshen_publish/publish_keys.h"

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

#include "tools/freshen_publish/publish_output.h"

namespace freshen::publish {
namespace {

// A key file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxKeyFileSize = 64 * 1024;

// Refuses to ask for a pass phrase: OpenSSL's default would prompt on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

bool IsP256(const EVP_PKEY* pkey) {
  char name[80];
  size_t length = 0;
  if (EVP_PKEY_get_group_name(pkey, name, sizeof(name), &length) != 1) return false;
  int nid = OBJ_txt2nid(name);
  if (nid == NID_undef) nid = EC_curve_nist2nid(name);
  return nid == NID_X9_62_prime256v1;
}

bool CoordinateOf(const EVP_PKEY* pkey, const char* which, uint8_t* out) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, which, &value) != 1) return false;
  BignumPtr owner(value);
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

bool GenerateSigningKey(SigningKey* key, std::string* error) {
  key->pkey.reset(EVP_EC_gen("P-256"));
  if (!key->pkey || !PublicBlobOf(key->pkey.get(), &key->public_blob)) {
    key->pkey.reset();
    *error = "cannot make a P-256 key pair (OpenSSL failed)";
    return false;
  }
  return true;
}

std::string PrivateKeyPem(const SigningKey& key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !key.pkey ||
      PEM_write_bio_PrivateKey(bio.get(), key.pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1)
    return std::string();
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  std::string pem(data, static_cast<size_t>(size));
  OPENSSL_cleanse(data, static_cast<size_t>(size));
  return pem;
}

bool LoadSigningKey(const std::string& path, SigningKey* key, std::string* error) {
  std::string pem;
  if (!ReadSmallFile(path, kMaxKeyFileSize, &pem, error)) return false;
  struct Cleanser {
    std::string& text;
    ~Cleanser() { OPENSSL_cleanse(text.data(), text.size()); }
  } cleanser{pem};

  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    *error = "out of memory";
    return false;
  }
  PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  ERR_clear_error();
  if (!pkey) {
    BioPtr again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PkeyPtr public_only(again ? PEM_read_bio_PUBKEY(again.get(), nullptr, NoPassphrase, nullptr)
                              : nullptr);
    ERR_clear_error();
    if (public_only) {
      *error = Shown(path) +
               ": holds a public key only; signing needs the private key that keygen wrote";
    } else if (pem.find("ENCRYPTED") != std::string::npos) {
      *error = Shown(path) +
               ": the private key is encrypted; freshen-publish takes unencrypted "
               "keys only (keep the file readable by its owner alone)";
    } else {
      *error = Shown(path) + ": holds no PEM private key";
    }
    return false;
  }
  if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_EC) {
    const char* type = EVP_PKEY_get0_type_name(pkey.get());
    *error = Shown(path) + ": holds a key of type " + (type ? type : "unknown") +
             "; signing needs an ECDSA P-256 key";
    return false;
  }
  if (!IsP256(pkey.get())) {
    *error = Shown(path) + ": holds an EC key on another curve; signing needs P-256";
    return false;
  }
  if (!PublicBlobOf(pkey.get(), &key->public_blob)) {
    *error = Shown(path) + ": the key's public half cannot be read";
    return false;
  }
  key->pkey = std::move(pkey);
  return true;
}

std::string PublicKeyHex(const EccPublicBlob& key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 8; i < key.size(); ++i) {
    hex.push_back(kDigits[key[i] >> 4]);
    hex.push_back(kDigits[key[i] & 0x0F]);
  }
  return hex;
}

bool ParsePublicKeyHex(std::string_view hex, EccPublicBlob* key, std::string* error) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  uint8_t point[65];
  point[0] = 0x04;  // uncompressed: X then Y
  bool ok = hex.size() == 128;
  for (size_t i = 0; ok && i < 64; ++i) {
    int high = digit(hex[2 * i]);
    int low = digit(hex[2 * i + 1]);
    ok = high >= 0 && low >= 0;
    point[1 + i] = static_cast<uint8_t>(high << 4 | low);
  }
  if (!ok) {
    *error = "the public key must be 128 hexadecimal digits (X then Y), as keygen prints it";
    return false;
  }
  // The program's check refuses a point off the curve too, but only as a failed signature; here
  // the key itself is the mistake.
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point)),
      OSSL_PARAM_construct_end(),
  };
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  bool imported = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                  EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  PkeyPtr owner(pkey);
  PkeyCtxPtr check(imported ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr);
  bool on_curve = check && EVP_PKEY_public_check(check.get()) == 1;
  ERR_clear_error();
  if (!on_curve) {
    *error = "the public key is not a point of the P-256 curve";
    return false;
  }
  *key = MakeEccPublicBlob(point + 1, point + 33);
  return true;
}

bool SignDigest(const SigningKey& key, const uint8_t* digest, uint32_t digest_size,
                RawSignature* signature) {
  if (!key.pkey) return false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
  size_t der_size = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &der_size, digest, digest_size) != 1)
    return false;
  std::string der(der_size, '\0');
  auto* der_data = reinterpret_cast<unsigned char*>(der.data());
  if (EVP_PKEY_sign(ctx.get(), der_data, &der_size, digest, digest_size) != 1) return false;
  const unsigned char* p = der_data;
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size)));
  if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature->data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature->data() + 32, 32) != 32)
    return false;
  return NtSuccess(VerifyHashSignatureWithKey(key.public_blob, digest, digest_size,
                                              signature->data(), kRawSignatureSize));
}

}  // namespace freshen::publish
