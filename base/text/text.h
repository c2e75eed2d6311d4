// Conversions between the program's wide text (UTF-16 code units) and bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace freshen {

// UTF-16 to UTF-8, each code point in its shortest form. A low surrogate on its own is encoded
// alone in three bytes. A high surrogate not followed by a low surrogate (the end of the text
// included) gives no value: such text names nothing that could be stored, signed or opened.
std::optional<std::string> WideToUtf8(std::u16string_view text);

// As WideToUtf8, but a lone high surrogate becomes U+FFFD instead of failing. For text that is
// only shown (console lines, messages), never for stored or signed text.
std::string WideToUtf8Lenient(std::u16string_view text);

// UTF-8 to UTF-16. Invalid sequences become U+FFFD, one per bad byte. For text that comes from
// the operating system (POSIX argv, paths, environment).
std::u16string Utf8ToWide(std::string_view text);

// Each byte widened to one code unit (Latin-1), as the program reads byte text.
std::u16string WidenBytes(std::string_view bytes);

// ASCII-only conversions for literals and numbers.
std::u16string AsciiToWide(std::string_view text);
std::string WideToAscii(std::u16string_view text);  // code units above 0x7F become '?'

// ASCII letter case: only A-Z and a-z change, every other code unit is its own case. This is
// the one case rule of names the program compares itself (its own file name, add-on ids, path
// checks, registry names, URL schemes), so that every such check agrees with the others.
constexpr char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}
constexpr char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}
std::u16string AsciiLowered(std::u16string_view text);
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
bool StartsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix);
bool EndsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view suffix);

// The non-empty pieces of text between occurrences of separator, in order; nothing trimmed.
std::vector<std::u16string> SplitString(std::u16string_view text, std::u16string_view separator);

}  // namespace freshen
