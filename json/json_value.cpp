// The value model: accessors, deep copy and member lookups.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "json/json.h"

namespace freshen {

namespace {

// Keeps an object's members in one vector, sorted by JsonKeyLess and with no key twice, so that
// Find, Set and Erase can share a binary search. FromMembers brings a whole list into that order
// at once, and JsonClone rebuilds objects through it. The JsonGet functions look a member up and
// answer a missing one, or one of another kind, with a default. The WrongKind functions assert and
// then hand out an empty value, so that a caller that returns a reference always has one.
const std::u16string kEmptyString;
const JsonArray kEmptyArray;
const JsonObject kEmptyObject;

// What a mutable accessor hands out on the wrong kind: belongs to no tree, emptied on each use.
JsonArray& ScratchArray() {
  // One per thread, so threads never share it. Two references taken on the same thread are the
  // same array, and the later call wipes what was written through the earlier one.
  thread_local JsonArray scratch;
  scratch.clear();
  return scratch;
}

JsonObject& ScratchObject() {
  thread_local JsonObject scratch;
  scratch.Clear();
  return scratch;
}

const JsonValue* FindMember(const JsonObject& object, std::u16string_view key) {
  return object.Find(key);
}

bool KeyBefore(const JsonObject::Member& member, std::u16string_view key) {
  return JsonKeyLess()(member.first, key);
}

}  // namespace

JsonObject JsonObject::FromMembers(std::vector<Member>&& members) {
  JsonKeyLess less;
  bool in_order = true;
  // Equal neighbours also count as out of order, which sends duplicates through the merging below;
  // a list of none or one is left alone.
  for (size_t i = 1; i < members.size() && in_order; ++i) {
    in_order = less(members[i - 1].first, members[i].first);
  }
  if (!in_order) {
    // Stable, so that equal keys stay in their given order and the last of each run wins.
    std::stable_sort(members.begin(), members.end(),
                     [&less](const Member& a, const Member& b) { return less(a.first, b.first); });
    size_t kept = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      // Keys b=1, a=2, b=3 sort to a=2, b=1, b=3: b=1 is skipped because its successor has the
      // same key, b=3 moves to slot 1, and the third slot is erased.
      if (i + 1 < members.size() && members[i].first == members[i + 1].first) continue;
      // Moving a member onto itself could lose its contents, hence the test.
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  }
  JsonObject object;
  object.members_ = std::move(members);
  return object;
}

const JsonValue* JsonObject::Find(std::u16string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyBefore);
  // The search yields the first member not before the key, which may be the end or a greater key.
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

// The cast is sound because this object is itself not const. The pointer holds only until a Set or
// Erase shifts the members.
JsonValue* JsonObject::Find(std::u16string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->Find(key));
}

JsonValue& JsonObject::Set(std::u16string key, JsonValue value) {
  // Members are often set in key order; then the new one simply goes last.
  if (members_.empty() || JsonKeyLess()(members_.back().first, key)) {
    return members_.emplace_back(std::move(key), std::move(value)).second;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyBefore);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  // Inserting here keeps the order but shifts every later member, so many keys in falling order
  // are cheaper through FromMembers.
  return members_.emplace(it, std::move(key), std::move(value))->second;
}

bool JsonObject::Erase(std::u16string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyBefore);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

namespace json_internal {

// With NDEBUG the assert vanishes, and the callers below go on to return their empty values.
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
  return ScratchArray();
}

JsonObject& WrongKindScratchObject() {
  WrongKind();
  return ScratchObject();
}

}  // namespace json_internal

// Recurses once per nesting level, so the stack limits how deep a value can be copied.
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
      const JsonObject& from = AsObject(value);
      std::vector<JsonObject::Member> copy;
      copy.reserve(from.size());
      for (const auto& [key, member] : from) copy.emplace_back(key, JsonClone(member));
      return JsonValue(JsonObject::FromMembers(std::move(copy)));  // already in order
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

// A missing member, one of another kind and a stored false all give false.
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
  // Both limits are exact as doubles, so 1e10 gives INT32_MAX, infinities clamp too, and -2.9
  // reaches the cast and gives -2.
  if (number >= 2147483647.0) return INT32_MAX;
  if (number <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(number);  // truncates toward zero
}

// The reference points into the object, so it must not outlive it; only the empty array lasts as
// long as the program.
const JsonArray& JsonGetArray(const JsonObject& object, std::u16string_view key) {
  const JsonValue* member = FindMember(object, key);
  if (member != nullptr && Kind(*member) == JsonKind::Array) return AsArray(*member);
  return kEmptyArray;
}

}  // namespace freshen
