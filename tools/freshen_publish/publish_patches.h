// freshen-publish's patches: for each file of a new release that changed since an earlier
// release's folder, a zstd "--patch-from" patch, kept when it is small enough and listed in the
// file's entry (update/release_patches.h), which the third signature then covers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/freshen_publish/publish_release.h"

namespace freshen::publish {

// A patch is kept only when it is smaller than this share of the new file.
inline constexpr double kMaxPatchShare = 0.5;

struct PatchPlan {
  std::vector<std::string> previous;  // folders of earlier releases still supported
  std::string out_dir;                // where the patch files are written
  std::string base;                   // the address out_dir is served at, ending with "/"
};

// Gives every file of release its size and, for each previous folder whose file at the same
// path has other content, a patch from it when it fits the updater's patch memory limit and is
// smaller than kMaxPatchShare of the file; the patch is checked by the updater's own reader
// before it is written to out_dir as "<new hash>.<old hash>.zst". *written gets the number of
// patches. False with *error when a folder cannot be read or a file cannot be written.
bool AddPatches(const std::vector<FolderFile>& files, const PatchPlan& plan, SRelease* release,
                size_t* written, std::string* error);

}  // namespace freshen::publish
