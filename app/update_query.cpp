/*
 * Moves the update documents between the server's answer, the cache in the download folder and the
 * UpdateCommand, and prepares what they are checked against. SetUpUpdateCommand comes first; then
 * either FetchUpdateDocuments or LoadCachedDocuments fills in the release and catalogue, and
 * SetUpTrust loads the stored record and root and applies roots the server sent. The loaders do
 * not judge signatures: the caller does that with the TrustContext, and the Report functions put
 * the verdict into words. SaveCachedDocuments runs last and depends on the result and the
 * fromServer flag that the earlier calls left in the command.
 */
#include "app/update_query.h"

#include <string>

#include "app/exit_codes.h"
#include "base/core/buffer.h"
#include "base/files/file_io.h"
#include "base/files/files.h"
#include "base/files/files_at.h"
#include "base/files/private_folder.h"
#include "base/log/log.h"
#include "base/system/console.h"
#include "base/system/os_version.h"
#include "base/system/system.h"
#include "base/text/text.h"
#include "base/web/web.h"
#include "product.h"

namespace freshen {
namespace {

// The digits are ASCII, so widening them one by one yields valid UTF-16.
std::u16string Decimal(uint32_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// /channel: wins over /release:, which is read when the former is empty. The query, the choice of
// answer member and the trust check share this rule, so they agree on what was asked for.
std::u16string Channel(const ArgList& args) {
  std::u16string channel = GetArgValue(args, u"channel");
  return channel.empty() ? GetArgValue(args, u"release") : channel;
}

// The name of a cached document in the download folder (its constant starts with a backslash).
std::u16string_view CachedName(std::u16string_view document) { return document.substr(1); }

// The document in the download folder when it can be read (up to the cache limit) and its root
// is an object. path names it in the log.
JsonValuePtr ReadCachedObject(const FolderHandle* folder, std::u16string_view document,
                              const std::u16string& path) {
  HeapBuffer data;
  // Stands in for a read result when there is no folder handle, so a missing folder is logged and
  // answered like an unreadable document.
  NtStatus read = kStatusObjectPathNotFound;
  if (folder != nullptr)
    read = ReadFileDataIn(*folder, CachedName(document), kMaxCachedDocument, &data);
  if (!NtSuccess(read))
    return Log("cached document ", path, " not used: ", StatusText(read)), nullptr;
  JsonValuePtr root = JsonParse(data.data());
  // Callers pass a non-null result straight to AsObject, so any other kind of root has to be
  // turned into null here.
  if (!root || Kind(*root) != JsonKind::Object)
    return Log("cached document ", path, " not used: no JSON object"), nullptr;
  Log("cached document ", path, " used");
  return root;
}

// The download folder holds what arrives until it is checked, so one that someone else could
// change is not used at all: the command stops with one line naming it and why, and -10,
// before anything is fetched or read. Made (owner-only where that applies) when create is
// set. Under LocalSystem it is the private folder itself, which must then be opened as the
// private folder is (made any other way, the securing step would move it aside and lose the
// downloads). A folder that is missing and not to be made is no refusal: the cached documents
// are then simply not there.
bool UseDownloadFolder(RunFolders* folders, bool create, UpdateCommand* command) {
  const std::u16string& download_folder = folders->download_path;
  std::u16string reason;
  if (IsSameFolder(download_folder, GetUpdaterTempDir())) {
    // Set even if the private handle turns out to be invalid; no second handle is opened for the
    // same folder.
    folders->download_is_private = true;
    if (folders->private_folder.valid()) return true;
    reason = u"it is not private and could not be made so";
  } else {
    NtStatus status = OpenDownloadFolder(download_folder, create, &folders->download, &reason);
    if (NtSuccess(status)) return true;
    // The caller still has to test the handle from Download(): true here means "not refused", not
    // "opened".
    if (!create && (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound))
      return true;
  }
  ConsoleWriteLine(u"Cannot use the download folder " + download_folder + u": " + reason);
  Log("download folder ", download_folder, " refused: ", reason);
  command->result = kExitFolderRefused;
  return false;
}

}  // namespace

// Needs an action in args[0] and, unless that is "modify", a second word naming the software.
// "install P" gives software "P" and wants_addons true; "update P" leaves wants_addons false;
// "modify" uses the fixed add-on name and does not touch args[1].
UpdateCommand SetUpUpdateCommand(const ArgList& args) {
  UpdateCommand command;
  command.action = args[0];
  command.isModify = command.action == u"modify";
  command.wants_addons = command.isModify || command.action == u"install";
  command.software = command.isModify ? u"keldorane-addons" : args[1];
  command.addList = SplitString(GetArgValue(args, u"add", u""), u",");
  command.removeList = SplitString(GetArgValue(args, u"remove", u""), u",");
  command.step = ParseUpdateStep(GetArgValue(args, u"step"));
  return command;
}

// Changes a hyphen at index 2 and nowhere else: "de-DE" becomes "de_DE", while "fil-PH", with its
// hyphen at index 3, and "en" come back unchanged.
std::u16string QueryLanguage(std::u16string locale) {
  if (locale.size() >= 3 && locale[2] == u'-') locale[2] = u'_';
  return locale;
}

// Builds into a local string, so *query is untouched when the result is false. "update P
// /channel:s" on x64 starts "/update.php?software=P&action=update&channel=s" and continues with
// the system, whose last part is "-x64", and the language.
bool BuildUpdateQuery(const ArgList& args, const UpdateCommand& command,
                      std::u16string_view target_arch, std::u16string_view language,
                      std::u16string* query) {
  std::u16string q = u"/update.php?software=" + command.software;
  q.append(u"&action=").append(command.action);
  if (!command.isModify) {
    std::u16string channel = Channel(args);
    std::u16string version = GetArgValue(args, u"version");
    // One of the two is enough, and both are sent when both are given. "modify" skips this test
    // because it asks for add-ons, not for a release.
    if (channel.empty() && version.empty()) return false;
    if (!channel.empty()) q.append(u"&channel=").append(channel);
    if (!version.empty()) {
      q.append(u"&version=").append(version);
      // Read inside the version branch: /update: without /version: is left out of the query.
      std::u16string update = GetArgValue(args, u"update");
      if (!update.empty()) q.append(u"&update=").append(update);
    }
  }
  const OsVersionInfo& os = OsVersion();
  q.append(u"&system=windows-")
      .append(Decimal(os.dwMajorVersion))
      .append(u".")
      .append(Decimal(os.dwMinorVersion))
      .append(u".")
      .append(Decimal(os.dwBuildNumber))
      .append(u"-")
      .append(target_arch);
  q.append(u"&language=").append(language);
  *query = std::move(q);
  return true;
}

// Moves members out of the answer, so the caller must not read them there afterwards. An answer
// that is null or no object leaves the command as it was; FetchUpdateDocuments relies on this and
// checks for a missing release itself.
void TakeAnswer(const ArgList& args, JsonValue* answer, UpdateCommand* command) {
  if (answer == nullptr || Kind(*answer) != JsonKind::Object) return;
  JsonObject& root = AsObject(*answer);
  if (!command->isModify) {
    // A version alone is answered under "update", a channel under "release". With "/channel:s
    // /version:1" the channel decides and "release" is read.
    bool by_version = !GetArgValue(args, u"version").empty() && Channel(args).empty();
    JsonValue* member = root.Find(by_version ? u"update" : u"release");
    if (member != nullptr && Kind(*member) == JsonKind::Object) {
      command->release = TakeReleaseFromJson(&AsObject(*member));
    }
  }
  // For the action "update" a catalogue in the answer is ignored, so no add-on steps follow from
  // it.
  if (command->wants_addons) {
    JsonValue* addons = root.Find(u"addons");
    if (addons != nullptr && Kind(*addons) == JsonKind::Object) {
      // Taken out of the answer, which is freed without it.
      command->catalogue.emplace(std::move(*addons));
    }
  }
  // Taken whatever its kind, for every action; SetUpTrust refuses it when it is not a list.
  if (JsonValue* roots = root.Find(u"roots"); roots != nullptr)
    command->roots.emplace(std::move(*roots));
}

// False means the command ends and command->result holds the exit code. True does not promise
// documents: after a failed request both release and catalogue are still empty, and the caller has
// to cope with that.
bool FetchUpdateDocuments(const ArgList& args, UpdateCommand* command,
                          std::u16string_view target_arch, RunFolders* folders) {
  std::u16string query;
  if (!BuildUpdateQuery(args, *command, target_arch, QueryLanguage(GetUserLocaleName()), &query)) {
    const std::u16string line =
        u"No release channel or version given: add /channel:[stable|preview|live] or "
        u"/version:[a.bb.c]";
    Log(line);
    if (ExplainsFailures(args)) ConsoleWriteLine(line);
    command->result = kExitUsage;
    return false;
  }
  // Placed after the query is built, so a call without channel or version creates no folder, and
  // before the request, so nothing is fetched that could not be kept.
  if (!UseDownloadFolder(folders, /*create=*/true, command)) return false;
  // Set before the request and left set if it fails. SaveCachedDocuments therefore tests for a
  // release and a catalogue text as well as for this flag.
  command->fromServer = true;
  HeapBuffer body;
  uint32_t size = 0;
  if (!WebGet(kUpdateHost, query, kMaxServerAnswerLength, &body, &size)) {
    const std::u16string line = u"Cannot reach the update server " + std::u16string(kUpdateHost) +
                                u": " + Utf8ToWide(WebFailureReason());
    Log(line, "; going on without documents");
    if (ExplainsFailures(args)) ConsoleWriteLine(line);
    return true;  // not reached: the command goes on without documents
  }
  JsonValuePtr answer = JsonParse(body.data());
  // Releases the raw text as soon as it is parsed, so that it is not held in memory beside the
  // tree.
  body = HeapBuffer();
  TakeAnswer(args, answer.get(), command);
  answer.reset();
  // "modify" is let through without a catalogue: it may only be removing add-ons. RunUpdateCommand
  // refuses it later if there are add-ons to add.
  if (!command->isModify && !command->release) {
    ConsoleWriteLine(u"No update found !!!");
    command->result = kExitNoUpdate;
    return false;
  }
  return true;
}

// The counterpart of FetchUpdateDocuments for steps that work from the cache, with the same
// contract: on false, command->result is set. It leaves fromServer alone, which keeps
// SaveCachedDocuments from writing the documents back.
bool LoadCachedDocuments(UpdateCommand* command, RunFolders* folders) {
  if (!UseDownloadFolder(folders, /*create=*/false, command)) return false;
  const std::u16string& folder = folders->download_path;
  // A download folder that is missing holds no documents.
  const FolderHandle* handle = folders->Download();
  // Not an end by itself: ReadCachedObject accepts the null handle and the command then fails with
  // "No pending update found!" or, for "modify" with add-ons to add, "No addons found!".
  if (handle == nullptr) Log("download folder ", folder, " not opened");
  if (!command->isModify) {
    JsonValuePtr root = ReadCachedObject(handle, kCachedRelease, folder + kCachedRelease);
    if (root) command->release = TakeReleaseFromJson(&AsObject(*root));
    if (!command->release) {
      ConsoleWriteLine(u"No pending update found!");
      command->result = kExitNothingPending;
      return false;
    }
  }
  // Narrower than wants_addons: a "modify" that only removes works from the installed records and
  // must not fail for want of a catalogue.
  bool read_catalogue =
      command->action == u"install" || (command->isModify && !command->addList.empty());
  if (read_catalogue) {
    JsonValuePtr root = ReadCachedObject(handle, kCachedCatalogue, folder + kCachedCatalogue);
    if (root) {
      // An "install" without a cached catalogue goes on with the release alone; "modify" stops in
      // the branch below, having nothing else to add from.
      command->catalogue.emplace(std::move(*root));
    } else if (command->isModify) {
      ConsoleWriteLine(u"No addons found!");
      command->result = kExitNothingPending;
      return false;
    }
  }
  return true;
}

// Expects command.result to be final and not negative, as the caller skips this after a failure so
// that the documents survive for the next run. A step that installs deletes them; a shorter step
// writes what came from the server and leaves a cached copy as it is.
void SaveCachedDocuments(const UpdateCommand& command, const RunFolders& folders,
                         const std::optional<std::string>& catalogue_text) {
  const std::u16string& download_folder = folders.download_path;
  const bool all_done = InstallsFiles(command.step);
  const bool save_release = !command.isModify;
  const bool save_catalogue = command.wants_addons && catalogue_text;
  if (!save_release && !save_catalogue) return;
  const FolderHandle* folder = folders.Download();
  if (folder == nullptr) {
    Log("download folder ", download_folder, " not opened");
    return;
  }
  // Deleted and written by name in the open folder: a link at a document's name is neither
  // followed nor replaced.
  if (save_release) {
    std::u16string_view name = CachedName(kCachedRelease);
    // The release also goes when a step beyond the documents ended with 0. A positive result from
    // a step that does not install keeps it, since a later step will read it.
    if (all_done || (command.result == 0 && !StopsAtDocuments(command.step))) {
      DeleteFileBelow(*folder, name);
    } else if (command.fromServer && command.release) {
      // Never written from an absent release (step "get" without a reachable server).
      std::string text = ReleaseToJson(command.release);
      WriteFileBelow(*folder, name, text.data(), static_cast<uint32_t>(text.size()));
    }
  }
  if (save_catalogue) {
    std::u16string_view name = CachedName(kCachedCatalogue);
    // Unlike the release, the catalogue is not deleted for a result of 0 at a shorter step.
    if (all_done) {
      DeleteFileBelow(*folder, name);
    } else if (command.fromServer) {
      WriteFileBelow(*folder, name, catalogue_text->data(),
                     static_cast<uint32_t>(catalogue_text->size()));
    }
  }
}

namespace {

// The record and the stored root (or the built-in root) into *context, as found.
void LoadTrust(std::u16string_view install_folder, int64_t now, TrustContext* context) {
  context->now = now;
  context->record_found = LoadReleaseState(install_folder, &context->record);
  // Set before the stored text is looked at, so a missing, damaged or older stored root leaves a
  // usable one in place.
  context->root = BuiltInRoot();
  std::string stored;
  switch (LoadRootText(install_folder, &stored)) {
    case ReleaseStateFound::kNone:
      break;
    case ReleaseStateFound::kDamaged:
      context->root_damaged = true;
      break;
    case ReleaseStateFound::kRead: {
      JsonValuePtr root = JsonParse(stored.c_str());
      std::u16string why;
      RootDocument read;
      // The order matters: each test relies on the ones before it, and read.version means
      // something only once RootFromJson has succeeded.
      if (!root || Kind(*root) != JsonKind::Object || !RootFromJson(AsObject(*root), &read, &why) ||
          read.version < 1) {
        context->root_damaged = true;
      } else if (read.version > context->root.version) {
        context->root = std::move(read);
      }
      break;
    }
  }
  if (context->root_damaged)
    Log("the stored root of trust cannot be read: the built-in one applies");
}

}  // namespace

// True means a link was found and reported, and the caller must refuse. Nothing is printed for a
// folder that is no link.
bool ReportLinkedAddonsFolder(std::u16string_view install_folder) {
  if (!AddonsFolderIsLink(install_folder)) return false;
  ConsoleWriteLine(u"LINK AT " + std::u16string(install_folder) +
                   u"\\addons REFUSED: the updater keeps its records (~release.json, ~root.json) "
                   u"only in a real folder; remove the link (as administrator) and run again");
  return true;
}

// Returns 0 to go on, or the exit code after printing the reason. On a refusal context->root is
// still the root LoadTrust chose, and *advanced is false. The new root is held in memory only: the
// caller stores it through SaveTrustRoot once its own conditions are met.
int32_t SetUpTrust(const UpdateCommand& command, std::u16string_view install_folder, int64_t now,
                   TrustContext* context, bool* advanced) {
  *advanced = false;
  LoadTrust(install_folder, now, context);
  // Neither record can be read or written through a link: no release named by /version: would
  // clear that, so everything is refused until the link is gone.
  if ((context->record_found == ReleaseStateFound::kDamaged || context->root_damaged) &&
      ReportLinkedAddonsFolder(install_folder))
    return kExitBadSignature;
  if (!command.roots) return 0;
  auto refuse = [](const std::u16string& why) {
    ConsoleWriteLine(u"INVALID root of trust in the server's answer: " + why + u"!!!");
    return kExitBadSignature;
  };
  if (Kind(*command.roots) != JsonKind::Array) return refuse(u"\"roots\" is no list");
  std::vector<RootDocument> chain;
  for (const JsonValue& element : AsArray(*command.roots)) {
    RootDocument root;
    // Preset for an element of another kind, where the condition below stops before RootFromJson
    // could fill it in.
    std::u16string why = u"an entry is no object";
    // A single bad entry refuses the whole list, before AdvanceRoot sees any of it.
    if (Kind(element) != JsonKind::Object || !RootFromJson(AsObject(element), &root, &why))
      return refuse(why);
    chain.push_back(std::move(root));
  }
  RootDocument newest;
  // The result goes into a separate document, so a chain that fails cannot leave a half-advanced
  // root in the context.
  TrustVerdict verdict = AdvanceRoot(context->root, chain, &newest);
  if (!verdict.ok()) return refuse(verdict.what);
  if (newest.version != context->root.version) {
    // Logged ahead of the move, which overwrites the old version number shown here.
    Log("root of trust advanced from version ", AsciiToWide(std::to_string(context->root.version)),
        " to ", AsciiToWide(std::to_string(newest.version)));
    context->root = std::move(newest);
    *advanced = true;
  }
  return 0;
}

// Passes 0 for the time because nothing but the signing keys is taken from the context.
std::vector<EccPublicBlob> CurrentSigningKeys(std::u16string_view install_folder) {
  TrustContext context;
  LoadTrust(install_folder, 0, &context);
  // LoadTrust falls back to the built-in root when the stored one is damaged; here that fallback
  // is not used, and the caller gets an empty list.
  if (context.root_damaged) return {};
  return context.root.signing;
}

bool SaveTrustRoot(std::u16string_view install_folder, const TrustContext& context) {
  return SaveRootText(install_folder, RootToJson(context.root));
}

// Must describe the same request as BuildUpdateQuery: the check compares the release with these
// values, so a different channel rule or architecture here would measure it against something that
// was not asked for.
ReleaseQuery QueryOf(const ArgList& args, const UpdateCommand& command,
                     std::u16string_view target_arch) {
  ReleaseQuery query;
  query.channel = Channel(args);
  query.software = command.software;
  query.arch = std::u16string(target_arch);
  query.asked_version = GetArgValue(args, u"version");
  query.asked_update = GetArgValue(args, u"update");
  return query;
}

// Returns 0 for an accepted release and kExitBadSignature for every other rule; the rules differ
// in what is printed and logged, not in the exit code.
int32_t ReportReleaseVerdict(const TrustVerdict& verdict, const SRelease& release,
                             const TrustContext& context, std::u16string_view install_folder) {
  const std::u16string update = AsciiToWide(std::to_string(release.update));
  // For version "1.2" and update 3 this reads "/version:1.2 /update:3 asks for it", the words a
  // user can type to request this very release.
  const std::u16string asks =
      u"/version:" + release.version + u" /update:" + update + u" asks for it";
  switch (verdict.rule) {
    case TrustRule::kAccepted:
      return 0;
    case TrustRule::kBadSignature:
      ConsoleWriteLine(u"INVALID Update SIGNATURE in update.json!!!");
      Log("the release's signatures (form ", AsciiToWide(std::to_string(verdict.form)),
          ", the record asks for ", AsciiToWide(std::to_string(RequiredForm(context))),
          ") do not verify under the signing keys of root version ",
          AsciiToWide(std::to_string(context.root.version)));
      break;
    case TrustRule::kExpired:
      ConsoleWriteLine(u"EXPIRED update.json: the release expired at " + release.expires + u"!!!");
      Log("release ", release.version, " update ", update, " refused: it expired at ",
          release.expires, ", the clock reads ", IsoUtcTime(context.now));
      break;
    case TrustRule::kOlder:
      ConsoleWriteLine(u"OLDER update.json REFUSED: release " + release.version + u" update " +
                       update + u" is older than the installed " + context.record.version +
                       u" update " + AsciiToWide(std::to_string(context.record.update)) + u" (" +
                       asks + u")");
      break;
    case TrustRule::kDamagedRecord: {
      // When both the root and the release record are damaged, the root is the one named.
      std::u16string name = context.root_damaged ? kRootName : kReleaseStateName;
      ConsoleWriteLine(u"DAMAGED " + std::u16string(install_folder) + u"\\addons\\" + name +
                       u": only a release named by /version: and /update: is installed (" + asks +
                       u")");
      break;
    }
    case TrustRule::kNotForThisQuery:
      ConsoleWriteLine(u"MISMATCHED update.json REFUSED: release " + release.version +
                       u" is not signed for the " + verdict.what + u" " + verdict.value + u"!!!");
      break;
    case TrustRule::kForbiddenPath:
      ConsoleWriteLine(u"INVALID update.json: its file list names the updater's own record " +
                       verdict.what + u"!!!");
      break;
    case TrustRule::kBadRoot:
      ConsoleWriteLine(u"INVALID root of trust in the server's answer: " + verdict.what + u"!!!");
      break;
    case TrustRule::kBadPatches:
    case TrustRule::kBadRemovals:
      ConsoleWriteLine(u"INVALID update.json: " + verdict.what + u"!!!");
      break;
  }
  return kExitBadSignature;
}

// Prints without choosing an exit code: ReadCatalogue sets one for "modify" and otherwise goes on
// without add-ons. failed must point to the add-on concerned for kExpired and kForbiddenPath,
// which read its fields; the other cases do not use it.
void ReportCatalogueVerdict(const TrustVerdict& verdict, const std::shared_ptr<SAddon>& failed,
                            int64_t now) {
  switch (verdict.rule) {
    case TrustRule::kAccepted:
      return;
    case TrustRule::kExpired:
      ConsoleWriteLine(u"EXPIRED addons.json: the add-on " + failed->id + u" expired at " +
                       failed->expires + u"!!!");
      Log("add-on catalogue refused: the add-on ", failed->id, " expired at ", failed->expires,
          ", the clock reads ", IsoUtcTime(now));
      return;
    case TrustRule::kDamagedRecord:
      ConsoleWriteLine(u"DAMAGED addons\\" + std::u16string(kRootName) +
                       u": no add-on is installed until a release named by /version: and "
                       u"/update: has been installed");
      return;
    case TrustRule::kForbiddenPath:
      ConsoleWriteLine(u"INVALID addons.json: the add-on " + failed->id +
                       u" names the updater's own record " + verdict.what + u"!!!");
      return;
    // Covers the signature failure and the rules that have no wording of their own for a
    // catalogue.
    default:
      ConsoleWriteLine(u"INVALID addons.json SIGNATURE !!!");
      return;
  }
}

}  // namespace freshen
