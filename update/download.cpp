#include "update/download.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/buffer.h"
#include "base/console.h"
#include "base/file_copy.h"
#include "base/file_handle.h"
#include "base/file_io.h"
#include "base/file_move.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/sha256.h"
#include "base/web.h"

namespace freshen {
namespace {

// --- The download folder's own writes: the temporary file of a body and its placing under the
// file's name. Everything that names a file there goes through these few functions.

// A body is written to <folder>\.partial\<signed hash>.part while it arrives and hashed on the
// way; only a body with the right hash is moved to its name, so a wrong or cut body never lies
// under it. The name is the same across runs, and two entries with one hash share it.
constexpr char16_t kPartialFolder[] = u".partial";

std::u16string PartialFolder(std::u16string_view folder) {
  return std::u16string(folder).append(u"\\").append(kPartialFolder);
}

std::u16string PartialPath(std::u16string_view folder, std::u16string_view name) {
  return PartialFolder(folder).append(u"\\").append(name).append(u".part");
}

// Makes the folder of the temporary files when missing. False when it cannot be made or is not
// one that only this account controls (IsUsableDownloadFolder): a link there would lead the
// writes elsewhere, and another account's folder would let it swap a file before it is moved.
bool MakePartialFolder(std::u16string_view folder) {
  const std::u16string partial = PartialFolder(folder);
  return CreateFolder(partial) != CreateFolderResult::kFailed && IsUsableDownloadFolder(partial);
}

// The temporary file being written.
class PartFile {
 public:
  bool Create(const std::u16string& path) {
    return NtSuccess(OpenFileFor(path, FileOpenPurpose::kWriteWhole, &file_));
  }
  bool Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      uint32_t chunk = size > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(size);
      uint32_t written = 0;
      if (!NtSuccess(WriteToFile(file_, data, chunk, &written)) || written == 0) return false;
      data += written;
      size -= written;
    }
    return true;
  }
  void Close() { file_.Close(); }

 private:
  FileHandle file_;
};

// Puts the checked temporary file under target: moved, or copied when another entry of the same
// hash still needs it. A failed copy leaves nothing under target.
bool PlaceFile(const std::u16string& partial, const std::u16string& target, bool keep_partial) {
  return keep_partial ? CopyOneFile(partial, target) : MoveReplacing(partial, target);
}

// The hash text of the file at path, or "" when it cannot be hashed.
std::u16string HashTextOfFile(const std::u16string& path) {
  HeapBuffer digest;
  uint32_t size = 0;
  if (!NtSuccess(HashFile(path, &digest, &size))) return std::u16string();
  return HashToHex(digest.data(), size);
}

// --- The transfers.

// Transfers run at once; each keeps its connection alive for the next file it fetches.
constexpr size_t kParallelTransfers = 4;

enum class Outcome { kRunning, kDone, kFailed, kBad };

// One body to fetch: the first entry of its hash names the URL.
struct Transfer {
  std::u16string url;
  std::u16string hash;
  std::u16string partial;
  Outcome outcome = Outcome::kRunning;
};

// What an interrupted run left of a body: its file and the validator of the response it came
// from (ETag, else Last-Modified), kept beside it as <name>.tag.
struct Leftover {
  uint64_t size = 0;
  std::string validator;
};

std::u16string TagPathOf(const std::u16string& partial) {
  return partial.substr(0, partial.size() - 5) + u".tag";  // "<name>.part" -> "<name>.tag"
}

Leftover FindLeftover(const std::u16string& partial) {
  Leftover found;
  HeapBuffer tag;
  uint32_t tag_size = 0;
  FileHandle file;
  if (!NtSuccess(ReadFileData(TagPathOf(partial), 1024, &tag, &tag_size)) || tag_size == 0 ||
      !NtSuccess(OpenFileFor(partial, FileOpenPurpose::kHash, &file)) ||
      !NtSuccess(GetOpenFileSize(file, &found.size))) {
    return Leftover();
  }
  found.validator.assign(reinterpret_cast<const char*>(tag.data()), tag_size);
  return found;
}

// Hashes the leftover bytes at from and appends them to file: the start of a continued body.
bool TakeOver(const std::u16string& from, uint64_t size, Sha256Hash* hash, PartFile* file) {
  FileHandle old;
  if (!NtSuccess(OpenFileFor(from, FileOpenPurpose::kReadWhole, &old))) return false;
  constexpr uint32_t kBlock = 1u << 20;
  HeapBuffer block = HeapBuffer::Allocate(kBlock);
  if (!block) return false;
  uint64_t done = 0;
  while (done < size) {
    uint32_t delivered = 0;
    uint32_t want = size - done < kBlock ? static_cast<uint32_t>(size - done) : kBlock;
    if (!NtSuccess(ReadFromFile(old, block.data(), want, &delivered)) || delivered == 0 ||
        !NtSuccess(hash->Update(block.data(), delivered)) || !file->Write(block.data(), delivered))
      return false;
    done += delivered;
  }
  return true;
}

