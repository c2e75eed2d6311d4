// freshen-publish's checks of signed documents with the program's own rules: a file list and its
// signature (a release's, an add-on's), and the add-on catalogue as the program reads it for
// each platform. verify reports what they find; release --addons refuses a catalogue that fails.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addons/manifest.h"
#include "base/crypto/signature.h"
#include "json/json.h"
#include "tools/freshen_publish/publish_release.h"
#include "update/release.h"

namespace freshen::publish {

// The problems found in one document, each one line beginning with the prefix.
class Problems {
 public:
  explicit Problems(std::string prefix) : prefix_(std::move(prefix)) {}
  void Add(const std::string& message) { lines_.push_back(prefix_ + message); }
  const std::vector<std::string>& lines() const { return lines_; }
  size_t count() const { return lines_.size(); }

 private:
  std::string prefix_;
  std::vector<std::string> lines_;
};

// "1 problem", "3 problems".
std::string ProblemCount(size_t count);

// Why IsSafeRelativePath refuses path, for messages.
std::string WhyPathIsRefused(std::u16string_view path);

// True for "files" and its variants ("files-x64"), not their signatures ("files-x64-sig",
// "files-x64-sig-v2", "files-x64-sig-v3").
bool IsFileListKey(std::u16string_view key);

// Why the program refuses an add-on's id, installer or install path ("" when it does not).
std::string WhyAddonIdIsRefused(std::u16string_view id);
std::string WhyInstallerIsRefused(std::u16string_view installer);
std::string WhyInstallPathIsRefused(std::u16string_view install_path);

// False with *error naming the first two files whose paths would name one entry where letter
// case is ignored (FindCollidingPaths, base/text/safe_path.h): the updater refuses such a list.
bool CheckFolderNamesApart(const std::vector<FolderFile>& files, std::string* error);

// Checks the entries of list (each path as the program's path rule takes it, each hash 64
// lower-case hex digits, each url an https address the program can fetch) and its signature
// under key, as VerifyReleaseWithKey does; each fault goes to problems as label + what.
// mismatch_hint follows the message of a signature that does not match. True when nothing
// was found.
bool CheckSignedFileList(const std::shared_ptr<SFileList>& list, const EccPublicBlob& key,
                         const std::string& label, const std::string& mismatch_hint,
                         Problems& problems);

// Checks the second signature of a release (its "signature-v2") or of an add-on variant (its
// files key + "-sig-v2") as the updater does, when there is one: the form of the version and
// of "expires", whether "expires" has passed, and, when files_ok says that the first signature
// held, the signature under key; a mismatch names the member and the covered fields that can
// differ from what was signed. Each fault goes to problems as label + what.
void CheckReleaseSecondSignature(const std::shared_ptr<SRelease>& release, const EccPublicBlob& key,
                                 bool files_ok, Problems& problems);
void CheckAddonSecondSignature(const std::shared_ptr<SAddon>& addon, const EccPublicBlob& key,
                               const std::string& label, bool files_ok, Problems& problems);

// Checks the third signature ("signature-v3", an add-on variant's files key + "-sig-v3") as
// the updater does, when there is one: the lists' form, "expires", and the signature under key
// over what it covers (ReleaseThirdSignedText, AddonThirdSignedText).
void CheckReleaseThirdSignature(const std::shared_ptr<SRelease>& release, const EccPublicBlob& key,
                                bool files_ok, Problems& problems);
void CheckAddonThirdSignature(const std::shared_ptr<SAddon>& addon, const EccPublicBlob& key,
                              const std::string& label, bool files_ok, Problems& problems);

// What CheckCatalogue looked at.
struct CatalogueCounts {
  size_t addons = 0;      // add-ons the program keeps (safe ids, the last of each lowered id)
  size_t file_lists = 0;  // distinct signed file lists checked ("files" or a variant of it)
};

// Reads the catalogue of document, read as the program reads a server answer (at most its
// limit, parsed byte by byte): the root itself when it has "list", else its "addons" object.
// On success *root owns the tree, *catalogue (an object) points into it and *label ("DOC: " or
// "DOC \"addons\": ") starts the document's messages. False with *error otherwise.
bool ReadCatalogue(const std::string& document, JsonValuePtr* root, const JsonValue** catalogue,
                   std::string* label, std::string* error);

// Checks a catalogue object ({"list":[...]}) as the program reads it: ReadAddonCatalogue for
// the plain keys and for every platform word of the entries' variant keys ("files-x64",
// "installer-qt6.8.3_x64", ...), and, as VerifyAddonSignatures does for each of those reads,
// each add-on's chosen file list and signature under key. Beyond the signatures it names
// entries that the program leaves out (not an object, an unsafe id, an id a later entry
// repeats), file-list keys that hold no list, installer and install-path values that the
// program reads as empty, add-ons that cannot be installed (no installer among their files and
// no install path), and a cached form that the program could not read back. Each fault goes to
// problems, naming the add-on and the key.
void CheckCatalogue(const JsonObject& catalogue, const EccPublicBlob& key, Problems& problems,
                    CatalogueCounts* counts);

}  // namespace freshen::publish
