#include "update/steps.h"

#include "update/download.h"
#include "update/scan.h"

namespace freshen {

int32_t RunUpdateStep(const std::shared_ptr<SRelease>& release, std::u16string_view step,
                      const FolderHandle* download_folder, std::u16string_view install_folder,
                      std::u16string_view scope) {
  if (!release || release->files.empty()) return kStepNoFiles;
  if (!step.empty() && step != u"scan" && step != u"prepare" && step != u"apply") return 0;
  ScopeFilter filter = MakeScopeFilter(scope);
  // A removal outside the scope is left alone, as a file outside it is.
  release->removals.clear();
  for (const std::u16string& path : release->remove)
    if (IsInScope(filter, path)) release->removals.push_back(path);
  int32_t changed = MarkChangedFiles(release, install_folder, filter);
  if (changed <= 0 || step == u"scan") return changed;
  return DownloadUpdateFiles(download_folder, release, install_folder);
}

}  // namespace freshen
