// The reader: a lenient recursive-descent parser.
//
// The text is read one byte at a time, each byte standing for the code unit of the same value
// (0x00 to 0xFF), which is exactly what a widened copy of the text would hold; reading the bytes
// in place saves making that copy. Everything built is held by its container (or the root's
// unique_ptr) from the start, so every failure, including running out of memory, unwinds with
// nothing left allocated.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "json/json.h"

// The number reader must do exactly the double arithmetic written below, one rounding per
// operation; a fused multiply-add would change results.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace freshen {
namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsWhitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends bytes [first, last) to out, each as one code unit.
void AppendWidened(std::u16string& out, const unsigned char* first, const unsigned char* last) {
  size_t old_size = out.size();
  size_t n = static_cast<size_t>(last - first);
  out.resize(old_size + n);
  char16_t* d = &out[0] + old_size;
  for (size_t i = 0; i < n; ++i) d[i] = first[i];
}

class Parser {
 public:
  Parser(const unsigned char* text, const unsigned char* end) : p_(text), end_(end) {}

  // The whole text: one value surrounded by whitespace only.
  JsonValuePtr ParseDocument() {
    SkipWhitespace();
    if (AtEnd()) return nullptr;
    auto value = std::make_unique<JsonValue>();
    if (!ParseValue(0, *value)) return nullptr;
    SkipWhitespace();
    if (!AtEnd()) return nullptr;
    return value;
  }

