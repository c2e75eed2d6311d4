#include "update/release_state.h"

#include <string>
#include <vector>

#include "base/files/file_handle.h"
#include "base/files/file_io.h"
#include "base/files/files_at.h"
#include "base/text/text.h"
#include "json/json.h"
#include "update/version_text.h"

namespace freshen {
namespace {

constexpr uint32_t kMaxStateSize = 4096;
constexpr uint32_t kMaxRootSize = 65536;

// The record's name as it exists in the "addons" folder, or "" when no entry matches.
std::u16string FindStateName(const FolderHandle& addons,
                             std::u16string_view wanted = kReleaseStateName) {
  std::vector<FolderEntry> entries;
  if (!NtSuccess(ListFolder(addons, &entries))) return std::u16string();
  for (const FolderEntry& entry : entries) {
    if (EqualsIgnoringAsciiCase(entry.name, wanted)) return entry.name;
  }
  return std::u16string();
}

// Finds the entry wanted in the installation's "addons" folder, opened into *addons with *name
// its spelling there. kRead when found, kNone only when it surely is not there (no installation
// folder, no "addons", no such entry), kDamaged for any other failure to look (a link or a file
// at "addons", access refused, a listing that fails): that may hide a record, which nothing
// must stand in for.
ReleaseStateFound FindRecordEntry(std::u16string_view install_folder, std::u16string_view wanted,
                                  FolderHandle* addons, std::u16string* name) {
  auto absent = [](NtStatus status) {
    return status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound;
  };
  FolderHandle install;
  NtStatus status = OpenFolder(install_folder, &install);
  if (NtSuccess(status)) status = OpenSubFolder(install, u"addons", addons);
  if (!NtSuccess(status))
    return absent(status) ? ReleaseStateFound::kNone : ReleaseStateFound::kDamaged;
  std::vector<FolderEntry> entries;
  if (!NtSuccess(ListFolder(*addons, &entries))) return ReleaseStateFound::kDamaged;
  for (const FolderEntry& entry : entries) {
    if (EqualsIgnoringAsciiCase(entry.name, wanted)) {
      *name = entry.name;
      return ReleaseStateFound::kRead;
    }
  }
  return ReleaseStateFound::kNone;
}

// The record's bytes (at most limit), read through the layer so that a link at its
// name is refused rather than followed. False when it cannot be read whole.
bool ReadState(const FolderHandle& addons, const std::u16string& name, std::string* bytes,
               uint32_t limit = kMaxStateSize) {
  FileHandle file;
  uint64_t size = 0;
  if (!NtSuccess(OpenFileIn(addons, name, FileOpenPurpose::kReadWhole, &file)) ||
      !NtSuccess(GetOpenFileSize(file, &size)) || size > limit)
    return false;
  bytes->resize(static_cast<size_t>(size));
  uint32_t done = 0;
  while (done < size) {
    uint32_t delivered = 0;
    NtStatus status = ReadFromFile(file, reinterpret_cast<uint8_t*>(bytes->data()) + done,
                                   static_cast<uint32_t>(size) - done, &delivered);
    if (!NtSuccess(status) || delivered == 0) return false;
    done += delivered;
  }
  return true;
}

}  // namespace

ReleaseStateFound LoadReleaseState(std::u16string_view install_folder, ReleaseState* state) {
  *state = ReleaseState();
  FolderHandle addons;
  std::u16string name;
  ReleaseStateFound found = FindRecordEntry(install_folder, kReleaseStateName, &addons, &name);
  if (found == ReleaseStateFound::kNone) return found;
  std::string bytes;
  JsonValuePtr root;
  if (found == ReleaseStateFound::kRead && ReadState(addons, name, &bytes))
    root = JsonParse(bytes.c_str());
  const JsonValue* version = nullptr;
  const JsonValue* update = nullptr;
  const JsonValue* second = nullptr;
  const JsonValue* third = nullptr;
  const JsonValue* addon_third = nullptr;
  if (root && Kind(*root) == JsonKind::Object) {
    const JsonObject& object = AsObject(*root);
    version = object.Find(u"version");
    update = object.Find(u"update");
    second = object.Find(u"secondSignature");
    third = object.Find(u"thirdSignature");
    addon_third = object.Find(u"addonThirdSignature");
  }
  if (version == nullptr || Kind(*version) != JsonKind::String || update == nullptr ||
      Kind(*update) != JsonKind::Number || second == nullptr || Kind(*second) != JsonKind::Bool ||
      (third != nullptr && Kind(*third) != JsonKind::Bool) ||
      (addon_third != nullptr && Kind(*addon_third) != JsonKind::Bool)) {
    state->second_signed = true;
    return ReleaseStateFound::kDamaged;
  }
  const JsonObject& object = AsObject(*root);
  state->version = AsString(*version);
  state->update = JsonGetInt(object, u"update", -1);
  state->second_signed = JsonGetBool(object, u"secondSignature");
  state->third_signed = JsonGetBool(object, u"thirdSignature");
  state->addon_third_signed = JsonGetBool(object, u"addonThirdSignature");
  // A floor recorded by an older program from unsigned values means nothing; a second-signed
  // record whose floor is not a version cannot be compared with, which fails closed.
  if (state->second_signed && !IsDottedVersion(state->version)) {
    return ReleaseStateFound::kDamaged;
  }
  return ReleaseStateFound::kRead;
}

bool AddonsFolderIsLink(std::u16string_view install_folder) {
  FolderHandle install, addons;
  return NtSuccess(OpenFolder(install_folder, &install)) &&
         OpenSubFolder(install, u"addons", &addons) == kStatusStoppedOnSymlink;
}

bool SaveReleaseState(std::u16string_view install_folder, const ReleaseState& state) {
  std::u16string name = kReleaseStateName;
  FolderHandle install, addons;
  if (NtSuccess(OpenFolder(install_folder, &install)) &&
      NtSuccess(OpenSubFolder(install, u"addons", &addons))) {
    std::u16string found = FindStateName(addons);
    if (!found.empty()) name = found;
  }
  JsonObject object;
  object.Set(u"version", JsonValue(state.version));
  object.Set(u"update", JsonValue(state.update));
  object.Set(u"secondSignature", JsonValue(state.second_signed));
  if (state.third_signed) object.Set(u"thirdSignature", JsonValue(true));
  if (state.addon_third_signed) object.Set(u"addonThirdSignature", JsonValue(true));
  // The writer escapes everything outside printable ASCII.
  std::string text = WideToAscii(JsonStringify(JsonValue(std::move(object))));
  // Made anew below the installation folder, missing "addons" made first, no link followed.
  return NtSuccess(WriteFileAt(install_folder, u"addons\\" + name, text.data(),
                               static_cast<uint32_t>(text.size())));
}

bool MarkAddonThirdSigned(std::u16string_view install_folder) {
  ReleaseState state;
  if (LoadReleaseState(install_folder, &state) == ReleaseStateFound::kDamaged) return false;
  if (state.addon_third_signed) return true;
  state.addon_third_signed = true;
  return SaveReleaseState(install_folder, state);
}

ReleaseStateFound LoadRootText(std::u16string_view install_folder, std::string* bytes) {
  bytes->clear();
  // Only a root that is not there means the built-in one.
  FolderHandle addons;
  std::u16string name;
  ReleaseStateFound found = FindRecordEntry(install_folder, kRootName, &addons, &name);
  if (found != ReleaseStateFound::kRead) return found;
  if (!ReadState(addons, name, bytes, kMaxRootSize)) return ReleaseStateFound::kDamaged;
  return ReleaseStateFound::kRead;
}

bool SaveRootText(std::u16string_view install_folder, const std::string& text) {
  std::u16string name = kRootName;
  FolderHandle install, addons;
  if (NtSuccess(OpenFolder(install_folder, &install)) &&
      NtSuccess(OpenSubFolder(install, u"addons", &addons))) {
    std::u16string found = FindStateName(addons, kRootName);
    if (!found.empty()) name = found;
  }
  return NtSuccess(WriteFileAt(install_folder, u"addons\\" + name, text.data(),
                               static_cast<uint32_t>(text.size())));
}

}  // namespace freshen
