#include "update/scan.h"

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "base/file_io.h"
#include "base/files_at.h"
#include "base/hash.h"
#include "base/system.h"
#include "base/text.h"

namespace freshen {
namespace {

// The scan hashes on as many threads as there are cores, at most this many.
constexpr size_t kMaxScanThreads = 8;
// The files of a folder go to the hashing threads in batches of up to this many, so that a
// thread takes the queue's lock once per batch rather than once per small file.
constexpr size_t kBatchFiles = 32;
// When this many batches wait, the walk hashes one itself before it lists on: every waiting
// batch keeps its folder open, and a process may hold only so many descriptors.
constexpr size_t kMaxWaitingBatches = 64;
// The limits of the path-based listing and hashing that the scan has always kept (ListDir's
// folder path and the whole-file operations' path, base/files.h and base/file_io.h), so that
// it finds exactly the files that it did.
constexpr size_t kMaxListedFolderLength = 256;

// The lists of each scope word, one table per word so that a filter only points at constants.
constexpr PatternList kCoreList{kCorePatterns, std::size(kCorePatterns)};
constexpr PatternList kLanguageList{kLanguagePatterns, std::size(kLanguagePatterns)};
constexpr PatternList kTemplateList{kTemplatePatterns, std::size(kTemplatePatterns)};
constexpr PatternList kFullLists[] = {kCoreList, kLanguageList, kTemplateList};
constexpr PatternList kMetaLists[] = {kLanguageList, kTemplateList};
constexpr PatternList kLanguageLists[] = {kLanguageList};
constexpr PatternList kTemplateLists[] = {kTemplateList};

// Files of one folder, hashed by one thread; the folder stays open until its last batch is
// done.
struct ScanBatch {
  std::shared_ptr<const FolderHandle> folder;
  std::u16string prefix;  // the folder relative to the scanned one, with a final backslash
  std::vector<std::u16string> names;
  std::vector<std::u16string> hashes;  // one per name; "" where the file could not be hashed
};

void HashBatch(FileHasher* hasher, ScanBatch* batch) {
  batch->hashes.resize(batch->names.size());
  for (size_t i = 0; i < batch->names.size(); ++i) {
    uint8_t digest[32];
    if (NtSuccess(hasher->HashEntry(*batch->folder, batch->names[i], digest)))
      batch->hashes[i] = HashToHex(digest, sizeof(digest));
  }
  batch->folder.reset();
}

// The walk lists the folders on the calling thread and hands their files out in batches to a
// pool of hashing threads, which it joins once every folder is listed.
class ScanPool {
 public:
  explicit ScanPool(size_t root_length) : root_length_(root_length) {
    size_t threads = UsableProcessorCount();
    max_helpers_ = (threads < kMaxScanThreads ? threads : kMaxScanThreads) - 1;
  }
  ~ScanPool() { Finish(); }

  // Lists folder (prefix: its place below the scanned folder) and, depth first, its
  // sub-folders; a folder that cannot be listed or opened contributes nothing.
  void Walk(const std::shared_ptr<const FolderHandle>& folder, const std::u16string& prefix) {
    if (root_length_ + prefix.size() > kMaxListedFolderLength) return;
    std::vector<FolderEntry> entries;
    if (!NtSuccess(ListFolderQuickly(*folder, &entries))) return;
    auto batch = std::make_unique<ScanBatch>();
    for (const FolderEntry& entry : entries) {
      // Links are never followed; a FIFO or device is nothing to hash.
      if (entry.kind != EntryKind::kFile) continue;
      if (root_length_ + prefix.size() + entry.name.size() > kMaxFilePathLength) continue;
      batch->names.push_back(entry.name);
      if (batch->names.size() == kBatchFiles) {
        Add(folder, prefix, std::move(batch));
        batch = std::make_unique<ScanBatch>();
      }
    }
    if (!batch->names.empty()) Add(folder, prefix, std::move(batch));
    for (const FolderEntry& entry : entries) {
      if (entry.kind != EntryKind::kFolder) continue;
      auto sub = std::make_shared<FolderHandle>();
      // Opened without following a link, so a folder swapped for one meanwhile is not entered.
      if (!NtSuccess(OpenSubFolder(*folder, entry.name, sub.get()))) continue;
      Walk(sub, prefix + entry.name + u'\\');
    }
  }

  // Waits for every batch to be hashed; then the batches are the walk's results.
  const std::vector<std::unique_ptr<ScanBatch>>& Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      walked_ = true;
    }
    ready_.notify_all();
    while (ScanBatch* batch = Take()) HashBatch(&walk_hasher_, batch);
    for (auto& t : helpers_) t.join();
    helpers_.clear();
    return batches_;
  }

 private:
  void Add(const std::shared_ptr<const FolderHandle>& folder, const std::u16string& prefix,
           std::unique_ptr<ScanBatch> batch) {
    batch->folder = folder;
    batch->prefix = prefix;
    size_t waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_back(std::move(batch));
      waiting = batches_.size() - next_;
    }
    ready_.notify_one();
    if (helpers_.size() < max_helpers_ && waiting > 0) {
      helpers_.emplace_back([this] {
        FileHasher hasher;
        while (ScanBatch* b = Take()) HashBatch(&hasher, b);
      });
    }
    if (waiting >= kMaxWaitingBatches) {
      if (ScanBatch* b = Take()) HashBatch(&walk_hasher_, b);
    }
  }

  // The next batch to hash; null once the walk is over and none is left. Waits only while
  // the walk may still add one and helpers exist to wait (the walk itself never waits).
  ScanBatch* Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (next_ < batches_.size()) return batches_[next_++].get();
      if (walked_ || std::this_thread::get_id() == walker_) return nullptr;
      ready_.wait(lock);
    }
  }

  const size_t root_length_;
  size_t max_helpers_ = 0;
  const std::thread::id walker_ = std::this_thread::get_id();
  FileHasher walk_hasher_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<ScanBatch>> batches_;  // every batch, in the order walked
  size_t next_ = 0;                                  // the first one no thread has taken
  bool walked_ = false;
};

}  // namespace

std::shared_ptr<SRelease> ScanInstallation(std::u16string_view folder) {
  auto result = std::make_shared<SRelease>();
  std::u16string root(folder);
  if (root.empty() || root.back() != u'\\') root.push_back(u'\\');
  // The folder itself may be reached through a link, since the user names it; nothing below it
  // is (the walk opens every sub-folder and file without following one).
  auto top = std::make_shared<FolderHandle>();
  if (root.size() > kMaxListedFolderLength || !NtSuccess(OpenFolderFollowingLinks(root, top.get())))
    return result;
  ScanPool pool(root.size());
  pool.Walk(top, u"");
  top.reset();
  for (const auto& batch : pool.Finish()) {
    for (size_t i = 0; i < batch->names.size(); ++i) {
      if (batch->hashes[i].empty()) continue;
      auto file = std::make_shared<SFile>();
      file->path = batch->prefix + batch->names[i];
      file->hash = std::move(batch->hashes[i]);
      std::u16string key = file->path;
      result->files.insert_or_assign(std::move(key), std::move(file));
    }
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
