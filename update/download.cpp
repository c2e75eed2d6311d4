#include "update/download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/crypto/sha256.h"
#include "base/files/file_copy.h"
#include "base/files/file_handle.h"
#include "base/files/file_io.h"
#include "base/files/files.h"
#include "base/files/files_at.h"
#include "base/log/log.h"
#include "base/system/console.h"
#include "base/text/text.h"
#include "base/web/web.h"
#include "update/patch.h"
#include "update/release_patches.h"

namespace freshen {
namespace {

// --- The download folder's own writes, all through the folder layer (base/files/files_at.h): no
// link at a name or on the way is ever followed.
//
// A body is written to .partial\<signed hash>.part in the download folder while it arrives
// and hashed on the way; only a body with the right hash is moved to its name, so a wrong or
// cut body never lies under it. The name is the same across runs, and two entries with one
// hash share it. Beside it <hash>.tag keeps the validator of its response for a continuation,
// and <hash>.old holds a continued part while it is taken over.
constexpr char16_t kPartialFolder[] = u".partial";

// The download folder and its folder of temporary files, opened once.
struct DownloadFolder {
  static constexpr size_t kMaxOpenParents = 64;
  const FolderHandle* root = nullptr;  // the caller's, opened and checked once
  FolderHandle partial;
  std::map<std::u16string, FolderHandle> parents;  // by their path below root
  std::set<std::u16string> missing;                // looked for and not there (until made)

  // False when the caller has no open folder.
  bool UseRoot(const FolderHandle* folder) {
    root = folder != nullptr && folder->valid() ? folder : nullptr;
    return root != nullptr;
  }
  // False when the .partial folder can be neither opened nor made (a link there is refused by
  // the open). Only when something is fetched: otherwise nothing is made.
  bool OpenPartial() {
    return root != nullptr && NtSuccess(OpenOrCreateSubFolder(
                                  *root, kPartialFolder, FolderProtection::kInherited, &partial));
  }
  // The folder that holds path below the root (made with create), and in *name its last name;
  // null when it cannot be opened (*absent, when given, tells that a folder on the way is not
  // there, so that nothing is at path either). Folders stay open for the next file in them, so
  // that a folder of many files is opened once, not once per look and once per placing; a
  // folder found missing by a look is not looked for again by the next file's look.
  const FolderHandle* Parent(std::u16string_view path, bool create, std::u16string* name,
                             bool* absent = nullptr) {
    if (absent != nullptr) *absent = false;
    if (root == nullptr) return nullptr;
    size_t last = path.rfind(u'\\');
    std::u16string folder_part(path.substr(0, last == std::u16string_view::npos ? 0 : last));
    auto found = parents.find(folder_part);
    if (found != parents.end()) {
      *name = std::u16string(path.substr(last + 1));
      if (!IsPlainEntryName(*name)) return nullptr;
      return &found->second;
    }
    if (!create && missing.count(folder_part) > 0) {
      if (absent != nullptr) *absent = true;
      return nullptr;
    }
    FolderHandle holder;
    const FolderHandle* parent = nullptr;
    NtStatus status = OpenParentBelow(*root, path, create, &holder, &parent, name);
    if (!NtSuccess(status)) {
      if (!create && (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound)) {
        missing.insert(std::move(folder_part));
        if (absent != nullptr) *absent = true;
      }
      return nullptr;
    }
    if (parent == root) return root;
    missing.erase(folder_part);
    // Bounded, so that a release of many folders cannot use up the process's descriptors.
    if (parents.size() >= kMaxOpenParents) parents.clear();
    return &parents.emplace(std::move(folder_part), std::move(holder)).first->second;
  }
  // Removes the .partial folder when it is empty.
  void Tidy() {
    if (!partial.valid()) return;
    partial.Close();
    RemoveSubFolderIn(*root, kPartialFolder);
  }
};

std::u16string Part(std::u16string_view name) { return std::u16string(name) + u".part"; }
std::u16string Tag(std::u16string_view name) { return std::u16string(name) + u".tag"; }
std::u16string Old(std::u16string_view name) { return std::u16string(name) + u".old"; }

void Drop(const FolderHandle& folder, const std::u16string& name) {
  DeleteEntryIn(folder, name, false);
}

// The temporary file being written.
class PartFile {
 public:
  // Made anew; only when something lies at the name already (a redirect's restart, a part
  // left by a run that was cut) is it replaced, so that the usual case costs no probe. Whatever
  // stands there that is no file of ours to replace (a folder, a link, under Wine a FIFO) is
  // moved aside as itself, never entered or followed, so that it fails no later run.
  bool Create(const FolderHandle& folder, const std::u16string& name) {
    file_.Close();
    NtStatus status = NewFileToWriteIn(folder, name, &file_);
    if (status == kStatusObjectNameCollision) status = CreateFileIn(folder, name, &file_);
    EntryKind kind = EntryKind::kFile;
    if (NtSuccess(status) || !NtSuccess(ExamineEntryIn(folder, name, &kind))) {
      return NtSuccess(status);
    }
    std::u16string aside;
    NtStatus moved = MoveEntryAside(folder, name, &aside);
    Log("temporary file ", folder.path(), "\\", name, " could not be made (", StatusText(status),
        "); the entry there ", NtSuccess(moved) ? u"was moved to " + aside : u"cannot be moved");
    return NtSuccess(moved) && NtSuccess(CreateFileIn(folder, name, &file_));
  }
  bool Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      uint32_t chunk = size > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(size);
      uint32_t written = 0;
      NtStatus status = WriteToFile(file_, data, chunk, &written);
      if (!NtSuccess(status) || written == 0) {
        Log("a download could not be written: ",
            StatusText(NtSuccess(status) ? kStatusDiskFull : status));
        return false;
      }
      data += written;
      size -= written;
    }
    return true;
  }
  void Close() { file_.Close(); }
  // QueryFileIdentity of the file; empty when it cannot be had.
  std::u16string Identity() const {
    std::u16string identity;
    if (!NtSuccess(QueryFileIdentity(file_, &identity))) identity.clear();
    return identity;
  }

