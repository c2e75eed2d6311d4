// Fuzzes the reader, and for every input that parses checks the writer against it: the written
// text is printable ASCII, reads back, and gives the same tree (strings and keys code unit for
// code unit, bools and nulls, numbers to the precision the reader's arithmetic keeps).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.h"

namespace freshen {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "round trip failed: %s\nwritten text: %.2000s\n", what, text.c_str());
  std::abort();
}

// The written number has 15 significant digits (relative error up to 5e-15), and the reader's
// step-by-step arithmetic adds at most about one rounding per fraction digit and per power of ten.
bool CloseEnough(double original, double reread) {
  if (!std::isfinite(original)) return false;  // written as null, never reread as a number
  if (std::isinf(reread)) {
    // 15 digits of a number next to the largest double round up beyond it.
    return std::signbit(reread) == std::signbit(original) &&
           std::fabs(original) >= DBL_MAX * (1 - 1e-14);
  }
  if (original == reread) return true;
  double magnitude = std::fabs(original);
  double steps = magnitude > 0 ? std::fabs(std::floor(std::log10(magnitude))) + 40 : 40;
  double tolerance = magnitude * (1e-14 + steps * DBL_EPSILON) + 1e-320;
  return std::fabs(original - reread) <= tolerance;
}

void ExpectSame(const JsonValue& original, const JsonValue& reread, const std::string& text) {
  JsonKind kind = Kind(original);
  if (kind == JsonKind::Number && !std::isfinite(AsNumber(original))) {
    if (Kind(reread) != JsonKind::Null) Fail("a non-finite number did not come back as null", text);
    return;
  }
  if (Kind(reread) != kind) Fail("kind differs", text);
  switch (kind) {
    case JsonKind::Null:
      return;
    case JsonKind::Bool:
      if (AsBool(original) != AsBool(reread)) Fail("bool differs", text);
      return;
    case JsonKind::Number:
      if (!CloseEnough(AsNumber(original), AsNumber(reread))) Fail("number differs", text);
      return;
    case JsonKind::String:
      if (AsString(original) != AsString(reread)) Fail("string differs", text);
      return;
    case JsonKind::Array: {
      const JsonArray& a = AsArray(original);
      const JsonArray& b = AsArray(reread);
      if (a.size() != b.size()) Fail("array length differs", text);
      for (size_t i = 0; i < a.size(); ++i) ExpectSame(a[i], b[i], text);
      return;
    }
    case JsonKind::Object: {
      const JsonObject& a = AsObject(original);
      const JsonObject& b = AsObject(reread);
      if (a.size() != b.size()) Fail("member count differs", text);
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first) Fail("key differs", text);
        ExpectSame(ia->second, ib->second, text);
      }
      return;
    }
  }
}

}  // namespace
}  // namespace freshen

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace freshen;
  std::string input(reinterpret_cast<const char*>(data), size);  // the NUL the reader needs
  JsonValuePtr tree = JsonParse(input.c_str());
  if (!tree) return 0;

  std::u16string written = JsonStringify(*tree);
  std::string bytes;
  bytes.reserve(written.size());
  for (char16_t c : written) {
    if (c < 0x20 || c > 0x7E) Fail("written text is not printable ASCII", bytes);
    bytes.push_back(static_cast<char>(c));
  }
  JsonValuePtr reread = JsonParse(bytes.c_str());
  if (!reread) Fail("written text does not parse", bytes);
  ExpectSame(*tree, *reread, bytes);

  if (JsonStringify(JsonClone(*tree)) != written) Fail("a clone writes other text", bytes);
  return 0;
}
