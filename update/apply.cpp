#include "update/apply.h"

#include <string>

#include "base/buffer.h"
#include "base/console.h"
#include "base/file_copy.h"
#include "base/file_handle.h"
#include "base/file_io.h"
#include "base/file_move.h"
#include "base/files.h"
#include "base/files_at.h"
#include "base/hash.h"
#include "base/private_folder.h"
#include "base/text.h"

namespace freshen {
namespace {

bool IsOwnProgram(std::u16string_view path) {
  return EqualsIgnoringAsciiCase(path, u"Freshen.exe");
}

std::u16string Join(std::u16string_view folder, std::u16string_view path) {
  std::u16string joined(folder);
  joined.append(u"\\").append(path);
  return joined;
}

}  // namespace

const FolderHandle* SecuredFolder(std::u16string_view download_folder) {
  const FolderHandle* private_folder = RunPrivateFolder();
  if (private_folder == nullptr) return nullptr;
  // Under LocalSystem the download folder defaults to the private folder itself, and a copy
  // onto its own source would prove nothing.
  if (!IsSameFolder(private_folder->path(), download_folder)) return private_folder;
  static FolderHandle* secured = new FolderHandle;  // kept for the run, like the private one
  if (!secured->valid() && !NtSuccess(OpenPrivateSubFolder(*private_folder, u"secured", secured)))
    return nullptr;
  return secured;
}

std::u16string PrepareSecuredFolder(std::u16string_view download_folder) {
  const FolderHandle* folder = SecuredFolder(download_folder);
  return folder == nullptr ? std::u16string() : folder->path();
}

bool SecureCopyFiles(std::u16string_view source_folder, std::u16string_view target_folder,
                     const std::shared_ptr<SFileList>& record) {
  if (!record) return true;
  FolderHandle source, target_holder;
  const FolderHandle* target = nullptr;
  bool opened = false;
  for (const auto& [path, file] : record->files) {
    if (!file || (file->state != FileState::Pending && file->state != FileState::Ready)) continue;
    // Opened at the first file to copy: a record with nothing to copy needs no folder.
    if (!opened) {
      if (!NtSuccess(OpenFolder(source_folder, &source)) ||
          !NtSuccess(OpenFolderOfRun(target_folder, &target_holder, &target)))
        return false;
      opened = true;
    }
    // Through the layer: a link at the file or on its way, in either folder, fails the copy.
    if (!NtSuccess(CopyFileBelow(source, path, *target, path))) return false;
    HeapBuffer digest;
    uint32_t size = 0;
    FileHandle held;
    if (!NtSuccess(HashFileIn(*target, path, &digest, &size, &held))) {
      DeleteFileBelow(*target, path);
      return false;
    }
    bool same = HashToHex(digest.data(), size) == file->hash;
    held.Close();
    if (!same) {
      DeleteFileBelow(*target, path);
      return false;
    }
  }
  return true;
}

int32_t ApplyUpdate(std::u16string_view install_folder, std::u16string_view download_folder,
                    const std::shared_ptr<SFileList>& record) {
  ConsoleWriteLine(u"Applying updates");
  std::u16string secured = PrepareSecuredFolder(download_folder);
  if (secured.empty() || !SecureCopyFiles(download_folder, secured, record)) {
    ConsoleWriteLine(u"Failed to secure update files - possible tampering detected");
    return kApplySecuringFailed;
  }
  int32_t attempted = 0;
  if (!record) return attempted;
  for (const auto& [path, file] : record->files) {
    if (!file || file->state != FileState::Ready || IsOwnProgram(path)) continue;
    ++attempted;
    ConsoleWrite(u"\tInstalling: " + path + u" ...");
    std::u16string destination = Join(install_folder, path);
    std::u16string folder_part = SplitPath(path).first;
    if (!folder_part.empty()) CreateDirectoryTree(install_folder, folder_part);
    if (MoveReplacing(Join(secured, path), destination)) {
      ResetInheritedPermissions(destination);
      ConsoleWriteLine(u" done");
    } else {
      ConsoleWriteLine(u" FAILED");
    }
  }
  return attempted;
}

}  // namespace freshen
