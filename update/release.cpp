#include "update/release.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/buffer.h"
#include "base/hash.h"
#include "base/safe_path.h"
#include "base/signature.h"
#include "base/text.h"

namespace freshen {

std::shared_ptr<SRelease> ReleaseFromJson(const JsonObject& object) {
  const JsonValue* files = object.Find(u"files");
  if (files == nullptr) return nullptr;
  auto release = std::make_shared<SRelease>();
  if (Kind(*files) == JsonKind::Array) FilesFromJson(AsArray(*files), release);
  release->signature = JsonGetString(object, u"signature");
  release->version = JsonGetString(object, u"version");
  release->update = JsonGetInt(object, u"update", -1);
  release->ci = JsonGetString(object, u"ci");
  release->agent_arch = JsonGetString(object, u"agent_arch");
  release->framework = JsonGetString(object, u"framework");
  return release;
}

void FilesFromJson(const JsonArray& files, const std::shared_ptr<SFileList>& record) {
  if (!record) return;
  for (const JsonValue& element : files) {
    if (Kind(element) != JsonKind::Object) continue;
    const JsonObject& object = AsObject(element);
    auto file = std::make_shared<SFile>();
    file->path = JsonGetString(object, u"path");
    file->hash = JsonGetString(object, u"hash");
    file->url = JsonGetString(object, u"url");
    std::u16string key = file->path;
    record->files.insert_or_assign(std::move(key), std::move(file));
  }
}

std::string ReleaseToJson(const std::shared_ptr<SRelease>& release) {
  if (!release) return std::string();
  JsonArray files;
  files.reserve(release->files.size());
  for (const auto& [path, file] : release->files) {
    JsonObject entry;
    entry.Set(u"path", JsonValue(file->path));
    entry.Set(u"hash", JsonValue(file->hash));
    entry.Set(u"url", JsonValue(file->url));
    files.emplace_back(std::move(entry));
  }
  JsonObject root;
  root.Set(u"files", JsonValue(std::move(files)));
  root.Set(u"signature", JsonValue(release->signature));
  root.Set(u"version", JsonValue(release->version));
  root.Set(u"update", JsonValue(release->update));
  root.Set(u"ci", JsonValue(release->ci));
  root.Set(u"framework", JsonValue(release->framework));
  root.Set(u"agent_arch", JsonValue(release->agent_arch));
  // The writer escapes everything outside printable ASCII, so this conversion cannot fail.
  return WideToAscii(JsonStringify(JsonValue(std::move(root))));
}

bool HasSafePaths(const FileMap& files) {
  for (const auto& [key, file] : files) {
    if (!file || file->path != key || !IsSafeRelativePath(key)) return false;
  }
  return true;
}

std::optional<std::string> SignedFileListText(const FileMap& files) {
  std::set<std::u16string> lines;
  for (const auto& [path, file] : files) {
    std::u16string line = file->path;
    line.push_back(u':');
    line.append(file->hash);
    lines.insert(std::move(line));
  }
  std::string text;
  for (const std::u16string& line : lines) {
    std::optional<std::string> utf8 = WideToUtf8(line);
    if (!utf8) return std::nullopt;
    text.append(*utf8);
    text.push_back('\n');
  }
  return text;
}

bool VerifyRelease(const std::shared_ptr<const SFileList>& record) {
  return VerifyReleaseWithKey(record, kBuiltInPublicKey);
}

bool VerifyReleaseWithKey(const std::shared_ptr<const SFileList>& record,
                          const EccPublicBlob& key) {
  if (!record || !HasSafePaths(record->files) || record->signature.empty()) return false;
  // A lone surrogate gives no text, so nothing that a signature could cover.
  std::optional<std::string> text = SignedFileListText(record->files);
  if (!text || text->size() > UINT32_MAX) return false;
  HeapBuffer digest;
  uint32_t digest_size = 0;
  if (!NtSuccess(
          HashBuffer(text->data(), static_cast<uint32_t>(text->size()), &digest, &digest_size)))
    return false;
  std::vector<uint8_t> signature;
  if (!Base64Decode(record->signature, &signature) || signature.size() > UINT32_MAX) return false;
  return NtSuccess(VerifyHashSignatureWithKey(key, digest.data(), digest_size, signature.data(),
                                              static_cast<uint32_t>(signature.size())));
}

}  // namespace freshen
