// Base64 in the standard alphabet of RFC 4648 ("A"-"Z", "a"-"z", "0"-"9", "+", "/", "=" filling
// the last group), as signed documents carry their signatures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace freshen {

// Decodes text strictly: its length must be a multiple of four, every character must be of the
// alphabet, and "=" may stand only as the last one or two characters. On success *bytes holds
// three bytes per four characters, less one per "=" (an empty text gives no bytes) and the
// result is true. The bits that fill out the last character before a "=" are not looked at.
// False for any other text; *bytes is then empty.
bool Base64Decode(std::u16string_view text, std::vector<uint8_t>* bytes);

// The base64 text of size bytes at data, with "=" filling the last group. For tests and tools
// that make signed documents; the program itself only decodes.
std::u16string Base64Encode(const uint8_t* data, size_t size);

}  // namespace freshen
