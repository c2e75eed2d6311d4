#include "base/crypto/hash.h"

#include <cstring>

#include "base/crypto/sha256.h"
#include "base/files/file_copy.h"
#include "base/files/file_io.h"
#include "base/files/files_at.h"

namespace freshen {
namespace {

// Reads of 128 KiB: few enough system calls (a 4 KiB block meant about 340,000 of them per
// GiB), and small enough that the block stays in the core's cache between the read and the hash
// (1 MiB blocks doubled the time the system spent reading from the page cache). The block is the
// thread's own and kept for its life, so that hashing many small files costs no allocation per
// file.
constexpr uint32_t kHashReadSize = 128u << 10;

uint8_t* ThreadReadBlock() {
  thread_local HeapBuffer block = HeapBuffer::Allocate(kHashReadSize);
  return block.data();
}

}  // namespace

NtStatus HashOpenFile(const FileHandle& file, HeapBuffer* digest, uint32_t* digest_size) {
  *digest = HeapBuffer();
  *digest_size = 0;
  Sha256Hash hash;
  NtStatus status = hash.Open();
  if (!NtSuccess(status)) return status;
  uint8_t* buffer = ThreadReadBlock();
  if (buffer == nullptr) return kStatusInsufficientResources;
  for (;;) {
    uint32_t delivered = 0;
    status = ReadFromFile(file, buffer, kHashReadSize, &delivered);
    if (status == kStatusEndOfFile) break;
    if (!NtSuccess(status)) return status;
    if (delivered == 0) break;  // nothing more, even if the system did not say end of file
    status = hash.Update(buffer, delivered);
    if (!NtSuccess(status)) return status;
    // A short count means the end (ReadFromFile's contract): no read just to be told so.
    if (delivered < kHashReadSize) break;
  }
  return hash.Finish(digest, digest_size);
}

namespace {

NtStatus HashAndHold(FileHandle file, HeapBuffer* digest, uint32_t* digest_size,
                     FileHandle* held_handle) {
  NtStatus status = HashOpenFile(file, digest, digest_size);
  if (!NtSuccess(status)) return status;
  if (held_handle != nullptr) *held_handle = std::move(file);
  return kStatusSuccess;
}

}  // namespace

NtStatus HashFile(std::u16string_view path, HeapBuffer* digest, uint32_t* digest_size,
                  FileHandle* held_handle) {
  *digest = HeapBuffer();
  *digest_size = 0;
  if (held_handle != nullptr) held_handle->Close();
  FileHandle file;
  NtStatus status = OpenFileFor(path, FileOpenPurpose::kHash, &file);
  if (!NtSuccess(status)) return status;
  return HashAndHold(std::move(file), digest, digest_size, held_handle);
}

NtStatus HashFileIn(const FolderHandle& root, std::u16string_view relative, HeapBuffer* digest,
                    uint32_t* digest_size, FileHandle* held_handle) {
  *digest = HeapBuffer();
  *digest_size = 0;
  if (held_handle != nullptr) held_handle->Close();
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  NtStatus status = OpenParentBelow(root, relative, /*create=*/false, &holder, &parent, &name);
  if (!NtSuccess(status)) return status;
  FileHandle file;
  status = OpenFileIn(*parent, name, FileOpenPurpose::kHash, &file);
  if (!NtSuccess(status)) return status;
  return HashAndHold(std::move(file), digest, digest_size, held_handle);
}

NtStatus FileHasher::HashEntry(const FolderHandle& folder, std::u16string_view name,
                               uint8_t (&digest)[32]) {
  FileHandle file;
  uint64_t size = 0;
  NtStatus status = OpenFileToReadIn(folder, name, &file, &size);
  if (!NtSuccess(status)) return status;
  return HashOpenFile(file, size, digest);
}

NtStatus FileHasher::HashOpenFile(const FileHandle& file, uint64_t size, uint8_t (&digest)[32]) {
  if (!block_) {
    block_ = HeapBuffer::Allocate(kHashReadSize);
    if (!block_) return kStatusInsufficientResources;
  }
  NtStatus status = hash_.Open();
  if (!NtSuccess(status)) return status;
  uint64_t total = 0;
  for (;;) {
    uint32_t delivered = 0;
    status = ReadSomeFromFile(file, block_.data(), kHashReadSize, &delivered);
    if (status == kStatusEndOfFile) break;
    if (!NtSuccess(status)) return status;
    if (delivered == 0) break;
    status = hash_.Update(block_.data(), delivered);
    if (!NtSuccess(status)) return status;
    total += delivered;
    // A short read that reaches the size is the end: no read just to be told so. A full block
    // (the file may have grown) or a short read before the size (cut short, or the file shrank)
    // is followed by another read, which finds the end.
    if (delivered < kHashReadSize && total >= size) break;
  }
  HeapBuffer out;
  uint32_t out_size = 0;
  status = hash_.Finish(&out, &out_size);
  if (!NtSuccess(status)) return status;
  if (out_size != sizeof(digest)) return kStatusUnsuccessful;
  std::memcpy(digest, out.data(), sizeof(digest));
  return kStatusSuccess;
}

NtStatus HashBuffer(const void* data, uint32_t size, HeapBuffer* digest, uint32_t* digest_size) {
  *digest = HeapBuffer();
  *digest_size = 0;
  Sha256Hash hash;
  NtStatus status = hash.Open();
  if (!NtSuccess(status)) return status;
  status = hash.Update(static_cast<const uint8_t*>(data), size);
  if (!NtSuccess(status)) return status;
  return hash.Finish(digest, digest_size);
}

std::u16string HashToHex(const uint8_t* digest, size_t size) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0x0F]);
  }
  return text;
}

NtStatus CopyFileBelowHashed(const FolderHandle& from, std::u16string_view from_relative,
                             const FolderHandle& to, std::u16string_view to_relative,
                             HeapBuffer* digest, uint32_t* digest_size) {
  *digest = HeapBuffer();
  *digest_size = 0;
  Sha256Hash hash;
  NtStatus status = hash.Open();
  if (!NtSuccess(status)) return status;
  auto update = [](void* context, const uint8_t* data, uint32_t size) {
    return static_cast<Sha256Hash*>(context)->Update(data, size);
  };
  status = CopyFileBelowObserved(from, from_relative, to, to_relative, update, &hash);
  if (!NtSuccess(status)) return status;
  status = hash.Finish(digest, digest_size);
  if (!NtSuccess(status)) DeleteFileBelow(to, to_relative);
  return status;
}

}  // namespace freshen
