// The patch reader: applies a zstd "--patch-from" patch (one zstd frame decoded with the old
// file as its reference prefix) to the old file's bytes, streaming the result into a sink. The
// result is bounded by the file's signed size (more or less is a failure), the decoder's window
// by that size, and the memory (the old file plus the decoder's window) by kMaxPatchMemory;
// files above it are fetched whole. No I/O of its own beyond the reader and sink it is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/core/buffer.h"
#include "base/core/status.h"

namespace freshen {

// The most memory one patch may take: the old file, which the decoder holds whole, plus the
// decoder's window (for a patch that names its result's size, at most that size). 128 MiB
// lets a file of up to about 63 MiB be patched (a 50 MiB one takes about 105 MB).
inline constexpr uint64_t kMaxPatchMemory = 128ull * 1024 * 1024;

// Reads up to size bytes into data, setting *done to the count (0 only at the end). A failure
// status stops the patch with that status.
using PatchReader = std::function<NtStatus(uint8_t* data, size_t size, size_t* done)>;

// Takes the next size bytes of the result. A failure status stops the patch with that status.
using PatchSink = std::function<NtStatus(const uint8_t* data, size_t size)>;

// Why a patch failed. The caller fetches the file whole on any of them.
enum class PatchError {
  kNone,
  kTooLarge,        // old file plus window above the memory limit
  kBaseMismatch,    // the old file read for patching does not have the patch's "from" hash
  kNotAPatch,       // no zstd frame, a skippable frame, or one that names a dictionary
  kWindowTooLarge,  // the frame's window is larger than the file's size allows
  kWrongSize,       // the frame names a result size other than the signed one
  kDecoder,         // the decoder refused the data (damaged, or made for other old bytes)
  kTooLong,         // the result grew beyond the signed size
  kTooShort,        // the frame ended before the signed size
  kTruncated,       // the patch ended inside its frame
  kTrailingData,    // bytes after the frame
  kHashMismatch,    // the result does not have the file's signed hash
  kReadFailed,      // the patch reader or the old file's reader failed (status)
  kWriteFailed,     // the sink failed (status)
  kNoMemory,
};

struct PatchResult {
  PatchError error = PatchError::kNone;
  NtStatus status = kStatusSuccess;  // the reader's or sink's status; kStatusUnsuccessful else
  std::u16string reason;             // for the log: what failed, with the figures
  bool ok() const { return error == PatchError::kNone; }
};

// True when a patch from an old file of old_size bytes to a result of new_size bytes stays
// within memory_limit (the old file, the result's window and one zstd block). The caller asks
// this before fetching a patch; ApplyPatch checks the frame's actual window again.
bool PatchFits(uint64_t old_size, uint64_t new_size, uint64_t memory_limit = kMaxPatchMemory);

// The largest window (as a power of two) a patch between files of these sizes needs, as zstd
// makes them: one above the larger size's highest bit, at least 2^10, at most zstd's maximum.
int PatchWindowLogMax(uint64_t old_size, uint64_t new_size);

// Reads the old file through reader into *base (owned by the caller), hashing it as it is read:
// succeeds only when it ends within max_size bytes and its SHA-256 text (64 lower-case hex
// digits) equals from_hash. On failure *base is empty and the result says why (kTooLarge,
// kBaseMismatch, kReadFailed, kNoMemory).
PatchResult ReadPatchBase(const PatchReader& reader, uint64_t max_size,
                          std::u16string_view from_hash, HeapBuffer* base);

// Decodes the patch read through patch with old_data (old_size bytes, kept by the caller) as
// its prefix, and writes the result to sink. Succeeds only when the patch is exactly one zstd
// frame and the result is exactly result_size bytes. On failure the sink may have received part
// of a result, which the caller discards.
PatchResult ApplyPatch(const uint8_t* old_data, size_t old_size, const PatchReader& patch,
                       uint64_t result_size, const PatchSink& sink,
                       uint64_t memory_limit = kMaxPatchMemory);

// ApplyPatch, and the result's SHA-256 text must equal result_hash (kHashMismatch otherwise).
PatchResult ApplyPatchChecked(const uint8_t* old_data, size_t old_size, const PatchReader& patch,
                              uint64_t result_size, std::u16string_view result_hash,
                              const PatchSink& sink, uint64_t memory_limit = kMaxPatchMemory);

// A reader over bytes in memory (kept by the caller), for patches and old files held whole.
PatchReader MemoryPatchReader(const uint8_t* data, size_t size);

}  // namespace freshen
