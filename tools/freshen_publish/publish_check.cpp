/*
 * Checks file lists, their signatures and add-on catalogues against the rules the updater applies,
 * and turns a refusal into a sentence naming the entry and the reason. The Why functions word a
 * single refused value; the Check functions mostly add such sentences to a shared Problems list
 * and carry on, so one run can report several faults. A catalogue goes through ReadCatalogue, then
 * CheckCatalogue, which picks the entries that count, gathers their platform words and reads the
 * catalogue once per word. The later signature checks take the result of the file list check as
 * files_ok, so that check has to run first.
 */
#include "tools/freshen_publish/publish_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "addons/manifest.h"
#include "base/text/base64.h"
#include "base/text/safe_path.h"
#include "base/web/web.h"
#include "tools/freshen_publish/publish_output.h"
#include "tools/freshen_publish/publish_release.h"

namespace freshen::publish {
namespace {

std::string EntryName(std::u16string_view path) { return "entry \"" + Shown(path) + "\": "; }

// Upper-case digits are refused along with other characters, so a hash that differs only in letter
// case from an accepted one is still reported. The 64 digits spell 32 bytes.
bool IsHashText(std::u16string_view hash) {
  if (hash.size() != 64) return false;
  for (char16_t c : hash) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

// As WhyPathIsRefused, for a path that names a folder or program of an add-on, where "." and
// ".." would lead out of it rather than name a folder by mistake.
std::string WhyAddonPathIsRefused(std::u16string_view path) {
  // This scan covers the whole path before any other rule is tried, so a dot name is the reason
  // given even when an earlier name is also bad. For "sub\..\x" the first pass takes "sub" (end
  // 3), the second starts at 4 and takes "..", which is returned.
  size_t start = 0;
  for (;;) {
    size_t end = path.find(u'\\', start);
    std::u16string_view name = path.substr(
        start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (name == u"." || name == u"..")
      return "the name \"" + Shown(name) + "\" would lead out of the add-on's folder";
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return WhyPathIsRefused(path);
}

// The entry keys that may carry a platform word after a hyphen. CheckReadAddon resolves the first
// three for a word; a word found only on "uninstallKey" still leads to a read of its own.
const char16_t* const kVariantBases[] = {u"files", u"installPath", u"installer", u"uninstallKey"};

bool EndsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The platform words of an entry's variant keys: "x64" of "files-x64" or "installer-x64". A
// signature key ("files-x64-sig") is no variant of its own.
void CollectVariantWords(const JsonObject& entry, std::set<std::u16string>* words) {
  for (const auto& [key, value] : entry) {
    for (const char16_t* base : kVariantBases) {
      std::u16string prefix = std::u16string(base) + u"-";
      // A key that is just the base and a hyphen, such as "files-", has no word and is passed
      // over. This keeps the empty word out of the set, where it would repeat the read for the
      // plain keys.
      if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
      // Only "files" has signature keys beside it. Without this test "files-x64-sig" would yield
      // the word "x64-sig" and cause a read for a platform that does not exist.
      if (std::u16string_view(base) == u"files" && !IsFileListKey(key)) continue;
      words->insert(key.substr(prefix.size()));
    }
  }
}

std::string Quoted(std::u16string_view text) { return "\"" + Shown(text) + "\""; }

}  // namespace

bool IsFileListKey(std::u16string_view key) {
  if (key == u"files") return true;
  // The length test demands at least one character after "files-". The endings also rule out
  // "files-sig", the signature of the plain list, which would otherwise pass for a variant with
  // the word "sig".
  return key.size() > 6 && key.substr(0, 6) == u"files-" && !EndsWith(key, u"-sig") &&
         !EndsWith(key, u"-sig-v2") && !EndsWith(key, u"-sig-v3");
}

// Meant for a path that has already been refused: it looks for the first name at fault and returns
// a non-empty text even if it finds none, so it can't serve as a test of whether a path is
// acceptable.
std::string WhyPathIsRefused(std::u16string_view path) {
  if (path.empty()) return "the path is empty";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(u'\\', start);
    std::u16string_view name = path.substr(
        start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (!IsSafePathComponent(name)) {
      // An empty name gets its own wording because there is nothing to quote. In "a\\b" the first
      // name ends at 1, the next search starts at 2 and finds a backslash right there, which
      // leaves a name of length zero.
      if (name.empty()) return "the path has an empty name (a leading, trailing or doubled \\)";
      return "the name \"" + Shown(name) + "\" " + WhyNameIsRefused(name);
    }
    // Reached when each name passes by itself and the path as a whole was still refused, so no
    // single name can be blamed.
    if (end == std::u16string_view::npos) return "the path is refused";
    start = end + 1;
  }
}

std::string WhyAddonIdIsRefused(std::u16string_view id) {
  // An empty result means the id is accepted; FindKeptEntries relies on this to decide whether an
  // entry is kept.
  if (IsSafeAddonId(id)) return std::string();
  // The id names one folder and one file, so a backslash is refused like any character that
  // Windows does not allow in a name.
  if (id == u"." || id == u"..") return "would name another folder than the add-on's own";
  if (!IsSafePathComponent(id)) return WhyNameIsRefused(id);
  // Runs the id rule on one character at a time so that the message can quote the offending one
  // instead of the whole id.
  for (char16_t c : id) {
    if (!IsSafeAddonId(std::u16string_view(&c, 1)))
      return "holds the character " + Quoted(std::u16string_view(&c, 1)) +
             ", but an id is ASCII letters, digits, \".\", \"_\" and \"-\" only";
  }
  // The fallback for an id that is refused as a whole although none of its characters was singled
  // out above.
  return WhyNameIsRefused(id);
}

std::string WhyInstallerIsRefused(std::u16string_view installer) {
  if (IsSafeInstaller(installer)) return std::string();
  if (installer.empty() || installer.front() != u'\\')
    return "does not begin with \\ (it is a path in the add-on's folder, such as \\setup.cmd)";
  // Looked for before the path rules, so that a character special to the command interpreter gets
  // this explanation and not a general one about names. The search set is plain ASCII, which is
  // why narrowing the found character to char in the message loses nothing.
  size_t special = installer.find_first_of(u"%!\"^&|<>");
  if (special != std::u16string_view::npos)
    return std::string("holds the character ") + static_cast<char>(installer[special]) +
           ", which the command interpreter acts on even inside quotes";
  // The leading backslash is dropped because the path rules expect a relative path and would
  // report an empty first name. An installer of just one backslash becomes an empty path, which is
  // reported as such.
  return WhyAddonPathIsRefused(installer.substr(1));
}

std::string WhyInstallPathIsRefused(std::u16string_view install_path) {
  if (IsSafeInstallPath(install_path)) return std::string();
  // Three characters is the shortest folder form: a backslash, one letter, a backslash. The length
  // test also guards the front and back calls against an empty view.
  if (install_path.size() < 3 || install_path.front() != u'\\' || install_path.back() != u'\\')
    return "is neither \\ nor a folder between backslashes (such as \\plugins\\)";
  // Both outer backslashes are cut off before the names are examined. For "\plugins\", 9
  // characters long, this takes 7 from position 1 and leaves "plugins".
  return WhyAddonPathIsRefused(install_path.substr(1, install_path.size() - 2));
}

// Returns true when no two paths collide, and writes to error only when it returns false. Just one
// colliding pair is reported, even if there are more.
bool CheckFolderNamesApart(const std::vector<FolderFile>& files, std::string* error) {
  std::vector<std::u16string_view> paths;
  paths.reserve(files.size());
  // The views point into the strings of files, and the two vectors keep the same order, so the
  // positions that FindCollidingPaths reports can be used to index files directly.
  for (const FolderFile& file : files) paths.push_back(file.path);
  size_t a = 0, b = 0;
  if (!FindCollidingPaths(paths, &a, &b)) return true;
  std::string other = Shown(files[b].path);
  std::replace(other.begin(), other.end(), '\\', '/');
  *error = files[a].shown_path + ": collides with " + other +
           " where letter case is ignored (Windows takes them for one name); the updater refuses "
           "the list";
  return false;
}

bool CheckSignedFileList(const std::shared_ptr<SFileList>& list, const EccPublicBlob& key,
                         const std::string& label, const std::string& mismatch_hint,
                         Problems& problems) {
  // The list may already hold problems from earlier checks, so success is judged by whether the
  // count grew here, not by whether it is zero.
  size_t before = problems.count();
  // Each entry on its own, so that the failing one is named. The path rule is the one that
  // makes the updater refuse the whole list; hash and url faults fail that file's download.
  bool paths_safe = true;
  for (const auto& [path, file] : list->files) {
    if (!IsSafeRelativePath(path)) {
      paths_safe = false;
      problems.Add(label + EntryName(path) + WhyPathIsRefused(path) +
                   "; the updater refuses the list");
    }
    // An entry without a file object has only its path to check; the lines below would dereference
    // a null pointer.
    if (!file) continue;
    if (!IsHashText(file->hash))
      problems.Add(label + EntryName(path) + "the hash " + Quoted(file->hash) +
                   " is not 64 lower-case hexadecimal digits");
    // The two parts of the address are not used afterwards. The split is done only for its result,
    // which tells whether the updater could fetch from this url.
    std::u16string host;
    std::u16string url_path;
    if (!SplitWebUrl(file->url, &host, &url_path))
      problems.Add(label + EntryName(path) + "the url " + Quoted(file->url) +
                   " is not an https address the updater can fetch");
  }
  std::u16string first, second;
  // Collisions are looked for only when each path passed by itself. A collision then clears
  // paths_safe too, which holds back the signature comparison below.
  if (paths_safe && HasCollidingPaths(list->files, &first, &second)) {
    paths_safe = false;
    problems.Add(label + EntryName(first) + "collides with " + Quoted(second) +
                 " where letter case is ignored (Windows takes them for one name); the updater "
                 "refuses the list");
  }
  std::vector<uint8_t> signature;
  // A ladder from the simplest fault to the costliest test, so at most one signature problem is
  // reported per list. The key is used only once the signature has decoded to the right size and
  // the paths are acceptable. Bad hashes or urls do not stop the comparison, since they leave
  // paths_safe untouched.
  if (list->signature.empty()) {
    problems.Add(label + "has no signature");
  } else if (!Base64Decode(list->signature, &signature)) {
    problems.Add(label + "the signature is not valid base64 (standard alphabet, \"=\" padding)");
  } else if (signature.size() != kRawSignatureSize) {
    problems.Add(label + "the signature is " + std::to_string(signature.size()) + " bytes, not " +
                 std::to_string(kRawSignatureSize));
  } else if (paths_safe && !VerifyReleaseWithKey(list, key)) {
    problems.Add(label + "the signature does not match the file list under this key" +
                 mismatch_hint);
  }
  return problems.count() == before;
}

namespace {

// The checks of a second signature that do not need the key; true when they pass.
bool CheckExpiry(std::u16string_view expires, const std::string& label, Problems& problems) {
  // The field is optional: a document without "expires" passes. The third signature checks use
  // this function as well, so a document carrying both later signatures has its expiry reported
  // under each label.
  if (expires.empty()) return true;
  int64_t seconds = 0;
  if (!ParseExpiry(expires, &seconds)) {
    problems.Add(label + "\"expires\" " + Quoted(expires) +
                 " is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ; the updater refuses it");
    return false;
  }
  // A time that has passed is reported but still gives true, because the text is well formed and
  // the signature over it can still be compared. Only a malformed time returns false and so
  // suppresses that comparison.
  if (IsExpired(expires, SecondsNowUtc()))
    problems.Add(label + "\"expires\" " + Quoted(expires) +
                 " has passed; the updater refuses the document");
  return true;
}

}  // namespace

void CheckReleaseSecondSignature(const std::shared_ptr<SRelease>& release, const EccPublicBlob& key,
                                 bool files_ok, Problems& problems) {
  // A missing second signature is no problem; the remaining checks apply only to documents that
  // carry one.
  if (release->signatureV2.empty()) return;
  const std::string label = "\"signature-v2\": ";
  bool form_ok = CheckExpiry(release->expires, label, problems);
  // Tested even when the expiry was malformed, so that both faults show up in one run. Either one
  // clears form_ok and skips the signature comparison, whose mismatch message would add nothing
  // useful.
  if (!IsDottedVersion(release->version)) {
    problems.Add(label + "the version " + Quoted(release->version) +
                 " is not dotted numbers (such as 1.2.3); the updater refuses a second-signed "
                 "release with it");
    form_ok = false;
  }
  // A file list that fails the first signature fails this one too; it is reported once.
  if (form_ok && files_ok && !VerifyReleaseV2WithKey(release, key))
    problems.Add(label +
                 "does not match under this key, while the file list matches the first "
                 "signature: \"version\", \"update\" or \"expires\" differs from what was "
                 "signed");
}

void CheckAddonSecondSignature(const std::shared_ptr<SAddon>& addon, const EccPublicBlob& key,
                               const std::string& label, bool files_ok, Problems& problems) {
  if (addon->signatureV2.empty()) return;
  // The label names the signature key of the variant that was read: with filesKey "files-x64" it
  // quotes "files-x64-sig-v2".
  const std::string where = label + Quoted(addon->filesKey + u"-sig-v2") + ": ";
  // CheckExpiry has to stay first in this condition. It reports problems as a side effect, and
  // behind files_ok it would be skipped whenever the file list had failed.
  if (CheckExpiry(addon->expires, where, problems) && files_ok && !VerifyAddonV2WithKey(addon, key))
    problems.Add(where +
                 "does not match under this key, while the file list matches the first "
                 "signature: \"id\", \"default\", \"installer\", \"installPath\", "
                 "\"uninstallKey\", \"matchArch\" or \"expires\" as the updater reads them "
                 "for this variant differs from what was signed");
}

void CheckReleaseThirdSignature(const std::shared_ptr<SRelease>& release, const EccPublicBlob& key,
                                bool files_ok, Problems& problems) {
  if (release->signatureV3.empty()) return;
  const std::string label = "\"signature-v3\": ";
  bool form_ok = CheckExpiry(release->expires, label, problems);
  // The text to be signed is built here only to learn whether that is possible. When it is not,
  // there is nothing to compare the signature with, so the verification below is skipped.
  if (!ReleaseThirdSignedText(*release)) {
    problems.Add(label +
                 "\"channels\", \"software\" or \"arch\" holds an empty item or one with \",\"; "
                 "the updater refuses the release");
    form_ok = false;
  }
  if (form_ok && files_ok && !VerifyReleaseV3WithKey(release, key))
    problems.Add(label +
                 "does not match under this key, while the file list matches the first "
                 "signature: \"version\", \"update\", \"expires\", \"agent_arch\", "
                 "\"framework\", \"channels\", \"software\" or \"arch\" differs from what was "
                 "signed");
}

void CheckAddonThirdSignature(const std::shared_ptr<SAddon>& addon, const EccPublicBlob& key,
                              const std::string& label, bool files_ok, Problems& problems) {
  // This signature also covers which variants of "files" the entry offers. Adding or removing a
  // variant after signing therefore breaks it even for a variant whose own files did not change,
  // which is why the message advises signing last.
  if (addon->signatureV3.empty()) return;
  const std::string where = label + Quoted(addon->filesKey + u"-sig-v3") + ": ";
  if (CheckExpiry(addon->expires, where, problems) && files_ok && !VerifyAddonV3WithKey(addon, key))
    problems.Add(where +
                 "does not match under this key, while the file list matches the first "
                 "signature: a field the second signature covers, or the variants of "
                 "\"files\" that the entry offers, differ from what was signed (catalogue "
                 "--key signs them once the entry is whole)");
}

std::string ProblemCount(size_t count) { return Counted(count, "problem", "problems"); }

// On success root owns the parsed tree and catalogue points into it, so the caller must keep root
// alive as long as it uses catalogue. The label is the prefix for later messages. On failure only
// error is meant to be read.
bool ReadCatalogue(const std::string& document, JsonValuePtr* root, const JsonValue** catalogue,
                   std::string* label, std::string* error) {
  std::string bytes;
  if (!ReadSmallFile(document, kMaxServerAnswerLength, &bytes, error)) return false;
  *root = JsonParse(bytes.c_str());
  if (!*root || Kind(**root) != JsonKind::Object) {
    *error = Shown(document) + ": not a JSON object";
    return false;
  }
  const JsonObject& object = AsObject(**root);
  // Presence alone decides here, whatever kind of value "list" is; CheckCatalogue reports a wrong
  // kind. An object with both "list" and "addons" is taken as a catalogue because this test comes
  // first.
  if (object.Find(u"list") != nullptr) {
    *catalogue = root->get();
    *label = Shown(document) + ": ";
    return true;
  }
  // A server answer wraps the catalogue in "addons". Whether that inner object has a "list" is not
  // tested here; CheckCatalogue reports its absence.
  const JsonValue* addons = object.Find(u"addons");
  if (addons != nullptr && Kind(*addons) == JsonKind::Object) {
    *catalogue = addons;
    *label = Shown(document) + " \"addons\": ";
    return true;
  }
  *error = Shown(document) + (addons != nullptr
                                  ? ": \"addons\" is not an object"
                                  : ": neither a catalogue (no \"list\") nor a server answer "
                                    "with \"addons\"");
  return false;
}

namespace {

// A catalogue entry that the updater keeps, and its place in "list".
struct KeptEntry {
  // Points into the parsed catalogue and does not own the entry, so the JSON tree must outlive the
  // map.
  const JsonObject* entry;
  // Kept so that a later duplicate can name the place of the entry it replaces.
  size_t index;
};
using KeptEntries = std::map<std::u16string, KeptEntry>;  // by lowered id

// The entries that the updater keeps, by lowered id: the last of each.
KeptEntries FindKeptEntries(const JsonArray& elements, Problems& problems) {
  KeptEntries kept;
  for (size_t i = 0; i < elements.size(); ++i) {
    std::string where = "list[" + std::to_string(i) + "]: ";
    if (Kind(elements[i]) != JsonKind::Object) {
      problems.Add(where + "not an object; the updater skips it");
      continue;
    }
    const JsonObject& entry = AsObject(elements[i]);
    const JsonValue* id = entry.Find(u"id");
    if (id == nullptr || Kind(*id) != JsonKind::String) {
      problems.Add(where + "has no \"id\" string; the updater leaves the entry out");
      continue;
    }
    std::string why = WhyAddonIdIsRefused(AsString(*id));
    if (!why.empty()) {
      problems.Add(where + "the id " + Quoted(AsString(*id)) + " " + why +
                   "; the updater leaves the entry out");
      continue;
    }
    // Ids that differ only in case share this key. With "Foo" at list[0] and "foo" at list[2], the
    // message names list[0] as the one that is dropped, and the map ends up with index 2.
    std::u16string lowered = LowerAddonId(AsString(*id));
    auto earlier = kept.find(lowered);
    if (earlier != kept.end())
      problems.Add("list[" + std::to_string(earlier->second.index) + "]: the id " +
                   Quoted(JsonGetString(*earlier->second.entry, u"id")) + " comes again in " +
                   where +
                   "ids are compared without regard to case, and the updater keeps "
                   "only the later entry");
    // The overwrite must come after the report above, which still reads the index and id of the
    // earlier entry.
    kept[lowered] = KeptEntry{&entry, i};
  }
  return kept;
}

// Each kept entry must have a file list of some kind; gathers the platform words of their
// variants.
std::set<std::u16string> CheckFileListsAndCollectWords(const KeptEntries& kept,
                                                       Problems& problems) {
  std::set<std::u16string> words;
  for (const auto& [lowered, k] : kept) {
    // Words are gathered before the file list test, so an entry without any list still adds the
    // words of its installer or install path keys.
    CollectVariantWords(*k.entry, &words);
    bool has_list = false;
    for (const auto& [name, value] : *k.entry) {
      if (IsFileListKey(name)) has_list = true;
    }
    if (!has_list)
      problems.Add("add-on " + Quoted(JsonGetString(*k.entry, u"id")) +
                   ": no \"files\" nor a variant of it; the updater offers it for no platform");
  }
  return words;
}

// What the reads have looked at already, so that a key that several words resolve to is
// checked (and reported) once.
struct CheckedKeys {
  std::set<std::pair<std::u16string, std::u16string>> keys;  // (lowered id, key)
  // Holds the lowered id and the resolved files, installer and installPath keys. All four are
  // needed because two words can share "files" yet pick different installers, and each such
  // combination can fail in its own way.
  std::set<std::tuple<std::u16string, std::u16string, std::u16string, std::u16string>> installs;
};

// One add-on as the read for word gave it: its file list and signatures, its installer and
// install path, and whether the updater can install it at all.
void CheckReadAddon(const JsonObject& entry, const std::u16string& lowered,
                    const std::shared_ptr<SAddon>& addon, const std::u16string& word,
                    const EccPublicBlob& key, Problems& problems, CatalogueCounts* counts,
                    CheckedKeys* checked) {
  std::string name = "add-on " + Quoted(addon->id) + " ";
  // The word fills all three selector arguments, as in the read that produced addon, so the key
  // found here is the one its files came from.
  std::u16string files_key = ResolveArchKey(entry, u"files", word, word, word);
  std::string label = name + Quoted(files_key) + ": ";
  // The insertion doubles as the test for a first visit. If two words both resolve to plain
  // "files", the list is verified and counted on the first read and passed over on the second.
  if (checked->keys.insert({lowered, files_key}).second) {
    if (addon->files.empty()) {
      // No files and no such key means the entry offers nothing for this word, which is no fault.
      // A key that is there but yielded no files is one.
      if (entry.Find(files_key) != nullptr)
        problems.Add(label + "is no array of file objects; the updater sees no files there");
    } else {
      ++counts->file_lists;
      bool files_ok = CheckSignedFileList(addon, key, label, "", problems);
      CheckAddonSecondSignature(addon, key, "add-on " + Quoted(addon->id) + " ", files_ok,
                                problems);
      CheckAddonThirdSignature(addon, key, "add-on " + Quoted(addon->id) + " ", files_ok, problems);
    }
  }
  const std::pair<const char16_t*, const std::u16string*> fields[] = {
      {u"installer", &addon->installer}, {u"installPath", &addon->installPath}};
  for (const auto& [field, member] : fields) {
    std::u16string field_key = ResolveArchKey(entry, field, word, word, word);
    std::u16string raw = JsonGetString(entry, field_key);
    // A value in the JSON that is empty in the add-on was dropped by the reader, and that is the
    // case to explain. The insertion stands last so that a key is marked as seen only when it is
    // about to be reported.
    if (raw.empty() || !member->empty() || !checked->keys.insert({lowered, field_key}).second)
      continue;
    // Wrapped in a view so that the comparison below is by text; comparing the raw pointers would
    // compare addresses.
    std::u16string_view base(field);
    problems.Add(
        name + Quoted(field_key) + ": " + Quoted(raw) + " " +
        (base == u"installer" ? WhyInstallerIsRefused(raw) : WhyInstallPathIsRefused(raw)) +
        "; the updater reads it as empty");
  }
  if (addon->files.empty()) return;
  // What the updater does with these files: run the installer when it is among them, else
  // place them at installPath; with neither it cannot install the add-on.
  bool installer_present =
      !addon->installer.empty() && addon->files.count(addon->installer.substr(1)) != 0;
  // An add-on is reported only when both ways to install it are closed. The lookup above drops the
  // installer's leading backslash because file paths are stored without one: "\setup.cmd" is
  // sought as "setup.cmd".
  if (!installer_present && addon->installPath.empty() &&
      checked->installs
          .insert({lowered, files_key, ResolveArchKey(entry, u"installer", word, word, word),
                   ResolveArchKey(entry, u"installPath", word, word, word)})
          .second)
    problems.Add(label +
                 (addon->installer.empty()
                      ? std::string("no installer")
                      : "the installer " + Quoted(addon->installer) + " is none of these files,") +
                 " and no install path: the updater cannot install the add-on");
}

// The catalogue as the updater reads it for word (empty: the plain keys), and the size of the
// copy that it caches from that read.
void CheckRead(const JsonObject& catalogue, const std::u16string& word, const KeptEntries& kept,
               const EccPublicBlob& key, Problems& problems, CatalogueCounts* counts,
               CheckedKeys* checked) {
  std::shared_ptr<AddonMap> addons = ReadAddonCatalogue(catalogue, word, word, word);
  if (!addons) return;
  for (const auto& [lowered, addon] : *addons) {
    auto found = kept.find(lowered);
    // Finds the JSON entry behind the add-on, since the checks need the raw keys and values that
    // the reader may have dropped. An add-on with no kept entry can't be compared and is passed
    // over.
    if (found == kept.end() || !addon) continue;
    CheckReadAddon(*found->second.entry, lowered, addon, word, key, problems, counts, checked);
  }
  // The size is measured on the text as it would be written, and separately for each word, because
  // different variants can give copies of different length. A copy of exactly the limit still
  // fits.
  std::string cached = WriteAddonCatalogue(addons);
  if (cached.size() > kMaxCachedDocument)
    problems.Add((word.empty() ? std::string("read with the plain keys")
                               : "read for the platform word " + Quoted(word)) +
                 ", the catalogue that the updater caches takes " + std::to_string(cached.size()) +
                 " bytes; it reads back " + std::to_string(kMaxCachedDocument) +
                 " at most, so a command split into steps would find no add-ons");
}

}  // namespace

// The counts are reset first, so a catalogue without a usable list leaves them at zero and not at
// values from an earlier call.
void CheckCatalogue(const JsonObject& catalogue, const EccPublicBlob& key, Problems& problems,
                    CatalogueCounts* counts) {
  *counts = CatalogueCounts();
  const JsonValue* list = catalogue.Find(u"list");
  if (list == nullptr) {
    problems.Add("has no \"list\"; the updater finds no add-ons");
    return;
  }
  if (Kind(*list) != JsonKind::Array) {
    problems.Add("\"list\" is not an array; the updater finds no add-ons");
    return;
  }
  const KeptEntries kept = FindKeptEntries(AsArray(*list), problems);
  // Counts distinct ids that are kept, not the elements of "list": duplicates count once and
  // refused entries not at all.
  counts->addons = kept.size();
  std::set<std::u16string> words = CheckFileListsAndCollectWords(kept, problems);
  // One read for the plain keys, then one for each word: the word as framework and as both
  // architectures picks that word's variants wherever an entry has them.
  std::vector<std::u16string> reads = {u""};
  // With the words "x64" and "x86" this makes three reads: plain, x64, x86. The set is sorted, so
  // the order of the reports does not depend on the order of keys in the catalogue.
  reads.insert(reads.end(), words.begin(), words.end());
  // Lives across the reads on purpose; a fresh one for each word would report a shared key again
  // on each read and count its file list more than once.
  CheckedKeys checked;
  for (const std::u16string& word : reads)
    CheckRead(catalogue, word, kept, key, problems, counts, &checked);
}

}  // namespace freshen::publish
