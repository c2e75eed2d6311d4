/*
 * Converts releases between JSON, records in memory and the exact texts their signatures cover,
 * and verifies those signatures. Reading is lenient: members of a wrong type become defaults or
 * marker values, and the Verify functions decide later whether the record may be used. The signed
 * texts build on each other: SecondSignedText ends with the lines of SignedFileListText, and
 * ReleaseThirdSignedText extends a SecondSignedText made with another kind line. All three
 * signatures end in VerifyTextSignature, which hashes the text and checks the hash.
 * CompareReleases and IsExpired do not verify anything; they work on version and expiry texts in
 * the forms that the later signature checks demand.
 */
#include "update/release.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/crypto/signature.h"
#include "base/text/base64.h"
#include "base/text/safe_path.h"
#include "base/text/text.h"
#include "update/release_patches.h"

namespace freshen {
namespace {

// The strings of an array member; an element of another type reads as "" (which no signed
// list holds, so such a list fails the third signature).
std::vector<std::u16string> JsonGetWords(const JsonObject& object, std::u16string_view key) {
  std::vector<std::u16string> words;
  const JsonValue* value = object.Find(key);
  // A member of another type gives the same empty list as an absent one; only elements inside an
  // array leave a trace when their type is wrong.
  if (value == nullptr || Kind(*value) != JsonKind::Array) return words;
  for (const JsonValue& element : AsArray(*value))
    words.push_back(Kind(element) == JsonKind::String ? AsString(element) : std::u16string());
  return words;
}

JsonValue WordsToJson(const std::vector<std::u16string>& words) {
  JsonArray array;
  for (const std::u16string& word : words) array.emplace_back(word);
  return JsonValue(std::move(array));
}

// The result is reversible only for lists that pass AreListWords: an empty list and a list of one
// empty string both give "".
std::u16string JoinWords(const std::vector<std::u16string>& words) {
  std::u16string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i != 0) joined.push_back(u',');
    joined.append(words[i]);
  }
  return joined;
}

// Keeps the joined form unambiguous: without the comma test {"a,b"} and {"a", "b"} would both be
// signed as "a,b". An empty list passes.
bool AreListWords(const std::vector<std::u16string>& words) {
  for (const std::u16string& word : words)
    if (word.empty() || word.find(u',') != std::u16string::npos) return false;
  return true;
}

}  // namespace

namespace {

// The members beside "files", as ReleaseFromJson reads them.
void ReadReleaseMembers(const JsonObject& object, SRelease* release) {
  release->signature = JsonGetString(object, u"signature");
  release->version = JsonGetString(object, u"version");
  release->update = JsonGetInt(object, u"update", -1);
  release->ci = JsonGetString(object, u"ci");
  release->agent_arch = JsonGetString(object, u"agent_arch");
  release->framework = JsonGetString(object, u"framework");
  release->signatureV2 = JsonGetString(object, u"signature-v2");
  release->expires = JsonGetString(object, u"expires");
  release->signatureV3 = JsonGetString(object, u"signature-v3");
  release->channels = JsonGetWords(object, u"channels");
  release->software = JsonGetWords(object, u"software");
  release->arch = JsonGetWords(object, u"arch");
  // Unlike the three lists above, a value that is no array must not read as an empty list, since
  // that would look like a release that removes nothing. The single empty path keeps the bad
  // member visible to later checks.
  if (const JsonValue* remove = object.Find(u"remove"); remove != nullptr)
    release->remove = Kind(*remove) == JsonKind::Array ? JsonGetWords(object, u"remove")
                                                       : std::vector<std::u16string>{u""};
}

}  // namespace

std::shared_ptr<SRelease> ReleaseFromJson(const JsonObject& object) {
  const JsonValue* files = object.Find(u"files");
  if (files == nullptr) return nullptr;
  auto release = std::make_shared<SRelease>();
  if (Kind(*files) == JsonKind::Array) {
    FilesFromJson(AsArray(*files), release);
    // Must follow FilesFromJson, because it only fills in records that are already in the map and
    // finds them by path.
    FilePatchesFromJson(AsArray(*files), release->files);
  }
  ReadReleaseMembers(object, release.get());
  return release;
}

