// JSON values, the reader and the writer of every document the program receives or stores.
//
// Ownership: a tree has exactly one owner, the JsonValuePtr of its root. A value owns its
// payload, and an Array or Object value owns its children, which live inside its container (a
// vector element, an object's member array), so deleting a value deletes its whole subtree,
// children before parents. A JsonArray or JsonObject that stands on its own (a container being
// filled before it becomes a value) owns its elements until it is moved into a value; dropping it
// deletes them, so nothing leaks when a builder gives up half-way. Pointers and references into a
// tree stay valid until that part of the tree is changed or deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace freshen {

// The kind of a value. The numbers are fixed; callers compare against them.
enum class JsonKind : int32_t {
  Null = 0,
  String = 1,
  Bool = 2,
  Number = 3,
  Array = 4,
  Object = 5,
};

class JsonValue;
using JsonValuePtr = std::unique_ptr<JsonValue>;

// Object keys are ordered code unit by code unit as unsigned 16-bit numbers, a prefix first
// ("Z" < "a" < "ab" < "b"). char16_t is unsigned, so the standard comparison of u16string_view
// is exactly that order.
struct JsonKeyLess {
  bool operator()(std::u16string_view a, std::u16string_view b) const { return a < b; }
};

// Elements in document (or appending) order.
using JsonArray = std::vector<JsonValue>;

// Members with unique keys, kept sorted by JsonKeyLess in one contiguous array; iteration always
// runs in key order. Lookups are by exact, case-sensitive key. Adding or removing a member moves
// the members after it, so pointers and references into an object stay valid only until the
// object itself is changed.
class JsonObject {
 public:
  using Member = std::pair<std::u16string, JsonValue>;

  JsonObject() = default;
  JsonObject(JsonObject&&) noexcept = default;
  JsonObject& operator=(JsonObject&&) noexcept = default;
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // An object from members in any order; of several members with the same key the last one
  // wins and the values before it are deleted.
  static JsonObject FromMembers(std::vector<Member>&& members);

  const Member* begin() const;
  const Member* end() const;
  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }

  // The member's value, or null when there is no member with that key.
  const JsonValue* Find(std::u16string_view key) const;
  JsonValue* Find(std::u16string_view key);
  // Sets the member: a value already held under the key is deleted and replaced. Returns the
  // stored value.
  JsonValue& Set(std::u16string key, JsonValue value);
  // Deletes the member and its value; false when there was none.
  bool Erase(std::u16string_view key);
  void Clear() { members_.clear(); }

 private:
  std::vector<Member> members_;
};

// A kind and exactly one payload of that kind. A value is moved, never copied as a whole (only
// deliberately, with JsonClone); a value moved from is Null.
class JsonValue {
 public:
  JsonValue() = default;  // Null
  explicit JsonValue(std::u16string_view text) : payload_(std::u16string(text)) {}
  explicit JsonValue(std::u16string&& text) : payload_(std::move(text)) {}
  explicit JsonValue(const char16_t* text) : payload_(std::u16string(text)) {}
  explicit JsonValue(bool flag) : payload_(flag) {}
  explicit JsonValue(double number) : payload_(number) {}
  // The program makes numbers from 32-bit integers, which doubles hold exactly.
  explicit JsonValue(int32_t number) : payload_(static_cast<double>(number)) {}
  // The container's elements are taken over; the container is left empty.
  explicit JsonValue(JsonArray&& elements) : payload_(std::move(elements)) {}
  explicit JsonValue(JsonObject&& members) : payload_(std::move(members)) {}

  JsonValue(JsonValue&& other) noexcept : payload_(std::move(other.payload_)) {
    other.payload_ = std::monostate{};
  }
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (this != &other) {
      payload_ = std::move(other.payload_);
      other.payload_ = std::monostate{};
    }
    return *this;
  }
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;

 private:
  friend JsonKind Kind(const JsonValue& value);
  friend const std::u16string& AsString(const JsonValue& value);
  friend bool AsBool(const JsonValue& value);
  friend double AsNumber(const JsonValue& value);
  friend const JsonArray& AsArray(const JsonValue& value);
  friend JsonArray& AsArray(JsonValue& value);
  friend const JsonObject& AsObject(const JsonValue& value);
  friend JsonObject& AsObject(JsonValue& value);

  // The alternatives stand in the order of the JsonKind numbers, so index() is the kind.
  std::variant<std::monostate, std::u16string, bool, double, JsonArray, JsonObject> payload_;
  using Payload = decltype(payload_);
  static_assert(
      std::is_same_v<std::variant_alternative_t<int(JsonKind::String), Payload>, std::u16string> &&
      std::is_same_v<std::variant_alternative_t<int(JsonKind::Bool), Payload>, bool> &&
      std::is_same_v<std::variant_alternative_t<int(JsonKind::Number), Payload>, double> &&
      std::is_same_v<std::variant_alternative_t<int(JsonKind::Array), Payload>, JsonArray> &&
      std::is_same_v<std::variant_alternative_t<int(JsonKind::Object), Payload>, JsonObject>);
};

