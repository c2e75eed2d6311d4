// The release description: a release's files and its signature in memory, the mapping to and
// from its JSON form, and the check of its signature.
//
// Ownership: releases and files are held through std::shared_ptr. A FileMap owns its entries
// through such pointers; every operation receives its own copy of the record pointer, and a null
// record pointer stands for the absence of a release.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto/signature.h"
#include "base/web/web.h"
#include "json/json.h"
#include "update/version_text.h"

namespace freshen {

// The update command caches its documents (the release, the add-on catalogue) in the download
// folder between steps and reads them back up to the server answer's own limit, so that every
// answer one run accepts also works across steps; freshen-publish checks the cached form too.
inline constexpr uint32_t kMaxCachedDocument = kMaxServerAnswerLength;

// Progress of one file within one update. The numbers are fixed.
enum class FileState : int32_t {
  Unchanged = 0,  // nothing to do
  Pending = 1,    // missing or different: must be fetched
  Ready = 2,      // a copy with the right hash lies in the download folder
};

// A size member: its bytes, or one of these.
inline constexpr int64_t kSizeAbsent = -1;   // no member
inline constexpr int64_t kSizeInvalid = -2;  // not a whole number from 0 to 10^15 - 1

// One patch of a release's file (update/release_patches.h): applied to the installed file whose
// SHA-256 is from, it gives the file's content.
struct SPatch {
  std::u16string from;  // SHA-256 of the installed file it applies to (64 lower-case hex digits)
  std::u16string url;   // full HTTPS address to fetch the patch from
  int64_t size = kSizeAbsent;  // the patch's own size in bytes
  std::u16string hash;         // SHA-256 of the patch itself
};

// One file of a release or add-on.
struct SFile {
  std::u16string path;  // relative to the installation folder, backslashes ("32\KdraDll.dll")
  std::u16string url;   // full HTTPS address to fetch it from
  std::u16string hash;  // SHA-256 of the content, 64 lower-case hexadecimal digits
  FileState state = FileState::Unchanged;  // never read from or written to JSON
  // Releases only (add-on lists never carry them): the content's size and the patches that
  // give it ("size", "patches"), used only under the third signature.
  int64_t size = kSizeAbsent;
  std::vector<SPatch> patches;
  // The scan's hash of the installed file at path ("" when none was there); never in JSON.
  std::u16string installed_hash;
};

// Files by relative path (SFile::path), ordered by plain comparison of UTF-16 code units:
// case-sensitive, and a path before every longer path that begins with it. char16_t is
// unsigned, so std::less of the strings is exactly that order; std::less<> also takes views.
// Every walk over a file list follows this order.
using FileMap = std::map<std::u16string, std::shared_ptr<SFile>, std::less<>>;

// The common first part of SRelease and SAddon: the file list and the base64 signature over it.
// The engine's operations take this part (a std::shared_ptr<SRelease> or <SAddon> converts to
// std::shared_ptr<SFileList>), so they serve releases and add-ons alike.
struct SFileList {
  FileMap files;
  std::u16string signature;
  // The installed files the apply deletes (kept until it ends, so that a failed or cut apply
  // puts them back): a release's signed "remove" paths within the run's scope, set by the
  // update step. Never in JSON; empty for add-ons.
  std::vector<std::u16string> removals;
};

// One release. A fresh one has no files, empty texts and update 0; ReleaseFromJson gives -1
// when the document holds no update number.
struct SRelease : SFileList {
  std::u16string version;     // kept and written back unchanged
  int32_t update = 0;         // the update number, kept and written back unchanged
  std::u16string ci;          // opaque, kept and written back unchanged
  std::u16string agent_arch;  // "x86", "x64" or "a64": the release's user-interface program
  std::u16string framework;   // the release's user-interface framework tag
  // The second signature ("signature-v2") and the expiry it covers ("expires",
  // "YYYY-MM-DDTHH:MM:SSZ"); both empty in documents that carry only the first signature.
  std::u16string signatureV2;
  std::u16string expires;
  // The third signature ("signature-v3") and the lists it binds the release to (each absent or
  // empty: no restriction): the channels it answers, the software names, the architectures.
  std::u16string signatureV3;
  std::vector<std::u16string> channels, software, arch;
  // "remove": relative paths of obsolete files that the update deletes, in document order; used
  // only under a verified third signature, which covers them (CheckRemovals, update/trust.h).
  std::vector<std::u16string> remove;
};

// The release described by object, or null when object has no key "files". A "files" value
// that is not an array gives a release without files. Texts of another JSON type read as
// empty; "update" is its number truncated toward zero, -1 when it is no number. Other keys are
// ignored; each file's "size" and "patches" are read by FilePatchesFromJson
// (update/release_patches.h). A "remove" member that is not an array of strings reads as one
// "" (which CheckRemovals refuses), each element of another type as "". Nothing is checked here:
// VerifyRelease decides whether the release may be used.
std::shared_ptr<SRelease> ReleaseFromJson(const JsonObject& object);

// As ReleaseFromJson, and empties the "files" array of *object as it reads it, so that a long
// file list is never held both as JSON and as records. The rest of *object is left as it was.
std::shared_ptr<SRelease> TakeReleaseFromJson(JsonObject* object);

// Adds the file objects of files to record->files, in array order: elements that are not
// objects are skipped; "path", "hash" and "url" are taken when they are strings and are empty
// otherwise; a path already present is replaced (the last one wins); state is Unchanged.
// Nothing happens for a null record.
void FilesFromJson(const JsonArray& files, const std::shared_ptr<SFileList>& record);

// The file objects of files in FileMap order, each with "hash", "path" and "url" (and "size"
// and "patches" when present: FilePatchesToJson, update/release_patches.h); null entries are
// skipped. What FilesFromJson and FilePatchesFromJson read back.
JsonArray FilesToJson(const FileMap& files);

// The release as compact JSON text in UTF-8, with all seven keys ("agent_arch", "ci",
// "files", "framework", "signature", "update", "version", in that order; "expires" and
// "signature-v2" in their places too when not empty, and "remove" when there is one) and each
// file's "hash", "path" and "url" in FileMap order (and "size" and "patches" when present:
// FilePatchesToJson); state is not written. "" for a null release.
std::string ReleaseToJson(const std::shared_ptr<SRelease>& release);

// True when every entry of files is non-null, is stored under its own path, and that path is
// IsSafeRelativePath (base/text/safe_path.h). A path decides where a file is written, moved and
// deleted, so a list that fails this must not be used at all.
bool HasSafePaths(const FileMap& files);

// True when two of the paths of files would name one entry where letter case is ignored
// (FindCollidingPaths, base/text/safe_path.h). Such a list cannot be installed on Windows, so it is
// refused on both builds, as a list that fails HasSafePaths is. *first and *second (when not
// null) receive the first such pair, in FileMap order.
bool HasCollidingPaths(const FileMap& files, std::u16string* first = nullptr,
                       std::u16string* second = nullptr);

// The text that a file list's signature covers: one line "path:hash" per file, the lines
// sorted by code units and duplicates dropped, each in UTF-8 followed by a line feed (so
// "x.dll.sig:..." comes before "x.dll:..."). Empty for no files. Every entry must be non-null
// (HasSafePaths tells). No value for a path or hash holding a lone high surrogate.
std::optional<std::string> SignedFileListText(const FileMap& files);

// True when record->signature (base64, strictly decoded: base/text/base64.h) is a valid ECDSA P-256
// signature, under the built-in public key, of the SHA-256 of SignedFileListText(record->files).
// False, with nothing printed, for a null record, a file list that fails HasSafePaths or has
// HasCollidingPaths (checked first), an empty or malformed signature, text that cannot be
// converted, or a mismatch.
bool VerifyRelease(const std::shared_ptr<const SFileList>& record);

// VerifyRelease under the given public key instead of the built-in one, with the same rules.
// For the vendor's tools, which check releases for keys other than the one they were built with.
bool VerifyReleaseWithKey(const std::shared_ptr<const SFileList>& record, const EccPublicBlob& key);

// The second signature covers, beside the file list, the fields that decide which release or
// add-on variant this is. Its text: the kind line ("freshen release 2", "freshen addon 2"),
// one "name:value" line per covered field in the order given, an empty line, then
// SignedFileListText of the files; every line in UTF-8 and ended by a line feed.
using SignedFields = std::vector<std::pair<std::u16string, std::u16string>>;
inline constexpr char kReleaseKindLine[] = "freshen release 2";
inline constexpr char kAddonKindLine[] = "freshen addon 2";
// The third signature: the second's text under these kind lines with more covered fields.
inline constexpr char kReleaseKindLineV3[] = "freshen release 3";
inline constexpr char kAddonKindLineV3[] = "freshen addon 3";

// The second signature's text, as above. No value for text holding a lone high surrogate (as
// SignedFileListText).
std::optional<std::string> SecondSignedText(std::string_view kind_line, const SignedFields& fields,
                                            const FileMap& files);

// A release's covered fields: version, update (decimal), expires (empty when absent).
SignedFields ReleaseSignedFields(const SRelease& release);

// The third signature's fields: those of the second, then agent_arch, framework, and the lists
// channels, software and arch, each as its items joined by "," (empty when absent).
SignedFields ReleaseSignedFieldsV3(const SRelease& release);

// True when signature (strict base64) is a valid ECDSA P-256 signature under key of the
// SHA-256 of text. False for an empty or malformed signature or a mismatch.
bool VerifyTextSignature(std::string_view text, std::u16string_view signature,
                         const EccPublicBlob& key);

// The check of a second or third signature, the same for releases and add-ons: true when files
// pass HasSafePaths, expires is empty or ParseExpiry reads it, and signature is valid under key
// over text (the kind's text of that signature; no value: false). Expiry itself is not compared
// with the clock here.
bool VerifyLaterSignature(const FileMap& files, std::u16string_view expires,
                          const std::optional<std::string>& text, std::u16string_view signature,
                          const EccPublicBlob& key);

// True when release->signatureV2 is valid under key over SecondSignedText(kReleaseKindLine,
// ReleaseSignedFields, files), the files pass HasSafePaths, the version is IsDottedVersion and
// expires is empty or ParseExpiry reads it. Expiry itself is not compared with the clock here.
bool VerifyReleaseV2WithKey(const std::shared_ptr<const SRelease>& release,
                            const EccPublicBlob& key);
bool VerifyReleaseV2(const std::shared_ptr<const SRelease>& release);

// The text the third signature covers: SecondSignedText(kReleaseKindLineV3,
// ReleaseSignedFieldsV3, files) with the files' size and patch lines (WithPatchSignedLines,
// update/release_patches.h) and then one "remove:<path>" line per removal path (sorted by code
// units, duplicates dropped); the empty line before these lines stands when there are patch or
// removal lines, so that a release without either keeps its text. The one place that says what the
// third signature covers, for the program and the vendor's tools alike. No value when there is no
// such text (a lone surrogate, a list item that is empty or holds ",").
std::optional<std::string> ReleaseThirdSignedText(const SRelease& release);

// As VerifyReleaseV2WithKey for release->signatureV3 over ReleaseThirdSignedText.
bool VerifyReleaseV3WithKey(const std::shared_ptr<const SRelease>& release,
                            const EccPublicBlob& key);

// Orders two releases by version (IsDottedVersion texts, numbers compared by value, missing
// parts count as 0: "1.2" equals "1.2.0"), then by update number: <0, 0 or >0.
int CompareReleases(std::u16string_view version_a, int32_t update_a, std::u16string_view version_b,
                    int32_t update_b);

// Reads "YYYY-MM-DDTHH:MM:SSZ" (UTC, a real date and time of day) as seconds since
// 1970-01-01T00:00:00Z. False for any other form.
bool ParseExpiry(std::u16string_view text, int64_t* seconds);

// The clock as ParseExpiry counts: seconds since 1970-01-01T00:00:00Z.
int64_t SecondsNowUtc();

// True when expires is not empty and the time it names (ParseExpiry) lies at or before now;
// a text ParseExpiry cannot read counts as expired.
bool IsExpired(std::u16string_view expires, int64_t now);

}  // namespace freshen