// Gives the same record as ReleaseFromJson but consumes the input: "files" stays in *object as an
// empty array, so a second call on the same object would give a release without files.
std::shared_ptr<SRelease> TakeReleaseFromJson(JsonObject* object) {
  JsonValue* files = object->Find(u"files");
  if (files == nullptr) return nullptr;
  auto release = std::make_shared<SRelease>();
  if (Kind(*files) == JsonKind::Array) {
    // One file object at a time, each freed once read: both readers take the last object of a
    // path, so reading them one by one gives what reading the whole array does.
    for (JsonValue& element : AsArray(*files)) {
      // Holds the moved element for one round only; its destruction at the end of the round is
      // what frees that file's JSON.
      JsonArray one;
      one.push_back(std::move(element));
      FilesFromJson(one, release);
      FilePatchesFromJson(one, release->files);
    }
    // The loop leaves moved-from elements behind, so the array itself is replaced to drop them.
    AsArray(*files) = JsonArray();
  }
  ReadReleaseMembers(*object, release.get());
  return release;
}

void FilesFromJson(const JsonArray& files, const std::shared_ptr<SFileList>& record) {
  if (!record) return;
  for (const JsonValue& element : files) {
    if (Kind(element) != JsonKind::Object) continue;
    const JsonObject& object = AsObject(element);
    auto file = std::make_shared<SFile>();
    file->path = JsonGetString(object, u"path");
    file->hash = JsonGetString(object, u"hash");
    file->url = JsonGetString(object, u"url");
    // The map gets its own copy of the path as key while the record keeps its path; HasSafePaths
    // later demands that both are equal. A file without a path string lands under the key "".
    std::u16string key = file->path;
    record->files.insert_or_assign(std::move(key), std::move(file));
  }
}

JsonArray FilesToJson(const FileMap& files) {
  JsonArray list;
  list.reserve(files.size());
  for (const auto& [path, file] : files) {
    if (!file) continue;
    JsonObject entry;
    entry.Set(u"path", JsonValue(file->path));
    entry.Set(u"hash", JsonValue(file->hash));
    entry.Set(u"url", JsonValue(file->url));
    // Adds "size" and "patches" only where the file has them, so a plain file keeps just its three
    // keys.
    FilePatchesToJson(*file, &entry);
    list.emplace_back(std::move(entry));
  }
  return list;
}

std::string ReleaseToJson(const std::shared_ptr<SRelease>& release) {
  if (!release) return std::string();
  JsonObject root;
  root.Set(u"files", JsonValue(FilesToJson(release->files)));
  root.Set(u"signature", JsonValue(release->signature));
  root.Set(u"version", JsonValue(release->version));
  root.Set(u"update", JsonValue(release->update));
  root.Set(u"ci", JsonValue(release->ci));
  root.Set(u"framework", JsonValue(release->framework));
  root.Set(u"agent_arch", JsonValue(release->agent_arch));
  // Absent from documents of the first signature only, which keep their form exactly.
  if (!release->signatureV2.empty()) root.Set(u"signature-v2", JsonValue(release->signatureV2));
  // Each optional member is left out when empty, and an absent member reads back as empty, so the
  // record survives a round trip.
  if (!release->expires.empty()) root.Set(u"expires", JsonValue(release->expires));
  if (!release->signatureV3.empty()) root.Set(u"signature-v3", JsonValue(release->signatureV3));
  if (!release->channels.empty()) root.Set(u"channels", WordsToJson(release->channels));
  if (!release->software.empty()) root.Set(u"software", WordsToJson(release->software));
  if (!release->arch.empty()) root.Set(u"arch", WordsToJson(release->arch));
  // The marker for a malformed "remove" is a list with one empty string, so it is not empty here;
  // it is written as [""] and reads back as the same marker.
  if (!release->remove.empty()) root.Set(u"remove", WordsToJson(release->remove));
  // The writer escapes everything outside printable ASCII, so this conversion cannot fail.
  return WideToAscii(JsonStringify(JsonValue(std::move(root))));
}

