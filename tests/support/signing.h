// Signatures made with the development key (tests/fixtures/development_signing_key.pem) in the
// form the program checks: a raw 64-byte signature of the SHA-256 digest of the signed bytes
// (for files, in file + ".sig").
#pragma once

#include <string>

namespace freshen::test {

// The development key's public half, X then Y: the default of the build setting
// FRESHEN_PUBLIC_KEY. Tests that rely on the built-in key being this one check it first.
inline constexpr char kDevelopmentPublicKeyHex[] =
    "A84DA5D86C3248A5363E7E816E1CF7B1C7521D78AE016E5F53C6E49CCB7F6A7C"
    "2EAD6438888D840A2FBF5B1AC1E26DF54D86074D060EFBB970A7125B7FBCC727";

// True when the program under test was built with the development key.
bool BuiltWithDevelopmentKey();

// The private key file, in the program's path form.
std::u16string DevelopmentKeyPath();

// A file that the build signed with tests/fixtures/sign_file.py (cmake/FreshenFixtures.cmake):
// BinaryDir()\fixtures\signed_<n>.bin beside its ".sig", n = 0 or 1.
std::u16string BuildSignedFixture(int n);

// Writes a file of its own content at path and its signature at path + ".sig"; different n give
// different content. POSIX: new content signed now with OpenSSL. Windows, where nothing can sign
// under Wine: a copy of BuildSignedFixture(n) and its signature. False when that fails.
bool MakeSignedFile(const std::u16string& path, int n);

// Signs the SHA-256 digest of content with the development key, now: the raw 64-byte r || s,
// or "" when signing fails. POSIX: OpenSSL in this process. Windows, where nothing can sign
// under Wine: the host's openssl command (the build's FRESHEN_OPENSSL_COMMAND), started through
// Wine on a scratch copy of content.
std::string SignWithDevelopmentKey(const std::string& content);

// As SignWithDevelopmentKey, with the private key in key_file (PEM, program path form).
std::string SignWithKeyFile(const std::u16string& key_file, const std::string& content);

// Test keys for the root of trust's rotation, beside the development key: n = 2 or 3. Never
// used by any build. Their public halves, X then Y:
std::u16string RotationKeyPath(int n);
inline constexpr char kRotationPublicKeyHex2[] =
    "CB7218375C4664D2BF6B2B7BDAE5C5D63DD5BAFF1959D581F54A0F7D44A28B23"
    "8C122226CED97D8EE25983FA4703A9A24B755CAD5FA5C2999FADECB9564E9D04";
inline constexpr char kRotationPublicKeyHex3[] =
    "C121DA9E595910825ED5603520DBAC0F0F3B8342840B8091E05DB7D615222680"
    "30C16FE1516FF700BBA28B4C417F8A2AD9771015E00AADFF0D6E66196D2A9120";

// An ECDSA-Sig-Value in DER (SEQUENCE of INTEGER r, INTEGER s) as the raw 64-byte r || s.
// False when der is cut short, malformed, or r or s does not fit 32 bytes.
bool DerSignatureToRaw(const std::string& der, std::string* raw);

}  // namespace freshen::test
