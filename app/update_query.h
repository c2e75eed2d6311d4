// The update command's documents: the query to the update server, the release and add-on
// catalogue it answers with (or the copies an earlier run cached in the download folder), the
// release's signature check, and what becomes of the cached copies at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addons/manifest.h"
#include "app/args.h"
#include "base/web.h"
#include "json/json.h"
#include "update/release.h"
#include "update/release_state.h"

namespace freshen {

// The state of one update command while it runs.
struct UpdateCommand {
  std::u16string action;
  bool isModify = false;
  bool wants_addons = false;  // "install" or "modify"
  std::u16string software;    // sent as software=
  std::vector<std::u16string> addList;
  std::vector<std::u16string> removeList;
  std::u16string step;  // empty: all steps in one run
  std::shared_ptr<SRelease> release;
  std::optional<JsonValue> catalogue;  // always of kind Object when present
  bool fromServer = false;
  int32_t result = 0;
};

// The names of the cached documents, appended to the download folder.
inline constexpr char16_t kCachedRelease[] = u"\\update.json";
inline constexpr char16_t kCachedCatalogue[] = u"\\addons.json";

// Fills action, isModify, wants_addons, software, addList, removeList and step from the words.
UpdateCommand SetUpUpdateCommand(const ArgList& args);

// The locale name as the query sends it: a "-" in third place becomes "_" (en-US: en_US).
std::u16string QueryLanguage(std::u16string locale);

// "/update.php?software=..." with its parameters in their fixed order, nothing escaped; the
// values are used unchanged. False (the command ends with -1) when an action other than
// "modify" has neither channel (/channel:, else /release:) nor version.
bool BuildUpdateQuery(const ArgList& args, const UpdateCommand& command,
                      std::u16string_view target_arch, std::u16string_view language,
                      std::u16string* query);

// Takes the release (member "release", or "update" when a version is asked for without a
// channel) and, for "install" and "modify", the "addons" object out of the server's answer.
void TakeAnswer(const ArgList& args, JsonValue* answer, UpdateCommand* command);

// Asks the update server. Returns false when the command must end now, with command->result
// set: -1 (no channel nor version), -10 (the download folder cannot be made or is refused
// (PrepareDownloadFolder): "Cannot use the download folder <folder>: <why>" written, nothing
// asked), -2 ("No update found !!!" written). A server that cannot
// be reached is no end: the documents stay empty. fromServer is set in every case that asks.
bool FetchUpdateDocuments(const ArgList& args, UpdateCommand* command,
                          std::u16string_view target_arch, std::u16string_view download_folder);

// Reads the cached documents. False when the command must end now: -10 when the download
// folder exists but is refused (the line as above), or -3 (its message written): no readable
// release for an action other than "modify", or no readable catalogue
// for "modify" with an add list.
bool LoadCachedDocuments(UpdateCommand* command, std::u16string_view download_folder);

// Deletes, rewrites or keeps the cached documents at the end of a command whose result is 0
// or more. catalogue_text is the verified add-on map's written form (WriteAddonCatalogue), or
// nullopt when there is no verified map. Failures are ignored.
void SaveCachedDocuments(const UpdateCommand& command, std::u16string_view download_folder,
                         const std::optional<std::string>& catalogue_text);

// The release's signature checks against the installation's state record, each failure with
// its line (exit -6): the first signature; the second when present, or always once the record
// says a second-signed release was installed ("INVALID Update SIGNATURE in update.json!!!" for
// both); its expiry against now; and, for a second-signed release, no release older than the
// recorded one (dotted version, then update number) unless /version: (and /update: when
// given) names exactly this one. 0 when the release may be used.
int32_t CheckReleaseDocument(const ArgList& args, const std::shared_ptr<SRelease>& release,
                             const ReleaseState& state, int64_t now);

// The add-on catalogue's second signatures: every add-on with files must pass VerifyAddonV2
// when it carries one or when require_second is set, and must not be expired at now.
enum class AddonDocumentCheck { kOk, kBadSignature, kExpired };
AddonDocumentCheck CheckAddonDocuments(const AddonMap& addons, bool require_second, int64_t now,
                                       std::shared_ptr<SAddon>* failed);

}  // namespace freshen
