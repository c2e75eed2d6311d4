/*
 * Makes text fit for one-line messages by escaping control bytes and choosing singular or plural
 * words.
 */
#include "tools/freshen_publish/publish_output.h"

#include <cstdio>

#include "base/text/text.h"

namespace freshen::publish {

std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass through, which keeps UTF-8 letters whole; a line feed becomes the
    // four characters \x0A.
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Shown(std::u16string_view text) { return Shown(WideToUtf8Lenient(text)); }

std::string Counted(size_t count, std::string_view one, std::string_view several) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : several);
}

}  // namespace freshen::publish
