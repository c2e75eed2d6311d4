/*
 * Carries the optional size and patches of a release's files between JSON, records and signed
 * lines. Reading does not reject anything: bad values become markers such as kSizeInvalid or an
 * empty patch, and CheckFilePatches later turns these into a refusal with a reason. Records must
 * already be in the map when patches are read. PatchSignedLines gives the lines that the third
 * signature covers, and FindPatch picks the patch that fits an installed file.
 */
#include "update/release_patches.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "base/text/text.h"

namespace freshen {
namespace {

// The writer gives 15 significant digits, so larger sizes would not come back exactly.
constexpr double kMaxSize = 999999999999999.0;

int64_t SizeMember(const JsonObject& object, std::u16string_view key) {
  const JsonValue* value = object.Find(key);
  if (value == nullptr) return kSizeAbsent;
  if (Kind(*value) != JsonKind::Number) return kSizeInvalid;
  double n = AsNumber(*value);
  // The range test is negated so that NaN, which fails every comparison, is refused too. The floor
  // test refuses values such as 1.5, and the range keeps the cast below exact.
  if (!(n >= 0 && n <= kMaxSize) || std::floor(n) != n) return kSizeInvalid;
  return static_cast<int64_t>(n);
}

bool IsHashText(std::u16string_view text) {
  // Upper-case digits are refused because hashes are compared as plain text, as in FindPatch.
  if (text.size() != 64) return false;
  for (char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

std::u16string Decimal(int64_t n) { return AsciiToWide(std::to_string(n)); }

// The patches of a file in the order of their from, which the signed lines follow.
std::vector<const SPatch*> ByFrom(const SFile& file) {
  // The pointers refer into file.patches and hold only while that vector is unchanged. Sorting
  // makes the signed lines independent of document order.
  std::vector<const SPatch*> sorted;
  for (const SPatch& patch : file.patches) sorted.push_back(&patch);
  std::sort(sorted.begin(), sorted.end(),
            [](const SPatch* a, const SPatch* b) { return a->from < b->from; });
  return sorted;
}

}  // namespace

void FilePatchesFromJson(const JsonArray& files, FileMap& files_map) {
  for (const JsonValue& element : files) {
    if (Kind(element) != JsonKind::Object) continue;
    const JsonObject& object = AsObject(element);
    auto it = files_map.find(JsonGetString(object, u"path"));
    if (it == files_map.end() || !it->second) continue;
    SFile& file = *it->second;
    // Size and patches are both reset, so a later object with the same path replaces the earlier
    // one entirely, as in FilesFromJson.
    file.size = SizeMember(object, u"size");
    file.patches.clear();
    const JsonValue* patches = object.Find(u"patches");
    if (patches == nullptr) continue;
    if (Kind(*patches) != JsonKind::Array) {
      file.patches.emplace_back();  // refused by CheckFilePatches
      continue;
    }
    for (const JsonValue& p : AsArray(*patches)) {
      SPatch patch;
      // An element that is no object is still added, with empty texts, so that CheckFilePatches
      // refuses the list instead of the element vanishing unnoticed.
      if (Kind(p) == JsonKind::Object) {
        const JsonObject& fields = AsObject(p);
        patch.from = JsonGetString(fields, u"from");
        patch.url = JsonGetString(fields, u"url");
        patch.size = SizeMember(fields, u"size");
        patch.hash = JsonGetString(fields, u"hash");
      }
      file.patches.push_back(std::move(patch));
    }
  }
}

void FilePatchesToJson(const SFile& file, JsonObject* entry) {
  // An invalid size is written as -2, which SizeMember reads back as invalid, so the cached form
  // does not hide the defect.
  if (file.size != kSizeAbsent) entry->Set(u"size", JsonValue(static_cast<double>(file.size)));
  if (file.patches.empty()) return;
  JsonArray patches;
  for (const SPatch& patch : file.patches) {
    JsonObject object;
    object.Set(u"from", JsonValue(patch.from));
    object.Set(u"hash", JsonValue(patch.hash));
    object.Set(u"size", JsonValue(static_cast<double>(patch.size)));
    object.Set(u"url", JsonValue(patch.url));
    patches.emplace_back(std::move(object));
  }
  entry->Set(u"patches", JsonValue(std::move(patches)));
}

// Stops at the first problem and describes it in *why, which must not be null and is left alone on
// success.
bool CheckFilePatches(const FileMap& files, std::u16string* why) {
  for (const auto& [path, file] : files) {
    if (!file) continue;  // HasSafePaths refuses such a list
    if (file->size == kSizeInvalid) {
      *why = u"the size of " + path + u" is no whole number from 0 to 10^15 - 1";
      return false;
    }
    if (file->patches.empty()) continue;
    if (file->size == kSizeAbsent) {
      *why = u"the file " + path + u" has patches but no size";
      return false;
    }
    std::set<std::u16string_view> froms;
    for (const SPatch& patch : file->patches) {
      if (!IsHashText(patch.from) || !IsHashText(patch.hash)) {
        *why = u"a patch of " + path + u" has a from or hash that is no SHA-256 text";
        return false;
      }
      // Also catches both marker values, which are negative.
      if (patch.size < 1) {
        *why = u"a patch of " + path + u" has no valid size";
        return false;
      }
      if (patch.url.empty()) {
        *why = u"a patch of " + path + u" has no url";
        return false;
      }
      if (patch.from == file->hash) {
        *why = u"a patch of " + path + u" applies to the file's own content";
        return false;
      }
      // FindPatch returns the first match, so a unique from leaves no doubt which patch is meant.
      // The views stay valid because the patches outlive the set.
      if (!froms.insert(patch.from).second) {
        *why = u"two patches of " + path + u" apply to " + patch.from;
        return false;
      }
    }
  }
  return true;
}

std::optional<std::string> PatchSignedLines(const FileMap& files) {
  std::u16string lines;
  for (const auto& [path, file] : files) {
    if (!file) continue;
    // Absent and invalid sizes are negative and give no line; a size of 0 does.
    if (file->size >= 0) lines += u"size:" + path + u":" + Decimal(file->size) + u"\n";
    for (const SPatch* patch : ByFrom(*file)) {
      // The url is not part of the line, so a patch can move to another address without a new
      // signature, while its size and hash cannot change.
      lines += u"patch:" + path + u":" + patch->from + u":" + Decimal(patch->size) + u":" +
               patch->hash + u"\n";
    }
  }
  return WideToUtf8(lines);
}

std::optional<std::string> WithPatchSignedLines(std::string text, const FileMap& files) {
  std::optional<std::string> lines = PatchSignedLines(files);
  if (!lines) return std::nullopt;
  // Without size or patch lines the text stays exactly as given, with no empty line added.
  if (lines->empty()) return text;
  text.push_back('\n');
  text.append(*lines);
  return text;
}

// The result points into file.patches, and null means that no patch fits. An empty installed_hash
// matches no patch that CheckFilePatches accepts.
const SPatch* FindPatch(const SFile& file, std::u16string_view installed_hash) {
  for (const SPatch& patch : file.patches) {
    if (patch.from == installed_hash) return &patch;
  }
  return nullptr;
}

}  // namespace freshen
