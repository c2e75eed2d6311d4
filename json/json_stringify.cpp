// The writer: compact text, keys in object order, pure ASCII.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "json/json.h"

namespace freshen {
namespace {

// Output goes into blocks of a fixed size, each piece written through a plain pointer after one
// room check; at the end the result is allocated once at its exact length and the blocks are
// copied in. Growing one string instead would copy it again and again and touch twice the
// memory.
class Writer {
 public:
  static constexpr size_t kBlockSize = 16384;  // code units

  Writer() { NewBlock(); }

  // Room for n more code units (n <= kBlockSize); returns where to write them.
  char16_t* Room(size_t n) {
    if (kBlockSize - used_ < n) {
      lengths_.push_back(used_);
      NewBlock();
    }
    return block_ + used_;
  }
  void Advance(char16_t* end) { used_ = static_cast<size_t>(end - block_); }

  void Put(char16_t c) {
    char16_t* p = Room(1);
    *p = c;
    Advance(p + 1);
  }
  template <size_t N>
  void Put(const char16_t (&literal)[N]) {
    char16_t* p = Room(N - 1);
    for (size_t i = 0; i + 1 < N; ++i) p[i] = literal[i];
    Advance(p + N - 1);
  }

  void Number(double number);
  void String(const std::u16string& text);
  void Value(const JsonValue& value);

  std::u16string Take() {
    lengths_.push_back(used_);
    size_t total = 0;
    for (size_t length : lengths_) total += length;
    std::u16string out;
    out.reserve(total);
    for (size_t i = 0; i < blocks_.size(); ++i) out.append(blocks_[i].get(), lengths_[i]);
    return out;
  }

 private:
  void NewBlock() {
    // Not value-initialised: every code unit is written before it is read.
    blocks_.emplace_back(new char16_t[kBlockSize]);
    block_ = blocks_.back().get();
    used_ = 0;
  }

  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  std::vector<size_t> lengths_;  // of every block but the current one
  char16_t* block_ = nullptr;
  size_t used_ = 0;
};

// The number's text as a classic-locale stream with precision 15 writes it (the "%.15g" form: at
// most 15 significant digits, scientific below 1e-4 and from 1e15 on, exponents of at least two
// digits, no trailing zeros). std::to_chars gives exactly that on both builds; mingw's printf
// would write three exponent digits.
void Writer::Number(double number) {
  if (!std::isfinite(number)) {
    Put(u"null");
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
  size_t n = static_cast<size_t>(end - buffer);
  char16_t* p = Room(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(buffer[i]);
  Advance(p + n);
}

// The letter after the backslash for the five short escapes and the two escaped characters; 0
// for the \u form; kPlain for a code unit written as itself. Only code units below 0x80 have an
// entry: all others take the \u form.
constexpr unsigned char kPlain = 1;
struct EscapeTable {
  unsigned char entry[128];
  constexpr EscapeTable() : entry() {
    for (int c = 0; c < 128; ++c) entry[c] = (c >= 0x20 && c <= 0x7E) ? kPlain : 0;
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

void Writer::String(const std::u16string& text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  constexpr size_t kMaxPerUnit = 6;  // \uXXXX
  const char16_t* from = text.data();
  const char16_t* const end = from + text.size();
  Put(u'"');
  while (from != end) {
    // As many code units as surely fit into one block, each written with at most six.
    size_t n = std::min(static_cast<size_t>(end - from), kBlockSize / kMaxPerUnit);
    char16_t* p = Room(n * kMaxPerUnit);
    for (const char16_t* stop = from + n; from != stop; ++from) {
      char16_t c = *from;
      unsigned char entry = c < 0x80 ? kEscapes.entry[c] : 0;
      if (entry == kPlain) {
        *p++ = c;
      } else if (entry != 0) {
        p[0] = u'\\';
        p[1] = entry;
        p += 2;
      } else {
        p[0] = u'\\';
        p[1] = u'u';
        p[2] = kHex[(c >> 12) & 0xF];
        p[3] = kHex[(c >> 8) & 0xF];
        p[4] = kHex[(c >> 4) & 0xF];
        p[5] = kHex[c & 0xF];
        p += 6;
      }
    }
    Advance(p);
  }
  Put(u'"');
}

void Writer::Value(const JsonValue& value) {
  switch (Kind(value)) {
    case JsonKind::Null:
      Put(u"null");
      return;
    case JsonKind::String:
      String(AsString(value));
      return;
    case JsonKind::Bool:
      if (AsBool(value)) {
        Put(u"true");
      } else {
        Put(u"false");
      }
      return;
    case JsonKind::Number:
      Number(AsNumber(value));
      return;
    case JsonKind::Array: {
      Put(u'[');
      bool first = true;
      for (const JsonValue& element : AsArray(value)) {
        if (!first) Put(u',');
        first = false;
        Value(element);
      }
      Put(u']');
      return;
    }
    case JsonKind::Object: {
      Put(u'{');
      bool first = true;
      for (const auto& [key, member] : AsObject(value)) {
        if (!first) Put(u',');
        first = false;
        String(key);
        Put(u':');
        Value(member);
      }
      Put(u'}');
      return;
    }
  }
}

}  // namespace

std::u16string JsonStringify(const JsonValue& value) {
  Writer writer;
  writer.Value(value);
  return writer.Take();
}

}  // namespace freshen
