/*
 * Turns a folder and a base address into a signed release record. HashFolder collects, sorts and
 * checks the files, CheckBaseUrl brings the address into the form FileUrl appends to, and
 * MakeRelease joins both with the given fields. The three signing functions then each build their
 * own text from the record, sign it through SignText, store the signature and run the matching
 * verification on a copy. Whatever a signature covers has to be final before its function is
 * called.
 */
#include "tools/freshen_publish/publish_release.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/log/log.h"
#include "base/text/base64.h"
#include "base/text/safe_path.h"
#include "base/text/text.h"
#include "base/web/web.h"
#include "tools/freshen_publish/publish.h"
#include "tools/freshen_publish/publish_check.h"
#include "tools/freshen_publish/publish_output.h"

namespace freshen::publish {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The ranges are spelled out so that the locale plays no part; bytes from 0x80 up fail them all,
// so non-ASCII names end up escaped.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

bool RefusedName(const std::string& shown, const std::string& name, std::u16string* wide,
                 std::string* fault) {
  *wide = Utf8ToWide(name);
  // A name that does not come back byte for byte from UTF-16 was not valid UTF-8, and the release
  // could not record it faithfully.
  if (WideToUtf8(*wide) != name) {
    *fault = Shown(shown + ": the name is not valid UTF-8; the updater cannot name it");
    return true;
  }
  if (!IsSafePathComponent(*wide)) {
    *fault = Shown(shown + ": the name \"" + name + "\" " + WhyNameIsRefused(*wide) +
                   "; the updater refuses it");
    return true;
  }
  return false;
}

bool HashFolder(const std::string& folder, std::vector<FolderFile>* files, std::string* error) {
  files->clear();
  std::string shown = folder;
  // Only the name used in messages is trimmed; the walk gets folder as given. "out//" is shown as
  // "out", while "/" and "C:\" keep their separator because without it they would name something
  // else.
  while (shown.size() > 1 && IsPathSeparator(shown.back()) &&
         !(shown.size() == 3 && shown[1] == ':'))  // a drive's root, "C:\"
    shown.pop_back();
  std::vector<std::string> faults;
  if (!WalkFolder(folder, shown, files, &faults, error)) {
    files->clear();
    return false;
  }
  if (!faults.empty()) {
    files->clear();
    // One message line per fault; the tool's name begins each line after the first, as Fail
    // writes the first.
    *error = faults[0];
    // Two faults give three lines, the last with the count; a single fault gives just its own
    // line.
    for (size_t i = 1; i < faults.size(); ++i)
      error->append("\n").append(kToolName).append(": ").append(faults[i]);
    if (faults.size() > 1)
      error->append("\n")
          .append(kToolName)
          .append(": ")
          .append(Shown(shown))
          .append(": ")
          .append(std::to_string(faults.size()))
          .append(" entries cannot be published; nothing was written");
    return false;
  }
  if (files->empty()) {
    *error = Shown(shown) + ": holds no files to publish";
    return false;
  }
  // The walk promises no order. Comparing UTF-16 code units gives the same result on each run and
  // puts "B" before "a".
  std::sort(files->begin(), files->end(),
            [](const FolderFile& a, const FolderFile& b) { return a.path < b.path; });
  if (!CheckFolderNamesApart(*files, error)) {
    files->clear();
    return false;
  }
  return true;
}

// Expects a name that IsSafePathComponent has already refused: the last return is reached by
// elimination, so an acceptable name would be called a device name too. The first matching reason
// wins, so "a:b." is reported for its colon.
std::string WhyNameIsRefused(std::u16string_view name) {
  if (name.empty()) return "is empty";
  if (name == u"." || name == u"..") return "names a folder, not a file";
  for (char16_t c : name) {
    if (c < 0x20) return "holds a control character";
    if (std::u16string_view(u"\\/:<>\"|?*").find(c) != std::u16string_view::npos)
      return std::string("holds the character ") + static_cast<char>(c) +
             ", which Windows does not allow in names";
  }
  if (name.back() == u'.' || name.back() == u' ')
    return "ends with a dot or a space, which Windows drops";
  if (IsShortNameForm(name))
    return "has the form of a Windows short name (~ and digits before the extension), which "
           "Windows may give another file";
  return "is a Windows device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with or without "
         "an extension)";
}

bool CheckBaseUrl(std::string_view url, std::string* base, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "--base-url \"" + Shown(url) + "\": " + why +
             " (give the https address of the folder, such as https://downloads.example.com/1.2/)";
    return false;
  };
  for (size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c >= 0x7F) return fail("holds a space, a control or a non-ASCII character");
    if (c == '?' || c == '#') return fail("holds a query or fragment");
    if (std::string_view("\\\"<>^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
      return fail(std::string("holds the character ") + static_cast<char>(c));
    // The length test comes first so that the two digits are read only if present: "a%2" fails as
    // 1 + 2 >= 3, while "a%20" goes on to the digit tests.
    if (c == '%' && (i + 2 >= url.size() || !IsHexDigit(url[i + 1]) || !IsHexDigit(url[i + 2])))
      return fail("holds a % that is not followed by two hexadecimal digits");
  }
  std::string with_slash(url);
  // "https://host" alone gets its root folder.
  if (with_slash.size() > 8 && with_slash.find('/', 8) == std::string::npos)
    with_slash.push_back('/');
  std::u16string host;
  std::u16string path;
  if (!SplitWebUrl(AsciiToWide(with_slash), &host, &path))
    return fail("is not an https address with a plain host name (no port, no user name)");
  if (with_slash.back() != '/') with_slash.push_back('/');
  *base = std::move(with_slash);
  return true;
}

std::u16string FileUrl(const std::string& base, std::u16string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // base is taken over unescaped because CheckBaseUrl has passed its escapes; encoding it again
  // would turn "%20" into "%2520".
  std::string url = base;
  // The names come from the folder walk, which takes only names that are valid UTF-8.
  for (unsigned char c : WideToUtf8Lenient(path)) {
    if (c == '\\') {
      url.push_back('/');
    } else if (IsUnreserved(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      // The high four bits give the first digit and the low four the second: a space, 0x20,
      // becomes "%20". c must be unsigned, or bytes from 0x80 up could index before kDigits.
      url.push_back('%');
      url.push_back(kDigits[c >> 4]);
      url.push_back(kDigits[c & 0x0F]);
    }
  }
  return AsciiToWide(url);
}

std::shared_ptr<SRelease> MakeRelease(const std::vector<FolderFile>& files, const std::string& base,
                                      const ReleaseFields& fields) {
  auto release = std::make_shared<SRelease>();
  for (const FolderFile& found : files) {
    auto file = std::make_shared<SFile>();
    file->path = found.path;
    file->hash = found.hash;
    file->url = FileUrl(base, found.path);
    release->files.insert_or_assign(found.path, std::move(file));
  }
  release->version = fields.version;
  release->update = fields.update;
  release->ci = fields.ci;
  release->agent_arch = fields.agent_arch;
  release->framework = fields.framework;
  release->expires = fields.expires;
  release->channels = fields.channels;
  release->software = fields.software;
  release->arch = fields.arch;
  return release;
}

bool SignText(const SigningKey& key, std::string_view text, std::u16string* signature) {
  // HashBuffer is given a 32-bit length; without this test the cast would wrap and the signature
  // would cover only part of a longer text.
  if (text.size() > UINT32_MAX) return false;
  HeapBuffer digest;
  uint32_t digest_size = 0;
  RawSignature raw;
  if (!NtSuccess(
          HashBuffer(text.data(), static_cast<uint32_t>(text.size()), &digest, &digest_size)) ||
      !SignDigest(key, digest.data(), digest_size, &raw))
    return false;
  *signature = Base64Encode(raw.data(), raw.size());
  return true;
}

bool SignRelease(const SigningKey& key, SRelease* release, std::string* error) {
  *error = "cannot sign the file list";
  if (!HasSafePaths(release->files)) return false;
  std::optional<std::string> text = SignedFileListText(release->files);
  // The signature is stored before it is checked, so release still holds it when the check below
  // fails; only a true return makes the record fit to write.
  if (!text || !SignText(key, *text, &release->signature)) return false;
  // The program's own check, on a record of the same members, before anything is written.
  auto copy = std::make_shared<SRelease>(*release);
  if (!VerifyReleaseWithKey(copy, key.public_blob)) {
    *error = "the signed release does not pass the updater's check";
    return false;
  }
  error->clear();
  return true;
}

bool SignReleaseSecond(const SigningKey& key, SRelease* release, std::string* error) {
  *error = "cannot make the second signature";
  std::optional<std::string> text =
      SecondSignedText(kReleaseKindLine, ReleaseSignedFields(*release), release->files);
  if (!text || !SignText(key, *text, &release->signatureV2)) return false;
  auto copy = std::make_shared<SRelease>(*release);
  if (!VerifyReleaseV2WithKey(copy, key.public_blob)) {
    *error = "the second signature does not pass the updater's check";
    return false;
  }
  error->clear();
  return true;
}

bool SignReleaseThird(const SigningKey& key, SRelease* release, std::string* error) {
  *error = "cannot make the third signature";
  // Sizes and patches are part of this text, so AddPatches has to be done with the release by now.
  std::optional<std::string> text = ReleaseThirdSignedText(*release);
  if (!text || !SignText(key, *text, &release->signatureV3)) return false;
  auto copy = std::make_shared<SRelease>(*release);
  if (!VerifyReleaseV3WithKey(copy, key.public_blob)) {
    *error = "the third signature does not pass the updater's check";
    return false;
  }
  error->clear();
  return true;
}

bool ParseExpiryDays(const std::string& text, int64_t now, std::u16string* expires) {
  int days = 0;
  auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), days);
  // The stop test refuses trailing text such as "30d", and a number too large for int sets
  // failure. from_chars accepts a minus sign, which days < 1 then catches.
  if (text.empty() || failure != std::errc() || stop != text.data() + text.size() || days < 1 ||
      days > kMaxExpiryDays)
    return false;
  *expires = AsciiToWide(IsoUtcTime(now + int64_t{days} * 86400));
  return true;
}

}  // namespace freshen::publish