 private:
  FileHandle file_;
};

// A body's bytes on their way to its temporary file, hashed as they are written: gathered into
// pieces of up to kPiece bytes, each hashed and written whole (a small body costs one write).
// Once a body outgrows one piece a thread of its own hashes and writes each full piece while the
// next arrives, so that receiving (TLS) and hashing with writing overlap on two cores instead of
// taking turns on one. Holds at most two pieces.
class BodyWriter {
 public:
  static constexpr size_t kPiece = 1u << 20;
  BodyWriter() = default;
  ~BodyWriter() { Stop(); }
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // Begins a body written to file and hashed into hash (both must outlive Stop or Finish);
  // what an earlier body left unwritten is dropped.
  void Start(PartFile* file, Sha256Hash* hash) {
    Stop();
    file_ = file;
    hash_ = hash;
    failed_ = false;
    handed_ = std::chrono::steady_clock::now();
  }
  // False once a piece could not be hashed or written.
  bool Add(const uint8_t* data, size_t size) {
    while (size > 0) {
      size_t take = std::min(size, kPiece - gathered_.size());
      gathered_.insert(gathered_.end(), data, data + take);
      data += take;
      size -= take;
      if (gathered_.size() == kPiece && !Hand()) return false;
    }
    // A slow body goes to disk as it arrives, so that a run cut meanwhile leaves what came for
    // the next to continue.
    auto now = std::chrono::steady_clock::now();
    if (!gathered_.empty() && now - handed_ >= kLagLimit && !Hand()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
  }
  // Hashes and writes what is gathered and waits for the thread: true when every byte given
  // was hashed and written, in order.
  bool Finish() {
    bool whole = Wait();
    if (whole && !gathered_.empty()) whole = Put(gathered_);
    gathered_.clear();
    Stop();
    return whole;
  }
  // Ends the thread; what is gathered and not yet handed over is dropped.
  void Stop() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    stop_ = false;
    busy_ = false;
    gathered_.clear();
  }

 private:
  bool Put(const std::vector<uint8_t>& piece) {
    return NtSuccess(hash_->Update(piece.data(), static_cast<uint32_t>(piece.size()))) &&
           file_->Write(piece.data(), piece.size());
  }
  // Waits until the thread has no piece; false when one failed.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    return !failed_;
  }
  // Gives the full gathered piece to the thread (started at the first), or writes it here when
  // no thread can be made.
  bool Hand() {
    handed_ = std::chrono::steady_clock::now();
    if (!thread_.joinable() && gathered_.size() < kPiece) {
      bool put = Put(gathered_);  // a slow body needs no thread
      gathered_.clear();
      return put;
    }
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Work(); });
      } catch (const std::system_error&) {
        bool put = Put(gathered_);
        gathered_.clear();
        return put;
      }
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !busy_; });
      if (failed_) return false;
      pending_.swap(gathered_);
      busy_ = true;
    }
    changed_.notify_all();
    gathered_.clear();
    return true;
  }
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return busy_ || stop_; });
      if (!busy_) return;
      lock.unlock();
      bool put = Put(pending_);
      lock.lock();
      if (!put) failed_ = true;
      busy_ = false;
      changed_.notify_all();
    }
  }

  // The longest that received bytes wait for the disk.
  static constexpr std::chrono::milliseconds kLagLimit{50};

  PartFile* file_ = nullptr;
  Sha256Hash* hash_ = nullptr;
  std::chrono::steady_clock::time_point handed_;
  std::vector<uint8_t> gathered_;  // the caller's
  std::vector<uint8_t> pending_;   // the thread's while busy_
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;    // under mutex_
  bool stop_ = false;    // under mutex_
  bool failed_ = false;  // under mutex_
  std::thread thread_;
};

// Puts the checked temporary file of name under path below the download folder: moved, or
// copied when another entry of the same hash still needs it. A link or folder at path fails
// it untouched; a failed copy leaves nothing under path.
// was_absent: the look for a copy in place found nothing at path just before.
bool PlaceFile(DownloadFolder* folder, std::u16string_view name, const std::u16string& path,
               bool keep_partial, bool was_absent = false) {
  std::u16string last;
  const FolderHandle* parent = folder->Parent(path, true, &last);
  if (parent == nullptr) {
    Log("the folder of ", path, " cannot be opened or made in the download folder");
    return false;
  }
  // A failure says why in the log: the line on the console only says FAILED.
  auto placed = [&](NtStatus status) {
    if (!NtSuccess(status))
      Log("the checked file could not be placed at ", path, ": ", StatusText(status));
    return NtSuccess(status);
  };
  if (keep_partial) return placed(CopyFileBelow(folder->partial, Part(name), *parent, last));
  // The rename would replace a link rather than follow it; it is refused all the same, as a
  // write through the layer refuses it. Where the look just found nothing this second look is
  // left out: a link put there meanwhile is replaced by the rename, never followed.
  if (!was_absent) {
    EntryKind kind = EntryKind::kFile;
    NtStatus there = ExamineEntryIn(*parent, last, &kind);
    if (NtSuccess(there) && kind != EntryKind::kFile) {
      Log("not placed: ", path, " in the download folder is a folder or a link");
      return false;
    }
  }
  return placed(RenameEntry(folder->partial, Part(name), *parent, last, true));
}

