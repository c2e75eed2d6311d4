// The patch reader: zstd's streaming decoder with the old file as its prefix, bounded by the
// file's signed size.
#include "update/patch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/crypto/hash.h"
#include "base/crypto/sha256.h"
#include "base/text/text.h"

// The frame header's fields and the decoder's buffer size are in zstd's static-only part.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace freshen {
namespace {

// Rebuilds a new file from an old one and a zstd frame, with the old file held whole in memory and
// the result passed on block by block. The usual path is PatchFits to test the sizes,
// ReadPatchBase to load and verify the old bytes, then ApplyPatchChecked, which puts a hash in
// front of the sink and leaves the decoding to ApplyPatch. Failures travel back as PatchResult
// values. Blocks reach the sink before the final size and hash checks, so what it received counts
// only once the result is ok.
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

std::u16string Number(uint64_t n) { return AsciiToWide(std::to_string(n)); }

// The default status serves failures found by a check here, where no call returned a status of its
// own.
PatchResult Fail(PatchError error, std::u16string reason, NtStatus status = kStatusUnsuccessful) {
  PatchResult result;
  result.error = error;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

// The code must already have tested true with ZSTD_isError; for any other value zstd's text would
// say that there is no error.
PatchResult DecoderFail(size_t code) {
  return Fail(PatchError::kDecoder,
              u"the decoder refused the patch: " + AsciiToWide(ZSTD_getErrorName(code)));
}

// Gives the position of the highest set bit, counted from 0: 300000 gives 18, since 2^18 is
// 262144. Zero gives 0 as well, so two empty files need no special case in PatchWindowLogMax.
int HighBit(uint64_t n) {
  int bit = 0;
  while (n >>= 1) ++bit;
  return bit;
}

}  // namespace

bool PatchFits(uint64_t old_size, uint64_t new_size, uint64_t memory_limit) {
  // Subtracted one term at a time, so that no sum can wrap.
  if (old_size > memory_limit) return false;
  uint64_t left = memory_limit - old_size;
  if (new_size > left) return false;
  // What remains must still hold one zstd block of 128 KiB. Two files of 64 MiB under a 128 MiB
  // limit pass both tests above with 0 bytes left and are refused here.
  return ZSTD_BLOCKSIZE_MAX <= left - new_size;
}

int PatchWindowLogMax(uint64_t old_size, uint64_t new_size) {
  // The added one makes the window strictly larger than the larger file, even at an exact power of
  // two: 262144 gives 18 + 1 = 19, a window of 524288 bytes. Tiny files come out below zstd's
  // minimum and are raised by the clamp.
  int log = HighBit(std::max(old_size, new_size)) + 1;
  return std::clamp(log, static_cast<int>(ZSTD_WINDOWLOG_MIN),
                    static_cast<int>(ZSTD_WINDOWLOG_MAX));
}

PatchReader MemoryPatchReader(const uint8_t* data, size_t size) {
  // The position is shared because a std::function may be copied: all copies of one reader advance
  // together, and none can rewind.
  auto position = std::make_shared<size_t>(0);
  return [data, size, position](uint8_t* out, size_t capacity, size_t* done) {
    // The position never passes size, so the subtraction cannot wrap. Once they are equal n is 0,
    // which is how a reader signals the end.
    size_t n = std::min(capacity, size - *position);
    if (n != 0) std::copy(data + *position, data + *position + n, out);
    *position += n;
    *done = n;
    return kStatusSuccess;
  };
}

// *base is emptied first and filled only after the hash matches, so each early return leaves it
// empty. The hashes are compared as text, so from_hash must be in the form HashToHex gives.
PatchResult ReadPatchBase(const PatchReader& reader, uint64_t max_size,
                          std::u16string_view from_hash, HeapBuffer* base) {
  *base = HeapBuffer();
  Sha256Hash hash;
  NtStatus status = hash.Open();
  if (!NtSuccess(status)) return Fail(PatchError::kNoMemory, u"no hash for the old file", status);
  // Grown by doubling up to max_size (one spare byte tells a longer file), so a small file costs
  // little and a large one a few copies.
  max_size = std::min<uint64_t>(max_size, SIZE_MAX / 4);
  // The cap above keeps this sum, and the later capacity + 1, from wrapping even when max_size is
  // UINT64_MAX.
  uint64_t limit = max_size + 1;
  size_t capacity = static_cast<size_t>(std::min<uint64_t>(limit, 1 << 20));
  // The byte beyond capacity is for the zero written at the end and is separate from the spare
  // byte in limit: a max_size of 300000 gives a limit of 300001 and an allocation of 300002.
  std::unique_ptr<uint8_t, FreeDeleter> data(static_cast<uint8_t*>(std::malloc(capacity + 1)));
  if (!data) return Fail(PatchError::kNoMemory, u"no memory for the old file", kStatusNoMemory);
  size_t size = 0;
  for (;;) {
    if (size == capacity) {
      // A full buffer at the limit already holds max_size + 1 bytes. Reading on with no room would
      // return 0 and look like the end of the file.
      if (capacity >= limit) {
        return Fail(PatchError::kTooLarge,
                    u"the old file is larger than " + Number(max_size) + u" bytes");
      }
      size_t grown = static_cast<size_t>(std::min<uint64_t>(limit, uint64_t{capacity} * 2));
      auto* p = static_cast<uint8_t*>(std::realloc(data.get(), grown + 1));
      // When realloc fails the old block is still valid and owned by data, which frees it on
      // return.
      if (p == nullptr) {
        return Fail(PatchError::kNoMemory, u"no memory for the old file", kStatusNoMemory);
      }
      // realloc has already taken over the old block, so it must be released before the reset,
      // which would otherwise free it again.
      data.release();
      data.reset(p);
      capacity = grown;
    }
    size_t done = 0;
    // At most 1 MiB a read, so that each hash update takes a 32-bit count.
    status = reader(data.get() + size, std::min<size_t>(capacity - size, 1 << 20), &done);
    if (!NtSuccess(status)) return Fail(PatchError::kReadFailed, u"reading the old file", status);
    if (done == 0) break;
    // A count above what was asked for is cut back, so size never passes capacity and the 32-bit
    // cast below loses nothing.
    done = std::min<size_t>({done, capacity - size, 1 << 20});
    status = hash.Update(data.get() + size, static_cast<uint32_t>(done));
    if (!NtSuccess(status)) return Fail(PatchError::kNoMemory, u"hashing the old file", status);
    size += done;
  }
  if (size > max_size) {
    return Fail(PatchError::kTooLarge,
                u"the old file is larger than " + Number(max_size) + u" bytes");
  }
  HeapBuffer digest;
  uint32_t digest_size = 0;
  status = hash.Finish(&digest, &digest_size);
  if (!NtSuccess(status)) return Fail(PatchError::kNoMemory, u"hashing the old file", status);
  std::u16string hex = HashToHex(digest.data(), digest_size);
  if (hex != from_hash) {
    return Fail(PatchError::kBaseMismatch,
                u"the old file's hash is " + hex + u", the patch's " + std::u16string(from_hash));
  }
  data.get()[size] = 0;
  *base = HeapBuffer::Adopt(data.release(), size);
  return PatchResult();
}

// Runs in stages: size limits, decoder setup, header checks, decoding, then checks on the end. The
// sink is first called during decoding, so a patch refused by its header writes nothing.
PatchResult ApplyPatch(const uint8_t* old_data, size_t old_size, const PatchReader& patch,
                       uint64_t result_size, const PatchSink& sink, uint64_t memory_limit) {
  if (!PatchFits(old_size, result_size, memory_limit)) {
    return Fail(PatchError::kTooLarge, u"an old file of " + Number(old_size) +
                                           u" bytes and a result of " + Number(result_size) +
                                           u" bytes exceed the patch memory limit of " +
                                           Number(memory_limit) + u" bytes");
  }
  const int window_log_max = PatchWindowLogMax(old_size, result_size);

  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx(ZSTD_createDCtx());
  if (!dctx) return Fail(PatchError::kNoMemory, u"no memory for the decoder", kStatusNoMemory);
  // Replaces zstd's default ceiling of 2^27 with one fitted to these files, so the decoder itself
  // also refuses a larger window.
  size_t code = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, window_log_max);
  if (ZSTD_isError(code)) return DecoderFail(code);
  // The prefix is referenced, not copied: old_data stays the caller's for the whole frame.
  code = ZSTD_DCtx_refPrefix(dctx.get(), old_data, old_size);
  if (ZSTD_isError(code)) return DecoderFail(code);

