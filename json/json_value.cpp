// The value model: accessors, deep copy and member lookups.
#include <cassert>
#include <cmath>

#include "json/json.h"

namespace freshen {

namespace {

const std::u16string kEmptyString;
const JsonArray kEmptyArray;
const JsonObject kEmptyObject;

// What a mutable accessor hands out on the wrong kind: belongs to no tree, emptied on each use.
template <typename Container>
Container& Scratch() {
  thread_local Container scratch;
  scratch.clear();
  return scratch;
}

const JsonValue* FindMember(const JsonObject& object, std::u16string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

}  // namespace

namespace json_internal {

void WrongKind() { assert(!"JSON value of another kind"); }

const std::u16string& WrongKindString() {
  WrongKind();
  return kEmptyString;
}

const JsonArray& WrongKindArray() {
  WrongKind();
  return kEmptyArray;
}

const JsonObject& WrongKindObject() {
  WrongKind();
  return kEmptyObject;
}

JsonArray& WrongKindScratchArray() {
  WrongKind();
  return Scratch<JsonArray>();
}

JsonObject& WrongKindScratchObject() {
  WrongKind();
  return Scratch<JsonObject>();
}

}  // namespace json_internal

JsonValue JsonClone(const JsonValue& value) {
  switch (Kind(value)) {
    case JsonKind::Null:
      return JsonValue();
    case JsonKind::String:
      return JsonValue(std::u16string_view(AsString(value)));
    case JsonKind::Bool:
      return JsonValue(AsBool(value));
    case JsonKind::Number:
      return JsonValue(AsNumber(value));
    case JsonKind::Array: {
      const JsonArray& from = AsArray(value);
      JsonArray copy;
      copy.reserve(from.size());
      for (const JsonValue& element : from) copy.push_back(JsonClone(element));
      return JsonValue(std::move(copy));
    }
    case JsonKind::Object: {
      JsonObject copy;
      for (const auto& [key, member] : AsObject(value)) {
        copy.emplace_hint(copy.end(), key, JsonClone(member));
      }
      return JsonValue(std::move(copy));
    }
  }
  return JsonValue();
}

std::u16string JsonGetString(const JsonObject& object, std::u16string_view key,
                             std::u16string_view fallback) {
  const JsonValue* member = FindMember(object, key);
  if (member != nullptr && Kind(*member) == JsonKind::String) return AsString(*member);
  return std::u16string(fallback);
}

bool JsonGetBool(const JsonObject& object, std::u16string_view key) {
  const JsonValue* member = FindMember(object, key);
  return member != nullptr && Kind(*member) == JsonKind::Bool && AsBool(*member);
}

int32_t JsonGetInt(const JsonObject& object, std::u16string_view key, int32_t fallback) {
  const JsonValue* member = FindMember(object, key);
  if (member == nullptr || Kind(*member) != JsonKind::Number) return fallback;
  double number = AsNumber(*member);
  // Converting a NaN or an out-of-range double to an integer is undefined; clamp first.
  if (std::isnan(number)) return fallback;
  if (number >= 2147483647.0) return INT32_MAX;
  if (number <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(number);  // truncates toward zero
}

const JsonArray& JsonGetArray(const JsonObject& object, std::u16string_view key) {
  const JsonValue* member = FindMember(object, key);
  if (member != nullptr && Kind(*member) == JsonKind::Array) return AsArray(*member);
  return kEmptyArray;
}

}  // namespace freshen
