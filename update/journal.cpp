/*
 * Turns a Journal into line-based text and back, and keeps that text as one file in the private
 * folder through Disk(). WriteJournal builds the whole text with JournalToText before it touches
 * the disk; ReadJournal fetches the bytes and hands them to JournalFromText, which gives up at the
 * first line that does not fit. The two conversions share keys and order, so a change to one needs
 * the same change in the other. Paths stand last on their lines and may therefore hold blanks.
 */
#include "update/journal.h"

#include <optional>

#include "base/core/buffer.h"
#include "base/files/file_io.h"
#include "base/files/files.h"
#include "base/text/text.h"
#include "update/apply_disk.h"

namespace freshen {
namespace {

// JournalFromText compares this line whole, so after a change here ReadJournal reports the
// journals already on disk as kDamaged.
constexpr char kFirstLine[] = "freshen-apply-journal 2";
// A journal of the largest release the server may describe stays well below this.
constexpr uint32_t kMaxJournalSize = 64u << 20;

struct PhaseName {
  JournalPhase phase;
  const char* name;
};
// Each JournalPhase needs a row: JournalToText writes no phase line for a value it does not find
// here, and JournalFromText refuses text without one.
constexpr PhaseName kPhases[] = {{JournalPhase::kStaging, "staging"},
                                 {JournalPhase::kRenaming, "renaming"},
                                 {JournalPhase::kUndoing, "undoing"}};

// An empty value still gives a line, the key and a blank, which TakeValue reads back as empty. On
// false nothing has been appended.
bool AppendLine(std::string* text, std::string_view key, std::u16string_view value) {
  std::optional<std::string> converted = WideToUtf8(value);
  if (!converted) return false;  // a name that could not be read back the same
  const std::string& utf8 = *converted;
  // A line end inside a value would split it in two, and the second half could pass for an item of
  // its own.
  if (utf8.find_first_of("\r\n") != std::string::npos) return false;
  text->append(key).append(" ").append(utf8).append("\n");
  return true;
}

// Splits off the next line; false at the end.
bool NextLine(std::string_view* text, std::string_view* line) {
  if (text->empty()) return false;
  size_t end = text->find('\n');
  if (end == std::string_view::npos) return false;  // a journal always ends with a line end
  *line = text->substr(0, end);
  // The line end is dropped as well. line points into the caller's buffer, so it lasts only as
  // long as that buffer does.
  text->remove_prefix(end + 1);
  return true;
}

// The blank after the key is required, so a longer word that merely starts with the key does not
// match. The value is all that follows, further blanks included; on false *value is untouched.
bool TakeValue(std::string_view line, std::string_view key, std::u16string* value) {
  if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ')
    return false;
  *value = Utf8ToWide(line.substr(key.size() + 1));
  return true;
}

// The text's length when every name is ASCII (longer otherwise): reserved at once, a journal of
// many files is not copied over and over as it grows.
size_t ExpectedJournalSize(const Journal& journal) {
  size_t size = 256 + journal.install_folder.size() + journal.install_identity.size() +
                journal.staged_folder.size() + journal.kept_folder.size() +
                journal.staging_root.size();
  if (journal.signed_list) {
    size += journal.signed_list->signature.size();
    // The 7 is "file " (5), the blank after the hash and the line end.
    for (const auto& [path, file] : journal.signed_list->files)
      if (file) size += 7 + file->hash.size() + path.size();
  }
  for (const std::u16string& folder : journal.created_folders) size += 9 + folder.size();
  for (const JournalEntry& e : journal.entries)
    size += 10 + e.hash.size() + e.old_hash.size() + e.path.size();
  for (const JournalRemoval& r : journal.removals) size += 9 + r.old_hash.size() + r.path.size();
  return size;
}

}  // namespace

// On false *text holds the lines written so far and must not be used.
bool JournalToText(const Journal& journal, std::string* text) {
  text->clear();
  text->reserve(ExpectedJournalSize(journal));
  text->assign(kFirstLine).append("\n");
  for (const auto& p : kPhases)
    if (p.phase == journal.phase) text->append("phase ").append(p.name).append("\n");
  // These six lines are written even when the value is empty, because the reader expects them by
  // position.
  if (!AppendLine(text, "install", journal.install_folder) ||
      !AppendLine(text, "identity", journal.install_identity) ||
      !AppendLine(text, "staged", journal.staged_folder) ||
      !AppendLine(text, "kept", journal.kept_folder) ||
      !AppendLine(text, "staging", journal.staging_root) ||
      !AppendLine(text, "signature",
                  journal.signed_list ? journal.signed_list->signature : std::u16string()))
    return false;
  if (journal.signed_list) {
    for (const auto& [path, file] : journal.signed_list->files) {
      if (!file) continue;
      const std::u16string& hash = file->hash;
      // The reader ends the hash at the first blank: hash "00 ff" with path "a.dll" would come
      // back as hash "00" and path "ff a.dll".
      if (hash.find(u' ') != std::u16string::npos || !AppendLine(text, "file", hash + u" " + path))
        return false;
    }
  }
  for (const std::u16string& folder : journal.created_folders)
    if (!AppendLine(text, "created", folder)) return false;
  for (const JournalEntry& e : journal.entries) {
    std::u16string value = e.hash + u" ";
    // TakeWord refuses an empty word, so an empty old hash is written as "-" and also reads back
    // as "-".
    if (e.replaces) value.append(e.old_hash.empty() ? u"-" : e.old_hash).append(u" ");
    value.append(e.path);
    if (!AppendLine(text, e.replaces ? "replace" : "add", value)) return false;
  }
  // A removal has no "-" form: without the old hash the whole journal is refused.
  for (const JournalRemoval& r : journal.removals)
    if (r.old_hash.empty() || !AppendLine(text, "remove", r.old_hash + u" " + r.path)) return false;
  // Marks the text as whole; without it, a journal cut between two lines would look complete.
  text->append("end\n");
  return true;
}

namespace {

// Splits the first word off value (a hash: never empty, never holding a blank).
bool TakeWord(std::u16string* value, std::u16string* word) {
  size_t blank = value->find(u' ');
  // For "00ff a b\c.dll" the blank is at 4, giving the word "00ff" and leaving "a b\c.dll". "00"
  // and "00 " are both refused, so what is left in value is never empty.
  if (blank == 0 || blank == std::u16string::npos || blank + 1 >= value->size()) return false;
  *word = value->substr(0, blank);
  value->erase(0, blank + 1);
  return true;
}

}  // namespace

// *journal is reset first and filled as lines are read, so after false it may be partly filled.
bool JournalFromText(std::string_view text, Journal* journal) {
  *journal = Journal();
  std::string_view line;
  if (!NextLine(&text, &line) || line != kFirstLine) return false;
  if (!NextLine(&text, &line)) return false;
  bool phase_known = false;
  for (const auto& p : kPhases) {
    if (line == std::string("phase ") + p.name) {
      journal->phase = p.phase;
      phase_known = true;
    }
  }
  if (!phase_known) return false;
  // The journal holds this list as const; the local pointer is what fills it below. A journal
  // written with a null list reads back with an empty one.
  auto signed_list = std::make_shared<SFileList>();
  journal->signed_list = signed_list;
  std::u16string* folders[] = {&journal->install_folder, &journal->install_identity,
                               &journal->staged_folder,  &journal->kept_folder,
                               &journal->staging_root,   &signed_list->signature};
  const char* keys[] = {"install", "identity", "staged", "kept", "staging", "signature"};
  for (size_t i = 0; i < 6; ++i)
    if (!NextLine(&text, &line) || !TakeValue(line, keys[i], folders[i])) return false;
  // staging_root and the signature may be empty, these four may not.
  if (journal->install_folder.empty() || journal->install_identity.empty() ||
      journal->staged_folder.empty() || journal->kept_folder.empty())
    return false;
  while (NextLine(&text, &line)) {
    if (line == "end") return text.empty();
    std::u16string value, hash;
    if (TakeValue(line, "file", &value)) {
      // Signed files have to come before the created folders and the entries, as JournalToText
      // writes them.
      if (!journal->entries.empty() || !journal->created_folders.empty() ||
          !TakeWord(&value, &hash))
        return false;
      auto file = std::make_shared<SFile>();
      file->path = value;
      file->hash = std::move(hash);
      // A path listed twice is no list that was signed.
      if (!signed_list->files.emplace(std::move(value), std::move(file)).second) return false;
      continue;
    }
    if (TakeValue(line, "created", &value)) {
      if (!journal->entries.empty() || value.empty()) return false;
      journal->created_folders.push_back(std::move(value));
      continue;
    }
    if (TakeValue(line, "remove", &value)) {
      JournalRemoval removal;
      if (!TakeWord(&value, &removal.old_hash)) return false;
      removal.path = std::move(value);
      journal->removals.push_back(std::move(removal));
      continue;
    }
    if (!journal->removals.empty()) return false;  // the removals come last
    JournalEntry entry;
    if (TakeValue(line, "replace", &value)) {
      entry.replaces = true;
    } else if (!TakeValue(line, "add", &value)) {
      return false;
    }
    // The new hash comes first, then the old one: "replace 00ff abcd a b\c.dll" gives hash "00ff",
    // old_hash "abcd" and path "a b\c.dll".
    if (!TakeWord(&value, &entry.hash)) return false;
    if (entry.replaces && !TakeWord(&value, &entry.old_hash)) return false;
    entry.path = std::move(value);
    journal->entries.push_back(std::move(entry));
  }
  // The lines ran out before "end".
  return false;
}

// A journal that cannot be put into text fails here before any write, so a journal already on disk
// stays as it was.
bool WriteJournal(const FolderHandle& private_folder, const Journal& journal) {
  std::string text;
  return JournalToText(journal, &text) &&
         NtSuccess(Disk().write_file_replacing(private_folder, kJournalName, text.data(),
                                               static_cast<uint32_t>(text.size())));
}

namespace {

// A failure that says nothing of the journal itself.
bool CanPass(NtStatus status) {
  switch (status) {
    case kStatusIoDeviceError:
    case kStatusSharingViolation:
    case kStatusFileLockConflict:
    case kStatusAccessDenied:
    case kStatusNoMemory:
    case kStatusInsufficientResources:
    case kStatusTooManyOpenedFiles:
    case kStatusDiskFull:
    case kStatusQuotaExceeded:
      return true;
    // Any other failed read makes ReadJournal answer kDamaged instead of kUnreadable.
    default:
      return false;
  }
}

}  // namespace

JournalRead ReadJournal(const FolderHandle& private_folder, Journal* journal, NtStatus* status) {
  EntryKind kind;
  NtStatus found = Disk().examine(private_folder, kJournalName, &kind);
  // Only a missing name is settled here, with *status left alone. After any other failure to
  // examine, the read below decides.
  if (found == kStatusObjectNameNotFound) return JournalRead::kNone;
  HeapBuffer data;
  uint32_t size = 0;
  NtStatus read = Disk().read_file(private_folder, kJournalName, kMaxJournalSize, &data, &size);
  // Set on a successful read too, so a success status can come with kDamaged when the text itself
  // is refused.
  if (status != nullptr) *status = read;
  if (read == kStatusObjectNameNotFound) return JournalRead::kNone;  // the look failed, not this
  if (!NtSuccess(read)) return CanPass(read) ? JournalRead::kUnreadable : JournalRead::kDamaged;
  std::string_view text(reinterpret_cast<const char*>(data.data()), size);
  return JournalFromText(text, journal) ? JournalRead::kRead : JournalRead::kDamaged;
}

bool DeleteJournal(const FolderHandle& private_folder) {
  NtStatus status = Disk().delete_entry(private_folder, kJournalName, /*allow_link=*/false);
  // A journal that is already gone counts as deleted and still gets the flush, which covers an
  // earlier deletion that was not flushed.
  if (!NtSuccess(status) && status != kStatusObjectNameNotFound) return false;
  Disk().flush_folder(private_folder);
  return true;
}

}  // namespace freshen