// Streams url's body into the file partial, hashing it on the way; *hash_text then holds its
// hash text. False, with partial deleted, when the fetch fails or is cancelled, the body passes
// max_length or the file cannot be written. With may_continue, a partial file that an
// interrupted run left is continued by a range request (*asked_range is then set) when the
// server answers it with 206 and the Content-Range of the missing part; a 206 of another part
// fails the fetch, any other answer brings the body whole. The limit counts both parts.
bool StreamToFile(const std::u16string& url, const std::u16string& partial, uint64_t max_length,
                  const std::atomic<bool>* cancel, bool may_continue, std::u16string* hash_text,
                  bool* asked_range = nullptr) {
  const std::u16string tag = TagPathOf(partial);
  const std::u16string old = partial + u".old";
  Leftover leftover = may_continue ? FindLeftover(partial) : Leftover();
  if (leftover.size > 0 && leftover.size <= max_length) {
    if (!MoveReplacing(partial, old)) leftover = Leftover();
  } else {
    leftover = Leftover();
  }
  std::unique_ptr<Sha256Hash> hash;
  PartFile file;
  uint64_t length = 0;
  bool hashed = true;
  // Also the restart after a redirect's own body: the file and the hash begin afresh.
  auto begin = [&] {
    file.Close();
    length = 0;
    hash = std::make_unique<Sha256Hash>();
    return NtSuccess(hash->Open()) && file.Create(partial);
  };
  WebSink sink;
  sink.cancel = cancel;
  sink.range_from = leftover.size;
  if (asked_range != nullptr) *asked_range = leftover.size > 0;
  sink.if_range = leftover.validator;
  sink.write = [&](const uint8_t* data, size_t size) {
    // The limit fails the fetch at the limit, on disk as it did in memory.
    if (size > max_length - length) return false;
    length += size;
    if (!NtSuccess(hash->Update(data, static_cast<uint32_t>(size)))) hashed = false;
    return hashed && file.Write(data, size);
  };
  sink.restart = begin;
  sink.head = [&](const WebResponseHead& head) {
    if (!may_continue) return true;
    // Kept for the next run's If-Range, should this one be interrupted.
    const std::string& validator = head.etag.empty() ? head.last_modified : head.etag;
    if (validator.empty() || (head.status != 200 && head.status != 206) ||
        !NtSuccess(WriteFileData(tag, validator.data(), static_cast<uint32_t>(validator.size())))) {
      DeleteOneFile(tag);
    }
    uint64_t first = 0;
    if (leftover.size == 0 || head.status != 206) return true;  // the whole body comes
    if (!ParseContentRangeStart(head.content_range, &first) || first != leftover.size) {
      return false;  // a part of something else: nothing of it is taken
    }
    if (!TakeOver(old, leftover.size, hash.get(), &file)) return false;
    length = leftover.size;
    return true;
  };
  bool fetched = begin() && WebGetTo(url, sink);
  file.Close();
  DeleteOneFile(old);
  HeapBuffer digest;
  uint32_t digest_size = 0;
  if (!fetched || !hashed || !NtSuccess(hash->Finish(&digest, &digest_size))) {
    DeleteOneFile(partial);
    DeleteOneFile(tag);
    return false;
  }
  DeleteOneFile(tag);
  *hash_text = HashToHex(digest.data(), digest_size);
  return true;
}

// Fetches t's body into its temporary file. kDone leaves the checked file there; any other
// outcome leaves nothing. A continued body that fails or has the wrong hash is fetched whole
// once more before it counts.
Outcome RunTransfer(const Transfer& t, const std::atomic<bool>& cancel) {
  std::u16string hash_text;
  bool asked_range = false;
  bool fetched =
      StreamToFile(t.url, t.partial, kMaxUpdateFileLength, &cancel, true, &hash_text, &asked_range);
  if (asked_range && !cancel.load() && (!fetched || hash_text != t.hash)) {
    fetched = StreamToFile(t.url, t.partial, kMaxUpdateFileLength, &cancel, false, &hash_text);
  }
  if (!fetched) return Outcome::kFailed;
  if (hash_text != t.hash) {
    DeleteOneFile(t.partial);
    return Outcome::kBad;
  }
  return Outcome::kDone;
}

// A few threads that run the transfers in order; the caller waits for each in its turn.
class TransferPool {
 public:
  // Starts up to threads threads (none leaves every transfer as it is).
  TransferPool(std::vector<Transfer>* transfers, size_t threads) : transfers_(*transfers) {
    size_t count = transfers_.size() < threads ? transfers_.size() : threads;
    for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~TransferPool() { CancelAndJoin(); }
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  Outcome WaitFor(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return transfers_[index].outcome != Outcome::kRunning; });
    return transfers_[index].outcome;
  }

  // Transfers not yet started never start; those running are abandoned (their outcome is
  // kFailed). Returns once every thread has ended.
  void CancelAndJoin() {
    cancel_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Work() {
    for (;;) {
      size_t index = next_++;
      if (index >= transfers_.size() || cancel_) return;
      Outcome outcome = RunTransfer(transfers_[index], cancel_);
      std::lock_guard<std::mutex> lock(mutex_);
      transfers_[index].outcome = outcome;
      done_.notify_all();
    }
  }

  std::vector<Transfer>& transfers_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
};

