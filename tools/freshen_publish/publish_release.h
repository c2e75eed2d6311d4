// freshen-publish's releases: the files of a folder as the program would install them, their
// download addresses, and the signed release record. The record is the program's own SRelease,
// written by its own ReleaseToJson and checked by its own VerifyRelease rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/freshen_publish/publish_keys.h"
#include "update/release.h"

namespace freshen::publish {

// One regular file found under a folder.
struct FolderFile {
  std::u16string path;     // relative to the folder, backslashes between names: an entry's path
  std::u16string hash;     // SHA-256 of the content, 64 lower-case hexadecimal digits
  std::string shown_path;  // the folder as given, "/" and the relative path with slashes
};

// Hashes every regular file under folder (the folder itself may be reached through a link; no
// link under it is followed) and gives them in FileMap order. False with *error naming every
// offending entry (in name order, one line each, the lines after the first beginning with the
// tool's name as Fail writes the first; then a count) when an entry is a link, a device, a pipe or
// a socket, when a name is not UTF-8 or is one the program refuses (IsSafePathComponent), when a
// file is larger than the program downloads (kMaxUpdateFileLength) or cannot be read, when the
// folder cannot be listed, or when it holds no file at all; and then, for a walk without such
// faults, when two paths collide where letter case is ignored (CheckFolderNamesApart).
bool HashFolder(const std::string& folder, std::vector<FolderFile>* files, std::string* error);

// The platform's part of HashFolder (publish_folder_posix.cpp, publish_folder_win.cpp): walks
// folder, shown as shown, and adds each regular file that can be published to *files (in no
// particular order) and one line for each entry that cannot to *faults (in name order, each
// fault found, not only the first): a link (Windows: a reparse point; Wine shows a link to a
// file as the file), a device, a pipe, a socket, a name that RefusedName refuses, a file
// larger than kMaxUpdateFileLength or one that cannot be read. Entries are shown as shown, the
// separator and the relative path. False with *error only when folder itself cannot be opened
// (a link at its own name is followed: the user named it).
bool WalkFolder(const std::string& folder, const std::string& shown, std::vector<FolderFile>* files,
                std::vector<std::string>* faults, std::string* error);

// True, with the fault's line in *fault, when the entry name (UTF-8, shown as shown) cannot be
// published: not valid UTF-8, or refused by IsSafePathComponent. Otherwise *wide is its name.
bool RefusedName(const std::string& shown, const std::string& name, std::u16string* wide,
                 std::string* fault);

// The separator that the platform's messages put between a folder and an entry ("/"; Windows
// "\"), and whether c separates names in a path the user gives ('/'; Windows '/' and '\').
extern const char kPathSeparator[];
bool IsPathSeparator(char c);

// Why IsSafePathComponent refuses name, for messages: "ends with a dot or a space, ...".
std::string WhyNameIsRefused(std::u16string_view name);

// Checks the address of the folder that will serve the files: "https://", a plain host name
// (the program takes no port or user name), then a path without query or fragment, in printable
// ASCII with only well-formed %-escapes. On success *base is the address ending with "/".
// False with *error otherwise.
bool CheckBaseUrl(std::string_view url, std::string* base, std::string* error);

// The address of the file at a relative path: base followed by the path's names, each in UTF-8
// with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX, joined by "/".
std::u16string FileUrl(const std::string& base, std::u16string_view path);

// The members of a release other than its files and signature; a fresh SRelease's by default.
struct ReleaseFields {
  std::u16string version;
  int32_t update = 0;
  std::u16string ci;
  std::u16string agent_arch;
  std::u16string framework;
  std::u16string expires;  // "YYYY-MM-DDTHH:MM:SSZ", or "" for none
  // The third signature's lists (empty: no restriction).
  std::vector<std::u16string> channels, software, arch;
};

// A release of files (one entry per file, url = FileUrl) and fields, not yet signed.
std::shared_ptr<SRelease> MakeRelease(const std::vector<FolderFile>& files, const std::string& base,
                                      const ReleaseFields& fields);

// Signs the release's file list (SignedFileListText) and sets release->signature to the base64
// of the raw signature. True only when the signed release then passes VerifyReleaseWithKey
// under the key's public half; false with *error otherwise.
bool SignRelease(const SigningKey& key, SRelease* release, std::string* error);

// The base64 signature of text under key. False when signing fails.
bool SignText(const SigningKey& key, std::string_view text, std::u16string* signature);

// Sets release->signatureV2 over SecondSignedText(kReleaseKindLine, ...). True only when the
// release then passes VerifyReleaseV2WithKey (so its version is dotted numbers); false with
// *error otherwise.
bool SignReleaseSecond(const SigningKey& key, SRelease* release, std::string* error);

// Sets release->signatureV3 over ReleaseThirdSignedText (its sizes and patches included), checked
// as above with VerifyReleaseV3WithKey.
bool SignReleaseThird(const SigningKey& key, SRelease* release, std::string* error);

// --expires DAYS: a whole number of days from 1 to kMaxExpiryDays, turned into the time that
// many days after now (seconds since 1970, UTC) as "YYYY-MM-DDTHH:MM:SSZ". False for any other
// text.
inline constexpr int kMaxExpiryDays = 36500;
bool ParseExpiryDays(const std::string& text, int64_t now, std::u16string* expires);

using Digest = std::array<uint8_t, 32>;

// SHA-256 of the regular file at path (a FIFO or device is refused, never read). False with
// *error naming the file when it cannot be opened, is no regular file, or a read fails.
bool HashRegularFile(const std::string& path, Digest* digest, std::string* error);

}  // namespace freshen::publish
