// Bringing the changed files of a release or add-on into the download folder, each checked
// against its signed hash before it is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "update/release.h"

namespace freshen {

// Results of DownloadUpdateFiles besides the count.
inline constexpr int32_t kDownloadFetchFailed = -4;
inline constexpr int32_t kDownloadBadHash = -7;

// Fetches every Pending file of record, in FileMap order, to download_folder + "\" + path
// (sub-folders made there; the download folder itself must exist) and marks it Ready. A file
// already there with the right hash is taken as it is, without a line. Writes "Downloading",
// then "\tDownloading: <path> ..." finished with " done", " FAILED" or " BAD!!!" per fetch.
// Returns the number of files that were Pending on entry; kDownloadFetchFailed when a file
// could not be fetched, hashed or written (nothing of it is left under its name),
// kDownloadBadHash when its content differs from its hash (nothing of it written). The first
// failure ends the call: files before it stay Ready, later ones Pending. A null record gives 0
// after the first line.
int32_t DownloadUpdateFiles(std::u16string_view download_folder,
                            const std::shared_ptr<SFileList>& record);

}  // namespace freshen
