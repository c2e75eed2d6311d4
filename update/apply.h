// Putting downloaded files in place: each is copied into the private folder and hashed again
// there, and only when every copy matches its signed hash are the copies moved into the
// installation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/files_at.h"
#include "update/release.h"

namespace freshen {

// ApplyUpdate's answer when the files could not be secured.
inline constexpr int32_t kApplySecuringFailed = -10;

// The folder that secured copies of files from download_folder go to: the run's private folder
// (RunPrivateFolder), or its sub-folder "secured" (made and checked with OpenPrivateSubFolder,
// and kept for the run too) when download_folder is that folder itself (under LocalSystem), so
// that a copy is never made onto its source. nullptr when the folder is refused: it must not
// be used then. The handle stays owned here. PrepareSecuredFolder gives its path, "" when
// refused.
const FolderHandle* SecuredFolder(std::u16string_view download_folder);
std::u16string PrepareSecuredFolder(std::u16string_view download_folder);

// Copies every Pending or Ready file of record, in FileMap order, from source_folder + "\" +
// path to target_folder + "\" + path (sub-folders made there; an existing target file
// replaced) and hashes the copy through a handle that stays open until the comparison, so that
// the copy cannot be swapped meanwhile (Windows). Everything goes through the folder layer
// (base/files_at.h): source_folder is opened without following a link at its name, a target at
// or below the run's private folder through that folder's handle (OpenFolderOfRun), and a
// link at a file or sub-folder on either side fails the copy, never followed. True when every
// copy matches its hash; false at the first that cannot be copied, cannot be hashed or differs
// (a copy that was made is deleted). True for a record with no such file, or a null record.
bool SecureCopyFiles(std::u16string_view source_folder, std::u16string_view target_folder,
                     const std::shared_ptr<SFileList>& record);

// Writes "Applying updates", secures the files of record from download_folder into the private
// folder (GetUpdaterTempDir, made and checked with PreparePrivateFolder; when it is the
// download folder itself, its sub-folder "secured", made and checked the same way) and moves
// every Ready file but "Freshen.exe" (whole path, letter case ignored) to install_folder +
// "\" + path, resetting its permissions to those of its folder, with a line
// "\tInstalling: <path> ..." finished " done" or " FAILED". Returns the number of files whose
// installation was attempted, or kApplySecuringFailed, after the line "Failed to secure update
// files - possible tampering detected", when the private folder is refused or a copy fails its
// check: nothing is installed then. Nothing is rolled back after a failed move.
int32_t ApplyUpdate(std::u16string_view install_folder, std::u16string_view download_folder,
                    const std::shared_ptr<SFileList>& record);

}  // namespace freshen