// A checked copy that this program placed in the download folder: its identity
// (QueryFileIdentity) and hash text then.
struct RecordedCopy {
  std::u16string identity, hash;
};

// The hash text of the file at path below the download folder, or "" when it cannot be hashed
// or is not hashed; *absent tells that nothing was there. recorded: the checked copy placed at
// path, null when none is known. A file that is not that copy any more is stale and not hashed;
// one that still is and held another hash than wanted is the older file, not hashed either (its
// recorded hash is given). The same identity proves nothing of the content: a copy that would be
// used as it is is hashed.
std::u16string HashTextOfFile(DownloadFolder* folder, FileHasher* hasher, std::u16string_view path,
                              const RecordedCopy* recorded, const std::u16string& wanted,
                              bool* absent) {
  std::u16string name;
  const FolderHandle* parent = folder->Parent(path, false, &name, absent);
  if (parent == nullptr) return std::u16string();
  uint8_t digest[32];
  NtStatus status;
  if (recorded == nullptr) {
    status = hasher->HashEntry(*parent, name, digest);
  } else {
    FileHandle file;
    uint64_t size = 0;
    std::u16string identity;
    status = OpenFileToReadIn(*parent, name, &file, &size);
    if (NtSuccess(status) && NtSuccess(QueryFileIdentity(file, &identity))) {
      if (identity != recorded->identity) return std::u16string();  // changed: fetched anew
      if (recorded->hash != wanted) return recorded->hash;          // the older file: fetched anew
    }
    if (NtSuccess(status)) status = hasher->HashOpenFile(file, size, digest);
  }
  if (!NtSuccess(status)) {
    *absent = status == kStatusObjectNameNotFound;
    return std::u16string();
  }
  return HashToHex(digest, sizeof(digest));
}

// Reads the small file name of folder whole (at most max bytes) into *text.
bool ReadSmallFile(const FolderHandle& folder, const std::u16string& name, uint32_t max,
                   std::string* text) {
  FileHandle file;
  uint64_t size = 0;
  if (!NtSuccess(OpenFileIn(folder, name, FileOpenPurpose::kReadWhole, &file)) ||
      !NtSuccess(GetOpenFileSize(file, &size)) || size == 0 || size > max)
    return false;
  text->resize(static_cast<size_t>(size));
  uint32_t delivered = 0;
  return NtSuccess(ReadFromFile(file, reinterpret_cast<uint8_t*>(text->data()),
                                static_cast<uint32_t>(size), &delivered)) &&
         delivered == size;
}

// Writes the validator as the new file name of partial (none lies there: the caller dropped the
// last); false, with nothing left, when it cannot be written whole.
bool WriteTag(const FolderHandle& partial, const std::u16string& name, const std::string& text) {
  FileHandle file;
  if (!NtSuccess(NewFileIn(partial, name, false, &file))) return false;
  uint32_t written = 0;
  if (NtSuccess(WriteToFile(file, reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<uint32_t>(text.size()), &written)) &&
      written == text.size())
    return true;
  file.Close();
  Drop(partial, name);
  return false;
}

// --- The record of checked copies: download folder + "\.checked", one line per copy that this
// program placed there whole and checked, "<identity>\t<hash>\t<path>" (UTF-8), so that a later
// run hashes no copy that has changed since, nor one that is still the file of another hash than
// the one it wants (either is fetched anew). Only copies of at least
// kRecordAtLeast bytes are recorded: a smaller one costs less to hash than to look up. The
// record is replaced whole (WriteFileReplacing), and the entries of the paths a run is about to
// place are dropped from it before the first is placed, so that a run cut at any moment leaves
// no entry that names another file than the one there. A missing or damaged record, or a line
// that cannot be read, only means that the copy is hashed.
constexpr char16_t kCheckedRecord[] = u".checked";
constexpr uint64_t kRecordAtLeast = 1u << 20;
constexpr uint32_t kMaxRecordSize = 64u << 20;

struct CheckedRecord {
  std::map<std::u16string, RecordedCopy> copy_of;  // by path
  bool changed = false;