// A new value on the heap: MakeJson() is Null, MakeJson(u"x"), MakeJson(true), MakeJson(1.5),
// MakeJson(std::move(array)) and so on, as the constructors above.
template <typename... Args>
JsonValuePtr MakeJson(Args&&... args) {
  return std::make_unique<JsonValue>(std::forward<Args>(args)...);
}

JsonKind Kind(const JsonValue& value);

// The payload. Valid only for the matching kind, which callers test first. On another kind the
// const forms give an empty string, false, 0 or an empty container; the mutable forms assert in
// debug builds and otherwise hand out a scratch container that belongs to no tree.
const std::u16string& AsString(const JsonValue& value);
bool AsBool(const JsonValue& value);
double AsNumber(const JsonValue& value);
const JsonArray& AsArray(const JsonValue& value);
JsonArray& AsArray(JsonValue& value);
const JsonObject& AsObject(const JsonValue& value);
JsonObject& AsObject(JsonValue& value);

namespace json_internal {
// What the accessors give for a value of another kind (they assert in debug builds).
void WrongKind();
const std::u16string& WrongKindString();
const JsonArray& WrongKindArray();
const JsonObject& WrongKindObject();
JsonArray& WrongKindScratchArray();
JsonObject& WrongKindScratchObject();
}  // namespace json_internal

// Defined here so that the reader, the writer and the callers' walks over a tree inline them.
inline JsonKind Kind(const JsonValue& value) {
  return static_cast<JsonKind>(value.payload_.index());
}
inline const std::u16string& AsString(const JsonValue& value) {
  if (const auto* p = std::get_if<std::u16string>(&value.payload_)) return *p;
  return json_internal::WrongKindString();
}
inline bool AsBool(const JsonValue& value) {
  if (const auto* p = std::get_if<bool>(&value.payload_)) return *p;
  json_internal::WrongKind();
  return false;
}
inline double AsNumber(const JsonValue& value) {
  if (const auto* p = std::get_if<double>(&value.payload_)) return *p;
  json_internal::WrongKind();
  return 0.0;
}
inline const JsonArray& AsArray(const JsonValue& value) {
  if (const auto* p = std::get_if<JsonArray>(&value.payload_)) return *p;
  return json_internal::WrongKindArray();
}
inline JsonArray& AsArray(JsonValue& value) {
  if (auto* p = std::get_if<JsonArray>(&value.payload_)) return *p;
  return json_internal::WrongKindScratchArray();
}
inline const JsonObject& AsObject(const JsonValue& value) {
  if (const auto* p = std::get_if<JsonObject>(&value.payload_)) return *p;
  return json_internal::WrongKindObject();
}
inline JsonObject& AsObject(JsonValue& value) {
  if (auto* p = std::get_if<JsonObject>(&value.payload_)) return *p;
  return json_internal::WrongKindScratchObject();
}

inline const JsonObject::Member* JsonObject::begin() const { return members_.data(); }
inline const JsonObject::Member* JsonObject::end() const {
  return members_.data() + members_.size();
}

// Deletes a tree. Dropping or resetting the JsonValuePtr does the same.
inline void JsonFree(JsonValuePtr tree) { tree.reset(); }

// A deep copy of a value and its subtree (MakeJson(JsonClone(v)) puts it on the heap).
JsonValue JsonClone(const JsonValue& value);

// Member lookups by exact key. A member of another kind than the one asked for counts as absent.
//
// The member's text when it is a String, else fallback.
std::u16string JsonGetString(const JsonObject& object, std::u16string_view key,
                             std::u16string_view fallback = {});
// The member's value when it is a Bool, else false.
bool JsonGetBool(const JsonObject& object, std::u16string_view key);
// When the member is a Number: the number truncated toward zero, clamped to
// [-2147483648, 2147483647]; NaN and every other case give fallback.
int32_t JsonGetInt(const JsonObject& object, std::u16string_view key, int32_t fallback);
// The member's elements when it is an Array, else an empty array. The reference points into the
// tree (or to a shared empty array), so the tree must outlive it; the elements stay the tree's.
const JsonArray& JsonGetArray(const JsonObject& object, std::u16string_view key);

// Nesting deeper than this many arrays and objects gives no value, so that no document can
// exhaust the stack.
inline constexpr int kJsonMaxDepth = 512;

// Parses NUL-terminated byte text (it ends at its first NUL). Each byte becomes the code unit of
// the same value; there is no multi-byte decoding. Returns the new tree, owned by the caller, or
// null when the text is empty, only whitespace, malformed, nested deeper than kJsonMaxDepth, has
// anything but whitespace after the value, or memory runs out. A null text gives null. Nothing
// stays allocated on failure.
JsonValuePtr JsonParse(const char* text);
JsonValuePtr JsonParse(const uint8_t* text);

// The compact JSON text of a value (no whitespace anywhere, object members in key order, NaN and
// infinities as null, every code unit outside printable ASCII as \uXXXX), so the text is 7-bit
// ASCII. The value is left untouched.
std::u16string JsonStringify(const JsonValue& value);

}  // namespace freshen
