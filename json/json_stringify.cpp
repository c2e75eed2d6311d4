// The writer: compact text, keys in object order, pure ASCII.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "json/json.h"

namespace freshen {
namespace {

// Appends the number's text as a classic-locale stream with precision 15 writes it (the "%.15g"
// form: at most 15 significant digits, scientific below 1e-4 and from 1e15 on, exponents of at
// least two digits, no trailing zeros). std::to_chars gives exactly that on both builds; mingw's
// printf would write three exponent digits.
void AppendNumber(std::u16string& out, double number) {
  if (!std::isfinite(number)) {
    out.append(u"null");
    return;
  }
  char buffer[32];
  char* end;
  // Integers below 1e15 have at most 15 digits, which the general format writes in full; the
  // integer conversion gives the same text faster. Negative zero must stay "-0".
  if (number > -1e15 && number < 1e15 && number == std::trunc(number) &&
      !(number == 0.0 && std::signbit(number))) {
    end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(number)).ptr;
  } else {
    end = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 15).ptr;
  }
  size_t old_size = out.size();
  size_t n = static_cast<size_t>(end - buffer);
  out.resize(old_size + n);
  char16_t* d = &out[0] + old_size;
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(buffer[i]);
}

// The letter after the backslash for the five short escapes; 0 for the \u form; 1 for a code unit
// written as itself. Only code units below 0x80 have an entry.
constexpr unsigned char kNone = 1;
struct EscapeTable {
  unsigned char entry[128];
  constexpr EscapeTable() : entry() {
    for (int c = 0; c < 128; ++c) entry[c] = (c >= 0x20 && c <= 0x7E) ? kNone : 0;
    entry[static_cast<int>('"')] = '"';
    entry[static_cast<int>('\\')] = '\\';
    entry[0x08] = 'b';
    entry[0x0C] = 'f';
    entry[0x0A] = 'n';
    entry[0x0D] = 'r';
    entry[0x09] = 't';
  }
};
constexpr EscapeTable kEscapes;

void AppendString(std::u16string& out, const std::u16string& text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  out.push_back(u'"');
  const char16_t* p = text.data();
  const char16_t* end = p + text.size();
  while (p != end) {
    // Printable ASCII other than the quotation mark and the backslash goes out in one piece.
    const char16_t* run = p;
    while (p != end && *p < 0x80 && kEscapes.entry[*p] == kNone) ++p;
    out.append(run, p);
    if (p == end) break;
    char16_t c = *p++;
    unsigned char letter = c < 0x80 ? kEscapes.entry[c] : 0;
    if (letter != 0) {
      char16_t pair[2] = {u'\\', letter};
      out.append(pair, 2);
    } else {
      char16_t escape[6] = {
          u'\\',        u'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF],
          kHex[c & 0xF]};
      out.append(escape, 6);
    }
  }
  out.push_back(u'"');
}

void AppendValue(std::u16string& out, const JsonValue& value);

// A container slot a builder left empty is written as null rather than followed.
void AppendElement(std::u16string& out, const JsonValue* element) {
  if (element == nullptr) {
    out.append(u"null");
  } else {
    AppendValue(out, *element);
  }
}

void AppendValue(std::u16string& out, const JsonValue& value) {
  switch (Kind(value)) {
    case JsonKind::Null:
      out.append(u"null");
      return;
    case JsonKind::String:
      AppendString(out, AsString(value));
      return;
    case JsonKind::Bool:
      out.append(AsBool(value) ? u"true" : u"false");
      return;
    case JsonKind::Number:
      AppendNumber(out, AsNumber(value));
      return;
    case JsonKind::Array: {
      out.push_back(u'[');
      bool first = true;
      for (const JsonValuePtr& element : AsArray(value)) {
        if (!first) out.push_back(u',');
        first = false;
        AppendElement(out, element.get());
      }
      out.push_back(u']');
      return;
    }
    case JsonKind::Object: {
      out.push_back(u'{');
      bool first = true;
      for (const auto& [key, member] : AsObject(value)) {
        if (!first) out.push_back(u',');
        first = false;
        AppendString(out, key);
        out.push_back(u':');
        AppendElement(out, member.get());
      }
      out.push_back(u'}');
      return;
    }
  }
}

}  // namespace

std::u16string JsonStringify(const JsonValue& value) {
  std::u16string out;
  AppendValue(out, value);
  return out;
}

}  // namespace freshen