  void Read(const FolderHandle* root) {
    std::string text;
    if (root == nullptr || !ReadSmallFile(*root, kCheckedRecord, kMaxRecordSize, &text)) return;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a line cut short is no entry
      std::string_view line(text.data() + at, end - at);
      at = end + 1;
      size_t tab = line.find('\t');
      size_t second = tab == std::string_view::npos ? tab : line.find('\t', tab + 1);
      if (tab == 0 || second == std::string_view::npos || second == tab + 1 ||
          second + 1 == line.size())
        continue;
      std::string_view name = line.substr(second + 1);
      std::u16string path = Utf8ToWide(name);
      if (WideToUtf8(path) != std::optional<std::string>(std::string(name))) continue;
      copy_of[path] = {AsciiToWide(line.substr(0, tab)),
                       AsciiToWide(line.substr(tab + 1, second - tab - 1))};
    }
  }
  const RecordedCopy* Of(const std::u16string& path) const {
    auto found = copy_of.find(path);
    return found == copy_of.end() ? nullptr : &found->second;
  }
  void Forget(const std::u16string& path) { changed |= copy_of.erase(path) > 0; }
  void Remember(const std::u16string& path, const std::u16string& identity,
                std::u16string_view hash) {
    if (identity.empty() || hash.empty()) return;
    copy_of[path] = {identity, std::u16string(hash)};
    changed = true;
  }
  // Writes the record when it changed; an empty one is deleted.
  void Write(const FolderHandle* root) {
    if (!changed || root == nullptr) return;
    changed = false;
    if (copy_of.empty()) {
      Drop(*root, kCheckedRecord);
      return;
    }
    std::string text;
    for (const auto& [path, copy] : copy_of) {
      std::optional<std::string> name = WideToUtf8(path);
      if (!name || name->find_first_of("\t\n") != std::string::npos) continue;
      text += WideToUtf8Lenient(copy.identity) + "\t" + WideToUtf8Lenient(copy.hash) + "\t" +
              *name + "\n";
    }
    NtStatus status =
        WriteFileReplacing(*root, kCheckedRecord, text.data(), static_cast<uint32_t>(text.size()));
    if (!NtSuccess(status)) {
      // Without it every copy is hashed; one that names another file must not stay.
      Log("the record of checked copies could not be written (", StatusText(status), ")");
      Drop(*root, kCheckedRecord);
    }
  }
};

// --- The transfers.

// Transfers run at once; each keeps its connection alive for the next file it fetches.
constexpr size_t kParallelTransfers = 4;

enum class Outcome { kRunning, kDone, kFailed, kBad };

// One body to fetch: the first entry of its hash names the URL; name is the hash, the base of
// its temporary names. The texts are views of the record's own (SFile, SPatch), which outlive
// the download: a release of many files would otherwise hold them twice.
struct Transfer {
  std::u16string_view url;
  std::u16string_view hash;
  std::u16string_view name;
  uint64_t max_length = kMaxUpdateFileLength;  // a patch: its signed size
  bool patch = false;                          // a patch, applied before anything is placed
  bool left_over = false;                      // an interrupted run left a validator for it
  Outcome outcome = Outcome::kRunning;
  // Its checked temporary file was moved to its name or dropped (set by the caller once the
  // outcome is final), so that the tidying at the end looks for no file that is gone.
  bool part_gone = false;
  // QueryFileIdentity of its checked temporary file (set by the worker before the outcome);
  // empty when it is not to be recorded.
  std::u16string identity;
};

// Transfers by index; a deque, so that one added while others run moves none of them.
using Transfers = std::deque<Transfer>;

// What an interrupted run left of a body: its file and the validator of the response it came
// from (a strong ETag, else Last-Modified).
struct Leftover {
  uint64_t size = 0;
  std::string validator;
};

Leftover FindLeftover(const FolderHandle& partial, std::u16string_view name) {
  Leftover found;
  FileHandle file;
  if (!ReadSmallFile(partial, Tag(name), 1024, &found.validator) ||
      !NtSuccess(OpenFileIn(partial, Part(name), FileOpenPurpose::kHash, &file)) ||
      !NtSuccess(GetOpenFileSize(file, &found.size))) {
    return Leftover();
  }
  return found;
}

