// Installing an add-on whose files lie, hash-checked, in its download folder (by running its
// installer from a secured copy, or by placing its files into the installation), removing an
// installed add-on, and the record file kept for each installed add-on.
//
// An add-on counts as installed when its record file exists: AddonRecordPath, in the folder
// "addons" of the installation folder, found without regard to the id's ASCII letter case on
// every platform (FindAddonRecord).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "addons/manifest.h"
#include "base/files/private_folder.h"
#include "update/download.h"

namespace freshen {

// Results of InstallAddon and UninstallAddon besides 0 and counts (and ApplyUpdate's
// kApplySecuringFailed, update/apply.h, on InstallAddon's road without installer).
inline constexpr int32_t kAddonNothingToDo = -13;      // no installer, no installPath (and no key)
inline constexpr int32_t kAddonInstallerFailed = -14;  // see InstallAddon and UninstallAddon
inline constexpr int32_t kAddonFileNotDeleted = -15;
// SaveInstalledAddon's answer when the record cannot be written: a file not written.
inline constexpr int32_t kAddonRecordNotWritten = kDownloadFetchFailed;

// The folder of the records, inside the installation folder.
inline constexpr char16_t kAddonRecordFolder[] = u"addons";

// The name of the environment entry that tells an installer the installation folder, and the
// registry value an installer leaves under the add-on's uninstallKey.
inline constexpr char16_t kAddonHomeVariable[] = u"KDRAHOME";
inline constexpr char16_t kUninstallStringValue[] = u"UninstallString";

// True when installer (the add-on's installer value) is run through the command interpreter:
// at least five characters, the last four ".cmd" or ".bat" in any ASCII letter case.
bool IsScriptInstaller(std::u16string_view installer);

// The command line that starts the installer copy at path. When IsScriptInstaller(installer):
// "cmd.exe /c " + path in two pairs of double quotes (cmd.exe drops the outer pair and keeps the
// inner one whatever the path holds), or "" when path holds % or !, which cmd.exe expands even
// inside quotes: such a line is never started. Else path in double quotes.
std::u16string InstallerCommandLine(std::u16string_view installer, std::u16string_view path);

// Installs addon from its folder id below the open download folder (null: nothing can be
// copied) into install_folder, with the run's
// folders (the secured copies go to its private folder, SecuredFolder). Its files
// must have passed VerifyAddonSignatures and DownloadAddon (all Ready).
// The installer counts only when it is one of the signed files: installer without its leading
// backslash equal to a file's path (IsSameFileName, base/text/name_match.h); else the add-on has
// no installer. A set uninstallKey must be free: when it already holds "UninstallString" and
// is not (letter case ignored, runs of backslashes as one) the key of this add-on's own record,
// the line "Addon uninstall key is already used by another program: <key>" is written and the
// result is kAddonInstallerFailed before anything is copied, placed or started, on either road.
// With an installer (a signed one, and the file there unless it is reported missing):
// secures every file (all set Ready) into GetUpdaterTempDir()\<id> (made and checked with
// PreparePrivateFolder; under LocalSystem, where the download folder is that folder, its
// sub-folder "secured" instead) and runs the installer from there with "KDRAHOME=" +
// install_folder as the last entry of its environment, waiting until it ends. Returns 0 when it
// ran and, if uninstallKey is set, "UninstallString" is there now; kAddonInstallerFailed when
// it is not, when the installer could not be started (InstallerCommandLine gave ""
// included), or, after the line "Failed to secure
// addon files - possible tampering detected" and the removal of the private folder with
// everything in it, when a file failed its check (nothing is started then). The secured copy
// stays after a run.
// Without installer: kAddonNothingToDo for an empty installPath; else the folder is made and
// the result is ApplyUpdate(install_folder + installPath, AddonDownloadDir, addon): the number
// of files handled, or kApplySecuringFailed.
// A null add-on, or one whose id fails IsSafeAddonId, gives kAddonNothingToDo; so does one with
// neither installer nor installPath, whatever its key.
int32_t InstallAddon(RunFolders* folders, const std::shared_ptr<SAddon>& addon,
                     const FolderHandle* download_folder, std::u16string_view install_folder);

// Removes the add-on that record (from LoadInstalledAddon) describes.
// With uninstallKey: 0 at once when it holds no "UninstallString"; else runs that command line
// and waits; 0 when the value is gone afterwards, kAddonInstallerFailed when it is still there
// or the line could not be started. The files are not touched on this road.
// Without: kAddonNothingToDo for an empty installPath; else deletes every file at
// install_folder + installPath + path in FileMap order (one already missing counts as deleted)
// and, unless installPath is "\", removes the add-on's folder and its empty sub-folders, never
// a file the add-on did not bring; 0. kAddonFileNotDeleted at the first file that cannot be
// deleted (later files and the folders stay), and before anything is deleted for a file list
// that fails HasSafePaths. A null record gives kAddonNothingToDo.
int32_t UninstallAddon(const std::shared_ptr<SAddon>& record, std::u16string_view install_folder);

// The record of the installed add-on id, read with three empty platform words (plain keys
// only), or null when there is none: the file cannot be read or is larger than 1 MiB, its text
// does not parse or its root is no object, or what it holds cannot be trusted to delete with
// (id, or the record's own id, failing IsRecordAddonId; a file list failing HasSafePaths).
std::shared_ptr<SAddon> LoadInstalledAddon(std::u16string_view install_folder,
                                           std::u16string_view id);

// Writes AddonToJson(addon) as compact UTF-8 JSON to the add-on's record, replacing an earlier
// record of that id in any letter case (else at AddonRecordPath), the folder "addons" made when
// missing. 0 when written; kAddonRecordNotWritten, after the line "Failed to write the addon
// record <path>", when not; kAddonNothingToDo for a null add-on or an unsafe id.
int32_t SaveInstalledAddon(const std::shared_ptr<SAddon>& addon,
                           std::u16string_view install_folder);

// Deletes the record file FindAddonRecord(install_folder, id); a failure is ignored.
void DeleteInstalledAddonRecord(std::u16string_view install_folder, std::u16string_view id);

// The path of the record of id as it lies in the folder "addons": AddonRecordPath when that
// exists, else the one entry whose name equals id + ".json" without regard to ASCII letter case
// (POSIX file systems tell case apart; Windows already does this). "" when there is none or id
// fails IsSafeAddonId.
std::u16string FindAddonRecord(std::u16string_view install_folder, std::u16string_view id);

}  // namespace freshen
