// The one entry through which the update command runs the scan and download part of a step.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/files/files_at.h"
#include "update/release.h"
#include "update/result_codes.h"

namespace freshen {

// The /step: word, parsed once (ParseUpdateStep). kAll is no word: every step in one run. Any
// word other than "get", "scan", "prepare" and "apply" (compared exactly, case-sensitive) is
// kUnknown: such a run reads the cached documents and then changes nothing.
enum class UpdateStep { kAll, kGet, kScan, kPrepare, kApply, kUnknown };

// The step that word names; empty gives kAll, any other word kUnknown.
UpdateStep ParseUpdateStep(std::u16string_view word);

// Asks the update server for the documents (every other step reads the cached copies).
constexpr bool FetchesDocuments(UpdateStep step) {
  return step == UpdateStep::kAll || step == UpdateStep::kGet;
}

// Reads the documents that an earlier run cached in the download folder.
constexpr bool ReadsCache(UpdateStep step) { return !FetchesDocuments(step); }

// Ends with the documents: the product and the add-ons are left alone.
constexpr bool StopsAtDocuments(UpdateStep step) { return step == UpdateStep::kGet; }

// Compares the installation with the release (RunUpdateStep does its work).
constexpr bool ScansFiles(UpdateStep step) {
  return step != UpdateStep::kGet && step != UpdateStep::kUnknown;
}

// Brings the changed files into the download folder.
constexpr bool FetchesFiles(UpdateStep step) {
  return step == UpdateStep::kAll || step == UpdateStep::kPrepare || step == UpdateStep::kApply;
}

// Installs what was fetched (and stops and restarts the service around it when asked).
constexpr bool InstallsFiles(UpdateStep step) {
  return step == UpdateStep::kAll || step == UpdateStep::kApply;
}

// RunUpdateStep's answer for a missing release or one without files.
inline constexpr int32_t kStepNoFiles = kResultCannotGoOn;

// Runs the scan and download part of step for release against install_folder, within scope
// (empty: every file), and sets release->removals to the paths of release->remove within scope.
// Returns kStepNoFiles for a null release or one without files; 0 for a step that scans no
// files (kGet, kUnknown: nothing is touched) or when nothing differs; with "scan" the number of
// differing files (marked Pending); otherwise DownloadUpdateFiles' answer: the number of differing
// files, all now Ready in download_folder, or -4 / -7. Installation stays with the caller. Prints
// nothing itself.
int32_t RunUpdateStep(const std::shared_ptr<SRelease>& release, UpdateStep step,
                      const FolderHandle* download_folder, std::u16string_view install_folder,
                      std::u16string_view scope);

}  // namespace freshen
