#include "update/release_state.h"

#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/file_io.h"
#include "base/files.h"
#include "base/text.h"
#include "json/json.h"

namespace freshen {
namespace {

constexpr uint32_t kMaxStateSize = 4096;

std::u16string AddonsFolder(std::u16string_view install_folder) {
  return std::u16string(install_folder) + u"\\addons\\";
}

// The record's full path as it exists on disk, or "" when no entry of the folder matches.
std::u16string FindStatePath(std::u16string_view install_folder) {
  std::vector<std::u16string> entries;
  const std::u16string folder = AddonsFolder(install_folder);
  if (!ListDir(folder, &entries)) return std::u16string();
  for (const std::u16string& entry : entries) {
    if (entry.size() <= folder.size() || entry.back() == u'\\') continue;
    if (EqualsIgnoringAsciiCase(std::u16string_view(entry).substr(folder.size()),
                                kReleaseStateName))
      return entry;
  }
  return std::u16string();
}

}  // namespace

ReleaseStateFound LoadReleaseState(std::u16string_view install_folder, ReleaseState* state) {
  *state = ReleaseState();
  std::u16string path = FindStatePath(install_folder);
  if (path.empty()) return ReleaseStateFound::kNone;
  HeapBuffer data;
  JsonValuePtr root;
  if (NtSuccess(ReadFileData(path, kMaxStateSize, &data))) root = JsonParse(data.data());
  const JsonValue* version = nullptr;
  const JsonValue* update = nullptr;
  const JsonValue* second = nullptr;
  if (root && Kind(*root) == JsonKind::Object) {
    const JsonObject& object = AsObject(*root);
    version = object.Find(u"version");
    update = object.Find(u"update");
    second = object.Find(u"secondSignature");
  }
  if (version == nullptr || Kind(*version) != JsonKind::String || update == nullptr ||
      Kind(*update) != JsonKind::Number || second == nullptr || Kind(*second) != JsonKind::Bool) {
    state->secondSigned = true;
    return ReleaseStateFound::kDamaged;
  }
  const JsonObject& object = AsObject(*root);
  state->version = AsString(*version);
  state->update = JsonGetInt(object, u"update", -1);
  state->secondSigned = JsonGetBool(object, u"secondSignature");
  return ReleaseStateFound::kRead;
}

bool SaveReleaseState(std::u16string_view install_folder, const ReleaseState& state) {
  std::u16string path = FindStatePath(install_folder);
  if (path.empty()) {
    std::u16string folder = AddonsFolder(install_folder);
    CreateFolder(std::u16string_view(folder).substr(0, folder.size() - 1));
    path = folder + kReleaseStateName;
  }
  JsonObject object;
  object.Set(u"version", JsonValue(state.version));
  object.Set(u"update", JsonValue(state.update));
  object.Set(u"secondSignature", JsonValue(state.secondSigned));
  // The writer escapes everything outside printable ASCII, so this conversion cannot fail.
  std::string text = WideToAscii(JsonStringify(JsonValue(std::move(object))));
  return NtSuccess(WriteFileData(path, text.data(), static_cast<uint32_t>(text.size())));
}

}  // namespace freshen
