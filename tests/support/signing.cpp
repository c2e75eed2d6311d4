/*
 * Tells whether the built-in public key is the development one, names the key and fixture files,
 * and turns DER signatures into the raw form the program checks.
 */
#include "tests/support/signing.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/text/text.h"
#include "build_config.h"
#include "tests/support/test_env.h"

namespace freshen::test {

bool BuiltWithDevelopmentKey() {
  // Equal lengths keep the loop's index inside both strings.
  if (std::strlen(kPublicKeyHex) != std::strlen(kDevelopmentPublicKeyHex)) return false;
  for (size_t i = 0; kPublicKeyHex[i] != 0; ++i) {
    char a = kPublicKeyHex[i], b = kDevelopmentPublicKeyHex[i];
    // Only the built-in key's digits are raised to upper case, so the constant must be written in
    // upper case.
    if (a >= 'a' && a <= 'f') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::u16string DevelopmentKeyPath() {
  return SourceDir() + u"\\tests\\fixtures\\development_signing_key.pem";
}

std::u16string RotationKeyPath(int n) {
  return SourceDir() + u"\\tests\\fixtures\\rotation_test_key_" + AsciiToWide(std::to_string(n)) +
         u".pem";
}

// Writes *raw only on success.
bool DerSignatureToRaw(const std::string& der, std::string* raw) {
  size_t pos = 0;
  auto byte = [&](size_t at) { return static_cast<uint8_t>(der[at]); };
  // Lengths of a P-256 signature fit one byte; the long form is refused.
  auto read_header = [&](uint8_t tag, size_t* length) {
    if (pos + 2 > der.size() || byte(pos) != tag || byte(pos + 1) >= 0x80) return false;
    *length = byte(pos + 1);
    pos += 2;
    // Leaves pos at the content's first byte, with the whole content known to be present.
    return pos + *length <= der.size();
  };
  size_t sequence_length = 0;
  if (!read_header(0x30, &sequence_length) || pos + sequence_length != der.size()) return false;
  std::string out;
  for (int i = 0; i < 2; ++i) {
    size_t length = 0;
    // A set top bit would make the INTEGER negative, which r and s never are.
    if (!read_header(0x02, &length) || length == 0 || (byte(pos) & 0x80) != 0) return false;
    std::string value = der.substr(pos, length);
    pos += length;
    while (value.size() > 1 && value[0] == '\0') value.erase(0, 1);  // the sign byte
    if (value.size() > 32) return false;
    // Pads on the left to a fixed width: a 31-byte value gets one zero byte.
    out.append(32 - value.size(), '\0');
    out.append(value);
  }
  // Refuses bytes left over after s within the sequence.
  if (pos != der.size()) return false;
  *raw = std::move(out);
  return true;
}

std::u16string BuildSignedFixture(int n) {
  return BinaryDir() + u"\\fixtures\\signed_" + AsciiToWide(std::to_string(n)) + u".bin";
}

}  // namespace freshen::test
