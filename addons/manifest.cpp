/*
 * Reads a JSON catalogue of add-ons into SAddon objects for one platform, writes them back as
 * JSON, and builds and checks the texts of their second and third signatures. Each entry with an
 * acceptable id goes through AddonFromJson, which picks among the platform variants of a key and
 * remembers in filesKey which file list it took. The writer and the signed fields both rely on
 * filesKey and fileVariants, so a cached copy must keep them reproducible. Install paths and
 * installers in an unsafe form are emptied on reading and kept out on writing.
 */
#include "addons/manifest.h"

#include <algorithm>
#include <utility>

#include "base/log/log.h"
#include "base/text/safe_path.h"
#include "base/text/text.h"

namespace freshen {
namespace {

// "files" and "x64" give "files-x64". The suffix must not be empty, or the key would end in a bare
// hyphen; ResolveArchKey checks that first.
std::u16string VariantKey(std::u16string_view key, std::u16string_view suffix) {
  std::u16string variant(key);
  variant.push_back(u'-');
  variant.append(suffix);
  return variant;
}

// An extra that would bring back a value that AddonFromJson refused: the written form holds
// installPath and installer in their safe form only.
bool IsUnsafeExtra(const std::u16string& key, const JsonValue& value) {
  // A value that is no string counts as unsafe too, so AsString is reached for strings only.
  if (key == u"installPath")
    return Kind(value) != JsonKind::String || !IsSafeInstallPath(AsString(value));
  if (key == u"installer")
    return Kind(value) != JsonKind::String || !IsSafeInstaller(AsString(value));
  return false;
}

}  // namespace

// The key form of AddonMap: ReadAddonCatalogue stores under it, so a lookup has to lower its id
// the same way.
std::u16string LowerAddonId(std::u16string_view id) { return AsciiLowered(id); }

bool IsSafeAddonId(std::u16string_view id) {
  for (char16_t c : id) {
    bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
    if (!allowed) return false;
  }
  // The character list alone would let through an empty id and "..", which this check refuses.
  return IsSafePathComponent(id);
}

// Wider than IsSafeAddonId: "x&y" is accepted here but not there, so the record of an add-on with
// such an id can still be found.
bool IsRecordAddonId(std::u16string_view id) { return IsSafePathComponent(id); }

// Accepts a lone backslash, which means the installation folder itself, or a relative path between
// two backslashes: "\plugins\tool\" is checked as "plugins\tool".
bool IsSafeInstallPath(std::u16string_view path) {
  if (path == u"\\") return true;
  // The size is tested first because front() and back() are undefined on an empty view.
  if (path.size() < 3 || path.front() != u'\\' || path.back() != u'\\') return false;
  return IsSafeRelativePath(path.substr(1, path.size() - 2));
}

// The path starts with a backslash and names a file below the folder: "\setup.exe" is checked as
// "setup.exe". The refused characters apply to every installer, not only to scripts.
bool IsSafeInstaller(std::u16string_view path) {
  if (path.size() < 2 || path.front() != u'\\') return false;
  // Inside the quotes of "cmd.exe /c" these still act: % and ! expand variables, ^ escapes,
  // and a quote, & | < > would end the quoted path or chain another command.
  if (path.find_first_of(u"%!\"^&|<>") != std::u16string_view::npos) return false;
  return IsSafeRelativePath(path.substr(1));
}

// Tries the framework's variant, then the architecture's, then falls back to the plain key. With
// key "files", framework "f" and architecture "x64" the order is "files-f", "files-x64", "files".
// The plain key is returned without a look whether it exists, so callers must cope with a missing
// value. Each key is resolved on its own: one entry may take its files from a variant and its
// installPath from the plain key.
std::u16string ResolveArchKey(const JsonObject& entry, std::u16string_view key,
                              std::u16string_view core_arch, std::u16string_view agent_arch,
                              std::u16string_view framework) {
  if (!framework.empty()) {
    std::u16string variant = VariantKey(key, framework);
    if (entry.Find(variant) != nullptr) return variant;
  }
  const JsonValue* match = entry.Find(u"matchArch");
  // Only the exact string "agent" switches to the agent's architecture; a missing value or any
  // other keeps the core's.
  bool agent = match != nullptr && Kind(*match) == JsonKind::String && AsString(*match) == u"agent";
  std::u16string_view arch = agent ? agent_arch : core_arch;
  if (!arch.empty()) {
    std::u16string variant = VariantKey(key, arch);
    if (entry.Find(variant) != nullptr) return variant;
  }
  return std::u16string(key);
}

// Names every file list of the entry, chosen or not, for the third signature. From "files",
// "files-x64", "files-sig" and "files-x64-sig" it returns the first two.
std::vector<std::u16string> FileVariantKeys(const JsonObject& entry) {
  auto ends_with = [](std::u16string_view key, std::u16string_view end) {
    return key.size() >= end.size() && key.substr(key.size() - end.size()) == end;
  };
  std::vector<std::u16string> keys;
  for (const auto& [key, value] : entry) {
    std::u16string_view k = key;
    if (k == u"files" || (k.substr(0, 6) == u"files-" && !ends_with(k, u"-sig") &&
                          !ends_with(k, u"-sig-v2") && !ends_with(k, u"-sig-v3")))
      keys.push_back(key);
  }
  // Sorted so that the signed text does not depend on the order in which the entry holds its keys.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::u16string GetArchString(const JsonObject& entry, std::u16string_view key,
                             std::u16string_view core_arch, std::u16string_view agent_arch,
                             std::u16string_view framework) {
  return JsonGetString(entry, ResolveArchKey(entry, key, core_arch, agent_arch, framework));
}

std::shared_ptr<SAddon> AddonFromJson(const JsonObject& entry, std::u16string_view core_arch,
                                      std::u16string_view agent_arch,
                                      std::u16string_view framework) {
  auto addon = std::make_shared<SAddon>();
  addon->id = JsonGetString(entry, u"id");
  // The signatures are looked up under this resolved key, "files-x64" leading to "files-x64-sig",
  // so a list is never paired with the signature of another variant.
  std::u16string files_key = ResolveArchKey(entry, u"files", core_arch, agent_arch, framework);
  const JsonValue* files = entry.Find(files_key);
  if (files != nullptr && Kind(*files) == JsonKind::Array) FilesFromJson(AsArray(*files), addon);
  addon->signature = JsonGetString(entry, files_key + u"-sig");
  addon->isDefault = JsonGetBool(entry, u"default");
  addon->installPath = GetArchString(entry, u"installPath", core_arch, agent_arch, framework);
  // An unsafe value is emptied rather than failing the entry; the add-on is still returned.
  if (!IsSafeInstallPath(addon->installPath)) addon->installPath.clear();
  addon->installer = GetArchString(entry, u"installer", core_arch, agent_arch, framework);
  if (!IsSafeInstaller(addon->installer)) addon->installer.clear();
  addon->uninstallKey = GetArchString(entry, u"uninstallKey", core_arch, agent_arch, framework);
  addon->filesKey = files_key;
  addon->signatureV2 = JsonGetString(entry, files_key + u"-sig-v2");
  addon->expires = GetArchString(entry, u"expires", core_arch, agent_arch, framework);
  addon->matchArch = JsonGetString(entry, u"matchArch");
  addon->signatureV3 = JsonGetString(entry, files_key + u"-sig-v3");
  addon->fileVariants = FileVariantKeys(entry);
  // Keys with a hyphen are variants and signatures and are not carried along. The rest, such as a
  // title, are cloned so that AddonToJson can write them back.
  for (const auto& [key, value] : entry) {
    if (key.find(u'-') == std::u16string::npos) addon->extras.emplace(key, JsonClone(value));
  }
  return addon;
}

std::shared_ptr<AddonMap> ReadAddonCatalogue(const JsonObject& catalogue,
                                             std::u16string_view core_arch,
                                             std::u16string_view agent_arch,
                                             std::u16string_view framework) {
  const JsonValue* list = catalogue.Find(u"list");
  // A missing list gives null, while a list that is no array gives an empty map, so callers can
  // tell the two apart.
  if (list == nullptr) return nullptr;
  auto addons = std::make_shared<AddonMap>();
  if (Kind(*list) != JsonKind::Array) return addons;
  for (const JsonValue& element : AsArray(*list)) {
    if (Kind(element) != JsonKind::Object) continue;
    // The id names folders that are made and deleted with everything in them, and it is not
    // signed: an entry whose id could reach outside its folder (or is the folder) is left out.
    if (!IsSafeAddonId(JsonGetString(AsObject(element), u"id"))) continue;
    std::shared_ptr<SAddon> addon =
        AddonFromJson(AsObject(element), core_arch, agent_arch, framework);
    Log("add-on ", addon->id, " for service ", core_arch, ", agent ", agent_arch, ", framework ",
        framework, ": \"",
        ResolveArchKey(AsObject(element), u"files", core_arch, agent_arch, framework), "\" with ",
        addon->files.size(), " files");
    // Ids that differ only in letter case share a key, and the later entry replaces the earlier
    // one.
    std::u16string key = LowerAddonId(addon->id);
    (*addons)[key] = std::move(addon);
  }
  return addons;
}

JsonObject AddonToJson(const std::shared_ptr<SAddon>& addon) {
  JsonObject object;
  if (!addon) return object;
  object.Set(u"id", JsonValue(addon->id));
  if (!addon->files.empty()) {
    object.Set(u"files", JsonValue(FilesToJson(addon->files)));
    object.Set(u"files-sig", JsonValue(addon->signature));
  }
  object.Set(u"default", JsonValue(addon->isDefault));
  if (!addon->installPath.empty()) object.Set(u"installPath", JsonValue(addon->installPath));
  if (!addon->installer.empty()) object.Set(u"installer", JsonValue(addon->installer));
  if (!addon->uninstallKey.empty()) object.Set(u"uninstallKey", JsonValue(addon->uninstallKey));
  // The extras come last and fill only keys not yet set. If an entry had both "installPath" and a
  // chosen "installPath-x64", the variant's value is already there and the plain one is skipped.
  for (const auto& [key, value] : addon->extras) {
    if (object.Find(key) != nullptr || IsUnsafeExtra(key, value)) continue;
    object.Set(key, JsonClone(value));
  }
  return object;
}

std::string WriteAddonCatalogue(const std::shared_ptr<AddonMap>& addons) {
  if (!addons) return std::string();
  JsonArray list;
  list.reserve(addons->size());
  for (const auto& [key, addon] : *addons) {
    JsonObject object = AddonToJson(addon);
    if (addon && (!addon->signatureV2.empty() || !addon->signatureV3.empty())) {
      // The expiry read may be a variant's; the cache has no variants, so it goes plain.
      if (addon->expires.empty()) {
        // The extras may have brought back a plain "expires" although the chosen variant's was
        // empty; left in, it would be read back as a different signed value.
        object.Erase(u"expires");
      } else {
        object.Set(u"expires", JsonValue(addon->expires));
      }
      // The later signatures cover the name of the chosen list, not only its content. A list read
      // from "files-x64" therefore moves back under that name, where the same platform words find
      // it again.
      if (!addon->files.empty() && addon->filesKey != u"files") {
        JsonValue* files = object.Find(u"files");
        if (files != nullptr) {
          // Taken out before Erase, since the pointer refers to a value inside the object.
          JsonValue moved = std::move(*files);
          object.Erase(u"files");
          object.Erase(u"files-sig");
          object.Set(addon->filesKey, std::move(moved));
          object.Set(addon->filesKey + u"-sig", JsonValue(addon->signature));
        }
      }
      if (!addon->signatureV2.empty())
        object.Set(addon->filesKey + u"-sig-v2", JsonValue(addon->signatureV2));
      // The third signature also covers the names of all file lists. If "files" and "files-x64"
      // existed and the latter was chosen, "files" is written as an empty array, so that reading
      // the cache gives the same names.
      if (!addon->signatureV3.empty()) {
        object.Set(addon->filesKey + u"-sig-v3", JsonValue(addon->signatureV3));
        // Never chosen on this platform (the same words choose filesKey again), only there.
        for (const std::u16string& variant : addon->fileVariants)
          if (object.Find(variant) == nullptr) object.Set(variant, JsonValue(JsonArray()));
      }
    }
    list.emplace_back(std::move(object));
  }
  JsonObject root;
  root.Set(u"list", JsonValue(std::move(list)));
  // The writer escapes everything outside printable ASCII, so this conversion cannot fail.
  return WideToAscii(JsonStringify(JsonValue(std::move(root))));
}

// The list's key stands under "files"; the files themselves are passed to SecondSignedText
// separately. The values are those left after reading, so an installPath that was refused enters
// as empty.
SignedFields AddonSignedFields(const SAddon& addon) {
  return {{u"id", addon.id},
          {u"files", addon.filesKey},
          {u"default", addon.isDefault ? u"true" : u"false"},
          {u"installer", addon.installer},
          {u"installPath", addon.installPath},
          {u"uninstallKey", addon.uninstallKey},
          {u"matchArch", addon.matchArch},
          {u"expires", addon.expires}};
}

// A null add-on is false before anything is dereferenced.
bool VerifyAddonV2WithKey(const std::shared_ptr<const SAddon>& addon, const EccPublicBlob& key) {
  return addon && VerifyLaterSignature(
                      addon->files, addon->expires,
                      SecondSignedText(kAddonKindLine, AddonSignedFields(*addon), addon->files),
                      addon->signatureV2, key);
}

bool VerifyAddonV2(const std::shared_ptr<const SAddon>& addon) {
  return VerifyAddonV2WithKey(addon, kBuiltInPublicKey);
}

// The second signature's fields plus the names of the file lists, joined as "files,files-x64", so
// a list added to or dropped from the entry changes the text.
SignedFields AddonSignedFieldsV3(const SAddon& addon) {
  SignedFields fields = AddonSignedFields(addon);
  std::u16string variants;
  for (const std::u16string& key : addon.fileVariants) {
    if (!variants.empty()) variants.push_back(u',');
    variants.append(key);
  }
  fields.push_back({u"variants", variants});
  return fields;
}

// A comma inside a key would make the joined names ambiguous: one key "files-a,files-b" reads like
// the two keys "files-a" and "files-b". Such an entry gets no text at all.
std::optional<std::string> AddonThirdSignedText(const SAddon& addon) {
  for (const std::u16string& key : addon.fileVariants)
    if (key.find(u',') != std::u16string::npos) return std::nullopt;
  return SecondSignedText(kAddonKindLineV3, AddonSignedFieldsV3(addon), addon.files);
}

bool VerifyAddonV3WithKey(const std::shared_ptr<const SAddon>& addon, const EccPublicBlob& key) {
  return addon && VerifyLaterSignature(addon->files, addon->expires, AddonThirdSignedText(*addon),
                                       addon->signatureV3, key);
}

// Returns an empty path when the id is not one plain name, and callers must take that as no
// record. The folder is expected without a trailing backslash: "C:\App" and "Viewer" give
// "C:\App\addons\Viewer.json". The id's letter case is kept.
std::u16string AddonRecordPath(std::u16string_view install_folder, std::u16string_view id) {
  if (!IsRecordAddonId(id)) return std::u16string();
  std::u16string path(install_folder);
  path.append(u"\\addons\\").append(id).append(u".json");
  return path;
}

}  // namespace freshen
