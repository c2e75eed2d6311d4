/*
 * Converts between bytes and base64 through a 24-bit group that holds either four 6-bit values or
 * three bytes. The decoder builds its result in a local vector and hands it over only at the end,
 * so refused text leaves the caller's vector empty. SextetOf and kAlphabet are the two directions
 * of one mapping and must agree.
 */
#include "base/text/base64.h"

#include <utility>

namespace freshen {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a character of the alphabet, or -1.
int SextetOf(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

}  // namespace

bool Base64Decode(std::u16string_view text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  // Non-empty text has at least four characters here, so reading the one before the last is in
  // range.
  if (!text.empty() && text.back() == u'=') padding = text[text.size() - 2] == u'=' ? 2 : 1;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    int sextet = SextetOf(text[i]);
    if (sextet < 0) return false;  // outside the alphabet, or a "=" before the end
    group = group << 6 | static_cast<uint32_t>(sextet);
    if (i % 4 == 3) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
    }
  }
  // The last group: "xx==" carries one byte, "xxx=" two.
  if (padding == 2) {
    // Two characters left 12 bits, of which the top 8 are the byte: "Zg==" gives 25 << 6 | 32 =
    // 1632, and 1632 >> 4 is 102, "f".
    out.push_back(static_cast<uint8_t>(group >> 4));
  } else if (padding == 1) {
    out.push_back(static_cast<uint8_t>(group >> 10));
    out.push_back(static_cast<uint8_t>(group >> 2));
  }
  *bytes = std::move(out);
  return true;
}

std::u16string Base64Encode(const uint8_t* data, size_t size) {
  std::u16string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    size_t left = size - i;
    // Absent bytes stay zero in the group: the single byte 0x66 gives 0x660000, whose sextets 25
    // and 32 become "Zg", then "==".
    uint32_t group = static_cast<uint32_t>(data[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (left > 2) group |= data[i + 2];
    out.push_back(static_cast<char16_t>(kAlphabet[group >> 18 & 63]));
    out.push_back(static_cast<char16_t>(kAlphabet[group >> 12 & 63]));
    out.push_back(left > 1 ? static_cast<char16_t>(kAlphabet[group >> 6 & 63]) : u'=');
    out.push_back(left > 2 ? static_cast<char16_t>(kAlphabet[group & 63]) : u'=');
  }
  return out;
}

}  // namespace freshen
