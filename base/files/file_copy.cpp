#include "base/files/file_copy.h"

#include <memory>
#include <new>
#include <string>

#include "base/core/buffer.h"

namespace freshen {
namespace {

constexpr uint32_t kCopyPieceSize = 64 * 1024;
// The hashed copies of an update can be large: a read and a write per MiB, not per 64 KiB. The
// block is the thread's own and kept, so that many small files cost no allocation (at this
// size a mapping of its own) each.
constexpr uint32_t kHashedCopyPieceSize = 1u << 20;

uint8_t* ThreadCopyBlock() {
  thread_local HeapBuffer block = HeapBuffer::Allocate(kHashedCopyPieceSize);
  return block.data();
}

using ReadFunction = NtStatus (*)(const FileHandle& file, uint8_t* buffer, uint32_t length,
                                  uint32_t* delivered);

// With observe, every piece written is shown to it on the way (the bytes as they went out, not
// as they came in twice), a short read ends the copy (the contract of both reads: the end), and
// the copy is made as a new file in one call, only a name that is taken costing the delete and
// the second try.
NtStatus CopyOpenFile(const FileHandle& in, const FolderHandle& to, std::u16string_view to_relative,
                      bool executable, CopyObserver observe = nullptr, void* context = nullptr,
                      ReadFunction read = ReadFromFile) {
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  NtStatus status = OpenParentBelow(to, to_relative, /*create=*/true, &holder, &parent, &name);
  if (!NtSuccess(status)) return status;
  std::unique_ptr<uint8_t[]> own;
  uint8_t* buffer = nullptr;
  uint32_t piece = kCopyPieceSize;
  if (observe != nullptr) {
    buffer = ThreadCopyBlock();
    piece = kHashedCopyPieceSize;
  } else {
    own.reset(new (std::nothrow) uint8_t[kCopyPieceSize]);
    buffer = own.get();
  }
  if (buffer == nullptr) return kStatusInsufficientResources;
  {
    FileHandle out;
    status =
        observe != nullptr ? NewFileToWriteIn(*parent, name, &out) : kStatusObjectNameCollision;
    if (status == kStatusObjectNameCollision)
      status = CreateFileIn(*parent, name, &out, executable);
    if (!NtSuccess(status)) return status;
    for (;;) {
      uint32_t delivered = 0;
      status = read(in, buffer, piece, &delivered);
      if (status == kStatusEndOfFile || (NtSuccess(status) && delivered == 0)) {
        status = kStatusSuccess;
        break;
      }
      if (!NtSuccess(status)) break;
      if (observe != nullptr) {
        status = observe(context, buffer, delivered);
        if (!NtSuccess(status)) break;
      }
      uint32_t written = 0;
      status = WriteToFile(out, buffer, delivered, &written);
      if (NtSuccess(status) && written != delivered) status = kStatusUnsuccessful;
      if (!NtSuccess(status)) break;
      if (observe != nullptr && delivered < piece) break;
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

NtStatus CopyFileBelowObserved(const FolderHandle& from, std::u16string_view from_relative,
                               const FolderHandle& to, std::u16string_view to_relative,
                               CopyObserver observe, void* context) {
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  NtStatus status = OpenParentBelow(from, from_relative, /*create=*/false, &holder, &parent, &name);
  if (!NtSuccess(status)) return status;
  // Read once from start to end: the open that costs the fewest calls.
  FileHandle in;
  uint64_t size = 0;
  status = OpenFileToReadIn(*parent, name, &in, &size);
  if (!NtSuccess(status)) return status;
  return CopyOpenFile(in, to, to_relative, /*executable=*/false, observe, context,
                      ReadSomeFromFile);
}

NtStatus CopyPathBelow(std::u16string_view from_path, const FolderHandle& to,
                       std::u16string_view to_relative, bool executable) {
  FileHandle in;
  NtStatus status = OpenFileFor(from_path, FileOpenPurpose::kReadWhole, &in);
  if (!NtSuccess(status)) return status;
  return CopyOpenFile(in, to, to_relative, executable);
}

}  // namespace freshen