  const size_t in_capacity = ZSTD_DStreamInSize();
  const size_t out_capacity = ZSTD_DStreamOutSize();
  std::unique_ptr<uint8_t, FreeDeleter> in_buffer(static_cast<uint8_t*>(std::malloc(in_capacity)));
  std::unique_ptr<uint8_t, FreeDeleter> out_buffer(
      static_cast<uint8_t*>(std::malloc(out_capacity)));
  if (!in_buffer || !out_buffer) {
    return Fail(PatchError::kNoMemory, u"no memory for the decoder", kStatusNoMemory);
  }
  ZSTD_inBuffer in = {in_buffer.get(), 0, 0};
  bool at_end = false;
  auto read_more = [&](PatchResult* failure) {
    // Appends to what is left of the input (moved to the front).
    uint8_t* base = in_buffer.get();
    size_t left = in.size - in.pos;
    // The ranges may overlap, which std::copy allows here because the destination begins before
    // the source.
    if (in.pos != 0 && left != 0) std::copy(base + in.pos, base + in.size, base);
    in.size = left;
    in.pos = 0;
    size_t done = 0;
    NtStatus status = patch(base + in.size, in_capacity - in.size, &done);
    if (!NtSuccess(status)) {
      *failure = Fail(PatchError::kReadFailed, u"reading the patch", status);
      return false;
    }
    done = std::min(done, in_capacity - in.size);
    // A full buffer would also give 0 and pass for the end, so read_more may be called only while
    // there is room. The callers keep to this: a header is far smaller than the buffer, and later
    // refills wait until the input is used up.
    if (done == 0) at_end = true;
    in.size += done;
    return true;
  };