 private:
  bool AtEnd() const { return p_ == end_; }
  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }

  void SkipWhitespace() {
    while (p_ != end_ && IsWhitespace(*p_)) ++p_;
  }

  // Compares the next n bytes with a lower-case ASCII word, letters without regard to case. Each
  // letter of the words has bit 0x20 set, so OR-ing it in matches only its two cases.
  bool MatchLiteral(const char* word, size_t n) const {
    if (Remaining() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if ((p_[i] | 0x20) != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
  }

  // Parses one value into out. depth: the number of arrays and objects around this value.
  bool ParseValue(int depth, JsonValue& out) {
    if (AtEnd()) return false;
    unsigned char c = *p_;
    if (c == '"') {
      ++p_;
      std::u16string text;
      if (!ParseString(text)) return false;
      out = JsonValue(std::move(text));
      return true;
    }
    if (MatchLiteral("true", 4)) {
      p_ += 4;
      out = JsonValue(true);
      return true;
    }
    if (MatchLiteral("false", 5)) {
      p_ += 5;
      out = JsonValue(false);
      return true;
    }
    if (MatchLiteral("null", 4)) {
      p_ += 4;
      out = JsonValue();
      return true;
    }
    if (c == '-' || IsDigit(c)) {
      double number;
      if (!ParseNumber(number)) return false;
      out = JsonValue(number);
      return true;
    }
    if (c == '{') return ParseObject(depth + 1, out);
    if (c == '[') return ParseArray(depth + 1, out);
    return false;
  }

  // Cursor just after the opening quote; on success just after the closing one.
  bool ParseString(std::u16string& out) {
    const unsigned char* run = p_;  // start of the bytes copied unchanged
    while (p_ != end_) {
      unsigned char c = *p_;
      if (c == '"') {
        AppendWidened(out, run, p_);
        ++p_;
        return true;
      }
      if (c == '\\') {
        AppendWidened(out, run, p_);
        ++p_;
        if (AtEnd()) return false;
        char16_t unit;
        switch (*p_) {
          case '"':
            unit = u'"';
            break;
          case '\\':
            unit = u'\\';
            break;
          case '/':
            unit = u'/';
            break;
          case 'b':
            unit = 0x08;
            break;
          case 'f':
            unit = 0x0C;
            break;
          case 'n':
            unit = 0x0A;
            break;
          case 'r':
            unit = 0x0D;
            break;
          case 't':
            unit = 0x09;
            break;
          case 'u': {
            // One code unit from exactly four hex digits; surrogates are kept as they are,
            // unpaired and unchecked, and \u0000 is a real code unit 0.
            if (Remaining() < 5) return false;
            unsigned value = 0;
            for (int i = 1; i <= 4; ++i) {
              int digit = HexDigitValue(p_[i]);
              if (digit < 0) return false;
              value = value * 16 + static_cast<unsigned>(digit);
            }
            unit = static_cast<char16_t>(value);
            p_ += 4;
            break;
          }
          default:
            return false;
        }
        out.push_back(unit);
        ++p_;
        run = p_;
        continue;
      }
      if (c < 0x20 && c != '\t') return false;
      ++p_;
    }
    return false;
  }

  // The number arithmetic is fixed, not a correctly rounded conversion: '0.3' is 3 * 0.1.
  bool ParseNumber(double& out) {
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (AtEnd()) return false;
    double value = 0.0;
    if (*p_ == '0') {
      ++p_;  // no further integer digits: '01' leaves the '1' to the enclosing structure
    } else if (IsDigit(*p_)) {
      while (p_ != end_ && IsDigit(*p_)) {
        value = value * 10.0 + static_cast<double>(*p_ - '0');
        ++p_;
      }
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (AtEnd() || !IsDigit(*p_)) return false;
      double factor = 0.1;
      double fraction = 0.0;
      while (p_ != end_ && IsDigit(*p_)) {
        double term = static_cast<double>(*p_ - '0') * factor;
        fraction += term;
        factor *= 0.1;
        ++p_;
      }
      value = fraction + value;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool divide = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
        divide = *p_ == '-';
        ++p_;
      }
      if (AtEnd() || !IsDigit(*p_)) return false;
      // The count saturates instead of overflowing; the steps below stop long before anyway.
      uint64_t count = 0;
      while (p_ != end_ && IsDigit(*p_)) {
        unsigned digit = *p_ - '0';
        count = count > (UINT64_MAX - 9) / 10 ? UINT64_MAX : count * 10 + digit;
        ++p_;
      }
      // One step at a time; once zero or infinite, the remaining steps change nothing, which
      // bounds the loop to a few hundred steps whatever the count.
      for (uint64_t i = 0; i < count; ++i) {
        if (value == 0.0 || std::isinf(value)) break;
        value = divide ? value / 10.0 : value * 10.0;
      }
    }
    if (negative) value *= -1.0;
    out = value;
    return true;
  }

  // Cursor at '['.
  bool ParseArray(int depth, JsonValue& out) {
    if (depth > kJsonMaxDepth) return false;
    ++p_;
    JsonArray elements;
    for (;;) {
      if (AtEnd()) return false;
      SkipWhitespace();
      if (AtEnd()) return false;
      if (elements.empty() && *p_ == ']') {
        ++p_;
        out = JsonValue(std::move(elements));
        return true;
      }
      // Parsed in place; on failure the vector and all it holds go with the unwinding.
      if (!ParseValue(depth, elements.emplace_back())) return false;
      SkipWhitespace();
      if (AtEnd()) return false;
      if (*p_ == ']') {
        ++p_;
        out = JsonValue(std::move(elements));
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  // Cursor at '{'. Members are gathered in document order and put in key order once at the
  // end, where the last of several members with the same name wins.
  bool ParseObject(int depth, JsonValue& out) {
    if (depth > kJsonMaxDepth) return false;
    ++p_;
    std::vector<JsonObject::Member> members;
    for (;;) {
      if (AtEnd()) return false;
      SkipWhitespace();
      if (AtEnd()) return false;
      if (members.empty() && *p_ == '}') {
        ++p_;
        out = JsonValue(JsonObject());
        return true;
      }
      if (*p_ != '"') return false;
      ++p_;
      JsonObject::Member& member = members.emplace_back();
      if (!ParseString(member.first)) return false;
      SkipWhitespace();
      if (AtEnd() || *p_ != ':') return false;
      ++p_;
      SkipWhitespace();
      if (AtEnd()) return false;
      if (!ParseValue(depth, member.second)) return false;
      SkipWhitespace();
      if (AtEnd()) return false;
      if (*p_ == '}') {
        ++p_;
        out = JsonValue(JsonObject::FromMembers(std::move(members)));
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  const unsigned char* p_;
  const unsigned char* const end_;
};

}  // namespace

JsonValuePtr JsonParse(const uint8_t* text) {
  if (text == nullptr) return nullptr;
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  const auto* end = begin + std::strlen(reinterpret_cast<const char*>(text));
  try {
    return Parser(begin, end).ParseDocument();
  } catch (const std::bad_alloc&) {
    return nullptr;  // the tree built so far is already gone with the unwinding
  } catch (const std::length_error&) {
    return nullptr;
  }
}

JsonValuePtr JsonParse(const char* text) {
  return JsonParse(reinterpret_cast<const uint8_t*>(text));
}

}  // namespace freshen
