// The patch reader, with patches made here by zstd's own compressor as "--patch-from" makes
// them (the old file as prefix, long-distance matching, a window over the larger file).
#include "update/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/crypto/hash.h"
#include "tests/support/test_env.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace freshen {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that do not compress on their own, so that a small patch shows the prefix was used.
Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 23);
  }
  return bytes;
}

// The old file with a few edits, a block moved and an insertion: what a rebuilt binary does.
Bytes Edited(const Bytes& old) {
  Bytes edited(old.begin(), old.begin() + 100000);
  Bytes inserted = Noise(2000, 99);
  edited.insert(edited.end(), inserted.begin(), inserted.end());
  edited.insert(edited.end(), old.begin() + 200000, old.end());
  edited.insert(edited.end(), old.begin() + 100000, old.begin() + 200000);
  for (size_t i = 5000; i < edited.size(); i += 40000) edited[i] ^= 0x5A;
  return edited;
}

struct PatchOptions {
  bool content_size = true;   // the frame names its result's size
  int window_log = 0;         // 0: one above the larger file's highest bit, as zstd does
  bool size_unknown = false;  // compress as a stream of unknown size (the window stays as set)
};

Bytes MakePatch(const Bytes& old, const Bytes& result, PatchOptions options = {}) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  int window_log =
      options.window_log != 0 ? options.window_log : PatchWindowLogMax(old.size(), result.size());
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, options.content_size ? 1 : 0);
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_refPrefix(cctx, old.data(), old.size())));
  Bytes patch(ZSTD_compressBound(result.size()) + 1024);
  ZSTD_outBuffer out = {patch.data(), patch.size(), 0};
  ZSTD_inBuffer in = {result.data(), result.size(), 0};
  size_t left = 0;
  if (options.size_unknown) {
    EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue)));
    ZSTD_inBuffer none = {nullptr, 0, 0};
    left = ZSTD_compressStream2(cctx, &out, &none, ZSTD_e_end);
  } else {
    left = ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end);
  }
  EXPECT_EQ(left, 0u) << ZSTD_getErrorName(left);
  ZSTD_freeCCtx(cctx);
  patch.resize(out.pos);
  return patch;
}

std::u16string HashOf(const Bytes& bytes) {
  HeapBuffer digest;
  uint32_t size = 0;
  EXPECT_TRUE(
      NtSuccess(HashBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &digest, &size)));
  return HashToHex(digest.data(), size);
}

// A reader that hands out at most chunk bytes a call, as a file or a network read may.
PatchReader ChunkedReader(const Bytes& bytes, size_t chunk) {
  PatchReader whole = MemoryPatchReader(bytes.data(), bytes.size());
  return [whole, chunk](uint8_t* data, size_t size, size_t* done) {
    return whole(data, std::min(size, chunk), done);
  };
}

PatchSink Collect(Bytes* out) {
  return [out](const uint8_t* data, size_t size) {
    out->insert(out->end(), data, data + size);
    return kStatusSuccess;
  };
}

class PatchTest : public ::testing::Test {
 protected:
  Bytes old_ = Noise(300000, 1);
  Bytes new_ = Edited(old_);
  Bytes patch_ = MakePatch(old_, new_);
};

TEST_F(PatchTest, RealPatchGivesTheNewFileAndIsSmall) {
  // Far below the file's size: the decoder must have used the old file as its prefix.
  EXPECT_LT(patch_.size(), new_.size() / 20);
  for (size_t chunk : {size_t{1} << 20, size_t{7}}) {
    Bytes out;
    PatchResult result = ApplyPatchChecked(old_.data(), old_.size(), ChunkedReader(patch_, chunk),
                                           new_.size(), HashOf(new_), Collect(&out));
    EXPECT_TRUE(result.ok()) << "chunk " << chunk << ": "
                             << std::string(result.reason.begin(), result.reason.end());
    EXPECT_TRUE(out == new_) << "chunk " << chunk;
  }
}

