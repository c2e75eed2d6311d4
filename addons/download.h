// The add-on catalogue's signature check and the download of one add-on's files into a folder
// of its own inside the download folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "addons/manifest.h"
#include "base/files/files_at.h"

namespace freshen {

// DownloadAddon's answer for an add-on without files for this platform. Its other failures are
// those of DownloadUpdateFiles (kDownloadFetchFailed, kDownloadBadHash).
inline constexpr int32_t kAddonNotAvailable = -12;

// True when every add-on of addons that has files carries a valid signature over them
// (VerifyRelease, which also refuses unsafe paths), walking in map order and stopping at the
// first failure. Add-ons without files are not checked. Nothing is printed. False for a null
// map.
bool VerifyAddonSignatures(const std::shared_ptr<AddonMap>& addons);

// download_folder + "\" + id: the folder of one add-on's files (id as the catalogue spells it).
// "" when id fails IsSafeAddonId: never join anything onto the result without testing it (an
// empty one followed by "\" would name the root of the drive).
std::u16string AddonDownloadDir(std::u16string_view download_folder, std::u16string_view id);

// Deletes AddonDownloadDir(download_folder, id) with everything in it, as after a successful
// installation, through the folder layer: a link at the add-on's name or inside its folder is
// removed as a link where the platform can (POSIX) and stops the deletion where it cannot
// (Wine); its target is never touched. Nothing is deleted for an id that fails IsSafeAddonId.
// True when it is gone (also when it was not there).
bool DeleteAddonDownloadDir(const FolderHandle* download_folder, std::u16string_view id);

// Without files (or with an id that fails IsSafeAddonId, or a null add-on) writes "Addon is
// not available for this platform" and returns kAddonNotAvailable. With fetch false returns 0
// and touches nothing. Otherwise marks every file Pending, creates AddonDownloadDir and returns
// DownloadUpdateFiles into it: the number of files (fetched or found in place with the right
// hash, all Ready then), or kDownloadFetchFailed / kDownloadBadHash. The download folder must
// exist.
int32_t DownloadAddon(const std::shared_ptr<SAddon>& addon, const FolderHandle* download_folder,
                      bool fetch);

}  // namespace freshen
