/*
 * Runs the scan and download of one step: marks the files in which the installation differs from
 * the release, then fetches them unless the step is a scan.
 */
#include "update/steps.h"

#include "update/download.h"
#include "update/scan.h"

namespace freshen {

UpdateStep ParseUpdateStep(std::u16string_view word) {
  if (word.empty()) return UpdateStep::kAll;
  if (word == u"get") return UpdateStep::kGet;
  if (word == u"scan") return UpdateStep::kScan;
  if (word == u"prepare") return UpdateStep::kPrepare;
  if (word == u"apply") return UpdateStep::kApply;
  return UpdateStep::kUnknown;
}

int32_t RunUpdateStep(const std::shared_ptr<SRelease>& release, UpdateStep step,
                      const FolderHandle* download_folder, std::u16string_view install_folder,
                      std::u16string_view scope) {
  // Tested before the step, so even "get" with an empty release answers kStepNoFiles and not 0.
  if (!release || release->files.empty()) return kStepNoFiles;
  if (!ScansFiles(step)) return 0;
  ScopeFilter filter = MakeScopeFilter(scope);
  // A removal outside the scope is left alone, as a file outside it is.
  release->removals.clear();
  for (const std::u16string& path : release->remove)
    if (IsInScope(filter, path)) release->removals.push_back(path);
  int32_t changed = MarkChangedFiles(release, install_folder, filter);
  // A negative answer of the scan is passed on as it is, like 0, without a download.
  if (changed <= 0 || step == UpdateStep::kScan) return changed;
  return DownloadUpdateFiles(download_folder, release, install_folder);
}

}  // namespace freshen
