// SHA-256 of files and buffers, and the text form in which hashes are compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/buffer.h"
#include "base/core/status.h"
#include "base/crypto/sha256.h"
#include "base/files/file_handle.h"

namespace freshen {

class FolderHandle;

// SHA-256 of the file's whole content, read in blocks of 1 MiB (one per thread, kept). The
// file is opened with read and write sharing but not delete sharing, so on Windows nobody can
// delete or rename it while it is open (POSIX cannot prevent that). On success *digest owns the
// 32-byte digest and *digest_size is 32; when held_handle is given, the open file is handed over in
// it instead of being closed, and stays blocked until the caller closes it. On failure a negative
// status (the open's for a missing file or a folder, the read's, STATUS_INSUFFICIENT_RESOURCES),
// *digest is empty and *held_handle holds the invalid handle value (any handle it held before
// is closed first). The path follows the whole-file operations' limit of 255 code units.
NtStatus HashFile(std::u16string_view path, HeapBuffer* digest, uint32_t* digest_size,
                  FileHandle* held_handle = nullptr);

// HashFile of the file relative below root, through the folder layer (base/files/files_at.h): no
// link on the way or at the file is followed (kStatusStoppedOnSymlink).
NtStatus HashFileIn(const FolderHandle& root, std::u16string_view relative, HeapBuffer* digest,
                    uint32_t* digest_size, FileHandle* held_handle = nullptr);

// SHA-256 of the rest of an open file, read from its current position in blocks of 1 MiB.
NtStatus HashOpenFile(const FileHandle& file, HeapBuffer* digest, uint32_t* digest_size);

// Hashes files one after another on one thread, keeping one hash computation and one read
// block of 1 MiB for its life, so that a file costs only its open, one query, its reads and
// its close. Not for use by two threads at once.
class FileHasher {
 public:
  // SHA-256 of the regular file name of folder (OpenFileToReadIn: no link is followed, and
  // nothing but a regular file is read), into digest. The file is read until a short read
  // reaches the size its open found; a file that grows meanwhile is read on until a read comes
  // short, one that shrinks is hashed as it was read (as HashFile does). The open's or the read's
  // status on failure.
  NtStatus HashEntry(const FolderHandle& folder, std::u16string_view name, uint8_t (&digest)[32]);
  // HashEntry of a file the caller opened with OpenFileToReadIn (size: what the open found),
  // read from its current position, which must be the start.
  NtStatus HashOpenFile(const FileHandle& file, uint64_t size, uint8_t (&digest)[32]);

 private:
  Sha256Hash hash_;
  HeapBuffer block_;
};

// CopyFileBelow (not executable), hashing the bytes as they are written, in one pass: on success
// *digest owns the SHA-256 digest of exactly what the copy holds and *digest_size is 32. The
// copy is written through the one handle that made it (Windows: no sharing), so nobody else
// writes it before it is closed. On failure nothing of the copy is left and *digest is empty.
NtStatus CopyFileBelowHashed(const FolderHandle& from, std::u16string_view from_relative,
                             const FolderHandle& to, std::u16string_view to_relative,
                             HeapBuffer* digest, uint32_t* digest_size);

// SHA-256 of size bytes at data (size 0 gives the digest of the empty message). On success
// *digest owns the digest and *digest_size is 32; on failure *digest is empty.
NtStatus HashBuffer(const void* data, uint32_t size, HeapBuffer* digest, uint32_t* digest_size);

// The hash text of a digest: two lower-case hexadecimal digits per byte, high nibble first.
std::u16string HashToHex(const uint8_t* digest, size_t size);

}  // namespace freshen
