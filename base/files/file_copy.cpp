#include "base/files/file_copy.h"

#include <memory>
#include <new>
#include <string>

namespace freshen {
namespace {

constexpr uint32_t kCopyPieceSize = 64 * 1024;

NtStatus CopyOpenFile(const FileHandle& in, const FolderHandle& to, std::u16string_view to_relative,
                      bool executable) {
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  NtStatus status = OpenParentBelow(to, to_relative, /*create=*/true, &holder, &parent, &name);
  if (!NtSuccess(status)) return status;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyPieceSize]);
  if (!buffer) return kStatusInsufficientResources;
  {
    FileHandle out;
    status = CreateFileIn(*parent, name, &out, executable);
    if (!NtSuccess(status)) return status;
    for (;;) {
      uint32_t delivered = 0;
      status = ReadFromFile(in, buffer.get(), kCopyPieceSize, &delivered);
      if (status == kStatusEndOfFile || (NtSuccess(status) && delivered == 0)) {
        status = kStatusSuccess;
        break;
      }
      if (!NtSuccess(status)) break;
      uint32_t written = 0;
      status = WriteToFile(out, buffer.get(), delivered, &written);
      if (NtSuccess(status) && written != delivered) status = kStatusUnsuccessful;
      if (!NtSuccess(status)) break;
    }
    if (NtSuccess(status)) return status;
  }  // closed before the delete: Windows deletes no file that is open without delete sharing
  DeleteEntryIn(*parent, name, /*allow_link=*/false);
  return status;
}

}  // namespace

NtStatus CopyFileBelow(const FolderHandle& from, std::u16string_view from_relative,
                       const FolderHandle& to, std::u16string_view to_relative, bool executable) {
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  NtStatus status = OpenParentBelow(from, from_relative, /*create=*/false, &holder, &parent, &name);
  if (!NtSuccess(status)) return status;
  FileHandle in;
  status = OpenFileIn(*parent, name, FileOpenPurpose::kReadWhole, &in);
  if (!NtSuccess(status)) return status;
  return CopyOpenFile(in, to, to_relative, executable);
}

NtStatus CopyPathBelow(std::u16string_view from_path, const FolderHandle& to,
                       std::u16string_view to_relative, bool executable) {
  FileHandle in;
  NtStatus status = OpenFileFor(from_path, FileOpenPurpose::kReadWhole, &in);
  if (!NtSuccess(status)) return status;
  return CopyOpenFile(in, to, to_relative, executable);
}

}  // namespace freshen
