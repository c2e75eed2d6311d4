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

// A file that the build signed with tests/sign_file.py (cmake/FreshenFixtures.cmake):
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

// An ECDSA-Sig-Value in DER (SEQUENCE of INTEGER r, INTEGER s) as the raw 64-byte r || s.
// False when der is cut short, malformed, or r or s does not fit 32 bytes.
bool DerSignatureToRaw(const std::string& der, std::string* raw);

}  // namespace freshen::test