bool HasSafePaths(const FileMap& files) {
  for (const auto& [key, file] : files) {
    // The null test comes first because the other two conditions rely on the entry. Comparing path
    // with key matters since some code uses the one and some the other. An empty map passes.
    if (!file || file->path != key || !IsSafeRelativePath(key)) return false;
  }
  return true;
}

// The views in paths point into the keys of files, and the two indexes count in map order. The
// output strings are written only when a pair is found and keep their old content otherwise.
bool HasCollidingPaths(const FileMap& files, std::u16string* first, std::u16string* second) {
  std::vector<std::u16string_view> paths;
  paths.reserve(files.size());
  for (const auto& [path, file] : files) paths.push_back(path);
  size_t a = 0, b = 0;
  if (!FindCollidingPaths(paths, &a, &b)) return false;
  if (first != nullptr) first->assign(paths[a]);
  if (second != nullptr) second->assign(paths[b]);
  return true;
}

std::optional<std::string> SignedFileListText(const FileMap& files) {
  // Whole lines are sorted, not paths, so walking the map would give another order: the map puts
  // "x.dll" before "x.dll.sig", but among lines the character after "x.dll" decides, and "." sorts
  // before ":".
  std::set<std::u16string> lines;
  for (const auto& [path, file] : files) {
    std::u16string line = file->path;
    line.push_back(u':');
    line.append(file->hash);
    lines.insert(std::move(line));
  }
  std::string text;
  for (const std::u16string& line : lines) {
    std::optional<std::string> utf8 = WideToUtf8(line);
    if (!utf8) return std::nullopt;
    text.append(*utf8);
    text.push_back('\n');
  }
  return text;
}

bool VerifyRelease(const std::shared_ptr<const SFileList>& record) {
  return VerifyReleaseWithKey(record, kBuiltInPublicKey);
}

bool VerifyTextSignature(std::string_view text, std::u16string_view signature,
                         const EccPublicBlob& key) {
  // The hash and signature calls take 32-bit lengths. Without this limit the cast would cut the
  // length, and a text of 2^32 + 5 bytes would be hashed as its first 5 bytes only.
  if (signature.empty() || text.size() > UINT32_MAX) return false;
  HeapBuffer digest;
  uint32_t digest_size = 0;
  if (!NtSuccess(
          HashBuffer(text.data(), static_cast<uint32_t>(text.size()), &digest, &digest_size)))
    return false;
  std::vector<uint8_t> decoded;
  if (!Base64Decode(signature, &decoded) || decoded.size() > UINT32_MAX) return false;
  return NtSuccess(VerifyHashSignatureWithKey(key, digest.data(), digest_size, decoded.data(),
                                              static_cast<uint32_t>(decoded.size())));
}

bool VerifyReleaseWithKey(const std::shared_ptr<const SFileList>& record,
                          const EccPublicBlob& key) {
  // HasSafePaths has to stand before SignedFileListText, which dereferences every entry without a
  // null test.
  if (!record || !HasSafePaths(record->files) || HasCollidingPaths(record->files) ||
      record->signature.empty())
    return false;
  // A lone surrogate gives no text, so nothing that a signature could cover.
  std::optional<std::string> text = SignedFileListText(record->files);
  return text && VerifyTextSignature(*text, record->signature, key);
}