TEST_F(PatchTest, EveryBadPatchFailsWithItsReason) {
  Bytes damaged = patch_;
  damaged[damaged.size() / 2] ^= 0x01;
  Bytes other_old = Noise(old_.size(), 2);
  Bytes truncated(patch_.begin(), patch_.end() - 10);
  Bytes header_only(patch_.begin(), patch_.begin() + 3);
  Bytes unnamed_size = MakePatch(old_, new_, {/*content_size=*/false});
  Bytes trailing = patch_;
  trailing.push_back(0);
  Bytes two_frames = patch_;
  two_frames.insert(two_frames.end(), patch_.begin(), patch_.end());
  // A skippable frame (magic 0x184D2A50, 4 bytes of content) before the patch.
  Bytes skippable = patch_;
  skippable.insert(skippable.begin(), {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4});
  // A result of the right size made for other bytes: only the hash check can tell.
  Bytes other_result = new_;
  other_result[1234] ^= 0xFF;
  Bytes other_patch = MakePatch(old_, other_result);
  Bytes wide_window = MakePatch(old_, new_,
                                {/*content_size=*/false, /*window_log=*/27,
                                 /*size_unknown=*/true});

  struct Case {
    const char* name;
    const Bytes& patch;
    const Bytes& old;
    uint64_t size;
    PatchError error;
  } cases[] = {
      {"damaged", damaged, old_, new_.size(), PatchError::kDecoder},
      {"against another old file", patch_, other_old, new_.size(), PatchError::kDecoder},
      {"truncated", truncated, old_, new_.size(), PatchError::kTruncated},
      {"cut in its header", header_only, old_, new_.size(), PatchError::kTruncated},
      {"empty", Bytes(), old_, new_.size(), PatchError::kTruncated},
      {"names a larger result", patch_, old_, new_.size() - 1, PatchError::kWrongSize},
      {"grows beyond the size", unnamed_size, old_, new_.size() - 1, PatchError::kTooLong},
      {"ends before the size", unnamed_size, old_, new_.size() + 1, PatchError::kTooShort},
      {"data after the frame", trailing, old_, new_.size(), PatchError::kTrailingData},
      {"two frames", two_frames, old_, new_.size(), PatchError::kTrailingData},
      {"skippable frame first", skippable, old_, new_.size(), PatchError::kNotAPatch},
      {"not zstd", old_, old_, new_.size(), PatchError::kNotAPatch},
      {"right size, other bytes", other_patch, old_, new_.size(), PatchError::kHashMismatch},
      {"window beyond the size", wide_window, old_, new_.size(), PatchError::kWindowTooLarge},
  };
  for (const Case& c : cases) {
    Bytes out;
    PatchResult result = ApplyPatchChecked(c.old.data(), c.old.size(), ChunkedReader(c.patch, 4096),
                                           c.size, HashOf(new_), Collect(&out));
    EXPECT_EQ(result.error, c.error)
        << c.name << ": " << std::string(result.reason.begin(), result.reason.end());
    EXPECT_FALSE(result.reason.empty()) << c.name;
    EXPECT_LE(out.size(), c.size) << c.name;  // never more than the signed size
  }
}

