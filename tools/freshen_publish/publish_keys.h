// freshen-publish's keys: the vendor's ECDSA P-256 key pair, its public half in the forms the
// program builds in, and raw signatures as the program checks them. The key objects and
// signing are the platform's (publish_keys_posix.cpp: OpenSSL; publish_keys_win.cpp: BCrypt,
// with the PEM forms read and written by publish_key_file.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/crypto/signature.h"

namespace freshen::publish {

// The backend's key object (an EVP_PKEY, a BCrypt key handle), released with its deleter.
struct NativeKey;
struct NativeKeyDeleter {
  void operator()(NativeKey* key) const;
};

// A private P-256 key and its public half.
struct SigningKey {
  std::unique_ptr<NativeKey, NativeKeyDeleter> native;
  EccPublicBlob public_blob{};
};

using RawSignature = std::array<uint8_t, kRawSignatureSize>;

// A new key pair from the system's random source. False with *error when the library fails.
bool GenerateSigningKey(SigningKey* key, std::string* error);

// The private key as unencrypted PEM (PKCS #8, "BEGIN PRIVATE KEY"); "" on failure.
std::string PrivateKeyPem(const SigningKey& key);

// Loads a private P-256 key from a PEM file (PKCS #8 or the "EC PRIVATE KEY" form). False with
// *error naming path when the file cannot be read, holds a public key only, an encrypted key, a
// key of another type or on another curve, or no key at all.
bool LoadSigningKey(const std::string& path, SigningKey* key, std::string* error);

// The key as the build setting FRESHEN_PUBLIC_KEY takes it: 128 upper-case hexadecimal digits,
// X then Y, big-endian.
std::string PublicKeyHex(const EccPublicBlob& key);

// The public key of 128 hexadecimal digits (either case), X then Y. False with *error when the
// text is not of that form or the point is not on the P-256 curve.
bool ParsePublicKeyHex(std::string_view hex, EccPublicBlob* key, std::string* error);

// True when the blob's point lies on the P-256 curve (the platform's check of a public key).
bool IsP256PublicKey(const EccPublicBlob& key);

// The raw signature (r || s, 32 bytes each, big-endian) of a SHA-256 digest, signed as it is.
// The signature is checked against the key's public half before it is handed out, with the
// program's own check. False when signing or that check fails.
bool SignDigest(const SigningKey& key, const uint8_t* digest, uint32_t digest_size,
                RawSignature* signature);

}  // namespace freshen::publish
