// addon and catalogue: the add-on catalogue's entries, each file list signed as a release's is,
// and the catalogue object that joins them.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addons/manifest.h"
#include "base/text/text.h"
#include "base/web/web.h"
#include "json/json.h"
#include "tools/freshen_publish/publish_check.h"
#include "tools/freshen_publish/publish_commands.h"
#include "tools/freshen_publish/publish_keys.h"
#include "tools/freshen_publish/publish_output.h"
#include "tools/freshen_publish/publish_release.h"
#include "tools/freshen_publish/publish_root.h"
#include "update/release.h"

namespace freshen::publish {
namespace {

// What one addon run puts into the entry, its options checked.
struct AddonOptions {
  std::u16string id;
  std::u16string variant;  // "" for the plain keys
  std::u16string installer;
  std::u16string install_path;
  std::u16string uninstall_key;
  bool is_default = false;
  std::u16string match_arch;  // "" or "agent"
  std::u16string expires;     // "" or "YYYY-MM-DDTHH:MM:SSZ"
};

// Letters, digits, "." and "_": the architecture words and the framework words the program
// makes ("qt" + a version + "_" + an architecture). A "-" would make "files-<word>-sig" read
// as the signature of another variant, and "sig" would make "files-sig" a list.
bool IsVariantWord(std::string_view word) {
  if (word.empty() || word == "sig") return false;
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string Quoted(std::u16string_view text) { return "\"" + Shown(text) + "\""; }

bool ReadAddonOptions(const CommandArgs& args, AddonOptions* o, std::string* error) {
  if (!WideOption(args, "id", &o->id, error) ||
      !WideOption(args, "installer", &o->installer, error) ||
      !WideOption(args, "install-path", &o->install_path, error) ||
      !WideOption(args, "uninstall-key", &o->uninstall_key, error))
    return false;
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  std::string why = WhyAddonIdIsRefused(o->id);
  if (!why.empty())
    return fail("--id " + Quoted(o->id) + " " + why +
                "; the updater leaves such an add-on out (the id names a folder and a file)");
  if (const std::string* variant = args.Find("variant")) {
    if (!IsVariantWord(*variant))
      return fail("--variant \"" + Shown(*variant) +
                  "\" is no platform word: x86, x64, a64 or a framework word such as "
                  "qt6.8.3_x64 (letters, digits, \".\" and \"_\"; not sig)");
    o->variant = AsciiToWide(*variant);
  }
  if (args.Find("installer") != nullptr) {
    why = WhyInstallerIsRefused(o->installer);
    if (!why.empty())
      return fail("--installer " + Quoted(o->installer) + " " + why +
                  "; the updater would read it as empty");
  }
  if (args.Find("install-path") != nullptr) {
    why = WhyInstallPathIsRefused(o->install_path);
    if (!why.empty())
      return fail("--install-path " + Quoted(o->install_path) + " " + why +
                  "; the updater would read it as empty");
  }
  if (o->installer.empty() && o->install_path.empty())
    return fail(
        "give --installer or --install-path: without either the updater cannot install the "
        "add-on");
  if (args.Find("uninstall-key") != nullptr) {
    if (o->installer.empty())
      return fail(
          "--uninstall-key goes with --installer: an add-on with an uninstall key is removed "
          "only through the registry, so files placed at --install-path would stay");
    constexpr std::u16string_view kRoot = u"HKEY_LOCAL_MACHINE\\";
    if (!StartsWithIgnoringAsciiCase(o->uninstall_key, kRoot) ||
        o->uninstall_key.size() == kRoot.size())
      return fail("--uninstall-key " + Quoted(o->uninstall_key) +
                  " is no key under HKEY_LOCAL_MACHINE\\ (the only root the updater reads)");
  }
  o->is_default = args.Find("default") != nullptr;
  if (const std::string* match = args.Find("match-arch")) {
    if (*match != "agent")
      return fail("--match-arch \"" + Shown(*match) +
                  "\" is not agent (the only value that changes how the updater picks variants)");
    o->match_arch = u"agent";
  }
  if (const std::string* days = args.Find("expires")) {
    if (!ParseExpiryDays(*days, SecondsNowUtc(), &o->expires)) return fail(ExpiresError(*days));
  }
  return true;
}

// The words the updater itself forms for a platform: an architecture, or "qt" + the dotted
// version of Qt6Core.dll + "_" + an architecture. Others are picked only through /framework:.
bool IsFormedVariantWord(std::string_view word) {
  auto is_arch = [](std::string_view w) { return w == "x86" || w == "x64" || w == "a64"; };
  if (is_arch(word)) return true;
  size_t underscore = word.rfind('_');
  if (word.size() < 3 || word.substr(0, 2) != "qt" || underscore == std::string_view::npos ||
      !is_arch(word.substr(underscore + 1)))
    return false;
  return IsDottedVersion(AsciiToWide(word.substr(2, underscore - 2)));
}

std::u16string KeyOf(std::u16string_view base, const AddonOptions& o) {
  std::u16string key(base);
  if (!o.variant.empty()) key.append(u"-").append(o.variant);
  return key;
}

size_t FileListCount(const JsonObject& entry) {
  size_t count = 0;
  for (const auto& [key, value] : entry) count += IsFileListKey(key) ? 1 : 0;
  return count;
}

// Why the entry already in a file cannot take this run's variant, or "".
std::string WhyEntryDoesNotTake(const JsonObject& entry, const AddonOptions& o) {
  const JsonValue* id = entry.Find(u"id");
  if (id == nullptr || Kind(*id) != JsonKind::String) return "holds no add-on entry (no \"id\")";
  if (AsString(*id) != o.id)
    return "is the entry of the add-on " + Quoted(AsString(*id)) + ", not of " + Quoted(o.id) +
           " (give each add-on its own --out)";
  // These two are the whole entry's, so every run must say the same.
  if (JsonGetBool(entry, u"default") != o.is_default)
    return std::string("is an entry ") + (o.is_default ? "without" : "with") +
           " \"default\"; give --default for every variant of an add-on or for none";
  const JsonValue* match = entry.Find(u"matchArch");
  std::u16string existing =
      match != nullptr && Kind(*match) == JsonKind::String ? AsString(*match) : u"";
  if ((match != nullptr && Kind(*match) != JsonKind::String) || existing != o.match_arch)
    return std::string("is an entry ") + (o.match_arch.empty() ? "with" : "without") +
           " \"matchArch\": \"agent\"; give --match-arch agent for every variant of an add-on or "
           "for none";
  return std::string();
}

// Puts this run's signed files and fields into entry, replacing what its keys held.
void PutVariant(const AddonOptions& o, const SFileList& signed_files, JsonObject* entry) {
  entry->Set(u"id", JsonValue(o.id));
  entry->Set(u"default", JsonValue(o.is_default));
  if (!o.match_arch.empty()) entry->Set(u"matchArch", JsonValue(o.match_arch));
  std::u16string files_key = KeyOf(u"files", o);
  entry->Set(files_key, JsonValue(FilesToJson(signed_files.files)));
  entry->Set(files_key + u"-sig", JsonValue(signed_files.signature));
  const std::pair<const char16_t*, const std::u16string*> fields[] = {
      {u"installer", &o.installer},
      {u"installPath", &o.install_path},
      {u"uninstallKey", &o.uninstall_key},
      {u"expires", &o.expires}};
  for (const auto& [base, value] : fields) {
    std::u16string key = KeyOf(base, o);
    if (!o.variant.empty()) {
      // A variant carries all four, empty ones too: the updater takes the plain key or the
      // other architecture's variant for any the entry lacks, which would pair these files with
      // another variant's installer (and break the variant's second signature when that
      // other value changes).
      entry->Set(key, JsonValue(*value));
    } else if (!value->empty()) {
      entry->Set(key, JsonValue(*value));
    } else {
      entry->Erase(key);
    }
  }
}

// Adds the second signature of this run's variant: over the values the updater reads for its
// platform word, which PutVariant has just written. Checked as the updater checks it.
bool SignVariantSecond(const SigningKey& key, const AddonOptions& o, JsonObject* entry,
                       std::string* error) {
  *error = "cannot make the second signature of the add-on";
  std::shared_ptr<SAddon> addon = AddonFromJson(*entry, o.variant, o.variant, o.variant);
  std::u16string files_key = KeyOf(u"files", o);
  if (addon->filesKey != files_key) return false;
  std::optional<std::string> text =
      SecondSignedText(kAddonKindLine, AddonSignedFields(*addon), addon->files);
  std::u16string signature;
  if (!text || !SignText(key, *text, &signature)) return false;
  entry->Set(files_key + u"-sig-v2", JsonValue(signature));
  if (!VerifyAddonV2WithKey(AddonFromJson(*entry, o.variant, o.variant, o.variant),
                            key.public_blob)) {
    *error = "the add-on's second signature does not pass the updater's check";
    return false;
  }
  error->clear();
  return true;
}

// Adds the third signature of every variant of entry: over what the second covers and the
// keys of all the variants the entry offers, which are known only once the entry is whole.
// Each variant's first and second signatures must already pass under the same key, else the
// updater would refuse the add-on whatever the third says.
bool SignEntryThird(const SigningKey& key, const std::string& path, JsonObject* entry,
                    std::string* error) {
  const std::u16string id = JsonGetString(*entry, u"id");
  for (const std::u16string& files_key : FileVariantKeys(*entry)) {
    const std::u16string word = files_key == u"files" ? u"" : files_key.substr(6);
    const std::string where =
        Shown(path) + ": the add-on " + Quoted(id) + "'s \"" + WideToAscii(files_key) + "\"";
    std::shared_ptr<SAddon> addon = AddonFromJson(*entry, word, word, word);
    if (addon->filesKey != files_key || addon->files.empty()) {
      *error = where + " is no list of files the updater can choose";
      return false;
    }
    if (!VerifyReleaseWithKey(addon, key.public_blob) ||
        (!addon->signatureV2.empty() && !VerifyAddonV2WithKey(addon, key.public_blob))) {
      *error = where + " is not signed by this key (addon signs it; give the same --key)";
      return false;
    }
    std::optional<std::string> text = AddonThirdSignedText(*addon);
    std::u16string signature;
    if (!text || !SignText(key, *text, &signature)) {
      *error = where + ": cannot make its third signature";
      return false;
    }
    entry->Set(files_key + u"-sig-v3", JsonValue(signature));
    if (!VerifyAddonV3WithKey(AddonFromJson(*entry, word, word, word), key.public_blob)) {
      *error = where + ": its third signature does not pass the updater's check";
      return false;
    }
  }
  return true;
}

// An entry or catalogue file is read as the updater reads a server answer.
bool ReadJsonObject(const std::string& path, JsonValuePtr* root, std::string* error) {
  std::string bytes;
  if (!ReadSmallFile(path, kMaxServerAnswerLength, &bytes, error)) return false;
  *root = JsonParse(bytes.c_str());
  if (!*root || Kind(**root) != JsonKind::Object) {
    *error = Shown(path) + ": not a JSON object";
    return false;
  }
  return true;
}

std::string TooLarge(const std::string& what, size_t size) {
  return what + " takes " + std::to_string(size) + " bytes; the updater reads " +
         std::to_string(kMaxServerAnswerLength) + " at most";
}

}  // namespace

int RunAddon(const CommandArgs& args, ToolStreams& io) {
  std::string error;
  AddonOptions o;
  if (!ReadAddonOptions(args, &o, &error)) return BadValue(io, error);
  if (!o.variant.empty() && !IsFormedVariantWord(WideToAscii(o.variant)))
    Warn(io, "--variant \"" + Shown(o.variant) +
                 "\" is no word the updater forms (x86, x64, a64, or qt<version>_<arch> such as "
                 "qt6.8.3_x64); only an installation run with /framework:" +
                 Shown(o.variant) + " picks it");
  std::string base;
  if (!CheckBaseUrl(*args.Find("base-url"), &base, &error)) return BadValue(io, error);
  const std::string& folder = *args.Find("dir");
  const std::string* out = args.Find("out");
  if (out != nullptr && LiesInside(*out, folder))
    return BadValue(io, "--out " + Shown(*out) + " lies inside --dir " + Shown(folder) +
                            "; the next entry of that folder would list it");

  // An existing entry file takes the variant; everything else of it is kept.
  JsonValuePtr root;
  bool merging = out != nullptr && EntryExists(*out);
  if (merging) {
    if (!ReadJsonObject(*out, &root, &error)) return Fail(io, error);
    std::string why = WhyEntryDoesNotTake(AsObject(*root), o);
    if (!why.empty()) return Fail(io, Shown(*out) + " " + why);
  } else {
    root = MakeJson(JsonObject());
  }
  JsonObject& entry = AsObject(*root);

  SigningKey key;
  if (!LoadSigningKey(*args.Find("key"), &key, &error)) return Fail(io, error);
  std::vector<FolderFile> files;
  if (!HashFolder(folder, &files, &error)) return Fail(io, error);
  auto signed_files = MakeRelease(files, base, ReleaseFields());
  if (!o.installer.empty() && signed_files->files.count(o.installer.substr(1)) == 0)
    return Fail(io, "--installer " + Quoted(o.installer) + " names no file of --dir " +
                        Shown(folder) + "; the updater would find no installer to run");
  if (!SignRelease(key, signed_files.get(), &error)) return Fail(io, error);

  std::u16string files_key = KeyOf(u"files", o);
  bool replacing = entry.Find(files_key) != nullptr;
  PutVariant(o, *signed_files, &entry);
  if (!SignVariantSecond(key, o, &entry, &error)) return Fail(io, error);
  std::string text = WideToAscii(JsonStringify(*root));
  // The entry travels inside a server answer, beside the release.
  if (text.size() + sizeof("{\"addons\":{\"list\":[]}}") - 1 > kMaxServerAnswerLength)
    return Fail(io,
                TooLarge("the entry of " + Counted(files.size(), "file", "files"), text.size()));
  if (out == nullptr) {
    io.out << text << std::flush;
    return io.out ? kExitOk : Fail(io, "cannot write to standard output");
  }
  if (!ReplaceWholeFile(*out, text, &error)) return Fail(io, error);
  io.out << Shown(*out) << ": add-on " << Quoted(o.id) << " " << Quoted(files_key) << ": "
         << Counted(files.size(), "file", "files") << ", signed twice";
  if (!o.expires.empty()) io.out << ", expires " << Shown(o.expires);
  if (replacing) io.out << ", replacing the earlier list";
  if (merging)
    io.out << "; the entry has " << Counted(FileListCount(entry), "file list", "file lists");
  io.out << "\n" << std::flush;
  return kExitOk;
}

int RunCatalogue(const CommandArgs& args, ToolStreams& io) {
  std::string error;
  JsonArray list;
  std::map<std::u16string, std::string> file_of;  // lowered id -> the entry file that has it
  SigningKey key;
  const std::string* key_file = args.Find("key");
  if (key_file != nullptr && !LoadSigningKey(*key_file, &key, &error)) return Fail(io, error);
  for (const std::string& path : args.operands) {
    JsonValuePtr root;
    if (!ReadJsonObject(path, &root, &error)) return Fail(io, error);
    const JsonObject& entry = AsObject(*root);
    const JsonValue* id = entry.Find(u"id");
    if (id == nullptr || Kind(*id) != JsonKind::String)
      return Fail(io, Shown(path) + ": holds no add-on entry (no \"id\")");
    std::string why = WhyAddonIdIsRefused(AsString(*id));
    if (!why.empty())
      return Fail(io, Shown(path) + ": the id " + Quoted(AsString(*id)) + " " + why +
                          "; the updater leaves the entry out");
    if (FileListCount(entry) == 0)
      return Fail(io, Shown(path) + ": the add-on " + Quoted(AsString(*id)) +
                          " has no \"files\" nor a variant of it");
    auto [it, fresh] = file_of.emplace(LowerAddonId(AsString(*id)), path);
    if (!fresh)
      return Fail(io, Shown(path) + ": the add-on " + Quoted(AsString(*id)) + " is also in " +
                          Shown(it->second) +
                          " (ids are compared without regard to case; the updater keeps one)");
    if (key_file != nullptr && !SignEntryThird(key, path, &AsObject(*root), &error))
      return Fail(io, error);
    list.push_back(std::move(*root));
  }
  size_t count = list.size();
  JsonObject catalogue;
  catalogue.Set(u"list", JsonValue(std::move(list)));
  std::string text = WideToAscii(JsonStringify(JsonValue(std::move(catalogue))));
  // With a chain of roots, the file is the server's answer holding both.
  if (const std::string* roots = args.Find("roots")) {
    std::string chain;
    RootDocument newest;
    if (!ReadRootChain(*roots, &chain, &newest, &error)) return Fail(io, error);
    text = "{\"addons\":" + text + ",\"roots\":" + chain + "}";
  }
  if (text.size() + sizeof("{\"addons\":}") - 1 > kMaxServerAnswerLength)
    return Fail(io, TooLarge("the catalogue", text.size()));
  const std::string& out = *args.Find("out");
  if (!ReplaceWholeFile(out, text, &error)) return Fail(io, error);
  io.out << Shown(out) << ": catalogue of " << Counted(count, "add-on", "add-ons") << "\n"
         << std::flush;
  return kExitOk;
}

}  // namespace freshen::publish
