#include "tools/freshen_publish/publish_keys.h"

namespace freshen::publish {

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
  EccPublicBlob blob = MakeEccPublicBlob(point + 1, point + 33);
  if (!IsP256PublicKey(blob)) {
    *error = "the public key is not a point of the P-256 curve";
    return false;
  }
  *key = blob;
  return true;
}

}  // namespace freshen::publish
