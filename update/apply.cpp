#include "update/apply.h"

#include <string>

#include "base/buffer.h"
#include "base/console.h"
#include "base/file_copy.h"
#include "base/file_handle.h"
#include "base/file_io.h"
#include "base/file_move.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/log.h"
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

std::u16string PrepareSecuredFolder(std::u16string_view download_folder) {
  std::u16string folder = GetUpdaterTempDir();
  if (!PreparePrivateFolder(folder)) return std::u16string();
  // Under LocalSystem the download folder defaults to the private folder itself, and a copy
  // onto its own source would prove nothing.
  if (IsSameFolder(folder, download_folder)) {
    folder.append(u"\\secured");
    if (!PreparePrivateFolder(folder)) return std::u16string();
  }
  return folder;
}

bool SecureCopyFiles(std::u16string_view source_folder, std::u16string_view target_folder,
                     const std::shared_ptr<SFileList>& record) {
  if (!record) return true;
  for (const auto& [path, file] : record->files) {
    if (!file || (file->state != FileState::Pending && file->state != FileState::Ready)) continue;
    std::u16string source = Join(source_folder, path);
    std::u16string target = Join(target_folder, path);
    std::u16string folder_part = SplitPath(path).first;
    if (!folder_part.empty()) CreateDirectoryTree(target_folder, folder_part);
    if (!CopyOneFile(source, target)) return Log("cannot copy ", source, " to ", target), false;
    HeapBuffer digest;
    uint32_t size = 0;
    FileHandle held;
    if (!NtSuccess(HashFile(target, &digest, &size, &held))) {
      DeleteOneFile(target);
      return false;
    }
    bool same = HashToHex(digest.data(), size) == file->hash;
    held.Close();
    if (!same) {
      Log("the copy ", target, " does not have the signed hash ", file->hash);
      DeleteOneFile(target);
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
    Log("the update files could not be secured in the private folder ", GetUpdaterTempDir());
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
      Log("installed ", destination);
    } else {
      ConsoleWriteLine(u" FAILED");
      Log("not installed: ", destination, " (the secured copy could not be moved there)");
    }
  }
  return attempted;
}

}  // namespace freshen
