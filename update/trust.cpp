/*
 * Decides whether a release may be installed and which root keys the client goes by. AdvanceRoot
 * walks a chain of root documents, each vouched for by the one before. CheckReleaseTrust checks a
 * release under the signing keys of the context's root and against the record of the last install,
 * and its verdict carries a form from 1 to 3, the strongest signature found. DropUnsignedRemovals
 * and DropUnsignedPatches use that verdict to strip what only form 3 may bring, and
 * RecordAfterInstall turns it into the record that sets the demands of the next check.
 */
#include "update/trust.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text/base64.h"
#include "base/text/safe_path.h"
#include "base/text/text.h"
#include "base/text/unicode_case.h"
#include "update/release_patches.h"

namespace freshen {
namespace {

bool Contains(const std::vector<std::u16string>& list, std::u16string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The strongest form among the signatures a release carries, each checked under every signing
// key; 0 when a signature that is present fails (a server cannot strip a bad one to pass).
int ReleaseForm(const SRelease& release, const std::vector<EccPublicBlob>& keys) {
  // The verifiers take a shared_ptr; the empty deleter lends them the caller's release without
  // owning it, so this pointer must not outlive the call.
  auto shared = std::shared_ptr<const SRelease>(&release, [](const SRelease*) {});
  // One key is enough for each signature, and different signatures may be met by different keys.
  auto any = [&](bool (*verify)(const std::shared_ptr<const SRelease>&, const EccPublicBlob&)) {
    for (const EccPublicBlob& key : keys)
      if (verify(shared, key)) return true;
    return false;
  };
  // The base signature is needed whatever else is there: a release with only a good V2 or V3
  // signature gets 0.
  if (!VerifyFileListWithKeys(release, keys)) return 0;
  int form = 1;
  if (!release.signatureV2.empty()) {
    if (!any(VerifyReleaseV2WithKey)) return 0;
    form = 2;
  }
  // V3 does not need V2: with signatureV2 empty and a good V3 the form goes from 1 to 3. A V2 that
  // is present and bad has already given 0.
  if (!release.signatureV3.empty()) {
    if (!any(VerifyReleaseV3WithKey)) return 0;
    form = 3;
  }
  return form;
}

// True only when the user named this version. An empty asked_update takes any update: asking for
// 7.2 alone matches 7.2 update 4, while asking for 7.2 update 3 does not.
bool AskedFor(const SRelease& release, const ReleaseQuery& query) {
  const std::u16string update = AsciiToWide(std::to_string(release.update));
  return !query.asked_version.empty() && query.asked_version == release.version &&
         (query.asked_update.empty() || query.asked_update == update);
}

// Root documents: how many distinct keys of keys carry a valid signature of root.
uint32_t CountSigners(const RootDocument& root, const std::vector<EccPublicBlob>& keys) {
  const std::string text = RootCanonicalText(root);
  std::set<EccPublicBlob> counted;
  for (const auto& [key, signature] : root.signatures) {
    // The set makes a key count once however often it signs: good entries of K1, K1 and K2 give 2.
    // A failed entry is not put in the set, so a later good one of the same key still counts.
    if (counted.count(key) != 0 || std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    if (VerifyTextWithKeys(text, signature, {key})) counted.insert(key);
  }
  return static_cast<uint32_t>(counted.size());
}

bool ReadKeyList(const JsonObject& object, std::u16string_view name,
                 std::vector<EccPublicBlob>* keys) {
  const JsonValue* value = object.Find(name);
  // An empty list is refused like a missing one.
  if (value == nullptr || Kind(*value) != JsonKind::Array || AsArray(*value).empty()) return false;
  for (const JsonValue& element : AsArray(*value)) {
    // A repeated key fails the whole list, so that keys.size() is the number of distinct keys and
    // can bound the threshold. On failure keys may hold the elements read so far; RootFromJson
    // then discards them.
    EccPublicBlob key;
    if (Kind(element) != JsonKind::String || !ParseEccPublicBlobHex(AsString(element), &key) ||
        std::find(keys->begin(), keys->end(), key) != keys->end())
      return false;
    keys->push_back(key);
  }
  return true;
}

bool WholeNumber(const JsonValue* value, int64_t low, int64_t high, int64_t* out) {
  if (value == nullptr || Kind(*value) != JsonKind::Number) return false;
  double number = AsNumber(*value);
  // Written as a negated range so that NaN, which fails both comparisons, is refused. The range
  // also comes before the cast, which is undefined for a value that does not fit.
  if (!(number >= static_cast<double>(low) && number <= static_cast<double>(high))) return false;
  *out = static_cast<int64_t>(number);
  // Refuses fractions: 1.5 is cut to 1, and 1 is not 1.5.
  return static_cast<double>(*out) == number;
}

}  // namespace

std::u16string KeyHex(const EccPublicBlob& key) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string hex;
  // The first 8 bytes of the blob are left out. Each later byte gives two upper-case digits, high
  // half first: 0x3F gives 3F.
  for (size_t i = 8; i < key.size(); ++i) {
    hex.push_back(kDigits[key[i] >> 4]);
    hex.push_back(kDigits[key[i] & 15]);
  }
  return hex;
}

// The start of trust, built into the program and so without signatures. As its version is 1, the
// first root that can follow it is version 2.
RootDocument BuiltInRoot() {
  RootDocument root;
  root.version = 1;
  root.keys = {kBuiltInPublicKey};
  root.threshold = 1;
  root.signing = {kBuiltInPublicKey};
  return root;
}

// The text that root signatures are made over, so any change to it makes existing signatures fail.
// It covers version, threshold and both key lists, but not the signatures themselves, so one can
// be added without spoiling the others.
std::string RootCanonicalText(const RootDocument& root) {
  std::string text = "freshen root 1\nversion:" + std::to_string(root.version) +
                     "\nthreshold:" + std::to_string(root.threshold) + "\n";
  for (const auto& [prefix, keys] :
       {std::pair{"root-key:", &root.keys}, std::pair{"signing-key:", &root.signing}}) {
    // The set sorts the lines, so the order of keys in the document does not matter. Root keys
    // come before signing keys, and a key in both lists keeps a line in each because the prefixes
    // differ.
    std::set<std::string> lines;
    for (const EccPublicBlob& key : *keys) lines.insert(prefix + WideToAscii(KeyHex(key)) + "\n");
    for (const std::string& line : lines) text += line;
  }
  return text;
}

// Checks the shape only; whether the signatures hold is for AdvanceRoot. It fills a local document
// and moves it out at the end, so root is untouched on failure and why gives the reason.
bool RootFromJson(const JsonObject& object, RootDocument* root, std::u16string* why) {
  RootDocument read;
  int64_t threshold = 0;
  if (!WholeNumber(object.Find(u"version"), 1, INT32_MAX, &read.version)) {
    *why = u"its version is no whole number from 1";
    return false;
  }
  if (!ReadKeyList(object, u"keys", &read.keys) ||
      !ReadKeyList(object, u"signing", &read.signing)) {
    *why = u"its keys or signing keys are not a list of distinct 128-digit keys";
    return false;
  }
  // Read after the keys, because their number is the upper limit: with 3 keys a threshold of 4
  // could never be met and is refused.
  if (!WholeNumber(object.Find(u"threshold"), 1, static_cast<int64_t>(read.keys.size()),
                   &threshold)) {
    *why = u"its threshold is not between 1 and the number of its keys";
    return false;
  }
  read.threshold = static_cast<uint32_t>(threshold);
  const JsonValue* signatures = object.Find(u"signatures");
  // A document without signatures is still read; CountSigners then finds 0 signers for it.
  if (signatures != nullptr) {
    if (Kind(*signatures) != JsonKind::Array) {
      *why = u"its signatures are no list";
      return false;
    }
    for (const JsonValue& element : AsArray(*signatures)) {
      EccPublicBlob key;
      if (Kind(element) != JsonKind::Object ||
          !ParseEccPublicBlobHex(JsonGetString(AsObject(element), u"key"), &key)) {
        *why = u"a signature names no key";
        return false;
      }
      read.signatures.emplace_back(key, JsonGetString(AsObject(element), u"signature"));
    }
  }
  *root = std::move(read);
  return true;
}

// Writes the same member names that RootFromJson reads, signatures included.
std::string RootToJson(const RootDocument& root) {
  auto keys = [](const std::vector<EccPublicBlob>& list) {
    JsonArray array;
    for (const EccPublicBlob& key : list) array.emplace_back(KeyHex(key));
    return JsonValue(std::move(array));
  };
  JsonObject object;
  object.Set(u"version", JsonValue(static_cast<double>(root.version)));
  object.Set(u"threshold", JsonValue(static_cast<double>(root.threshold)));
  object.Set(u"keys", keys(root.keys));
  object.Set(u"signing", keys(root.signing));
  JsonArray signatures;
  for (const auto& [key, signature] : root.signatures) {
    JsonObject entry;
    entry.Set(u"key", JsonValue(KeyHex(key)));
    entry.Set(u"signature", JsonValue(signature));
    signatures.emplace_back(std::move(entry));
  }
  object.Set(u"signatures", JsonValue(std::move(signatures)));
  return WideToAscii(JsonStringify(JsonValue(std::move(object))));
}

// One matching key is enough; an empty key list gives false.
bool VerifyTextWithKeys(std::string_view text, std::u16string_view signature,
                        const std::vector<EccPublicBlob>& keys) {
  for (const EccPublicBlob& key : keys)
    if (VerifyTextSignature(text, signature, key)) return true;
  return false;
}

bool VerifyFileListWithKeys(const SFileList& record, const std::vector<EccPublicBlob>& keys) {
  auto shared = std::shared_ptr<const SFileList>(&record, [](const SFileList*) {});
  for (const EccPublicBlob& key : keys)
    if (VerifyReleaseWithKey(shared, key)) return true;
  return false;
}

// Keeps a file list from replacing the client's own trust files. The prefix is put before each
// key, so a list whose keys are relative to a subfolder is compared by its full path too. The
// comparison ignores ASCII case, and path is set only when the answer is true.
bool NamesTrustRecord(const FileMap& files, std::u16string_view install_prefix,
                      std::u16string* path) {
  const std::u16string record = std::u16string(u"addons\\") + kReleaseStateName;
  const std::u16string root = std::u16string(u"addons\\") + kRootName;
  for (const auto& [key, file] : files) {
    std::u16string full = std::u16string(install_prefix) + key;
    if (EqualsIgnoringAsciiCase(full, record) || EqualsIgnoringAsciiCase(full, root)) {
      *path = full;
      return true;
    }
  }
  return false;
}

// The lowest form that the next release must reach. A client that has recorded form 3 goes on
// asking for 3, so a release cannot fall back to a weaker signature. With a damaged record or root
// the earlier form is unknown, and 2 is asked for; without a record 1 is enough.
int RequiredForm(const TrustContext& context) {
  if (context.record_found == ReleaseStateFound::kDamaged || context.root_damaged) return 2;
  if (context.record_found != ReleaseStateFound::kRead) return 1;
  if (context.record.third_signed) return 3;
  return context.record.second_signed ? 2 : 1;
}

// The first rule broken decides the verdict, so the order of the checks sets which reason is
// reported. Paths, patches and removals come before the signatures, so these refusals carry form
// 0.
TrustVerdict CheckReleaseTrust(const SRelease& release, const ReleaseQuery& query,
                               const TrustContext& context) {
  std::u16string named;
  if (NamesTrustRecord(release.files, u"", &named))
    return TrustVerdict::Refused(TrustRule::kForbiddenPath, 0, named);
  std::u16string why;
  if (!CheckFilePatches(release.files, &why))
    return TrustVerdict::Refused(TrustRule::kBadPatches, 0, why);
  if (!CheckRemovals(release, &why)) return TrustVerdict::Refused(TrustRule::kBadRemovals, 0, why);
  const int form = ReleaseForm(release, context.root.signing);
  if (form == 0 || form < RequiredForm(context))
    return TrustVerdict::Refused(TrustRule::kBadSignature, form);
  // Form 1 is not tested for expiry.
  if (form >= 2 && IsExpired(release.expires, context.now))
    return TrustVerdict::Refused(TrustRule::kExpired, form);
  // An empty list in the release sets no limit. An empty channel in the query skips the channel
  // check, but an empty software or arch is looked up like any other word.
  if (form == 3) {
    if (!release.channels.empty() && !query.channel.empty() &&
        !Contains(release.channels, query.channel))
      return TrustVerdict::Refused(TrustRule::kNotForThisQuery, form, u"channel", query.channel);
    if (!release.software.empty() && !Contains(release.software, query.software))
      return TrustVerdict::Refused(TrustRule::kNotForThisQuery, form, u"software", query.software);
    if (!release.arch.empty() && !Contains(release.arch, query.arch))
      return TrustVerdict::Refused(TrustRule::kNotForThisQuery, form, u"architecture", query.arch);
  }
  // Without a readable record there is no last version to compare with, so only a version that the
  // user named is let through.
  const bool damaged = context.record_found == ReleaseStateFound::kDamaged || context.root_damaged;
  if (damaged && !AskedFor(release, query))
    return TrustVerdict::Refused(TrustRule::kDamagedRecord, form);
  // Equal versions pass, as only a result below 0 is refused. With update 5 recorded, update 4 of
  // the same version is refused unless the user asked for it.
  if (form >= 2 && !damaged && context.record_found == ReleaseStateFound::kRead &&
      context.record.second_signed &&
      CompareReleases(release.version, release.update, context.record.version,
                      context.record.update) < 0 &&
      !AskedFor(release, query))
    return TrustVerdict::Refused(TrustRule::kOlder, form);
  TrustVerdict verdict;
  verdict.form = form;
  return verdict;
}

bool CheckRemovals(const SRelease& release, std::u16string* why) {
  if (release.remove.empty()) return true;
  // The paths a removal must not meet: every file of the release, then the removals.
  std::vector<std::u16string_view> paths;
  // These are views into the strings of release, which must stay unchanged while paths is in use.
  for (const auto& [path, file] : release.files) paths.push_back(path);
  // Splits the indexes below: with 3 files and 2 removals, 0 to 2 are files, and 3 and 4 are
  // removals.
  const size_t listed = paths.size();
  for (const std::u16string& path : release.remove) {
    if (!IsSafeRelativePath(path)) {
      *why = u"a path of its remove list is not a safe relative path";
      return false;
    }
    // Upper-cased so that no spelling of a kept name gets past the comparisons.
    const std::u16string upper = SimpleUppercased(path);
    const size_t slash = upper.find(u'\\');
    if (upper == u"FRESHEN.EXE" ||
        (slash == 6 && upper.compare(0, 7, u"ADDONS\\") == 0 &&
         upper.find(u'\\', 7) == std::u16string::npos && upper.size() > 12 &&
         upper.compare(upper.size() - 5, 5, u".JSON") == 0)) {
      *why = u"its remove list names " + path + u", which the updater keeps";
      return false;
    }
    paths.push_back(path);
  }
  size_t first = 0, second = 0;
  // A pair with second below listed is two files of the release, which is no matter of its remove
  // list.
  if (FindCollidingPaths(paths, &first, &second) && second >= listed) {
    *why = u"its remove list names " + std::u16string(paths[second]) + u", which meets " +
           std::u16string(paths[first]) + (first < listed ? u" of its files" : u" of the list");
    return false;
  }
  return true;
}

// Clears the list instead of refusing the release. It must run before RunUpdateStep, which copies
// remove into removals.
void DropUnsignedRemovals(const TrustVerdict& verdict, SRelease* release) {
  if (verdict.ok() && verdict.form >= 3) return;
  release->remove.clear();
}

// A release below form 3 keeps its files and loses only their patches.
void DropUnsignedPatches(const TrustVerdict& verdict, SRelease* release) {
  if (verdict.ok() && verdict.form >= 3) return;
  for (auto& [path, file] : release->files)
    if (file) file->patches.clear();
}

ReleaseState RecordAfterInstall(const SRelease& release, const TrustVerdict& verdict,
                                const TrustContext& context) {
  ReleaseState state;
  state.update = 0;
  // What add-ons must carry is not the release's to lower.
  state.addon_third_signed =
      context.record_found == ReleaseStateFound::kRead && context.record.addon_third_signed;
  // A form 1 release leaves no version behind, so the next check asks for form 1 and compares no
  // versions.
  if (!verdict.ok() || verdict.form < 2) return state;
  state.version = release.version;
  state.update = release.update;
  state.second_signed = true;
  state.third_signed = verdict.form >= 3;
  return state;
}

// Leaves newest untouched when it refuses. An empty chain, or one with only versions already held,
// gives back current.
TrustVerdict AdvanceRoot(const RootDocument& current, const std::vector<RootDocument>& chain,
                         RootDocument* newest) {
  RootDocument trusted = current;
  for (const RootDocument& next : chain) {
    // Versions the client already trusts lead the chain; it holds them already.
    if (trusted.version == current.version && next.version <= current.version) continue;
    // From version 3, a chain of 2, 3, 4, 5 skips the first two and takes 4 and 5; a chain of 3, 5
    // is refused at 5, because 4 must come first.
    const std::u16string version = AsciiToWide(std::to_string(next.version));
    if (next.version != trusted.version + 1)
      return TrustVerdict::Refused(TrustRule::kBadRoot, 0,
                                   u"root version " + version + u" does not follow version " +
                                       AsciiToWide(std::to_string(trusted.version)));
    // The keys trusted so far must approve the change.
    if (CountSigners(next, trusted.keys) < trusted.threshold)
      return TrustVerdict::Refused(
          TrustRule::kBadRoot, 0,
          u"root version " + version + u" lacks the signatures of the previous root");
    // The new keys must sign as well, which shows that enough of them are in use to meet the new
    // threshold.
    if (CountSigners(next, next.keys) < next.threshold)
      return TrustVerdict::Refused(
          TrustRule::kBadRoot, 0,
          u"root version " + version + u" lacks the signatures of its own keys");
    // From here on the next document is checked against these keys, not those of current.
    trusted = next;
  }
  *newest = std::move(trusted);
  return TrustVerdict{};
}

}  // namespace freshen