// Builds the text byte by byte as signed, so field names, their order and the line feeds all
// count. For version 1.2, update 3 and no expiry it gives "freshen release 2", "version:1.2",
// "update:3", "expires:", an empty line, then the file lines.
std::optional<std::string> SecondSignedText(std::string_view kind_line, const SignedFields& fields,
                                            const FileMap& files) {
  std::string text(kind_line);
  text.push_back('\n');
  for (const auto& [name, value] : fields) {
    std::optional<std::string> name_text = WideToUtf8(name);
    std::optional<std::string> value_text = WideToUtf8(value);
    if (!name_text || !value_text) return std::nullopt;
    text.append(*name_text).push_back(':');
    text.append(*value_text).push_back('\n');
  }
  text.push_back('\n');
  std::optional<std::string> lines = SignedFileListText(files);
  if (!lines) return std::nullopt;
  text.append(*lines);
  return text;
}

// An empty expiry still gives its "expires:" line, so adding an expiry to a signed release changes
// the text. A release read without an update number is covered as "update:-1".
SignedFields ReleaseSignedFields(const SRelease& release) {
  return {{u"version", release.version},
          {u"update", AsciiToWide(std::to_string(release.update))},
          {u"expires", release.expires}};
}

bool VerifyLaterSignature(const FileMap& files, std::u16string_view expires,
                          const std::optional<std::string>& text, std::u16string_view signature,
                          const EccPublicBlob& key) {
  if (!HasSafePaths(files)) return false;
  int64_t seconds = 0;
  // The parsed time is dropped, as only the form matters here. Callers that care whether the
  // release is still current must ask IsExpired as well.
  if (!expires.empty() && !ParseExpiry(expires, &seconds)) return false;
  return text && VerifyTextSignature(*text, signature, key);
}

bool VerifyReleaseV2WithKey(const std::shared_ptr<const SRelease>& release,
                            const EccPublicBlob& key) {
  // The null test guards the dereferences in the arguments that follow. The version must be dotted
  // digits because CompareReleases takes the longer part as the larger number, which holds for
  // digits only.
  return release && IsDottedVersion(release->version) &&
         VerifyLaterSignature(
             release->files, release->expires,
             SecondSignedText(kReleaseKindLine, ReleaseSignedFields(*release), release->files),
             release->signatureV2, key);
}

bool VerifyReleaseV2(const std::shared_ptr<const SRelease>& release) {
  return VerifyReleaseV2WithKey(release, kBuiltInPublicKey);
}

// List items keep their document order, so {"x64", "x86"} and {"x86", "x64"} give different signed
// texts. The items must have passed AreListWords before they are joined.
SignedFields ReleaseSignedFieldsV3(const SRelease& release) {
  SignedFields fields = ReleaseSignedFields(release);
  fields.push_back({u"agent_arch", release.agent_arch});
  fields.push_back({u"framework", release.framework});
  fields.push_back({u"channels", JoinWords(release.channels)});
  fields.push_back({u"software", JoinWords(release.software)});
  fields.push_back({u"arch", JoinWords(release.arch)});
  return fields;
}

std::optional<std::string> ReleaseThirdSignedText(const SRelease& release) {
  if (!AreListWords(release.channels) || !AreListWords(release.software) ||
      !AreListWords(release.arch))
    return std::nullopt;
  // The kind line differs from that of the second signature, so the two texts differ from their
  // first line on and a signature over one does not fit the other.
  std::optional<std::string> text =
      SecondSignedText(kReleaseKindLineV3, ReleaseSignedFieldsV3(release), release.files);
  if (!text) return std::nullopt;
  std::optional<std::string> patch_lines = PatchSignedLines(release.files);
  // Sorting and dropping duplicates makes the signed text independent of the order and repetition
  // of paths in the document. The marker for a malformed "remove" still gives a line, "remove:"
  // with nothing after it.
  std::set<std::u16string> removals(release.remove.begin(), release.remove.end());
  std::u16string removal_lines;
  for (const std::u16string& path : removals) removal_lines += u"remove:" + path + u"\n";
  std::optional<std::string> removal_utf8 = WideToUtf8(removal_lines);
  if (!patch_lines || !removal_utf8) return std::nullopt;
  if (patch_lines->empty() && removal_utf8->empty()) return text;
  // This empty line separates the file lines from the extra ones. A file a.dll of size 10 and the
  // removal of old.dll end the text with an empty line, "size:a.dll:10" and "remove:old.dll".
  text->push_back('\n');
  text->append(*patch_lines).append(*removal_utf8);
  return text;
}

