/*
 * Converts text between UTF-16, UTF-8 and one-byte forms, and compares and splits it. Both UTF-8
 * encoders go through ToUtf8, whose lenient flag decides whether a lone high surrogate fails the
 * conversion or becomes U+FFFD. Utf8ToWide has no failure result: it puts U+FFFD for a byte it
 * cannot use and goes on with the next.
 */
#include "base/text/text.h"

namespace freshen {
namespace {

// The lead byte carries the length and the top bits, and each later byte six more: U+00E9 becomes
// C3 A9. Callers must keep cp at or below 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::string> ToUtf8(std::u16string_view text, bool lenient) {
  // Stored documents are pure ASCII: copy them straight in one pass the compiler can vectorise,
  // and go the long way only when some code unit needs more than one byte.
  std::string out(text.size(), '\0');
  char16_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    out[i] = static_cast<char>(text[i]);
    // The OR of all units stays below 0x80 only if every unit does; otherwise the truncated bytes
    // in out are thrown away.
    seen |= text[i];
  }
  if (seen < 0x80) return out;
  out.clear();
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                      (static_cast<char32_t>(text[i + 1]) - 0xDC00);
        AppendUtf8(out, cp);
        ++i;
        continue;
      }
      if (!lenient) return std::nullopt;
      AppendUtf8(out, 0xFFFD);
      continue;
    }
    AppendUtf8(out, c);  // a lone low surrogate is encoded on its own
  }
  return out;
}

}  // namespace

std::optional<std::string> WideToUtf8(std::u16string_view text) { return ToUtf8(text, false); }

// With lenient set, ToUtf8 never reaches its nullopt return, so the dereference always has a
// value.
std::string WideToUtf8Lenient(std::u16string_view text) { return *ToUtf8(text, true); }

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    size_t len = 0;
    // The smallest code point that needs this length. It refuses overlong forms: C0 80 decodes to
    // 0, which is below 0x80.
    char32_t min = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
      min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Checked before the loop so that a sequence cut off by the end of the text is not read past
    // it.
    bool ok = i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (cb & 0x3F);
      }
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Only the lead byte is skipped, so the bytes after it are examined again: E2 41 gives
      // U+FFFD and then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::u16string WidenBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  // Without the cast, a signed char such as 0xE9 would widen to 0xFFE9.
  for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::u16string AsciiToWide(std::string_view text) { return WidenBytes(text); }

std::string WideToAscii(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string AsciiLowered(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view suffix) {
  // The size test must come first, or the subtraction would wrap around.
  return text.size() >= suffix.size() &&
         EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

std::vector<std::u16string> SplitString(std::u16string_view text, std::u16string_view separator) {
  std::vector<std::u16string> pieces;
  // An empty separator would be found at start each time and the loop below would not advance.
  if (separator.empty()) {
    if (!text.empty()) pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t at = text.find(separator, start);
    size_t end = at == std::u16string_view::npos ? text.size() : at;
    // Empty pieces are dropped: "a,,b," split at "," gives "a" and "b".
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    if (at == std::u16string_view::npos) break;
    start = at + separator.size();
  }
  return pieces;
}

}  // namespace freshen
