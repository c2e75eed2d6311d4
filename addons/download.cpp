#include "addons/download.h"

#include "base/files/files.h"
#include "base/files/files_at.h"
#include "base/log/log.h"
#include "base/system/console.h"
#include "update/download.h"

namespace freshen {

bool VerifyAddonSignatures(const std::shared_ptr<AddonMap>& addons) {
  if (!addons) return false;
  for (const auto& [key, addon] : *addons) {
    if (!addon || addon->files.empty()) continue;
    if (!VerifyRelease(addon)) return false;
  }
  return true;
}

std::u16string AddonDownloadDir(std::u16string_view download_folder, std::u16string_view id) {
  if (!IsSafeAddonId(id)) return std::u16string();
  std::u16string folder(download_folder);
  folder.push_back(u'\\');
  folder.append(id);
  return folder;
}

bool DeleteAddonDownloadDir(const FolderHandle* download_folder, std::u16string_view id) {
  if (!IsSafeAddonId(id)) return false;
  // Through the download folder's handle: whoever can write that folder may have put a link at
  // the add-on's name or inside it, and a link is removed as a link, never followed.
  return download_folder != nullptr &&
         DeleteFolderTree(*download_folder, id, /*delete_files=*/true);
}

int32_t DownloadAddon(const std::shared_ptr<SAddon>& addon, const FolderHandle* download_folder,
                      bool fetch) {
  if (!addon || addon->files.empty() || !IsSafeAddonId(addon->id)) {
    ConsoleWriteLine(u"Addon is not available for this platform");
    Log("add-on ", addon ? addon->id : u"", ": no file list for this platform (or an unusable id)");
    return kAddonNotAvailable;
  }
  if (!fetch) return 0;
  for (auto& [path, file] : addon->files) {
    if (file) file->state = FileState::Pending;
  }
  // Made through the download folder's handle: a link at the id's name is never followed (the
  // download then fails as for any folder that cannot be used).
  FolderHandle made;
  if (download_folder != nullptr)
    OpenOrCreateSubFolder(*download_folder, addon->id, FolderProtection::kInherited, &made);
  return DownloadUpdateFiles(made.valid() ? &made : nullptr, addon);
}

}  // namespace freshen
