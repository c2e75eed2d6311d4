// The apply journal: written (flushed) to the private folder before the first rename of an
// apply, it lists every rename and where each replaced file is kept, so that a run after a kill
// or a power cut can finish the apply or undo it. It goes last, after the folders are flushed.
// It is bound to what it changes: the installation folder's identity, the signed file list (and
// its signature) that every new file's hash comes from, the hash of each replaced file, and the
// folders the apply makes in the installation, so that recovery touches only what the apply
// put there.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files/files_at.h"
#include "update/release.h"

namespace freshen {

struct JournalEntry {
  std::u16string path;    // relative, as in the release
  std::u16string hash;    // the signed hash text of the new file
  bool replaces = false;  // an installed file is moved to kept_folder first
  // What was replaced: the hash of the installed file, or "-" for an entry that is no file (a
  // link is kept and put back as itself).
  std::u16string old_hash;
};

// An installed file the apply deletes: it is moved to kept_folder + "\" + path after every entry
// is renamed, and put back on undo only when it still has old_hash.
struct JournalRemoval {
  std::u16string path;      // relative, as in the release's signed removal list
  std::u16string old_hash;  // the hash of the file that was there
};

enum class JournalPhase {
  kStaging,   // copies are being made in staging_root; nothing in the installation renamed yet
  kRenaming,  // the renames run in entry order
  kUndoing,   // a rename failed and the replaced files are being put back
};

struct Journal {
  JournalPhase phase = JournalPhase::kRenaming;
  std::u16string install_folder;    // each entry goes to install_folder + "\" + path
  std::u16string install_identity;  // QueryFolderIdentity of install_folder
  std::u16string staged_folder;     // the new files, staged_folder + "\" + path
  std::u16string kept_folder;       // the replaced files, kept_folder + "\" + path
  std::u16string staging_root;      // a staging folder made inside the installation, or ""
  // The signed file list the apply came from, whole (each file's path and hash), and its
  // signature: recovery checks it again and takes each new file's hash from it. The apply shares
  // the record it installs rather than copying a list of many files; null entries are not
  // written. Null: no files and no signature.
  std::shared_ptr<const SFileList> signed_list;
  // Folders below install_folder that the apply makes, parents first, named before they exist.
  std::vector<std::u16string> created_folders;
  std::vector<JournalEntry> entries;
  std::vector<JournalRemoval> removals;  // after the entries, in this order
};

// The journal's file in the private folder.
inline constexpr char16_t kJournalName[] = u"apply-journal.txt";

// The journal as UTF-8 text, one item per line, and back. Parse fails (false) on anything that
// is not a whole journal, such as a folder holding a line end.
bool JournalToText(const Journal& journal, std::string* text);
bool JournalFromText(std::string_view text, Journal* journal);

// The journal file is written, read and deleted through the open private folder's handle
// (base/files/files_at.h): a link at its name is never followed.

// Writes the journal whole and flushed (old content or new, never a mix; WriteFileReplacing).
// False on failure.
bool WriteJournal(const FolderHandle& private_folder, const Journal& journal);

// kNone when there is no journal; kDamaged when it cannot be read (a link or folder at its
// name included) or is not a whole journal; kUnreadable when the read failed for a cause that
// can pass (an I/O error, a sharing violation, no memory): the journal may be sound, and stays
// for a later run. *status (when given) gets the failed read's status.
enum class JournalRead { kNone, kRead, kDamaged, kUnreadable };
JournalRead ReadJournal(const FolderHandle& private_folder, Journal* journal,
                        NtStatus* status = nullptr);

// Deletes the journal and flushes the folder, so that its going lasts. False when it is still
// there.
bool DeleteJournal(const FolderHandle& private_folder);

}  // namespace freshen