bool VerifyReleaseV3WithKey(const std::shared_ptr<const SRelease>& release,
                            const EccPublicBlob& key) {
  return release && IsDottedVersion(release->version) &&
         VerifyLaterSignature(release->files, release->expires, ReleaseThirdSignedText(*release),
                              release->signatureV3, key);
}

namespace {

// The next dotted part of version from *pos on, without leading zeros ("" for 0 or the end).
std::u16string_view NextPart(std::u16string_view version, size_t* pos) {
  // Once the last part is read, *pos lies one past the size, so each further call ends here. For
  // "1.05" the calls give "1" (*pos 2), "5" (*pos 5), then "" for good.
  if (*pos >= version.size()) return {};
  size_t end = version.find(u'.', *pos);
  if (end == std::u16string_view::npos) end = version.size();
  std::u16string_view part = version.substr(*pos, end - *pos);
  *pos = end + 1;
  while (!part.empty() && part.front() == u'0') part.remove_prefix(1);
  return part;
}

// Two-digit (or four-digit) decimal field of text at pos, or -1.
int Digits(std::u16string_view text, size_t pos, size_t count) {
  // Does not check bounds: the caller must know that pos + count lies within text, as ParseExpiry
  // does from its length test.
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return -1;
    value = value * 10 + (text[i] - u'0');
  }
  return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March, so that a leap day is the last day of its year. For 1970-01-01 this
  // gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted to round down. January of year 0
  // becomes y = -1, which gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The month is renumbered from March = 0 to February = 11; (153 * month + 2) / 5 is then the
  // number of days before it: 0, 31, 61, 92 and so on.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int CompareReleases(std::u16string_view version_a, int32_t update_a, std::u16string_view version_b,
                    int32_t update_b) {
  size_t pos_a = 0, pos_b = 0;
  // Runs until both texts are used up, so a shorter version is filled with empty parts: "1.2" and
  // "1.2.0" compare "" with "" in the third round. Parts are never converted to integers, so a
  // long one cannot overflow.
  while (pos_a < version_a.size() || pos_b < version_b.size()) {
    std::u16string_view a = NextPart(version_a, &pos_a);
    std::u16string_view b = NextPart(version_b, &pos_b);
    // Without leading zeros, a longer run of digits is the larger number.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Both parts have the same length here, so comparing them as text orders them as numbers.
    // "1.10" against "1.9" was already decided by length, 2 digits against 1.
    if (a != b) return a < b ? -1 : 1;
  }
  // Compared rather than subtracted, which could overflow. A missing update number, read as -1,
  // sorts before update 0.
  if (update_a != update_b) return update_a < update_b ? -1 : 1;
  return 0;
}

bool ParseExpiry(std::u16string_view text, int64_t* seconds) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' ||
      text[13] != u':' || text[16] != u':' || text[19] != u'Z')
    return false;
  // The length test above makes these fixed positions valid. A field with a non-digit gives -1,
  // which the range tests below refuse.
  int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Indexing is valid only because month was checked to lie in 1 to 12. February has 29 days in
  // 2000 and 2024 but 28 in 1900.
  int month_days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > month_days) return false;
  *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

int64_t SecondsNowUtc() {
  // The system clock counts from the Unix epoch on both platforms (guaranteed since C++20, and
  // so in every library this builds with).
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsExpired(std::u16string_view expires, int64_t now) {
  if (expires.empty()) return false;
  int64_t seconds = 0;
  // The exact second of expiry already counts as expired. The comparison runs only after a
  // successful parse, so the initial 0 is never taken for a time.
  return !ParseExpiry(expires, &seconds) || seconds <= now;
}

}  // namespace freshen
