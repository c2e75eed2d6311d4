#include "update/scan.h"

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/crypto/hash.h"
#include "base/files/file_io.h"
#include "base/files/files_at.h"
#include "base/system/system.h"
#include "base/text/text.h"

namespace freshen {
namespace {

// The scan hashes on as many threads as there are cores, at most this many.
constexpr size_t kMaxScanThreads = 8;
// Each file is its own piece of work, so that the bytes spread over the threads whatever the
// folders hold (the large files of one folder go to different threads). A thread takes up to
// this many at once when many wait, and fewer as the queue runs short, so that the lock is
// taken rarely among many small files and the last large ones still go one to a thread.
constexpr size_t kMaxTakenFiles = 32;
// When this many files wait, the walk hashes some itself before it lists on: every waiting
// file keeps its folder open, and a process may hold only so many descriptors.
constexpr size_t kMaxWaitingFiles = 512;
// The limits of the path-based listing and hashing that the scan has always kept (a listed
// folder path of at most 256 code units, and the whole-file operations' path of
// base/files/file_io.h), so that it finds exactly the files that it did.
constexpr size_t kMaxListedFolderLength = 256;

// The lists of each scope word, one table per word so that a filter only points at constants.
constexpr PatternList kCoreList{kCorePatterns, std::size(kCorePatterns)};
constexpr PatternList kLanguageList{kLanguagePatterns, std::size(kLanguagePatterns)};
constexpr PatternList kTemplateList{kTemplatePatterns, std::size(kTemplatePatterns)};
constexpr PatternList kFullLists[] = {kCoreList, kLanguageList, kTemplateList};
constexpr PatternList kMetaLists[] = {kLanguageList, kTemplateList};
constexpr PatternList kLanguageLists[] = {kLanguageList};
constexpr PatternList kTemplateLists[] = {kTemplateList};

// The only paths a scan needs to hash (those of a release that are in scope), and the folders
// on their way, each with its final backslash. Any other file's hash would never be looked at.
struct ScanWanted {
  std::unordered_set<std::u16string> files;
  std::unordered_set<std::u16string> folders;

  void Add(const std::u16string& path) {
    files.insert(path);
    for (size_t at = path.find(u'\\'); at != std::u16string::npos; at = path.find(u'\\', at + 1))
      folders.insert(path.substr(0, at + 1));
  }
};

// One file to hash; its folder stays open until the file is done.
struct ScanItem {
  std::shared_ptr<const FolderHandle> folder;
  std::u16string path;  // relative to the scanned folder
  size_t name_at = 0;   // where its own name begins in path
  std::u16string hash;  // "" where the file could not be hashed
};

void HashItems(FileHasher* hasher, ScanItem* const* items, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    ScanItem& item = *items[i];
    uint8_t digest[32];
    if (NtSuccess(hasher->HashEntry(*item.folder,
                                    std::u16string_view(item.path).substr(item.name_at), digest)))
      item.hash = HashToHex(digest, sizeof(digest));
    item.folder.reset();
  }
}

// The walk lists the folders on the calling thread and queues their files for a pool of
// hashing threads, which it joins once every folder is listed.
class ScanPool {
 public:
  ScanPool(size_t root_length, const ScanWanted* wanted)
      : root_length_(root_length), wanted_(wanted) {
    size_t threads = UsableProcessorCount();
    threads_ = threads < kMaxScanThreads ? threads : kMaxScanThreads;
    if (threads_ == 0) threads_ = 1;
  }
  ~ScanPool() { Finish(); }

  // Lists folder (prefix: its place below the scanned folder) and, depth first, its
  // sub-folders; a folder that cannot be listed or opened contributes nothing.
  void Walk(const std::shared_ptr<const FolderHandle>& folder, const std::u16string& prefix) {
    if (root_length_ + prefix.size() > kMaxListedFolderLength) return;
    std::vector<FolderEntry> entries;
    if (!NtSuccess(ListFolderQuickly(*folder, &entries))) return;
    std::vector<ScanItem> found;
    for (FolderEntry& entry : entries) {
      // Links are never followed; a FIFO or device is nothing to hash.
      if (entry.kind != EntryKind::kFile) continue;
      if (root_length_ + prefix.size() + entry.name.size() > kMaxFilePathLength) continue;
      ScanItem item;
      item.path = prefix + entry.name;
      if (wanted_ != nullptr && wanted_->files.count(item.path) == 0) continue;
      item.folder = folder;
      item.name_at = prefix.size();
      found.push_back(std::move(item));
    }
    if (!found.empty()) Add(&found);
    for (const FolderEntry& entry : entries) {
      if (entry.kind != EntryKind::kFolder) continue;
      std::u16string sub_prefix = prefix + entry.name + u'\\';
      if (wanted_ != nullptr && wanted_->folders.count(sub_prefix) == 0) continue;
      auto sub = std::make_shared<FolderHandle>();
      // Opened without following a link, so a folder swapped for one meanwhile is not entered.
      if (!NtSuccess(OpenSubFolder(*folder, entry.name, sub.get()))) continue;
      Walk(sub, sub_prefix);
    }
  }