// Hashes the leftover bytes of the file from and appends them to file: the start of a
// continued body.
bool TakeOver(const FolderHandle& partial, const std::u16string& from, uint64_t size,
              Sha256Hash* hash, PartFile* file) {
  FileHandle old;
  if (!NtSuccess(OpenFileIn(partial, from, FileOpenPurpose::kReadWhole, &old))) return false;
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

// Streams url's body into the temporary file of name in partial, hashing it on the way;
// *hash_text then holds its hash text. False, with the file deleted, when the fetch fails or
// is cancelled, the body passes max_length or the file cannot be written. With may_continue, a
// part that an interrupted run left is continued by a range request (*asked_range is then
// set) when the server answers it with 206 and the Content-Range of the missing part; a 206 of
// another part fails the fetch, any other answer brings the body whole. The limit counts both
// parts. An update or add-on file (a transfer) is asked for as stored (WebSink::identity), so
// that no server compresses large files on the fly and its bytes are those of the file.
// may_continue_from (implies may_continue): the listing showed a validator left for name; without
// it no leftover is looked for. The validator goes to disk once the body is past
// kKeepValidatorAfter bytes and has either taken kKeepValidatorTime or passed
// kKeepValidatorBytes: a run may be cut at any moment, so it must be there while a part is worth
// continuing, but a body that arrives whole within a moment (most of a release's files) costs no
// file beside it; a run cut in that moment only fetches that little again.
constexpr uint64_t kKeepValidatorAfter = 4096;
constexpr uint64_t kKeepValidatorBytes = 8u << 20;
constexpr std::chrono::milliseconds kKeepValidatorTime{100};

bool StreamToFile(std::u16string_view url, const FolderHandle& partial, std::u16string_view name,
                  uint64_t max_length, const std::atomic<bool>* cancel, bool may_continue,
                  bool transfer, std::u16string* hash_text, bool* asked_range = nullptr,
                  const void* progress = nullptr, bool may_continue_from = false,
                  std::u16string* identity = nullptr) {
  Leftover leftover = may_continue_from ? FindLeftover(partial, name) : Leftover();
  bool tag_on_disk = may_continue_from;  // dropped at the end unless known absent
  if (leftover.size == 0 || leftover.size > max_length ||
      !NtSuccess(RenameEntry(partial, Part(name), partial, Old(name), true))) {
    leftover = Leftover();
  }
  const bool old_on_disk = leftover.size > 0;
  std::string validator;  // of this response, for the tag once the body is long enough
  std::unique_ptr<Sha256Hash> hash;
  PartFile file;
  BodyWriter writer;  // declared after what it writes to, so that it stops first
  uint64_t length = 0;
  bool hashed = true;
  // Also the restart after a redirect's own body: the file and the hash begin afresh.
  auto started = std::chrono::steady_clock::now();
  auto begin = [&] {
    writer.Stop();
    length = 0;
    started = std::chrono::steady_clock::now();
    hash = std::make_unique<Sha256Hash>();
    if (!NtSuccess(hash->Open()) || !file.Create(partial, Part(name))) return false;
    writer.Start(&file, hash.get());
    return true;
  };
  int64_t total = -1;  // for the console's progress
  WebSink sink;
  sink.cancel = cancel;
  sink.range_from = leftover.size;
  sink.identity = transfer;
  sink.if_range = leftover.validator;
  if (asked_range != nullptr) *asked_range = leftover.size > 0;
  sink.write = [&](const uint8_t* data, size_t size) {
    // The limit fails the fetch at the limit, on disk as it did in memory.
    if (size > max_length - length) return false;
    length += size;
    ConsoleReportProgress(progress, length, total);
    if (!validator.empty() && length > kKeepValidatorAfter &&
        (length > kKeepValidatorBytes ||
         std::chrono::steady_clock::now() - started >= kKeepValidatorTime)) {
      tag_on_disk = WriteTag(partial, Tag(name), validator);
      validator.clear();
    }
    return writer.Add(data, size);
  };
  sink.restart = begin;
  sink.head = [&](const WebResponseHead& head) {
    total = head.content_length;
    if (head.status == 206 && total >= 0) total += static_cast<int64_t>(leftover.size);
    if (!may_continue) return true;
    // Kept for the next run's If-Range, should this one be interrupted.
    // A weak ETag (a compressed answer's, as nginx makes it) may not go into If-Range: a server
    // never matches it, and the part would always be fetched again.
    const bool strong = !head.etag.empty() && head.etag.rfind("W/", 0) != 0;
    validator = strong ? head.etag : head.last_modified;
    if (head.status != 200 && head.status != 206) validator.clear();
    // An older response's validator would not match the bytes that now arrive.
    if (tag_on_disk) {
      Drop(partial, Tag(name));
      tag_on_disk = false;
    }
    uint64_t first = 0;
    if (leftover.size == 0 || head.status != 206) return true;  // the whole body comes
    if (!ParseContentRangeStart(head.content_range, &first) || first != leftover.size) {
      return false;  // a part of something else: nothing of it is taken
    }
    if (!TakeOver(partial, Old(name), leftover.size, hash.get(), &file)) return false;
    length = leftover.size;
    return true;
  };
  bool fetched = begin() && WebGetTo(url, sink);
  hashed = writer.Finish();
  // Taken before the close, once the last byte is written: the rename that places it keeps it.
  if (identity != nullptr) *identity = length >= kRecordAtLeast ? file.Identity() : u"";
  file.Close();
  if (old_on_disk) Drop(partial, Old(name));
  if (tag_on_disk) Drop(partial, Tag(name));
  HeapBuffer digest;
  uint32_t digest_size = 0;
  if (!fetched || !hashed || !NtSuccess(hash->Finish(&digest, &digest_size))) {
    Drop(partial, Part(name));
    return false;
  }
  *hash_text = HashToHex(digest.data(), digest_size);
  return true;
}

// Fetches t's body into its temporary file. kDone leaves the checked file there; any other
// outcome leaves nothing. A continued body that fails or has the wrong hash is fetched whole
// once more before it counts.
Outcome RunTransfer(Transfer& t, const FolderHandle& partial, const std::atomic<bool>& cancel) {
  std::u16string hash_text;
  bool asked_range = false;
  bool fetched = StreamToFile(t.url, partial, t.name, t.max_length, &cancel, true, true, &hash_text,
                              &asked_range, &t, t.left_over, &t.identity);
  if (asked_range && !cancel.load() && (!fetched || hash_text != t.hash)) {
    fetched = StreamToFile(t.url, partial, t.name, t.max_length, &cancel, false, true, &hash_text,
                           nullptr, &t, false, &t.identity);
  }
  if (!fetched) return Outcome::kFailed;
  if (hash_text != t.hash) {
    Log("wrong hash: ", t.url, " gave ", hash_text, ", the signed hash is ", t.hash);
    Drop(partial, Part(t.name));
    return Outcome::kBad;
  }
  return Outcome::kDone;
}

// A few threads that run the transfers in order; the caller waits for each in its turn.
// Invariant: WaitFor never waits on a transfer that no thread will run. A transfer still
// kRunning once no worker is left (none started: the folders could not be used, or no thread
// could be made; or all have ended after a cancel) can never finish, so it counts as kFailed
// at once rather than being waited on for ever with the run lock held.
class TransferPool {
 public:
  // Starts up to threads threads (none: every transfer still kRunning fails when waited on).
  TransferPool(Transfers* transfers, const FolderHandle& partial, size_t threads)
      : transfers_(*transfers),
        partial_(partial),
        max_workers_(threads),
        first_(transfers->size()) {
    size_t count = transfers_.size() < threads ? transfers_.size() : threads;
    for (size_t i = 0; i < count; ++i) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!StartWorker()) break;
    }
  }
  ~TransferPool() { CancelAndJoin(); }
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  Outcome WaitFor(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    Transfer& t = transfers_[index];
    done_.wait(lock, [&] { return t.outcome != Outcome::kRunning || workers_ == 0; });
    if (t.outcome == Outcome::kRunning) t.outcome = Outcome::kFailed;  // nobody will run it
    return t.outcome;
  }

  // True once index has an outcome (it is not waited for).
  bool Ended(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_[index].outcome != Outcome::kRunning;
  }

  // Adds t, to be taken before the transfers not yet started (the caller waits for it next),
  // and starts a thread for it when fewer than the pool's run. Its index.
  size_t Add(Transfer t) {
    std::lock_guard<std::mutex> lock(mutex_);
    transfers_.push_back(std::move(t));
    size_t index = transfers_.size() - 1;
    urgent_.push_back(index);
    if (workers_ < max_workers_ && !cancel_) StartWorker();
    return index;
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
  // Under mutex_. False when no thread could be made: the ones started do the work; with none,
  // nothing is waited on.
  bool StartWorker() {
    ++workers_;
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      --workers_;
      return false;
    }
    return true;
  }

  void Work() {
    for (;;) {
      Transfer* t = nullptr;
      {
        // Taken under the lock: Add may grow the deque meanwhile (its elements stay put).
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancel_) break;
        if (!urgent_.empty()) {
          t = &transfers_[urgent_.front()];
          urgent_.pop_front();
        } else if (next_ < first_) {
          t = &transfers_[next_++];
        } else {
          break;
        }
      }
      Outcome outcome = RunTransfer(*t, partial_, cancel_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        t->outcome = outcome;
      }
      // Told after the lock is let go, so that the woken caller does not at once wait for it.
      // The pool outlives its threads (it joins them), so this is safe after the change.
      done_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --workers_;
    }
    done_.notify_all();
  }

  Transfers& transfers_;
  const FolderHandle& partial_;
  const size_t max_workers_;
  const size_t first_;         // the transfers given at the start; the rest come by Add
  size_t next_ = 0;            // the next of the first transfers to start (under mutex_)
  std::deque<size_t> urgent_;  // added ones, started first (under mutex_)
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  size_t workers_ = 0;  // threads that may still take a transfer (under mutex_)
  std::vector<std::thread> threads_;
};