TEST_F(PatchTest, MemoryLimitAndFailingReaderOrSink) {
  Bytes out;
  // Old file plus result above the limit: refused before anything is decoded.
  PatchResult result =
      ApplyPatch(old_.data(), old_.size(), MemoryPatchReader(patch_.data(), patch_.size()),
                 new_.size(), Collect(&out), old_.size() + new_.size());
  EXPECT_EQ(result.error, PatchError::kTooLarge);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(PatchFits(old_.size(), new_.size(), 1 << 20));
  EXPECT_FALSE(PatchFits(uint64_t{1} << 63, uint64_t{1} << 63, UINT64_MAX));  // no wrap
  // About 106 MB for a 50 MiB file fits; two 64 MiB files do not.
  EXPECT_TRUE(PatchFits(50 << 20, 50 << 20));
  EXPECT_FALSE(PatchFits(64 << 20, 64 << 20));

  PatchReader failing = [](uint8_t*, size_t, size_t*) { return kStatusIoDeviceError; };
  result = ApplyPatch(old_.data(), old_.size(), failing, new_.size(), Collect(&out));
  EXPECT_EQ(result.error, PatchError::kReadFailed);
  EXPECT_EQ(result.status, kStatusIoDeviceError);

  PatchSink full = [](const uint8_t*, size_t) { return kStatusDiskFull; };
  result = ApplyPatch(old_.data(), old_.size(), MemoryPatchReader(patch_.data(), patch_.size()),
                      new_.size(), full);
  EXPECT_EQ(result.error, PatchError::kWriteFailed);
  EXPECT_EQ(result.status, kStatusDiskFull);
}

TEST_F(PatchTest, OldFileThroughAReaderIsHashedAsRead) {
  HeapBuffer base;
  PatchResult result = ReadPatchBase(ChunkedReader(old_, 1000), old_.size(), HashOf(old_), &base);
  ASSERT_TRUE(result.ok()) << std::string(result.reason.begin(), result.reason.end());
  ASSERT_EQ(base.size(), old_.size());
  EXPECT_TRUE(std::equal(old_.begin(), old_.end(), base.data()));
  Bytes out;
  result =
      ApplyPatchChecked(base.data(), base.size(), MemoryPatchReader(patch_.data(), patch_.size()),
                        new_.size(), HashOf(new_), Collect(&out));
  EXPECT_TRUE(result.ok());

  EXPECT_EQ(ReadPatchBase(ChunkedReader(old_, 1000), old_.size(), HashOf(new_), &base).error,
            PatchError::kBaseMismatch);
  EXPECT_TRUE(base.empty());
  EXPECT_EQ(ReadPatchBase(ChunkedReader(old_, 1000), old_.size() - 1, HashOf(old_), &base).error,
            PatchError::kTooLarge);
  PatchReader failing = [](uint8_t*, size_t, size_t*) { return kStatusIoDeviceError; };
  result = ReadPatchBase(failing, old_.size(), HashOf(old_), &base);
  EXPECT_EQ(result.error, PatchError::kReadFailed);
  EXPECT_EQ(result.status, kStatusIoDeviceError);
}

// Patches made by the zstd command ("zstd --patch-from", once, kept as the fuzzer's seeds: the
// result's size in 3 bytes, the old file's length in 2, the old file, the patch). The frame's
// own checksum tells a wrong result.
TEST(PatchCommandTest, PatchesOfTheZstdCommandApply) {
  for (const char* name : {"text_patch", "binary_patch", "empty_old"}) {
    std::string seed =
        test::ReadWholeFile(test::SourceDir() + u"\\tests\\fuzz_seeds\\patch_fuzz\\" +
                            std::u16string(name, name + std::strlen(name)));
    ASSERT_GT(seed.size(), 5u) << name;
    const auto* bytes = reinterpret_cast<const uint8_t*>(seed.data());
    uint64_t size = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
    size_t old_size = bytes[3] | (bytes[4] << 8);
    ASSERT_LE(5 + old_size, seed.size()) << name;
    uint64_t received = 0;
    PatchResult result = ApplyPatch(
        bytes + 5, old_size, MemoryPatchReader(bytes + 5 + old_size, seed.size() - 5 - old_size),
        size, [&](const uint8_t*, size_t n) {
          received += n;
          return kStatusSuccess;
        });
    EXPECT_TRUE(result.ok()) << name << ": "
                             << std::string(result.reason.begin(), result.reason.end());
    EXPECT_EQ(received, size) << name;
  }
}

}  // namespace
}  // namespace freshen
