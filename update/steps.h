// The one entry through which the update command runs the scan and download part of a step.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/files/files_at.h"
#include "update/release.h"
#include "update/result_codes.h"

namespace freshen {

// RunUpdateStep's answer for a missing release or one without files.
inline constexpr int32_t kStepNoFiles = kResultCannotGoOn;

// Runs the scan and download part of step ("scan", "prepare", "apply", or empty for all) for
// release against install_folder, within scope (empty: every file), and sets release->removals
// to the paths of release->remove within scope. Returns kStepNoFiles for a null
// release or one without files; 0 for an unknown step word (exact comparison; nothing is
// touched) or when nothing differs; with "scan" the number of differing files (marked Pending);
// otherwise DownloadUpdateFiles' answer: the number of differing files, all now Ready in
// download_folder, or -4 / -7. Installation stays with the caller. Prints nothing itself.
int32_t RunUpdateStep(const std::shared_ptr<SRelease>& release, std::u16string_view step,
                      const FolderHandle* download_folder, std::u16string_view install_folder,
                      std::u16string_view scope);

}  // namespace freshen
