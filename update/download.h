// Bringing the changed files of a release or add-on into the download folder, each checked
// against its signed hash before it is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/files/files_at.h"
#include "update/release.h"

namespace freshen {

// Results of DownloadUpdateFiles besides the count.
inline constexpr int32_t kDownloadFetchFailed = -4;
inline constexpr int32_t kDownloadBadHash = -7;

// Fetches every Pending file of record to download_folder + "\" + path (sub-folders made there;
// the download folder is the caller's, opened and checked once; null when it could not be, and
// then nothing is fetched) and marks it Ready. A file already there with the
// right hash is taken as it is, without a line; one that changed (file ID, size or modification
// time) since this program placed a checked copy of at least 1 MiB there, as download_folder +
// "\.checked" records, is fetched anew without being hashed. A link at a name or on the way is
// never followed (the folder layer). Up to four transfers run at once, each body written to a
// temporary file in download_folder + "\.partial" while it is hashed and moved to its name only
// when the hash matches (entries of one hash share one transfer). The lines are those of one file
// after another, in FileMap order: "Downloading", then
// "\tDownloading: <path> ..." when the file's turn comes, finished with " done", " FAILED" or
// " BAD!!!" once it is complete.
// Returns the number of files that were Pending on entry; kDownloadFetchFailed when a file
// could not be fetched, hashed or written, kDownloadBadHash when its content differs from its
// hash; nothing of such a file is left under its name. The first failure in FileMap order is
// the result: files before it stay Ready, later ones Pending (their transfers are cancelled;
// those that had already finished right are kept in place without a line). A null record gives
// 0 after the first line.
// Patches (install_folder given; only a third-signed release keeps them, update/trust.h): a
// Pending file whose installed_hash is a patch's "from", whose hash no other Pending file
// shares and whose old and new sizes fit the patch reader's memory limit is fetched as its
// patch instead (a transfer like any other, checked against the patch's hash and bounded by
// its size), which is applied in its turn to the installed file read through the folder layer
// (hashed as it is read, it must be "from") into the .partial folder; the result must be the
// file's size and hash before it is placed. On any failure the file is fetched whole then, in
// the same pool, with the same lines: only the bytes fetched differ.
int32_t DownloadUpdateFiles(const FolderHandle* download_folder,
                            const std::shared_ptr<SFileList>& record,
                            std::u16string_view install_folder = {});

// Fetches url (WebGetTo) into a temporary file in download_folder + "\.partial" and moves it to
// download_folder + "\" + name once the body has arrived, at most max_length bytes, all through
// the folder layer. False otherwise (a link or folder at the name included), with nothing of it
// left: whatever lay under the name before stays as it was. name must be a plain file name.
bool DownloadToFile(const std::u16string& url, uint32_t max_length,
                    const FolderHandle& download_folder, std::u16string_view name);

}  // namespace freshen