// One Pending file of the record, in FileMap order.
struct Entry {
  SFile* file = nullptr;
  std::u16string target;
  size_t transfer = 0;     // its index in the transfers (when not in place)
  bool in_place = false;   // already there with the right hash
  bool last_of_hash = true;  // no later entry needs the same temporary file
};

}  // namespace

int32_t DownloadUpdateFiles(std::u16string_view download_folder,
                            const std::shared_ptr<SFileList>& record) {
  ConsoleWriteLine(u"Downloading");
  if (!record) return 0;
  std::vector<Entry> entries;
  std::vector<Transfer> transfers;
  std::map<std::u16string, size_t> transfer_of_hash;
  bool transfers_usable = true;
  for (auto& [path, file] : record->files) {
    if (!file || file->state != FileState::Pending) continue;
    Entry entry;
    entry.file = file.get();
    std::u16string folder_part = SplitPath(path).first;
    if (!folder_part.empty()) CreateDirectoryTree(download_folder, folder_part);
    entry.target.assign(download_folder).append(u"\\").append(path);
    // Left by an earlier "prepare" or an interrupted run: a whole, checked file is used as it
    // is; a cut or altered one hashes differently and is fetched again.
    entry.in_place = !file->hash.empty() && HashTextOfFile(entry.target) == file->hash;
    if (!entry.in_place) {
      auto [found, added] = transfer_of_hash.try_emplace(file->hash, transfers.size());
      if (added) {
        Transfer t;
        t.url = file->url;
        t.hash = file->hash;
        t.partial = PartialPath(download_folder, file->hash);
        transfers.push_back(std::move(t));
      }
      entry.transfer = found->second;
    }
    entries.push_back(std::move(entry));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    for (size_t j = i + 1; j < entries.size() && !entries[i].in_place; ++j) {
      if (!entries[j].in_place && entries[j].transfer == entries[i].transfer) {
        entries[i].last_of_hash = false;
      }
    }
  }
  const std::u16string partial_folder = PartialFolder(download_folder);
  if (!transfers.empty() && !MakePartialFolder(download_folder)) {
    for (auto& t : transfers) t.outcome = Outcome::kFailed;  // each fails in its turn
    transfers_usable = false;
  }

  int32_t result = static_cast<int32_t>(entries.size());
  size_t failed_at = entries.size();
  {
    TransferPool pool(&transfers, transfers_usable ? kParallelTransfers : 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      Entry& entry = entries[i];
      if (entry.in_place) {
        entry.file->state = FileState::Ready;
        continue;
      }
      ConsoleWrite(u"\tDownloading: " + entry.file->path + u" ...");
      Outcome outcome = pool.WaitFor(entry.transfer);
      if (outcome == Outcome::kDone &&
          !PlaceFile(transfers[entry.transfer].partial, entry.target, !entry.last_of_hash)) {
        DeleteOneFile(entry.target);  // nothing half-placed stays under the file's name
        outcome = Outcome::kFailed;
      }
      if (outcome != Outcome::kDone) {
        ConsoleWriteLine(outcome == Outcome::kBad ? u" BAD!!!" : u" FAILED");
        result = outcome == Outcome::kBad ? kDownloadBadHash : kDownloadFetchFailed;
        failed_at = i;
        break;
      }
      entry.file->state = FileState::Ready;
      ConsoleWriteLine(u" done");
    }
    pool.CancelAndJoin();
  }
  // Files after a failure whose transfers had already finished right are kept, without a line
  // and still Pending: the next run finds them in place.
  for (size_t i = failed_at + 1; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.in_place) continue;
    Transfer& t = transfers[entry.transfer];
    if (t.outcome != Outcome::kDone) continue;
    if (!PlaceFile(t.partial, entry.target, !entry.last_of_hash)) DeleteOneFile(entry.target);
  }
  for (const Transfer& t : transfers) {
    if (t.outcome == Outcome::kDone) DeleteOneFile(t.partial);  // not placed (a failure before)
  }
  if (!transfers.empty()) RemoveFolder(partial_folder);  // only when empty
  return result;
}

bool DownloadToFile(const std::u16string& url, uint32_t max_length,
                    std::u16string_view download_folder, std::u16string_view name) {
  if (!MakePartialFolder(download_folder)) return false;
  const std::u16string partial = PartialPath(download_folder, name);
  std::u16string hash_text;
  bool placed = StreamToFile(url, partial, max_length, nullptr, false, &hash_text) &&
                MoveReplacing(partial, std::u16string(download_folder) + u"\\" +
                                           std::u16string(name));
  if (!placed) DeleteOneFile(partial);
  RemoveFolder(PartialFolder(download_folder));  // only when empty
  return placed;
}

}  // namespace freshen
