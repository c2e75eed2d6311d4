#include "update/scan.h"

#include <atomic>
#include <iterator>
#include <thread>
#include <utility>

#include "base/buffer.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/text.h"

namespace freshen {
namespace {

// The scan hashes on as many threads as there are cores, at most this many.
constexpr size_t kMaxScanThreads = 8;

// The lists of each scope word, one table per word so that a filter only points at constants.
constexpr PatternList kCoreList{kCorePatterns, std::size(kCorePatterns)};
constexpr PatternList kLanguageList{kLanguagePatterns, std::size(kLanguagePatterns)};
constexpr PatternList kTemplateList{kTemplatePatterns, std::size(kTemplatePatterns)};
constexpr PatternList kFullLists[] = {kCoreList, kLanguageList, kTemplateList};
constexpr PatternList kMetaLists[] = {kLanguageList, kTemplateList};
constexpr PatternList kLanguageLists[] = {kLanguageList};
constexpr PatternList kTemplateLists[] = {kTemplateList};

}  // namespace

std::shared_ptr<SRelease> ScanInstallation(std::u16string_view folder) {
  auto result = std::make_shared<SRelease>();
  std::u16string root(folder);
  if (root.empty() || root.back() != u'\\') root.push_back(u'\\');
  // The list grows while it is walked: ListDir appends each folder's entries to its end.
  std::vector<std::u16string> work{root};
  std::vector<size_t> files;  // indexes of the files in work, in the order walked
  for (size_t i = 0; i < work.size(); ++i) {
    if (work[i].back() == u'\\') {
      // Copied: the listing appends to work, which may move its strings.
      std::u16string listed = work[i];
      ListDir(listed, &work);  // a folder that cannot be listed contributes nothing
      continue;
    }
    files.push_back(i);
  }
  // The hashing runs on a few threads; each file's hash text lands in its own slot ("" when
  // it cannot be hashed), so the result is the same as one file after another.
  std::vector<std::u16string> hashes(files.size());
  std::atomic<size_t> next{0};
  auto hash_some = [&] {
    for (size_t k = next++; k < files.size(); k = next++) {
      HeapBuffer digest;
      uint32_t digest_size = 0;
      if (NtSuccess(HashFile(work[files[k]], &digest, &digest_size))) {
        hashes[k] = HashToHex(digest.data(), digest_size);
      }
    }
  };
  size_t threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  if (threads > kMaxScanThreads) threads = kMaxScanThreads;
  if (threads > files.size()) threads = files.size();
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(hash_some);
  hash_some();  // this thread is one of them
  for (auto& t : pool) t.join();
  for (size_t k = 0; k < files.size(); ++k) {
    if (hashes[k].empty()) continue;
    auto file = std::make_shared<SFile>();
    file->path = work[files[k]].substr(root.size());
    file->hash = std::move(hashes[k]);
    std::u16string key = file->path;
    result->files.insert_or_assign(std::move(key), std::move(file));
  }
  return result;
}

ScopeFilter MakeScopeFilter(std::u16string_view scope) {
  if (scope == u"core" || scope == u"full") return {kFullLists, std::size(kFullLists)};
  if (scope == u"meta") return {kMetaLists, std::size(kMetaLists)};
  if (scope == u"lang") return {kLanguageLists, std::size(kLanguageLists)};
  if (scope == u"tmpl") return {kTemplateLists, std::size(kTemplateLists)};
  return {};
}

bool IsInScope(const ScopeFilter& filter, std::u16string_view path) {
  if (filter.count == 0) return true;
  constexpr std::u16string_view kSignatureSuffix = u".sig";
  if (path.size() >= 5 && path.substr(path.size() - kSignatureSuffix.size()) == kSignatureSuffix)
    path.remove_suffix(kSignatureSuffix.size());
  for (size_t l = 0; l < filter.count; ++l) {
    const PatternList& list = filter.lists[l];
    for (size_t i = 0; i < list.count; ++i) {
      if (WildcardMatch(list.patterns[i], path)) return true;
    }
  }
  return false;
}

bool WildcardMatch(std::u16string_view pattern, std::u16string_view text) {
  constexpr size_t kNone = std::u16string_view::npos;
  size_t p = 0, t = 0;
  size_t star_resume = kNone;  // the pattern position after the latest "*"
  size_t star_text = 0;        // the text position at which that "*" began to match
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star_resume = ++p;
      if (p == pattern.size()) return true;  // a final "*" takes whatever is left
      star_text = t;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || AsciiLower(pattern[p]) == AsciiLower(text[t]))) {
      ++p;
      ++t;
    } else if (star_resume != kNone) {
      // Let the latest "*" swallow one more character and try again from there.
      p = star_resume;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

int32_t MarkChangedFiles(const std::shared_ptr<SFileList>& record, std::u16string_view folder,
                         const ScopeFilter& filter) {
  if (!record) return 0;
  std::shared_ptr<SRelease> installed = ScanInstallation(folder);
  int32_t pending = 0;
  for (const auto& [path, file] : record->files) {
    if (!file) continue;
    file->state = FileState::Unchanged;
    if (!IsInScope(filter, file->path)) continue;
    auto found = installed->files.find(path);
    if (found == installed->files.end() || found->second->hash != file->hash) {
      file->state = FileState::Pending;
      ++pending;
    }
  }
  return pending;
}

}  // namespace freshen