// One Pending file of the record, in FileMap order.
struct Entry {
  SFile* file = nullptr;
  size_t transfer = 0;            // its index in the transfers (when not in place)
  bool in_place = false;          // already there with the right hash
  bool absent = false;            // nothing was at its path when looked for
  bool last_of_hash = true;       // no later entry needs the same temporary file
  const SPatch* patch = nullptr;  // fetched as this patch (transfer) and applied in its turn
  uint64_t old_size = 0;          // the installed file's size when the patch was chosen
};

// A reader over a file opened with OpenFileToReadIn, for the patch reader.
PatchReader FileReader(const FileHandle& file) {
  return [&file](uint8_t* data, size_t size, size_t* done) {
    uint32_t got = 0;
    NtStatus status = ReadSomeFromFile(
        file, data, size > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(size), &got);
    *done = got;
    if (status == kStatusEndOfFile) {
      *done = 0;
      return kStatusSuccess;
    }
    return status;
  };
}

// The size of the installed file at path, when it can be patched: a regular file opened
// through the folder layer whose size with the new one fits the patch reader's memory.
bool PatchableSize(const FolderHandle& install, const SFile& file, uint64_t* size) {
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  FileHandle handle;
  if (!NtSuccess(OpenParentBelow(install, file.path, false, &holder, &parent, &name)) ||
      !NtSuccess(OpenFileToReadIn(*parent, name, &handle, size)))
    return false;
  if (PatchFits(*size, static_cast<uint64_t>(file.size))) return true;
  Log("no patch for ", file.path, ": ", AsciiToWide(std::to_string(*size)), " and ",
      AsciiToWide(std::to_string(file.size)), " bytes exceed the patch reader's memory limit");
  return false;
}

// The temporary name of a patch's result; its own, so that a part of the whole file that an
// interrupted run left for continuing stays as it is.
std::u16string PatchedName(const SFile& file) { return file.hash + u".patched"; }

