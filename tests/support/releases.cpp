/*
 * Builds releases in memory, signs them with the development key and serves their files.
 * MakeSignedRelease hashes the contents and signs the list, ServeReleaseFiles puts the same
 * contents behind the same URLs, and AnswerWith wraps the release as JSON. A test that changes a
 * release's files afterwards must sign again, as the signatures cover the state at signing.
 */
#include "tests/support/releases.h"

#include <gtest/gtest.h>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/text/base64.h"
#include "base/text/text.h"
#include "json/json.h"
#include "tests/support/signing.h"
#include "tests/support/test_server.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace freshen::test {
namespace {

std::string WithSlashes(const std::u16string& path) {
  std::string text = WideToUtf8Lenient(path);
  for (auto& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace

std::string Incompressible(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // Each step depends only on the one before, so the same seed gives the same bytes; a seed of 0
    // would stay 0 and fill the buffer with zeros.
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return bytes;
}

std::string ZstdPatch(const std::string& old, const std::string& result) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 20);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  // The prefix is only referenced, not copied, and holds for the next compression alone, so old
  // must stay unchanged until ZSTD_compress2 returns.
  ZSTD_CCtx_refPrefix(cctx, old.data(), old.size());
  // Room for the worst case, so the output cannot run out of space even when old does not help.
  std::string patch(ZSTD_compressBound(result.size()), '\0');
  size_t size = ZSTD_compress2(cctx, patch.data(), patch.size(), result.data(), result.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(size));
  // An error comes back as a huge size_t, which must not reach resize as a length.
  patch.resize(ZSTD_isError(size) ? 0 : size);
  return patch;
}

std::u16string HashTextOf(const std::string& content) {
  HeapBuffer digest;
  uint32_t size = 0;
  EXPECT_GE(HashBuffer(content.data(), static_cast<uint32_t>(content.size()), &digest, &size), 0);
  return HashToHex(digest.data(), size);
}

std::u16string SignTextBase64(const std::string& text) {
  std::string raw = SignWithDevelopmentKey(text);
  // A failed signing gives "", which fails the test here but still returns, so the caller carries
  // on with a useless signature.
  EXPECT_EQ(raw.size(), 64u) << "signing with the development key failed";
  return Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

void SignFileList(SFileList* record) {
  record->signature = SignTextBase64(SignedFileListText(record->files).value());
}

void SignSecond(SRelease* release) {
  release->signatureV2 = SignTextBase64(
      SecondSignedText(kReleaseKindLine, ReleaseSignedFields(*release), release->files).value());
}

std::shared_ptr<SRelease> ReleaseFromText(const std::string& json) {
  JsonValuePtr root = JsonParse(json.c_str());
  if (!root || Kind(*root) != JsonKind::Object) {
    ADD_FAILURE() << "not a JSON object: " << json;
    return nullptr;
  }
  return ReleaseFromJson(AsObject(*root));
}

std::shared_ptr<SRelease> MakeSignedRelease(const std::vector<ReleaseFile>& files,
                                            const std::string& folder) {
  auto release = std::make_shared<SRelease>();
  for (const auto& f : files) {
    auto file = std::make_shared<SFile>();
    file->path = f.path;
    file->hash = HashTextOf(f.content);
    // Folder "v1" and path "a\b.txt" end in /v1/a/b.txt; ServeReleaseFiles builds the same tail,
    // so the two must change together.
    file->url = u"https://" + FilesHost() + u"/" + Utf8ToWide(folder + "/" + WithSlashes(f.path));
    release->files[f.path] = file;
  }
  // Signing comes last, once every path and hash is in the list.
  SignFileList(release.get());
  return release;
}

void ServeReleaseFiles(const std::vector<ReleaseFile>& files, const std::string& folder) {
  for (const auto& f : files) ServeFile(folder + "/" + WithSlashes(f.path), f.content);
}

std::string AnswerWith(const std::string& member, const std::shared_ptr<SRelease>& release,
                       const std::string& addons_json) {
  // Both member and addons_json go in as they are, without escaping: "update" with "[]" gives
  // {"update":...,"addons":[]}.
  std::string answer = "{\"" + member + "\":" + ReleaseToJson(release);
  if (!addons_json.empty()) answer += ",\"addons\":" + addons_json;
  return answer + "}";
}

}  // namespace freshen::test
