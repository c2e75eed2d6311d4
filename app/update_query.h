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
#include "base/files/private_folder.h"
#include "base/web/web.h"
#include "json/json.h"
#include "update/release.h"
#include "update/release_state.h"
#include "update/steps.h"
#include "update/trust.h"

namespace freshen {

// The state of one update command while it runs.
struct UpdateCommand {
  std::u16string action;
  bool isModify = false;
  bool wants_addons = false;  // "install" or "modify"
  std::u16string software;    // sent as software=
  std::vector<std::u16string> addList;
  std::vector<std::u16string> removeList;
  UpdateStep step = UpdateStep::kAll;  // kAll: all steps in one run
  std::shared_ptr<SRelease> release;
  std::optional<JsonValue> catalogue;  // always of kind Object when present
  std::optional<JsonValue> roots;      // the answer's "roots" as it came (none from the cache)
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
// (OpenDownloadFolder): "Cannot use the download folder <folder>: <why>" written, nothing
// asked), -2 ("No update found !!!" written). A server that cannot
// be reached is no end: the documents stay empty. fromServer is set in every case that asks.
bool FetchUpdateDocuments(const ArgList& args, UpdateCommand* command,
                          std::u16string_view target_arch, RunFolders* folders);

// Reads the cached documents. False when the command must end now: -10 when the download
// folder exists but is refused (the line as above), or -3 (its message written): no readable
// release for an action other than "modify", or no readable catalogue
// for "modify" with an add list.
bool LoadCachedDocuments(UpdateCommand* command, RunFolders* folders);

// Deletes, rewrites or keeps the cached documents at the end of a command whose result is 0
// or more. catalogue_text is the verified add-on map's written form (WriteAddonCatalogue), or
// nullopt when there is no verified map. Failures are ignored.
void SaveCachedDocuments(const UpdateCommand& command, const RunFolders& folders,
                         const std::optional<std::string>& catalogue_text);

// The trust core's inputs for this run: the state record, the stored root (or the built-in
// one) advanced by the answer's "roots" chain. Returns 0, or -6 with its line when the stored
// root or the chain cannot be used ("INVALID root of trust in the server's answer: ...!!!", or
// the ReportLinkedAddonsFolder line when a link at "addons" hides the records).
// *advanced is set when the chain brought a newer root, which the caller stores (SaveTrustRoot).
int32_t SetUpTrust(const UpdateCommand& command, std::u16string_view install_folder, int64_t now,
                   TrustContext* context, bool* advanced);

// When install_folder's "addons" is a link (AddonsFolderIsLink), writes the line that names it
// and says to remove it ("LINK AT <installation>\addons REFUSED: ...") and returns true.
bool ReportLinkedAddonsFolder(std::u16string_view install_folder);

// The signing keys of the root of trust that install_folder holds (the built-in root's when it
// holds none); none at all when the stored root is damaged, so that nothing verifies.
std::vector<EccPublicBlob> CurrentSigningKeys(std::u16string_view install_folder);

// Stores context's root beside the state record (addons\~root.json). False when it could not.
bool SaveTrustRoot(std::u16string_view install_folder, const TrustContext& context);

// The query that a release must answer under its third signature.
ReleaseQuery QueryOf(const ArgList& args, const UpdateCommand& command,
                     std::u16string_view target_arch);

// The release verdict's line, and its exit code: 0 for an accepted release, else -6 with one
// of "INVALID Update SIGNATURE in update.json!!!", "EXPIRED update.json: ...", "OLDER
// update.json REFUSED: ...", "DAMAGED ...", "MISMATCHED update.json REFUSED: ..." or
// "INVALID update.json: ...".
int32_t ReportReleaseVerdict(const TrustVerdict& verdict, const SRelease& release,
                             const TrustContext& context, std::u16string_view install_folder);

// The catalogue verdict's line ("INVALID addons.json SIGNATURE !!!", "EXPIRED addons.json:
// ...", "INVALID addons.json: ..."), nothing for an accepted one.
void ReportCatalogueVerdict(const TrustVerdict& verdict, const std::shared_ptr<SAddon>& failed,
                            int64_t now);

}  // namespace freshen
