// Add-ons in memory: the record of one add-on, the map of a catalogue, the choice of a key's
// platform variant, and the mapping to and from the three JSON forms (the server's catalogue,
// the cached catalogue and the record file of an installed add-on).
//
// Ownership: add-ons and maps are held through std::shared_ptr and shared by the driver and the
// operations; a null map pointer means that there is no catalogue. An SAddon owns deep copies
// of its extras, so it stays valid after the document it was read from is deleted.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "update/release.h"

namespace freshen {

// One add-on. Its first part (files, signature) is that of SRelease, so the engine's
// operations (FilesFromJson, VerifyRelease, DownloadUpdateFiles, SecureCopyFiles,
// ApplyUpdate) take an std::shared_ptr<SAddon> as they take a release.
//
// Nothing but the file list's paths and hashes is signed, so the fields that decide paths and
// programs are only ever held in their safe form (IsSafeInstallPath, IsSafeInstaller): a value
// in another form is read as empty.
struct SAddon : SFileList {
  std::u16string id;  // names the download folder and the record file; see IsSafeAddonId
  // Every key of the entry without a "-" and a copy of its value, only to be written back.
  std::map<std::u16string, JsonValue, std::less<>> extras;
  bool isDefault = false;       // installed with the product unless named for removal
  std::u16string installPath;   // without installer: "\" or "\<relative path>\" in the installation
  std::u16string installer;     // "\<relative path>" in the add-on's folder
  std::u16string uninstallKey;  // "HKEY_LOCAL_MACHINE\..." that receives "UninstallString"
  // The second signature's part: the key the files stood under ("files", "files-x64"), its
  // "-sig-v2" member, the variant's "expires" and the entry's "matchArch" (when a string).
  std::u16string filesKey;
  std::u16string signatureV2;
  std::u16string expires;
  std::u16string matchArch;
  // The third signature's part: its "-sig-v3" member and the keys of every "files" variant the
  // entry offers (FileVariantKeys), which decide the choice as much as the chosen one does.
  std::u16string signatureV3;
  std::vector<std::u16string> fileVariants;
};

// Add-ons by lowered id (LowerAddonId), ordered by plain comparison of UTF-16 code units.
using AddonMap = std::map<std::u16string, std::shared_ptr<SAddon>, std::less<>>;

// id with "A" to "Z" turned into "a" to "z" and nothing else changed: the key of the add-on in
// an AddonMap, and how an id the user typed is looked up there.
std::u16string LowerAddonId(std::u16string_view id);

// True when id is only ASCII letters, digits, ".", "_" and "-" and is one IsSafePathComponent
// (so not empty, not "." or "..", no device name). The id is not signed and ends up in folder
// names and in the command line of a script installer, where any other character could act:
// an entry whose id fails this is never put into an AddonMap, downloaded or installed.
bool IsSafeAddonId(std::u16string_view id);

// True when id can name a record file: a single IsSafePathComponent. Wider than IsSafeAddonId,
// so that an add-on installed while ids were held to this rule alone is still found and
// removed; nothing is started or downloaded under such an id.
bool IsRecordAddonId(std::u16string_view id);

// True when path is exactly "\" (the installation folder itself) or "\" + an
// IsSafeRelativePath + "\".
bool IsSafeInstallPath(std::u16string_view path);

// True when path is "\" + an IsSafeRelativePath holding none of the characters that the
// command interpreter treats specially even inside quotes: % ! " ^ & | < >. InstallAddon runs
// it only when it is also one of the add-on's signed files.
bool IsSafeInstaller(std::u16string_view path);

// The key of entry that holds the value of key for this platform: key + "-" + framework when
// framework is not empty and entry has that key; else key + "-" + the architecture word
// (agent_arch when entry's "matchArch" is the string "agent", exactly; else core_arch) when
// that word is not empty and entry has that key; else key itself. Only presence counts: a
// variant of the wrong type is still chosen. All comparisons are exact.
std::u16string ResolveArchKey(const JsonObject& entry, std::u16string_view key,
                              std::u16string_view core_arch, std::u16string_view agent_arch,
                              std::u16string_view framework);

// The keys of entry that ResolveArchKey can choose for "files": "files" and every "files-WORD"
// whose WORD is not a signature's ("sig", "x-sig", "x-sig-v2", "x-sig-v3"), sorted by code
// units. A server that drops a variant makes another one chosen; the third signature covers
// this list so that it cannot.
std::vector<std::u16string> FileVariantKeys(const JsonObject& entry);

// The string under the key ResolveArchKey chooses, or "" when that value is no string.
std::u16string GetArchString(const JsonObject& entry, std::u16string_view key,
                             std::u16string_view core_arch, std::u16string_view agent_arch,
                             std::u16string_view framework);

// The add-on of one catalogue entry or record object, never null. "files" and its variants:
// the chosen key's array through FilesFromJson (anything else gives no files); signature: the
// string under the chosen key + "-sig"; installPath, installer and uninstallKey through
// GetArchString, installPath and installer kept only in their safe form; id and "default"
// from their plain keys; extras: copies of every key without "-" and its value. The id is
// kept as it is read; callers that let it name anything check IsSafeAddonId.
std::shared_ptr<SAddon> AddonFromJson(const JsonObject& entry, std::u16string_view core_arch,
                                      std::u16string_view agent_arch,
                                      std::u16string_view framework);

// The add-ons of catalogue's "list" array, by lowered id; the last entry of a lowered id wins.
// Elements that are not objects, and entries whose id (as a string) fails IsSafeAddonId, an
// absent or empty id included, are left out. Null when catalogue has no key "list"; an empty
// map when "list" is not an array.
std::shared_ptr<AddonMap> ReadAddonCatalogue(const JsonObject& catalogue,
                                             std::u16string_view core_arch,
                                             std::u16string_view agent_arch,
                                             std::u16string_view framework);

// The written form of an add-on (record file, cached catalogue): "id" and "default" always;
// "files" (each file's "path", "hash" and "url") and "files-sig" only when there are files;
// "installPath", "installer" and "uninstallKey" when not empty; then every entry of extras
// whose key is not written yet, except an "installPath" or "installer" that is not a string in
// safe form. No variant key remains. An empty object for a null add-on.
JsonObject AddonToJson(const std::shared_ptr<SAddon>& addon);

// The cached catalogue as compact UTF-8 JSON: {"list":[...]} with AddonToJson of every add-on
// in map order. An add-on with a second signature keeps its files, their signatures and its
// expiry under the keys it was signed with ("files-x64", "files-x64-sig", "files-x64-sig-v2"),
// so that reading the cache on the same platform checks the same text; one with a third
// signature also keeps its "-sig-v3" and, as empty lists, the other variant keys of "files", so
// that the cache offers the same choice. "" for a null map.
std::string WriteAddonCatalogue(const std::shared_ptr<AddonMap>& addons);

// An add-on variant's covered fields, in this order: id, files (filesKey), default ("true" or
// "false"), installer, installPath, uninstallKey, matchArch, expires; the values as held.
SignedFields AddonSignedFields(const SAddon& addon);

// True when addon->signatureV2 is valid under key over SecondSignedText(kAddonKindLine,
// AddonSignedFields, files), the files pass HasSafePaths and expires is empty or ParseExpiry
// reads it. Because the text is made from the values the program uses (installer and
// installPath after the safe-form rule), a value that differs from the signed one fails.
bool VerifyAddonV2WithKey(const std::shared_ptr<const SAddon>& addon, const EccPublicBlob& key);
bool VerifyAddonV2(const std::shared_ptr<const SAddon>& addon);

// The third signature's fields: those of the second, then "variants", the fileVariants
// joined by ",".
SignedFields AddonSignedFieldsV3(const SAddon& addon);

// The text the third signature covers: SecondSignedText(kAddonKindLineV3, AddonSignedFieldsV3,
// files). No value when there is no such text (a lone surrogate, a variant key holding ",").
std::optional<std::string> AddonThirdSignedText(const SAddon& addon);

// As VerifyAddonV2WithKey, for addon->signatureV3 over AddonThirdSignedText.
bool VerifyAddonV3WithKey(const std::shared_ptr<const SAddon>& addon, const EccPublicBlob& key);

// install_folder + "\addons\" + id + ".json", or "" when id fails IsRecordAddonId (so that no
// record operation can reach another file).
std::u16string AddonRecordPath(std::u16string_view install_folder, std::u16string_view id);

}  // namespace freshen
