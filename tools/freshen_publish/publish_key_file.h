// The private key file of freshen-publish without a crypto library: PEM text holding a P-256
// key as OpenSSL writes it (PKCS #8 "PRIVATE KEY" or SEC1 "EC PRIVATE KEY"), read with a small
// DER reader and written in the PKCS #8 form, and the curve check of a public key. The Windows
// backend reads and writes its keys with these (BCrypt has no PEM); the messages of a refused
// file are the same on both platforms (KeyFileError).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace freshen::publish {

// A P-256 private key d and its public point (X, Y), all big-endian. The bytes are wiped when
// the record goes.
struct P256KeyBytes {
  std::array<uint8_t, 32> d{};
  std::array<uint8_t, 32> x{};
  std::array<uint8_t, 32> y{};

  P256KeyBytes() = default;
  P256KeyBytes(const P256KeyBytes&) = delete;
  P256KeyBytes& operator=(const P256KeyBytes&) = delete;
  ~P256KeyBytes();
};

// What a key file holds, as far as signing is concerned.
enum class KeyFileVerdict {
  kP256Key,       // a P-256 private key with its public half: *key holds it
  kNoKey,         // no PEM private key that can be read
  kPublicOnly,    // a public key ("PUBLIC KEY") and no private one
  kEncrypted,     // an encrypted private key
  kOtherType,     // a private key of another algorithm (*type names it, as OpenSSL does)
  kOtherCurve,    // an EC private key on another curve
  kNoPublicHalf,  // a P-256 key written without its public half, or with it compressed
};

// Reads the first PEM private key block of pem ("PRIVATE KEY", "EC PRIVATE KEY", or another
// algorithm's), as OpenSSL's PEM_read_bio_PrivateKey would pick it. *type is set for
// kOtherType ("RSA", "ED25519", ..., "unknown").
KeyFileVerdict ReadPrivateKeyPem(std::string_view pem, P256KeyBytes* key, std::string* type);

// The message for a file at path (shown as it is) that gives verdict; type as above.
std::string KeyFileError(const std::string& path, KeyFileVerdict verdict, const std::string& type);

// The key as unencrypted PEM, PKCS #8, as OpenSSL writes it: "-----BEGIN PRIVATE KEY-----",
// the base64 of the DER in lines of 64, "-----END PRIVATE KEY-----", each line ending in "\n".
std::string PrivateKeyPemOf(const P256KeyBytes& key);

// True when (x, y), each 32 bytes big-endian, is a point of the P-256 curve: both below the
// field prime and y^2 = x^3 - 3x + b.
bool IsOnP256Curve(const uint8_t* x, const uint8_t* y);

}  // namespace freshen::publish