  // Waits for every file to be hashed; then the items are the walk's results.
  std::deque<ScanItem>& Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      walked_ = true;
    }
    ready_.notify_all();
    std::vector<ScanItem*> taken;
    while (Take(&taken)) HashItems(&walk_hasher_, taken.data(), taken.size());
    for (auto& t : helpers_) t.join();
    helpers_.clear();
    return items_;
  }

 private:
  void Add(std::vector<ScanItem>* found) {
    size_t waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (ScanItem& item : *found) items_.push_back(std::move(item));
      waiting = items_.size() - next_;
    }
    ready_.notify_all();
    // One helper per waiting file up to the pool's size: a folder of a few large files gets
    // as many threads as it has files.
    while (helpers_.size() + 1 < threads_ && helpers_.size() < waiting) {
      helpers_.emplace_back([this] {
        FileHasher hasher;
        std::vector<ScanItem*> taken;
        while (Take(&taken)) HashItems(&hasher, taken.data(), taken.size());
      });
    }
    if (waiting >= kMaxWaitingFiles) {
      std::vector<ScanItem*> taken;
      if (Take(&taken)) HashItems(&walk_hasher_, taken.data(), taken.size());
    }
  }

  // The next files to hash, in *taken; false once the walk is over and none is left. Waits
  // only while the walk may still add some and helpers exist to wait (the walk never waits).
  bool Take(std::vector<ScanItem*>* taken) {
    taken->clear();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      size_t waiting = items_.size() - next_;
      if (waiting > 0) {
        // A share of what waits, so that every thread still finds work at the end.
        size_t count = waiting / (2 * threads_);
        if (count == 0) count = 1;
        if (count > kMaxTakenFiles) count = kMaxTakenFiles;
        for (size_t i = 0; i < count; ++i) taken->push_back(&items_[next_++]);
        return true;
      }
      if (walked_ || std::this_thread::get_id() == walker_) return false;
      ready_.wait(lock);
    }
  }

  const size_t root_length_;
  const ScanWanted* const wanted_;
  size_t threads_ = 1;
  const std::thread::id walker_ = std::this_thread::get_id();
  FileHasher walk_hasher_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ScanItem> items_;  // every file found, in the order walked (a deque: no moves)
  size_t next_ = 0;             // the first one no thread has taken
  bool walked_ = false;
};

std::shared_ptr<SRelease> Scan(std::u16string_view folder, const ScanWanted* wanted) {
  auto result = std::make_shared<SRelease>();
  std::u16string root(folder);
  if (root.empty() || root.back() != u'\\') root.push_back(u'\\');
  // The folder itself may be reached through a link, since the user names it; nothing below it
  // is (the walk opens every sub-folder and file without following one).
  auto top = std::make_shared<FolderHandle>();
  if (root.size() > kMaxListedFolderLength || !NtSuccess(OpenFolderFollowingLinks(root, top.get())))
    return result;
  ScanPool pool(root.size(), wanted);
  pool.Walk(top, u"");
  top.reset();
  for (ScanItem& item : pool.Finish()) {
    if (item.hash.empty()) continue;
    auto file = std::make_shared<SFile>();
    file->path = std::move(item.path);
    file->hash = std::move(item.hash);
    std::u16string key = file->path;
    result->files.insert_or_assign(std::move(key), std::move(file));
  }
  return result;
}

}  // namespace

std::shared_ptr<SRelease> ScanInstallation(std::u16string_view folder) {
  return Scan(folder, nullptr);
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
  // Only the files that the marking looks up are hashed: the release's paths in scope.
  ScanWanted wanted;
  for (const auto& [path, file] : record->files) {
    if (file && IsInScope(filter, file->path)) wanted.Add(path);
  }
  std::shared_ptr<SRelease> installed = Scan(folder, &wanted);
  int32_t pending = 0;
  for (const auto& [path, file] : record->files) {
    if (!file) continue;
    file->state = FileState::Unchanged;
    file->installed_hash.clear();
    if (!IsInScope(filter, file->path)) continue;
    auto found = installed->files.find(path);
    if (found != installed->files.end()) file->installed_hash = found->second->hash;
    if (found == installed->files.end() || found->second->hash != file->hash) {
      file->state = FileState::Pending;
      ++pending;
    }
  }
  return pending;
}

}  // namespace freshen
