#include "update/download.h"

#include <string>

#include "base/buffer.h"
#include "base/console.h"
#include "base/file_io.h"
#include "base/files.h"
#include "base/files_at.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/web.h"

namespace freshen {
namespace {

// The hash text of the file at path below folder, or "" when it cannot be hashed (a link on
// the way or at the file is not followed).
std::u16string HashTextOfFile(std::u16string_view folder, std::u16string_view path) {
  HeapBuffer digest;
  uint32_t size = 0;
  FolderHandle root;
  if (!NtSuccess(OpenFolder(folder, &root)) || !NtSuccess(HashFileIn(root, path, &digest, &size)))
    return std::u16string();
  return HashToHex(digest.data(), size);
}

}  // namespace

int32_t DownloadUpdateFiles(std::u16string_view download_folder,
                            const std::shared_ptr<SFileList>& record) {
  ConsoleWriteLine(u"Downloading");
  if (!record) return 0;
  int32_t pending = 0;
  for (auto& [path, file] : record->files) {
    if (!file || file->state != FileState::Pending) continue;
    ++pending;
    // Left by an earlier "prepare" or an interrupted run: a whole, checked file is used as it
    // is; a cut or altered one hashes differently and is fetched again.
    if (HashTextOfFile(download_folder, path) == file->hash && !file->hash.empty()) {
      file->state = FileState::Ready;
      continue;
    }
    ConsoleWrite(u"\tDownloading: " + path + u" ...");
    HeapBuffer body;
    uint32_t size = 0;
    if (!WebGetUrl(file->url, kMaxUpdateFileLength, &body, &size)) {
      ConsoleWriteLine(u" FAILED");
      return kDownloadFetchFailed;
    }
    HeapBuffer digest;
    uint32_t digest_size = 0;
    if (!NtSuccess(HashBuffer(body.data(), size, &digest, &digest_size))) {
      // Unchecked bytes are never written, and the failure is not shown as " done".
      ConsoleWriteLine(u" FAILED");
      return kDownloadFetchFailed;
    }
    if (HashToHex(digest.data(), digest_size) != file->hash) {
      Log("wrong hash: ", file->url, " gave ", HashToHex(digest.data(), digest_size),
          ", the signed hash of ", path, " is ", file->hash);
      ConsoleWriteLine(u" BAD!!!");
      return kDownloadBadHash;
    }
    // Through the folder layer: missing sub-folders are made, and a link at the file or on its
    // way fails the write as any failed write does. A partly written file does not stay.
    if (NtStatus written = WriteFileAt(download_folder, path, body.data(), size);
        !NtSuccess(written)) {
      Log("cannot write ", path, " in ", download_folder, ": ", StatusText(written));
      ConsoleWriteLine(u" FAILED");
      return kDownloadFetchFailed;
    }
    file->state = FileState::Ready;
    ConsoleWriteLine(u" done");
  }
  return pending;
}

}  // namespace freshen