// Applies the fetched patch of entry to the installed file (read through the folder layer,
// hashed as it is read) into the result's temporary file in .partial. True only when the result
// has the file's signed size and hash; otherwise nothing of the result is left. The patch's own
// temporary file is dropped either way.
bool ApplyFetchedPatch(DownloadFolder* folder, const FolderHandle& install, const Entry& entry,
                       const Transfer& t) {
  const SFile& file = *entry.file;
  PatchResult result;
  result.error = PatchError::kReadFailed;
  result.reason = u"the installed file cannot be opened";
  {
    FolderHandle holder;
    const FolderHandle* parent = nullptr;
    std::u16string name;
    FileHandle old_file, patch_file;
    uint64_t size = 0, patch_size = 0;
    HeapBuffer base;
    PartFile out;
    if (NtSuccess(OpenParentBelow(install, file.path, false, &holder, &parent, &name)) &&
        NtSuccess(OpenFileToReadIn(*parent, name, &old_file, &size))) {
      result = ReadPatchBase(FileReader(old_file), entry.old_size, entry.patch->from, &base);
      old_file.Close();
    }
    if (result.ok()) {
      result.error = PatchError::kReadFailed;
      result.reason = u"the patch or the result's temporary file cannot be opened";
      if (NtSuccess(OpenFileToReadIn(folder->partial, Part(t.name), &patch_file, &patch_size)) &&
          out.Create(folder->partial, Part(PatchedName(file)))) {
        result = ApplyPatchChecked(
            base.data(), base.size(), FileReader(patch_file), static_cast<uint64_t>(file.size),
            file.hash, [&out](const uint8_t* data, size_t size) {
              return out.Write(data, size) ? kStatusSuccess : kStatusDiskFull;
            });
      }
    }
  }
  Drop(folder->partial, Part(t.name));
  if (!result.ok()) {
    Drop(folder->partial, Part(PatchedName(file)));
    Log("the patch ", t.url, " of ", file.path, " was not used (", result.reason,
        "); the file is fetched whole");
    return false;
  }
  Log("patched ", file.path, " from ", entry.patch->from, " with ",
      AsciiToWide(std::to_string(entry.patch->size)), " bytes of patch");
  return true;
}

}  // namespace

