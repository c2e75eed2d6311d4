// Putting downloaded files in place: each is copied into the private folder and hashed again
// there, and only when every copy matches its signed hash are the copies moved into the
// installation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/files/files_at.h"
#include "base/files/private_folder.h"
#include "update/release.h"
#include "update/result_codes.h"

namespace freshen {

// ApplyUpdate's answer when the files could not be secured.
inline constexpr int32_t kApplySecuringFailed = kResultCannotGoOn;
// ApplyUpdate's answer when some files could not be installed: the installation was restored.
inline constexpr int32_t kApplyRestored = -16;
// An apply, or an interrupted one found later, could not be undone: the journal stays and the
// next run finishes or undoes it.
inline constexpr int32_t kApplyUnfinished = -17;

// The folder that secured copies of files from download_folder go to: the run's private folder,
// or its sub-folder "secured" (made and checked with OpenPrivateSubFolder, and kept in folders
// for the run) when download_folder is that folder itself (under LocalSystem), so that a copy
// is never made onto its source. nullptr when the folder is refused: it must not be used then.
// The handle stays owned by folders.
const FolderHandle* SecuredFolder(RunFolders* folders, const FolderHandle* download_folder);

// Copies every Pending or Ready file of record, in FileMap order, from source_folder + "\" +
// path to target_folder + "\" + path (sub-folders made there; an existing target file
// replaced) and hashes the copy through a handle that stays open until the comparison, so that
// the copy cannot be swapped meanwhile (Windows). Everything goes through the folder layer
// (base/files/files_at.h): source_folder is the caller's open folder (null: no file can be copied),
// a target at or below the run's private folder through that folder's handle (OpenFolderOfRun), and
// a link at a file or sub-folder on either side fails the copy, never followed. True when every
// copy matches its hash; false at the first that cannot be copied, cannot be hashed or differs
// (a copy that was made is deleted). True for a record with no such file, or a null record.
bool SecureCopyFiles(const RunFolders& folders, const FolderHandle* source_folder,
                     std::u16string_view target_folder, const std::shared_ptr<SFileList>& record);

// Writes "Applying updates", secures the files of record from download_folder into the run's
// private folder (SecuredFolder; the copies go to its sub-folder "~staged") and installs every
// Ready file but "Freshen.exe" (whole path, letter case ignored) at install_folder + "\" + path,
// whole or not at all: every staged file is flushed, then a journal (update/journal.h) listing
// the renames is written to the private folder, and for each file in FileMap order the installed
// one is renamed into the staging area (kept until the end) and the staged one, hashed again
// through the handle that renames it, renamed into its place, with a line
// "\tInstalling: <path> ..." finished " done" or " FAILED". Every rename stays within one volume:
// when the private folder lies on another (the first rename says so), the copies are staged in
// the folder ".freshen-staging" inside the installation instead. After the renames the folders
// are flushed, the staging area removed and the journal last. After the renames each path of
// record->removals that holds a regular file (others are left and logged) is moved into the
// kept folder, with a line "\tRemoving: <path> ..." finished " done" or " FAILED", journaled
// with the file's hash, so that a failed or cut apply puts it back; a finished one drops it.
// Returns the number of files installed and removed; kApplySecuringFailed, after the line "Failed
// to secure update files - possible tampering detected", when the private folder is refused or a
// copy fails its check (nothing is installed then); kApplyRestored, after the file lines and
// "Update failed - the installation was restored", when a rename or a write failed: the files
// already replaced are put back. When even that fails the line is "Update failed - the installation
// could not be restored yet", the answer kApplyUnfinished and the journal stays, for
// RecoverInterruptedApply.
int32_t ApplyUpdate(RunFolders* folders, std::u16string_view install_folder,
                    const FolderHandle* download_folder, const std::shared_ptr<SFileList>& record);

// What a run found of an apply that a kill or a power cut interrupted.
enum class ApplyRecovery {
  kNone,      // no journal
  kFinished,  // "Finished an interrupted update": every staged file still had its signed hash
  kUndone,    // "Undid an interrupted update": the installation is as before that apply
  kSetAside,  // a line says why: the journal could not be obeyed and was renamed aside
  kFailed,    // a line says why; the journal stays for the next run
};

// Completes or undoes the apply that the private folder's journal describes, writing one line
// that says which. Call under the run lock (update/run_lock.h), before anything else; a run
// without its private folder has no journal (kNone).
ApplyRecovery RecoverInterruptedApply(const RunFolders& folders);

}  // namespace freshen