  // The frame header first: the frame must be a plain zstd frame, its window within the bound,
  // its memory within the limit, and a result size it names must be the signed one.
  ZSTD_frameHeader header;
  for (;;) {
    // Returns 0 once the header is complete, or the number of bytes it needs, which starts the
    // first read when the buffer is empty. in.pos stays at 0, so the decoder later reads the same
    // header from the start.
    code = ZSTD_getFrameHeader(&header, in_buffer.get(), in.size);
    if (ZSTD_isError(code)) return Fail(PatchError::kNotAPatch, u"the patch is no zstd frame");
    if (code == 0) break;
    if (at_end) {
      return Fail(PatchError::kTruncated,
                  in.size == 0 ? u"the patch is empty" : u"the patch ends inside its header");
    }
    PatchResult failure;
    if (!read_more(&failure)) return failure;
  }
  if (header.frameType != ZSTD_frame) {
    return Fail(PatchError::kNotAPatch, u"the patch begins with a skippable frame");
  }
  if (header.dictID != 0) {
    return Fail(PatchError::kNotAPatch,
                u"the patch names a dictionary (" + Number(header.dictID) + u")");
  }
  // With files of about 300000 bytes the bound is 2^19, or 524288 bytes, so a frame asking for
  // 2^27 is refused.
  if (header.windowSize > (uint64_t{1} << window_log_max)) {
    return Fail(PatchError::kWindowTooLarge, u"the patch's window of " + Number(header.windowSize) +
                                                 u" bytes is larger than the file's size allows");
  }
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
      header.frameContentSize != result_size) {
    return Fail(PatchError::kWrongSize, u"the patch gives " + Number(header.frameContentSize) +
                                            u" bytes, the file has " + Number(result_size));
  }
  uint64_t window_memory = ZSTD_decodingBufferSize_min(header.windowSize, header.frameContentSize);
  // PatchFits counted the result's size, but a frame that names no size can have a window larger
  // than its result, so the frame's real need is tested here. The first comparison keeps the
  // subtraction from wrapping.
  if (window_memory > memory_limit || old_size > memory_limit - window_memory) {
    return Fail(PatchError::kTooLarge, u"the patch's window of " + Number(header.windowSize) +
                                           u" bytes and the old file exceed the patch memory "
                                           u"limit of " +
                                           Number(memory_limit) + u" bytes");
  }

  uint64_t written = 0;
  for (;;) {
    if (in.pos == in.size && !at_end) {
      PatchResult failure;
      if (!read_more(&failure)) return failure;
    }
    size_t in_before = in.pos;
    ZSTD_outBuffer out = {out_buffer.get(), out_capacity, 0};
    code = ZSTD_decompressStream(dctx.get(), &out, &in);
    if (ZSTD_isError(code)) return DecoderFail(code);
    if (out.pos != 0) {
      // written never exceeds result_size, so the difference cannot wrap. Testing before the sink
      // call keeps excess bytes out of it: with 300000 expected and 262144 written, a block of
      // 131072 is more than the 37856 left and is refused whole.
      if (out.pos > result_size - written) {
        return Fail(PatchError::kTooLong,
                    u"the patch gives more than the file's " + Number(result_size) + u" bytes");
      }
      NtStatus status = sink(out_buffer.get(), out.pos);
      if (!NtSuccess(status)) {
        return Fail(PatchError::kWriteFailed, u"writing the patched file", status);
      }
      written += out.pos;
    }
    if (code == 0) break;  // the frame is decoded and its result flushed
    // The end of the input alone is not truncation, since the decoder may still hold output to
    // flush. Only a pass that neither consumes nor produces anything shows that the frame cannot
    // finish, and without this test the loop would not end.
    if (at_end && in.pos == in.size && in.pos == in_before && out.pos == 0) {
      return Fail(PatchError::kTruncated, u"the patch ends inside its frame");
    }
  }
  if (written != result_size) {
    return Fail(PatchError::kTooShort, u"the patch gives " + Number(written) +
                                           u" bytes, the file has " + Number(result_size));
  }
  // Nothing may follow the frame: a second frame would be another result.
  if (in.pos == in.size && !at_end) {
    in.pos = in.size = 0;
    PatchResult failure;
    if (!read_more(&failure)) return failure;
  }
  // Catches both bytes left from an earlier read and those just fetched. One more read is enough,
  // because a reader gives 0 only at its end.
  if (in.pos != in.size) {
    return Fail(PatchError::kTrailingData, u"the patch has data after its frame");
  }
  return PatchResult();
}

