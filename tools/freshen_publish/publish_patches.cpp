/*
 * Compresses the changed files of a release against the same paths in earlier folders and lists
 * the results in the release's entries. AddPatches hashes the earlier folders first, then takes
 * one new file at a time: it reads the file, looks up old content, has MakePatch compress it,
 * applies the patch as a test, writes it and lists it. The entries must exist beforehand, and
 * SignReleaseThird must come afterwards, since its text takes in the sizes and patches set here.
 */
#include "tools/freshen_publish/publish_patches.h"

#include <map>
#include <memory>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/text/text.h"
#include "tools/freshen_publish/publish_output.h"
#include "update/patch.h"
#include "update/release_patches.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace freshen::publish {
namespace {

// As "zstd --patch-from" makes it: old as the prefix, long-distance matching, a window over the
// larger file (what the updater's reader allows), the result's size and a checksum.
bool MakePatch(const std::string& old_bytes, const std::string& result, std::string* patch) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return false;
  ZSTD_CCtx* c = cctx.get();
  // ZSTD_CCtx_refPrefix keeps a pointer to old_bytes, not a copy, and holds for the next frame
  // only, so the single ZSTD_compress2 call below must run while old_bytes is alive.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog,
                                          PatchWindowLogMax(old_bytes.size(), result.size()))) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(c, old_bytes.data(), old_bytes.size())))
    return false;
  patch->resize(ZSTD_compressBound(result.size()));
  size_t size = ZSTD_compress2(c, patch->data(), patch->size(), result.data(), result.size());
  if (ZSTD_isError(size)) return false;
  patch->resize(size);
  return true;
}

std::u16string HashOf(const std::string& bytes) {
  HeapBuffer digest;
  uint32_t size = 0;
  if (!NtSuccess(HashBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &digest, &size)))
    return std::u16string();
  return HashToHex(digest.data(), size);
}

}  // namespace

bool AddPatches(const std::vector<FolderFile>& files, const PatchPlan& plan, SRelease* release,
                size_t* written, std::string* error) {
  *written = 0;
  std::vector<std::map<std::u16string, FolderFile>> earlier;
  for (const std::string& folder : plan.previous) {
    std::vector<FolderFile> listed;
    if (!HashFolder(folder, &listed, error)) return false;
    std::map<std::u16string, FolderFile> by_path;
    for (FolderFile& f : listed) by_path.emplace(f.path, std::move(f));
    earlier.push_back(std::move(by_path));
  }
  for (const FolderFile& f : files) {
    auto entry = release->files.find(f.path);
    if (entry == release->files.end()) continue;
    // The work is done on a copy that replaces the entry only after the last earlier folder. A
    // false return leaves this entry as it was, though entries finished before it stay changed.
    auto file = std::make_shared<SFile>(*entry->second);
    std::string bytes;
    if (!ReadSmallFile(f.shown_path, kMaxUpdateFileLength, &bytes, error)) return false;
    file->size = static_cast<int64_t>(bytes.size());
    for (const auto& by_path : earlier) {
      auto old = by_path.find(f.path);
      // FindPatch looks in the working copy, so two earlier folders with the same old content at
      // this path yield one patch, not two.
      if (old == by_path.end() || old->second.hash == f.hash ||
          FindPatch(*file, old->second.hash) != nullptr)
        continue;
      std::string old_bytes, patch;
      if (!ReadSmallFile(old->second.shown_path, kMaxUpdateFileLength, &old_bytes, error))
        return false;
      // The memory limit is tested before the costly compression. For a 1000-byte file a 499-byte
      // patch is kept and a 500-byte one dropped; an empty file gets none, since any size is >= 0.
      if (!PatchFits(old_bytes.size(), bytes.size()) || !MakePatch(old_bytes, bytes, &patch) ||
          static_cast<double>(patch.size()) >= kMaxPatchShare * static_cast<double>(bytes.size()))
        continue;
      // Listed only when the updater's own reader gives the new file from it.
      PatchResult checked = ApplyPatchChecked(
          reinterpret_cast<const uint8_t*>(old_bytes.data()), old_bytes.size(),
          MemoryPatchReader(reinterpret_cast<const uint8_t*>(patch.data()), patch.size()),
          bytes.size(), f.hash, [](const uint8_t*, size_t) { return kStatusSuccess; });
      if (!checked.ok()) continue;
      const std::string name = WideToAscii(f.hash) + "." + WideToAscii(old->second.hash) + ".zst";
      if (!ReplaceWholeFile(plan.out_dir + kPathSeparator + name, patch, error)) return false;
      file->patches.push_back({old->second.hash, AsciiToWide(plan.base + name),
                               static_cast<int64_t>(patch.size()), HashOf(patch)});
      ++*written;
    }
    entry->second = file;
  }
  return true;
}

}  // namespace freshen::publish
