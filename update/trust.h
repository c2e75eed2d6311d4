// The trust core: every rule that decides whether a release, an add-on or a root of trust may
// be used. It is handed everything it decides on (the documents, the installation's records,
// the clock, the query) and does no I/O of its own; each check returns a verdict with its
// reason, which app/ turns into its line and exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto/signature.h"
#include "json/json.h"
#include "update/release.h"
#include "update/release_state.h"

namespace freshen {

// A root of trust: the keys that may sign the next root (threshold of them must), and the keys
// that may sign releases, add-ons and installers. Version 1 is built in.
struct RootDocument {
  int64_t version = 0;
  std::vector<EccPublicBlob> keys;  // root keys, no two alike
  uint32_t threshold = 0;
  std::vector<EccPublicBlob> signing;  // signing keys, no two alike
  // (key, base64 signature over RootCanonicalText), as the document carries them.
  std::vector<std::pair<EccPublicBlob, std::u16string>> signatures;
};

// Version 1: the built-in key as the only root key (threshold 1) and the only signing key, so
// that every document signed before roots existed stays valid.
RootDocument BuiltInRoot();

// The text a root's signatures cover: "freshen root 1", "version:N", "threshold:T", then one
// "root-key:HEX" line per root key and one "signing-key:HEX" line per signing key, each group
// sorted, HEX the 128 upper-case digits of X then Y; UTF-8, every line ended by a line feed.
std::string RootCanonicalText(const RootDocument& root);

// The root described by object: "version" (a whole number >= 1), "keys" and "signing"
// (non-empty arrays of 128-digit hex texts, either case, no duplicates), "threshold" (1 to the
// number of keys) and "signatures" (array of {"key": HEX, "signature": base64}; may be empty).
// False, with *why, for anything else.
bool RootFromJson(const JsonObject& object, RootDocument* root, std::u16string* why);

// The root as compact JSON text (the form RootFromJson reads).
std::string RootToJson(const RootDocument& root);

// 128 upper-case hexadecimal digits of a key's X then Y.
std::u16string KeyHex(const EccPublicBlob& key);

// The outcome of a check. kAccepted is the only one that lets the document be used.
enum class TrustRule {
  kAccepted,
  kBadSignature,     // a signature that is missing where required, or does not verify
  kExpired,          // the second signature's expiry has passed
  kOlder,            // below the rollback floor and not asked for by /version:
  kDamagedRecord,    // the state record (or stored root) cannot be read: fail closed
  kNotForThisQuery,  // a third-signed list excludes this channel, software or architecture
  kForbiddenPath,    // the file list names the updater's own records
  kBadRoot,          // a root chain that does not follow from the trusted root
  kBadPatches,       // malformed sizes or patches (CheckFilePatches); what: the reason
  kBadRemovals,      // a removal path that is unsafe or names what must stay (CheckRemovals)
};

struct TrustVerdict {
  TrustRule rule = TrustRule::kAccepted;
  int form = 0;          // the strongest signature form that verified: 1, 2 or 3 (0: none)
  std::u16string what;   // kNotForThisQuery: "channel", "software" or "architecture";
                         // kForbiddenPath: the path; kBadRoot: the reason
  std::u16string value;  // kNotForThisQuery: the query's value
  bool ok() const { return rule == TrustRule::kAccepted; }
  static TrustVerdict Refused(TrustRule rule, int form = 0, std::u16string what = {},
                              std::u16string value = {}) {
    return TrustVerdict{rule, form, std::move(what), std::move(value)};
  }
};

// What a release is checked against.
struct TrustContext {
  ReleaseStateFound record_found = ReleaseStateFound::kNone;
  ReleaseState record;
  bool root_damaged = false;  // the stored root could not be read
  RootDocument root;          // the current root (built in, stored or advanced by the answer)
  int64_t now = 0;
};

// The query a release answers.
struct ReleaseQuery {
  std::u16string channel;        // /channel:, else /release: ("" when asked by version only)
  std::u16string software;       // the software name asked for
  std::u16string arch;           // the machine's architecture as the query sends it
  std::u16string asked_version;  // /version: ("" when not given)
  std::u16string asked_update;   // /update: ("" when not given)
};

// The signature form the record requires: 3 once a third-signed release was installed, 2 once
// a second-signed one was (or when the record is damaged), else 1.
int RequiredForm(const TrustContext& context);

// A release's whole check, in this order: its file list must not name the updater's records,
// its sizes and patches must be well-formed (CheckFilePatches) and its removals safe
// (CheckRemovals), whatever its signatures;
// the first signature under one of the root's signing keys; every second or third signature it
// carries must verify, and the form the record requires must be present; for form 2 or more
// the expiry; for form 3 the lists against the query; then the floor: a damaged record (or
// root) refuses every release that /version: (and /update: when given) does not name, and a
// second-signed record refuses an older release unless so named. A first-signature-only
// release neither compares nor sets a floor.
TrustVerdict CheckReleaseTrust(const SRelease& release, const ReleaseQuery& query,
                               const TrustContext& context);

// True when every path of release.remove is IsSafeRelativePath and none names, letter case
// ignored (SimpleUppercase, as FindCollidingPaths), a file of the release (or a folder on a
// file's way), "Freshen.exe", or a ".json" file directly in "addons" (the add-on records, the
// state record, the stored root), and no two of them collide. False with *why otherwise: such
// a release is refused whatever signs it, as one with an unsafe path is.
bool CheckRemovals(const SRelease& release, std::u16string* why);

// Removals are made only under a verified third signature, which covers them: for any other
// verdict the list is dropped, so that nothing is deleted.
void DropUnsignedRemovals(const TrustVerdict& verdict, SRelease* release);

// Patches are used only under a verified third signature, which covers them: for any other
// verdict every file's patches are dropped, so that the file is fetched whole.
void DropUnsignedPatches(const TrustVerdict& verdict, SRelease* release);

// The record to write after release was installed whole under verdict: version and update only
// from a verified second (or third) signature; the add-ons' requirement carried over from the
// record that context read.
ReleaseState RecordAfterInstall(const SRelease& release, const TrustVerdict& verdict,
                                const TrustContext& context);

// Advances current through chain (the answer's "roots", oldest first): entries at or below
// current's version are history and skipped; the rest must go up by exactly one each, and each
// must carry valid signatures of at least the threshold of the previous root's keys and of its
// own. *newest receives the last accepted root (current when the chain adds nothing). On any
// fault kBadRoot with the reason, and *newest is left alone.
TrustVerdict AdvanceRoot(const RootDocument& current, const std::vector<RootDocument>& chain,
                         RootDocument* newest);

// True when a file of the list at install_prefix ("" for the installation folder, else
// "addons\x\") would be the state record or the stored root, letter case ignored.
bool NamesTrustRecord(const FileMap& files, std::u16string_view install_prefix,
                      std::u16string* path);

// Signature checks under a set of keys: true when one key verifies.
bool VerifyFileListWithKeys(const SFileList& record, const std::vector<EccPublicBlob>& keys);
bool VerifyTextWithKeys(std::string_view text, std::u16string_view signature,
                        const std::vector<EccPublicBlob>& keys);

}  // namespace freshen