int32_t DownloadUpdateFiles(const FolderHandle* download_folder,
                            const std::shared_ptr<SFileList>& record,
                            std::u16string_view install_folder) {
  ConsoleWriteLine(u"Downloading");
  if (!record) return 0;
  DownloadFolder folder;
  folder.UseRoot(download_folder);  // without it nothing is in place, and nothing is fetched
  CheckedRecord checked;
  // A release file of the record's own name (in any case, as Windows matches names) would be
  // written over by it: then no record is used.
  const bool record_usable =
      std::none_of(record->files.begin(), record->files.end(),
                   [](const auto& item) { return AsciiLowered(item.first) == kCheckedRecord; });
  const FolderHandle* record_folder = record_usable ? folder.root : nullptr;
  checked.Read(record_folder);
  std::vector<Entry> entries;
  Transfers transfers;
  // Keyed by views of the record's hashes, as the transfers are.
  std::map<std::u16string_view, size_t> transfer_of_hash;
  std::map<std::u16string_view, size_t> fetched_hashes;  // Pending, not in place: entries by hash
  FileHasher hasher;
  for (auto& [path, file] : record->files) {
    if (!file || file->state != FileState::Pending) continue;
    Entry entry;
    entry.file = file.get();
    // Left by an earlier "prepare" or an interrupted run: a whole, checked file is used as it
    // is; a cut or altered one hashes differently and is fetched again.
    entry.in_place = !file->hash.empty() && HashTextOfFile(&folder, &hasher, path, checked.Of(path),
                                                           file->hash, &entry.absent) == file->hash;
    if (!entry.in_place) {
      ++fetched_hashes[file->hash];
      checked.Forget(path);  // whatever is placed there next is another file
    }
    entries.push_back(std::move(entry));
  }
  // A patch is chosen by the scan's hash of the installed file, and only for a file whose hash
  // no other entry shares (its result is then placed once).
  FolderHandle install;
  const bool patches = !install_folder.empty() && NtSuccess(OpenFolder(install_folder, &install));
  for (Entry& entry : entries) {
    SFile* file = entry.file;
    if (entry.in_place) continue;
    const SPatch* patch = FindPatch(*file, file->installed_hash);
    if (patches && patch != nullptr && file->size >= 0 && !file->installed_hash.empty() &&
        fetched_hashes[file->hash] == 1 && transfer_of_hash.count(patch->hash) == 0 &&
        IsPlainEntryName(patch->hash) && PatchableSize(install, *file, &entry.old_size)) {
      entry.patch = patch;
      entry.transfer = transfers.size();
      transfer_of_hash.emplace(patch->hash, transfers.size());
      Transfer t;
      t.url = patch->url;
      t.hash = patch->hash;
      t.name = patch->hash;
      t.max_length = static_cast<uint64_t>(patch->size);
      t.patch = true;
      transfers.push_back(std::move(t));
      continue;
    }
    auto [found, added] = transfer_of_hash.try_emplace(file->hash, transfers.size());
    if (added) {
      Transfer t;
      t.url = file->url;
      t.hash = file->hash;
      t.name = file->hash;
      // A hash that is no plain name (an unsigned or odd release) names no temporary file.
      if (!IsPlainEntryName(t.name) || t.name.size() > 128) t.outcome = Outcome::kFailed;
      transfers.push_back(std::move(t));
    }
    entry.transfer = found->second;
  }
  // From the end: an entry is the last of its hash unless a later one shares its transfer.
  std::vector<bool> needed_later(transfers.size(), false);
  for (size_t i = entries.size(); i-- > 0;) {
    if (entries[i].in_place) continue;
    entries[i].last_of_hash = !needed_later[entries[i].transfer];
    needed_later[entries[i].transfer] = true;
  }

  checked.Write(record_folder);  // before anything is placed
  // Without its folders no transfer starts: each file to fetch fails in its turn, at once.
  const bool usable = transfers.empty() || folder.OpenPartial();
  if (!usable) {
    Log("download folder ", download_folder != nullptr ? download_folder->path() : u"(not open)",
        " or its .partial folder cannot be used");
  }
  if (usable && !transfers.empty()) {
    // One listing tells which bodies an interrupted run left to continue, so that no transfer
    // looks for a leftover of its own.
    std::vector<FolderEntry> left;
    if (NtSuccess(ListFolderQuickly(folder.partial, &left)) && !left.empty()) {
      std::unordered_set<std::u16string> names;
      for (FolderEntry& e : left) names.insert(std::move(e.name));
      for (Transfer& t : transfers) t.left_over = names.count(Tag(t.name)) > 0;
    }
  }
  int32_t result = static_cast<int32_t>(entries.size());
  size_t failed_at = entries.size();
  {
    TransferPool pool(&transfers, folder.partial, usable ? kParallelTransfers : 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      Entry& entry = entries[i];
      if (entry.in_place) {
        entry.file->state = FileState::Ready;
        continue;
      }
      // The line is started before anything is waited for; a file whose transfer has already
      // ended gets its whole line in one write when its outcome is known (the same text).
      const std::u16string start = u"\tDownloading: " + entry.file->path + u" ...";
      bool started = false;
      auto open_line = [&](size_t transfer) {
        if (!started) ConsoleWrite(start);
        started = true;
        ConsoleFollowProgress(&transfers[transfer]);
      };
      auto finish_line = [&](std::u16string_view outcome_text) {
        ConsoleWriteLine(started ? std::u16string(outcome_text)
                                 : start + std::u16string(outcome_text));
      };
      if (!pool.Ended(entry.transfer) || entry.patch != nullptr) open_line(entry.transfer);
      Outcome outcome = pool.WaitFor(entry.transfer);
      bool placed = false;
      if (entry.patch != nullptr) {
        Transfer& t = transfers[entry.transfer];
        if (outcome != Outcome::kDone)
          Log("the patch ", t.url, " of ", entry.file->path,
              " could not be fetched; the file is fetched whole");
        t.part_gone = outcome == Outcome::kDone;  // the patch is dropped once applied or not
        placed =
            outcome == Outcome::kDone && ApplyFetchedPatch(&folder, install, entry, t) &&
            PlaceFile(&folder, PatchedName(*entry.file), entry.file->path, false, entry.absent);
        if (!placed) {
          Drop(folder.partial, Part(PatchedName(*entry.file)));
          // Fetched whole in its turn, as if no patch had been listed.
          Transfer whole;
          whole.url = entry.file->url;
          whole.hash = entry.file->hash;
          whole.name = entry.file->hash;
          if (!IsPlainEntryName(whole.name) || whole.name.size() > 128)
            whole.outcome = Outcome::kFailed;
          entry.patch = nullptr;
          entry.transfer = pool.Add(std::move(whole));
          open_line(entry.transfer);
          outcome = pool.WaitFor(entry.transfer);
        }
      }
      if (!placed && outcome == Outcome::kDone) {
        Transfer& t = transfers[entry.transfer];
        if (!PlaceFile(&folder, t.name, entry.file->path, !entry.last_of_hash, entry.absent)) {
          outcome = Outcome::kFailed;
        } else if (entry.last_of_hash) {
          t.part_gone = true;
          checked.Remember(entry.file->path, t.identity, t.hash);  // moved: the same file
        }
      }
      if (outcome != Outcome::kDone) {
        finish_line(outcome == Outcome::kBad ? u" BAD!!!" : u" FAILED");
        result = outcome == Outcome::kBad ? kDownloadBadHash : kDownloadFetchFailed;
        failed_at = i;
        break;
      }
      entry.file->state = FileState::Ready;
      finish_line(u" done");
    }
    pool.CancelAndJoin();
  }
  // Files after a failure whose transfers had already finished right are kept, without a line
  // and still Pending: the next run finds them in place. A fetched patch is not applied then.
  for (size_t i = failed_at + 1; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    Transfer& t = transfers[entry.transfer];
    if (entry.in_place || entry.patch != nullptr || t.outcome != Outcome::kDone || t.part_gone)
      continue;
    if (PlaceFile(&folder, t.name, entry.file->path, !entry.last_of_hash, entry.absent) &&
        entry.last_of_hash) {
      t.part_gone = true;
      checked.Remember(entry.file->path, t.identity, t.hash);
    }
  }
  checked.Write(record_folder);
  for (const Transfer& t : transfers) {
    if (t.outcome == Outcome::kDone && !t.part_gone) Drop(folder.partial, Part(t.name));
  }
  folder.Tidy();
  return result;
}

bool DownloadToFile(const std::u16string& url, uint32_t max_length,
                    const FolderHandle& download_folder, std::u16string_view name) {
  DownloadFolder folder;
  if (!IsPlainEntryName(name) || !folder.UseRoot(&download_folder) || !folder.OpenPartial()) {
    return false;
  }
  const std::u16string base(name);
  std::u16string hash_text;
  bool placed =
      StreamToFile(url, folder.partial, base, max_length, nullptr, false, false, &hash_text) &&
      PlaceFile(&folder, base, base, false);
  if (!placed) Drop(folder.partial, Part(base));
  folder.Tidy();
  return placed;
}

}  // namespace freshen
