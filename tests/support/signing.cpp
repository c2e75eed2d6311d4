#include "tests/support/signing.h"

#include <cstring>

#include "base/text.h"
#include "build_config.h"
#include "tests/support/test_env.h"

namespace freshen::test {

bool BuiltWithDevelopmentKey() {
  if (std::strlen(kPublicKeyHex) != std::strlen(kDevelopmentPublicKeyHex)) return false;
  for (size_t i = 0; kPublicKeyHex[i] != 0; ++i) {
    char a = kPublicKeyHex[i], b = kDevelopmentPublicKeyHex[i];
    if (a >= 'a' && a <= 'f') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::u16string DevelopmentKeyPath() {
  return SourceDir() + u"\\tests\\fixtures\\development_signing_key.pem";
}

std::u16string BuildSignedFixture(int n) {
  return BinaryDir() + u"\\fixtures\\signed_" + AsciiToWide(std::to_string(n)) + u".bin";
}

}  // namespace freshen::test