PatchResult ApplyPatchChecked(const uint8_t* old_data, size_t old_size, const PatchReader& patch,
                              uint64_t result_size, std::u16string_view result_hash,
                              const PatchSink& sink, uint64_t memory_limit) {
  Sha256Hash hash;
  NtStatus status = hash.Open();
  if (!NtSuccess(status))
    return Fail(PatchError::kNoMemory, u"no hash for the patched file", status);
  PatchSink through = [&](const uint8_t* data, size_t size) {
    // Blocks of the decoder's output size (128 KiB), well within one hash update.
    NtStatus status = hash.Update(data, static_cast<uint32_t>(size));
    // A hash failure leaves through the sink's path, so ApplyPatch reports it as kWriteFailed with
    // this status.
    if (!NtSuccess(status)) return status;
    return sink(data, size);
  };
  PatchResult result = ApplyPatch(old_data, old_size, patch, result_size, through, memory_limit);
  // Size and format failures return first, so a kHashMismatch below means a result of the right
  // length with other bytes.
  if (!result.ok()) return result;
  HeapBuffer digest;
  uint32_t digest_size = 0;
  status = hash.Finish(&digest, &digest_size);
  if (!NtSuccess(status)) return Fail(PatchError::kNoMemory, u"hashing the patched file", status);
  std::u16string hex = HashToHex(digest.data(), digest_size);
  if (hex != result_hash) {
    return Fail(PatchError::kHashMismatch, u"the patched file's hash is " + hex + u", the file's " +
                                               std::u16string(result_hash));
  }
  return result;
}

}  // namespace freshen
