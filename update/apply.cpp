#include "update/apply.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/crypto/sha256.h"
#include "base/files/file_copy.h"
#include "base/files/file_handle.h"
#include "base/files/file_io.h"
#include "base/files/file_move.h"
#include "base/files/files.h"
#include "base/files/files_at.h"
#include "base/files/private_folder.h"
#include "base/log/log.h"
#include "base/system/console.h"
#include "base/text/text.h"
#include "base/text/unicode_case.h"
#include "update/apply_disk.h"
#include "update/journal.h"
#include "update/release.h"

namespace freshen {
namespace {

// Inside the secured folder; add-on ids cannot hold a "~", so no add-on's secured copy meets
// them.
constexpr char16_t kStagedName[] = u"~staged";
constexpr char16_t kKeptName[] = u"~replaced";
// Inside the installation, only while the private folder lies on another volume.
constexpr char16_t kInstallStagingName[] = u".freshen-staging";
// The old hash of a replaced entry that is no file (a link, kept and put back as itself).
constexpr char16_t kNotAFile[] = u"-";

bool IsOwnProgram(std::u16string_view path) {
  return EqualsIgnoringAsciiCase(path, u"Freshen.exe");
}

std::u16string Join(std::u16string_view folder, std::u16string_view path) {
  std::u16string joined(folder);
  joined.append(u"\\").append(path);
  return joined;
}

std::u16string FolderPart(std::u16string_view path) { return SplitPath(path).first; }

std::u16string StatusWords(NtStatus status) { return Utf8ToWide(StatusText(status)); }

// The folder part of each path and every folder above it ("" for the root itself), so that a
// flush reaches each level whose entries an apply made.
std::set<std::u16string> FolderLevels(const std::vector<std::u16string>& paths) {
  std::set<std::u16string> levels = {u""};
  for (const std::u16string& path : paths) {
    for (size_t at = path.find(u'\\'); at != std::u16string::npos; at = path.find(u'\\', at + 1))
      levels.insert(path.substr(0, at));
  }
  return levels;
}

// "2026-12-21T030405Z": the UTC time for names set aside (no colon, which Windows refuses).
std::u16string UtcStamp() {
  std::string text = IsoUtcTime(SecondsNowUtc());
  std::u16string stamp;
  for (char c : text)
    if (c != ':') stamp.push_back(static_cast<char16_t>(c));
  return stamp;
}

// Renames name in parent to name + "." + the UTC time beside it (a number added when that is
// taken). *aside gets the new name.
NtStatus RenameAside(const FolderHandle& parent, std::u16string_view name, std::u16string* aside) {
  std::u16string base = std::u16string(name) + u"." + UtcStamp();
  NtStatus status = kStatusObjectNameCollision;
  for (int n = 0; n < 20 && status == kStatusObjectNameCollision; ++n) {
    *aside = base;
    if (n > 0) {
      std::string digits = "-" + std::to_string(n);
      aside->append(digits.begin(), digits.end());
    }
    status = Disk().rename(parent, name, parent, *aside, /*replace=*/false);
  }
  return status;
}

// Clears the read-only attribute of every file below folder, which Windows will not delete
// otherwise. Links are not entered.
void ClearReadOnlyBelow(const FolderHandle& folder, int depth) {
  std::vector<FolderEntry> entries;
  if (depth > 64 || !NtSuccess(Disk().list(folder, &entries))) return;
  for (const FolderEntry& entry : entries) {
    if (entry.kind == EntryKind::kFile) {
      Disk().clear_read_only(folder, entry.name);
    } else if (entry.kind == EntryKind::kFolder) {
      FolderHandle sub;
      if (NtSuccess(Disk().open_sub_folder(folder, entry.name, &sub)))
        ClearReadOnlyBelow(sub, depth + 1);
    }
  }
}

// Removes the staging folder name of parent with everything in it, read-only files included;
// one that cannot be removed is renamed aside, so that nothing of it is ever taken for a later
// apply's. The status of the failed rename when neither works.
NtStatus ClearAway(const FolderHandle& parent, std::u16string_view name) {
  EntryKind kind;
  if (Disk().examine(parent, name, &kind) == kStatusObjectNameNotFound) return kStatusSuccess;
  if (kind == EntryKind::kFolder) {
    FolderHandle folder;
    if (NtSuccess(Disk().open_sub_folder(parent, name, &folder))) ClearReadOnlyBelow(folder, 0);
  }  // closed before the deletion: under Wine a folder deleted while held lingers
  if (Disk().delete_tree(parent, name, /*delete_files=*/true)) return kStatusSuccess;
  std::u16string aside;
  NtStatus status = RenameAside(parent, name, &aside);
  if (NtSuccess(status))
    Log("could not remove ", Join(parent.path(), name), "; renamed it to ", aside);
  return status;
}

// Every file and folder of an apply is reached through the folder layer (base/files/files_at.h):
// the installation from its path, and the staging folders, whose paths the journal keeps, below the
// run's private folder or (when that lies on another volume) below the installation, through those
// folders' handles, so that no link there is ever followed.
struct ApplyFolders {
  FolderHandle install;
  FolderHandle staged_holder, kept_holder;
  const FolderHandle* staged = nullptr;  // null when it cannot be opened
  const FolderHandle* kept = nullptr;
};

// Opens the folder at path, which is root_path, or a folder below it, of the open folder root.
// False when path is neither.
bool OpenBelowRoot(std::u16string_view path, std::u16string_view root_path,
                   const FolderHandle& root, FolderHandle* holder, const FolderHandle** folder,
                   NtStatus* status) {
  while (root_path.size() > 1 && root_path.back() == u'\\') root_path.remove_suffix(1);
  if (path == root_path) {
    *folder = &root;
    *status = kStatusSuccess;
    return true;
  }
  if (path.size() <= root_path.size() + 1 || path.substr(0, root_path.size()) != root_path ||
      path[root_path.size()] != u'\\')
    return false;
  *status =
      Disk().open_folder_below(root, path.substr(root_path.size() + 1), /*create=*/false, holder);
  if (NtSuccess(*status)) *folder = holder;
  return true;
}

// A staging folder of the journal j: below the run's private folder or below the installation.
NtStatus OpenStagingFolder(const FolderHandle& private_folder, const Journal& j,
                           std::u16string_view path, const FolderHandle& install,
                           FolderHandle* holder, const FolderHandle** folder) {
  *folder = nullptr;
  NtStatus status = kStatusObjectPathNotFound;
  const FolderHandle* run = private_folder.valid() ? &private_folder : nullptr;
  if (run != nullptr && OpenBelowRoot(path, run->path(), *run, holder, folder, &status))
    return status;
  if (install.valid() && !j.staging_root.empty() &&
      OpenBelowRoot(path, j.install_folder, install, holder, folder, &status))
    return status;
  return status;
}

// Opens the installation folder of j, only when it is the very folder the journal was written
// for (its identity). The status of the failed open; kStatusObjectNameCollision for a folder
// that is another one.
NtStatus OpenInstallation(const Journal& j, FolderHandle* install) {
  NtStatus status = Disk().open_folder(j.install_folder, install);
  if (!NtSuccess(status)) return status;
  std::u16string identity;
  status = Disk().query_identity(*install, &identity);
  if (!NtSuccess(status)) return status;
  if (identity != j.install_identity) {
    install->Close();
    return kStatusObjectNameCollision;
  }
  return kStatusSuccess;
}

bool IsAbsent(NtStatus status) {
  return status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound;
}

// False when the installation cannot be opened, or a staging folder for another reason than
// that it is not there; one that is not there is left null (nothing of it is there). An error
// is never taken for "nothing there": recovery would skip or lose what it holds.
bool OpenApplyFolders(const FolderHandle& private_folder, const Journal& j, ApplyFolders* f) {
  if (!NtSuccess(OpenInstallation(j, &f->install))) return false;
  NtStatus staged = OpenStagingFolder(private_folder, j, j.staged_folder, f->install,
                                      &f->staged_holder, &f->staged);
  NtStatus kept =
      OpenStagingFolder(private_folder, j, j.kept_folder, f->install, &f->kept_holder, &f->kept);
  return (NtSuccess(staged) || IsAbsent(staged)) && (NtSuccess(kept) || IsAbsent(kept));
}

// Whether an entry is there: kUnknown when the call that would tell failed.
enum class Found { kYes, kNo, kUnknown };

Found FoundBy(NtStatus status) {
  return NtSuccess(status) ? Found::kYes : IsAbsent(status) ? Found::kNo : Found::kUnknown;
}

// The folder and name of the file relative below root; create makes missing folders.
struct EntryAt {
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  NtStatus opened = kStatusObjectPathNotFound;  // a null root: its folder is not there
  bool Open(const FolderHandle* root, std::u16string_view relative, bool create) {
    parent = nullptr;
    opened = root == nullptr
                 ? kStatusObjectPathNotFound
                 : Disk().open_parent_below(*root, relative, create, &holder, &parent, &name);
    if (!NtSuccess(opened)) parent = nullptr;
    return parent != nullptr;
  }
  // Open, keeping the folder already open when relative lies in the same folder as the last
  // path this was opened for (entries come in path order: one open per folder, not per file).
  bool OpenInSameFolder(const FolderHandle* root, std::u16string_view relative, bool create) {
    auto [folder_part, leaf] = SplitPath(relative);
    if (parent != nullptr && opened_root == root && folder_part == folder) {
      name = std::move(leaf);
      return true;
    }
    opened_root = root;
    folder = std::move(folder_part);
    return Open(root, relative, create);
  }
  const FolderHandle* opened_root = nullptr;
  std::u16string folder;  // of the last OpenInSameFolder
  // Whether anything is there (*kind: what), after Open.
  Found Look(EntryKind* kind) const {
    if (parent == nullptr) return FoundBy(opened);
    return FoundBy(Disk().examine(*parent, name, kind));
  }
  // What is there: kOther also when nothing (or no folder on the way) is.
  EntryKind Kind() const {
    EntryKind kind = EntryKind::kOther;
    if (parent == nullptr || !NtSuccess(Disk().examine(*parent, name, &kind)))
      return EntryKind::kOther;
    return kind;
  }
  bool Present() const {
    EntryKind kind;
    return parent != nullptr && NtSuccess(Disk().examine(*parent, name, &kind));
  }
};

bool IsFileBelow(const FolderHandle* root, std::u16string_view relative) {
  EntryAt at;
  return at.Open(root, relative, /*create=*/false) && at.Kind() == EntryKind::kFile;
}

// The hash text of the file relative below root; "" when it cannot be hashed.
std::u16string HashBelow(const FolderHandle& root, std::u16string_view relative) {
  HeapBuffer digest;
  uint32_t size = 0;
  if (!NtSuccess(Disk().hash_file(root, relative, &digest, &size))) return std::u16string();
  return HashToHex(digest.data(), size);
}

// Opens the file into *held (for reading and moving) and checks its content against hash
// through that same handle.
bool HoldIfSigned(const EntryAt& at, std::u16string_view hash, FileHandle* held) {
  HeapBuffer digest;
  uint32_t size = 0;
  return at.parent != nullptr && NtSuccess(Disk().open_file_to_move(*at.parent, at.name, held)) &&
         NtSuccess(Disk().hash_open_file(*held, &digest, &size)) &&
         HashToHex(digest.data(), size) == hash;
}

bool HasSignedContent(const FolderHandle* root, std::u16string_view relative,
                      std::u16string_view hash) {
  EntryAt at;
  FileHandle held;
  return at.Open(root, relative, /*create=*/false) && HoldIfSigned(at, hash, &held);
}

// kYes: a file with that hash is there; kNo: nothing is, or something else; kUnknown: it could
// not be read.
Found FindSignedContent(const FolderHandle* root, std::u16string_view relative,
                        std::u16string_view hash) {
  EntryAt at;
  at.Open(root, relative, /*create=*/false);
  if (at.parent == nullptr) return FoundBy(at.opened);
  FileHandle held;
  NtStatus status = Disk().open_file_to_move(*at.parent, at.name, &held);
  if (!NtSuccess(status)) return FoundBy(status) == Found::kUnknown ? Found::kUnknown : Found::kNo;
  HeapBuffer digest;
  uint32_t size = 0;
  if (!NtSuccess(Disk().hash_open_file(held, &digest, &size))) return Found::kUnknown;
  return HashToHex(digest.data(), size) == hash ? Found::kYes : Found::kNo;
}

// A rename's outcome for the pass: kOtherVolume only while nothing was renamed yet.
enum class PassEnd { kDone, kOtherVolume, kFailed };

// One pass of the renames of a journal, resumable: an entry whose staged file is gone was
// installed already.
struct RenamePass {
  const Journal* journal;
  const FolderHandle* private_folder;
  bool live = false;  // the apply itself: lines are written
  size_t at = 0;
  size_t removed = 0;  // the removals done, after every entry
  bool line_open = false;
  bool renamed_any = false;
  // The status of a rename, as the pass goes on with it.
  std::optional<PassEnd> Stop(NtStatus status) {
    if (status == kStatusNotSameDevice && !renamed_any) return PassEnd::kOtherVolume;
    if (!NtSuccess(status)) {
      Log("rename into the installation failed: ", StatusText(status));
      return PassEnd::kFailed;
    }
    renamed_any = true;
    return std::nullopt;
  }
};

PassEnd RunRenames(RenamePass* pass) {
  const Journal& j = *pass->journal;
  ApplyFolders f;
  if (!OpenApplyFolders(*pass->private_folder, j, &f)) return PassEnd::kFailed;
  EntryAt staged, kept, target;
  for (; pass->at < j.entries.size(); ++pass->at) {
    const JournalEntry& e = j.entries[pass->at];
    EntryKind kind = EntryKind::kOther;
    staged.OpenInSameFolder(f.staged, e.path, /*create=*/false);
    Found found = staged.Look(&kind);
    // Only a staged file that is surely gone was installed; an error is no answer.
    if (found == Found::kUnknown) return PassEnd::kFailed;
    bool staged_there = found == Found::kYes && kind == EntryKind::kFile;
    if (!pass->live && found == Found::kNo) continue;
    if (pass->live && !pass->line_open) {
      ConsoleWrite(u"\tInstalling: " + e.path + u" ...");
      pass->line_open = true;
    }
    FileHandle held;
    if (!staged_there || !HoldIfSigned(staged, e.hash, &held)) return PassEnd::kFailed;
    if (!target.OpenInSameFolder(&f.install, e.path, /*create=*/true)) return PassEnd::kFailed;
    if (e.replaces) {
      kept.OpenInSameFolder(f.kept, e.path, /*create=*/false);
      Found kept_found = kept.Look(&kind);
      if (kept_found == Found::kUnknown) return PassEnd::kFailed;
      bool kept_there = kept_found == Found::kYes;
      // The kept folder was emptied before the journal: during the apply itself nothing may be
      // there yet, and what a later run finds there is what this apply moved.
      if (kept_there && pass->live) return PassEnd::kFailed;
      if (!kept_there) {
        // The entry itself moves, a link or other special entry included.
        if (!kept.Open(f.kept, e.path, /*create=*/true)) return PassEnd::kFailed;
        if (auto end = pass->Stop(
                Disk().rename(*target.parent, target.name, *kept.parent, kept.name, true)))
          return *end;
      }
    }
    if (auto end = pass->Stop(Disk().rename_open_file(held, *target.parent, target.name, true)))
      return *end;
    std::u16string installed = Join(j.install_folder, e.path);
    Disk().reset_permissions(installed);
    if (pass->live) {
      Log("installed ", installed);
      ConsoleWriteLine(u" done");
      pass->line_open = false;
    }
  }
  return PassEnd::kDone;
}

// The removals of the apply itself, after every entry: each installed file is held, checked
// to be the one the journal names, and moved into the kept folder, so that undo can put it back.
PassEnd RunRemovals(RenamePass* pass) {
  const Journal& j = *pass->journal;
  if (pass->removed >= j.removals.size()) return PassEnd::kDone;
  ApplyFolders f;
  if (!OpenApplyFolders(*pass->private_folder, j, &f)) return PassEnd::kFailed;
  for (; pass->removed < j.removals.size(); ++pass->removed) {
    const JournalRemoval& r = j.removals[pass->removed];
    if (!pass->line_open) {
      ConsoleWrite(u"\tRemoving: " + r.path + u" ...");
      pass->line_open = true;
    }
    EntryAt target, kept;
    FileHandle held;
    EntryKind kind;
    // Changed since it was hashed for the journal: not the file the release retires.
    if (!target.Open(&f.install, r.path, /*create=*/false) ||
        !HoldIfSigned(target, r.old_hash, &held))
      return PassEnd::kFailed;
    if (!kept.Open(f.kept, r.path, /*create=*/true) || kept.Look(&kind) != Found::kNo)
      return PassEnd::kFailed;
    if (auto end = pass->Stop(Disk().rename_open_file(held, *kept.parent, kept.name, false)))
      return *end;
    Log("removed ", Join(j.install_folder, r.path));
    ConsoleWriteLine(u" done");
    pass->line_open = false;
  }
  return PassEnd::kDone;
}

// The renames, then the removals.
PassEnd RunRenamesAndRemovals(RenamePass* pass) {
  PassEnd end = RunRenames(pass);
  return end == PassEnd::kDone ? RunRemovals(pass) : end;
}

// Flushes run on up to this many threads at once (the caller's among them), each taking the
// next slice of the work: a flush mostly waits for the disk.
constexpr size_t kFlushThreads = 8;
constexpr size_t kFlushSlice = 16;

// Calls work(begin, end) for consecutive slices of [0, count) on up to kFlushThreads threads
// and returns once every call has ended: true when each returned true. A thread that cannot be
// made leaves its share to the others; a single slice runs on the caller's thread alone.
template <typename Work>
bool ForEachAtOnce(size_t count, const Work& work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> whole{true};
  auto run = [&] {
    for (;;) {
      size_t begin = next.fetch_add(kFlushSlice);
      if (begin >= count) return;
      if (!work(begin, std::min(count, begin + kFlushSlice))) whole = false;
    }
  };
  const size_t slices = (count + kFlushSlice - 1) / kFlushSlice;
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < std::min(slices, kFlushThreads); ++i) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
  for (std::thread& helper : helpers) helper.join();
  return whole.load();
}

// Flushes the whole file system that holds folder in one call, where the system has one: true
// when it was flushed, false when that failed, nullopt where each file and folder must be
// flushed instead.
std::optional<bool> FlushWholeFileSystem(const FolderHandle& folder) {
  NtStatus status = Disk().flush_file_system(folder);
  if (status == kStatusNotSupported) return std::nullopt;
  if (!NtSuccess(status))
    Log("the file system of ", folder.path(), " could not be flushed: ", StatusText(status));
  return NtSuccess(status);
}

// Flushes root's folder at each relative path (root itself for ""). False when a folder that
// is there cannot be flushed.
bool FlushFolderParts(const FolderHandle* root, const std::set<std::u16string>& parts) {
  if (root == nullptr) return true;
  const std::vector<std::u16string> list(parts.begin(), parts.end());
  return ForEachAtOnce(list.size(), [&](size_t begin, size_t end) {
    bool flushed = true;
    for (size_t i = begin; i < end; ++i) {
      FolderHandle folder;
      if (list[i].empty()) {
        flushed = NtSuccess(Disk().flush_folder(*root)) && flushed;
      } else if (NtStatus opened =
                     Disk().open_folder_below(*root, list[i], /*create=*/false, &folder);
                 NtSuccess(opened)) {
        flushed = NtSuccess(Disk().flush_folder(folder)) && flushed;
      } else if (!IsAbsent(opened)) {
        flushed = false;  // there, perhaps, and not flushed
      }
    }
    return flushed;
  });
}

// Every folder that a rename of the journal changed, and the parent of each folder it made.
// False when one cannot be flushed: the renames may not last then.
bool FlushTouchedFolders(const FolderHandle& private_folder, const Journal& j) {
  ApplyFolders f;
  if (!OpenApplyFolders(private_folder, j, &f)) return false;
  std::set<std::u16string> installed;
  std::vector<std::u16string> moved;
  for (const JournalEntry& e : j.entries) {
    installed.insert(FolderPart(e.path));
    moved.push_back(e.path);
  }
  for (const JournalRemoval& r : j.removals) {
    installed.insert(FolderPart(r.path));
    moved.push_back(r.path);
  }
  for (const std::u16string& folder : j.created_folders) installed.insert(FolderPart(folder));
  // Every rename was within one volume, so the staging folders lie on the installation's.
  if (std::optional<bool> whole = FlushWholeFileSystem(f.install)) return *whole;
  const std::set<std::u16string> levels = FolderLevels(moved);
  bool flushed = FlushFolderParts(&f.install, installed);
  flushed = FlushFolderParts(f.kept, levels) && flushed;
  return FlushFolderParts(f.staged, levels) && flushed;
}

// Puts every replaced file back and removes the new files, last entry first, then the folders
// the apply made. Only what the apply put there is touched: a new file is deleted only when it
// holds its signed hash, and a kept copy put back only when it holds the hash recorded for the
// replaced file. False when something could not be put back or flushed (the journal must stay
// for the next run then).
bool UndoRenames(const FolderHandle& private_folder, const Journal& j) {
  if (j.phase == JournalPhase::kStaging) return true;  // nothing in the installation was renamed
  ApplyFolders f;
  if (!OpenApplyFolders(private_folder, j, &f)) return false;
  bool whole = true;
  // The removals went last, so they come back first; only the file that was removed.
  for (size_t i = j.removals.size(); i-- > 0;) {
    const JournalRemoval& r = j.removals[i];
    EntryAt kept, target;
    EntryKind kind = EntryKind::kOther;
    kept.Open(f.kept, r.path, /*create=*/false);
    Found kept_found = kept.Look(&kind);
    if (kept_found == Found::kNo) continue;  // never moved
    Found is_removed = kept_found == Found::kUnknown
                           ? Found::kUnknown
                           : FindSignedContent(f.kept, r.path, r.old_hash);
    if (is_removed == Found::kUnknown) {
      whole = false;  // it stays for the next run
    } else if (is_removed == Found::kNo) {
      Log("the kept copy of ", r.path, " is not the file that was removed; not put back");
    } else if (!target.Open(&f.install, r.path, /*create=*/true)) {
      whole = false;
    } else if (NtStatus back =
                   Disk().rename(*kept.parent, kept.name, *target.parent, target.name, false);
               back == kStatusObjectNameCollision) {
      // Something new stands at its name, which is not the apply's to replace.
      Log("the removed file ", r.path, " is not put back: its name is taken");
    } else if (!NtSuccess(back)) {
      whole = false;
    }
  }
  for (size_t i = j.entries.size(); i-- > 0;) {
    const JournalEntry& e = j.entries[i];
    EntryAt kept, target;
    EntryKind kind = EntryKind::kOther;
    kept.Open(f.kept, e.path, /*create=*/false);
    Found kept_found = kept.Look(&kind);
    if (kept_found == Found::kYes) {
      Found is_kept_copy = e.old_hash == kNotAFile
                               ? (kind != EntryKind::kFile ? Found::kYes : Found::kNo)
                               : FindSignedContent(f.kept, e.path, e.old_hash);
      if (is_kept_copy == Found::kUnknown) {
        whole = false;  // it stays for the next run
        continue;
      }
      if (is_kept_copy == Found::kNo) {
        Log("the kept copy of ", e.path, " is not the file that was replaced; not put back");
        continue;
      }
      if (!target.Open(&f.install, e.path, /*create=*/true) ||
          !NtSuccess(Disk().rename(*kept.parent, kept.name, *target.parent, target.name, true)))
        whole = false;
    } else if (kept_found == Found::kUnknown) {
      whole = false;
    } else if (!e.replaces) {
      EntryAt staged;
      staged.Open(f.staged, e.path, /*create=*/false);
      Found staged_found = staged.Look(&kind);
      if (staged_found == Found::kYes && kind == EntryKind::kFile) continue;  // never installed
      Found added = staged_found == Found::kUnknown ? Found::kUnknown
                                                    : FindSignedContent(&f.install, e.path, e.hash);
      if (added == Found::kUnknown) {
        whole = false;
      } else if (added == Found::kYes &&
                 (!target.Open(&f.install, e.path, /*create=*/false) ||
                  !NtSuccess(
                      Disk().delete_entry(*target.parent, target.name, /*allow_link=*/false)))) {
        whole = false;
      }
    }
  }
  // Only empty folders go: one that holds anything now is not the apply's alone. One that could
  // not be looked at or removed for another cause stays for the next run, as a file does.
  for (size_t i = j.created_folders.size(); i-- > 0;) {
    EntryAt folder;
    EntryKind kind = EntryKind::kOther;
    folder.Open(&f.install, j.created_folders[i], /*create=*/false);
    Found found = folder.Look(&kind);
    if (found == Found::kUnknown) {
      whole = false;
    } else if (found == Found::kYes && kind == EntryKind::kFolder) {
      NtStatus removed = Disk().remove_folder(*folder.parent, folder.name);
      if (!NtSuccess(removed) && removed != kStatusDirectoryNotEmpty && !IsAbsent(removed))
        whole = false;
    }
  }
  return FlushTouchedFolders(private_folder, j) && whole;
}

// Removes the staging folder at path (a folder of the journal) with everything in it.
void DeleteStagingFolder(const FolderHandle& private_folder, const Journal& j,
                         const FolderHandle& install, const std::u16string& path) {
  auto [parent_path, name] = SplitPath(path);
  if (parent_path.size() < 2 || !IsPlainEntryName(name)) return;
  parent_path.erase(0, 1);  // SplitPath's leading backslash
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  if (NtSuccess(OpenStagingFolder(private_folder, j, parent_path, install, &holder, &parent)))
    ClearAway(*parent, name);
}

// Removes what the apply staged and kept, then the journal, last.
void RemoveStaging(const Journal& j, const FolderHandle& private_folder) {
  FolderHandle install;
  OpenInstallation(j, &install);
  DeleteStagingFolder(private_folder, j, install, j.staged_folder);
  DeleteStagingFolder(private_folder, j, install, j.kept_folder);
  if (!j.staging_root.empty() && install.valid()) {
    ClearAway(install, kInstallStagingName);
    Disk().flush_folder(install);
  }
  DeleteJournal(private_folder);
}

// How a journaled apply ended, for ApplyUpdate and RecoverInterruptedApply alike.
enum class ApplyEnd {
  kFinished,    // every rename done and flushed; staging and journal removed
  kNotFlushed,  // every rename done, not flushed: the journal stays, the next run finishes
  kUndone,      // put back as before; staging and journal removed
  kNotUndone,   // not put back whole: the journal stays, the next run undoes it
};

// Finishes the apply of *j when renamed (every rename of the journal done), or undoes it.
// The journal says "undoing" before the first rename back, so that a cut never finishes it.
ApplyEnd FinishOrUndo(const FolderHandle& private_folder, Journal* j, bool renamed) {
  if (renamed) {
    if (!FlushTouchedFolders(private_folder, *j)) return ApplyEnd::kNotFlushed;
    RemoveStaging(*j, private_folder);
    return ApplyEnd::kFinished;
  }
  if (j->phase != JournalPhase::kStaging) {
    j->phase = JournalPhase::kUndoing;
    WriteJournal(private_folder, *j);
  }
  if (!UndoRenames(private_folder, *j)) return ApplyEnd::kNotUndone;
  RemoveStaging(*j, private_folder);
  return ApplyEnd::kUndone;
}

// Flushes each staged file of j and every folder level that holds them. False when a file or
// folder cannot be. The files are flushed by a few threads at once: one after another, each
// flush waits for its own journal commit, while flushes at once share commits and keep the
// disk's queue full. Every one has ended before this returns, so each staged file is durable
// before the journal names it, and the folders follow their files.
bool FlushStaged(const Journal& j, const FolderHandle& staged) {
  // One write-out of the file system instead, where there is one: the same order, every staged
  // file and folder on the disk before the journal, at the cost of a single wait.
  if (std::optional<bool> whole = FlushWholeFileSystem(staged)) return *whole;
  std::vector<std::u16string> paths;
  for (const JournalEntry& e : j.entries) paths.push_back(e.path);
  const bool files = ForEachAtOnce(j.entries.size(), [&](size_t begin, size_t end) {
    bool flushed = true;
    // Entries come in path order: one open of each folder for the files that lie in it.
    EntryAt at;
    std::u16string folder;
    bool opened = false;
    for (size_t i = begin; i < end; ++i) {
      const std::u16string& path = j.entries[i].path;
      std::u16string part = FolderPart(path);
      if (!opened || part != folder) {
        opened = at.Open(&staged, path, /*create=*/false);
        folder = part;
      } else {
        at.name = SplitPath(path).second;
      }
      if (!opened || !NtSuccess(Disk().flush_file(*at.parent, at.name))) flushed = false;
    }
    return flushed;
  });
  return FlushFolderParts(&staged, FolderLevels(paths)) && files;
}

// How staging inside the installation ended.
enum class Staging { kDone, kFailed, kCannotClear };

// The private folder lies on another volume than the installation: the staged files are copied
// into a staging folder inside the installation (made and checked as the private folder is) and
// flushed there, with that folder and the installation root, so that every rename stays within
// one volume and each of them lasts.
Staging StageInsideInstallation(Journal* j, const FolderHandle& private_folder) {
  ApplyFolders from;
  if (!OpenApplyFolders(private_folder, *j, &from) || from.staged == nullptr)
    return Staging::kFailed;
  // Left by an earlier apply whose journal is gone: nothing of it may be taken for this one's.
  if (NtStatus cleared = ClearAway(from.install, kInstallStagingName); !NtSuccess(cleared)) {
    ConsoleWriteLine(u"Cannot clear " + Join(j->install_folder, kInstallStagingName) + u": " +
                     StatusWords(cleared));
    return Staging::kCannotClear;
  }
  j->phase = JournalPhase::kStaging;
  j->staging_root = Join(j->install_folder, kInstallStagingName);
  j->staged_folder = Join(j->staging_root, kStagedName);
  j->kept_folder = Join(j->staging_root, kKeptName);
  // The journal names the staging folder before it exists, so that a kill never leaves it.
  if (!WriteJournal(private_folder, *j)) return Staging::kFailed;
  FolderHandle root, staged, kept;
  NtStatus made = Disk().open_private_sub_folder(from.install, kInstallStagingName, &root);
  if (NtSuccess(made)) made = Disk().open_private_sub_folder(root, kStagedName, &staged);
  if (NtSuccess(made)) made = Disk().open_private_sub_folder(root, kKeptName, &kept);
  if (!NtSuccess(made)) {
    Log("the staging folder ", j->staging_root, " could not be made: ", StatusText(made));
    return Staging::kFailed;
  }
  for (const JournalEntry& e : j->entries) {
    if (!NtSuccess(Disk().copy_file(*from.staged, e.path, staged, e.path))) return Staging::kFailed;
  }
  if (!FlushStaged(*j, staged) || !NtSuccess(Disk().flush_folder(kept)) ||
      !NtSuccess(Disk().flush_folder(root)) || !NtSuccess(Disk().flush_folder(from.install)))
    return Staging::kFailed;
  j->phase = JournalPhase::kRenaming;
  return WriteJournal(private_folder, *j) ? Staging::kDone : Staging::kFailed;
}

// Whatever stands at an installed file's name is kept to be put back, a link or other special
// entry as itself (a rename moves the entry, never what it points to); only a real folder is
// not moved, and the rename of the new file onto it fails.
bool IsReplaceable(const FolderHandle& install, std::u16string_view path) {
  EntryAt at;
  return at.Open(&install, path, /*create=*/false) && at.Present() &&
         at.Kind() != EntryKind::kFolder;
}

// The folders below install that the entries' renames will make, parents first.
std::vector<std::u16string> FoldersToMake(const FolderHandle& install,
                                          const std::vector<JournalEntry>& entries) {
  std::vector<std::u16string> made;
  std::set<std::u16string> seen;
  for (const JournalEntry& e : entries) {
    for (size_t at = e.path.find(u'\\'); at != std::u16string::npos;
         at = e.path.find(u'\\', at + 1)) {
      std::u16string level = e.path.substr(0, at);
      if (!seen.insert(level).second) continue;
      FolderHandle folder;
      if (Disk().open_folder_below(install, level, /*create=*/false, &folder) ==
          kStatusObjectNameNotFound)
        made.push_back(level);
    }
  }
  return made;
}

// Into *removals the paths that find a regular file in install, each with its hash, letter-case
// duplicates once; a folder, a link or a missing entry is left and logged. False, with *failed,
// at an entry that cannot be looked at or read: what it is is not known, so the apply stops.
bool ListRemovals(const FolderHandle& install, std::u16string_view install_folder,
                  const std::vector<std::u16string>& paths, std::vector<JournalRemoval>* removals,
                  std::u16string* failed) {
  std::set<std::u16string> seen;
  for (const std::u16string& path : paths) {
    if (!seen.insert(SimpleUppercased(path)).second) continue;
    EntryAt at;
    EntryKind kind = EntryKind::kOther;
    at.Open(&install, path, /*create=*/false);
    Found found = at.Look(&kind);
    std::u16string hash;
    NtStatus hashed = kStatusSuccess;
    if (found == Found::kYes && kind == EntryKind::kFile) {
      HeapBuffer digest;
      uint32_t size = 0;
      hashed = Disk().hash_file(install, path, &digest, &size);
      if (NtSuccess(hashed)) hash = HashToHex(digest.data(), size);
    }
    if (!hash.empty()) {
      removals->push_back({path, hash});
    } else if (found == Found::kNo) {
      Log("not removed: ", Join(install_folder, path), " is not there");
    } else if (found == Found::kYes &&
               (kind != EntryKind::kFile || hashed == kStatusStoppedOnSymlink)) {
      // A file link may list as a file (Wine); the layer refuses to open it.
      Log("not removed: ", Join(install_folder, path), " is a folder or a link");
    } else {
      Log("the file to remove ", Join(install_folder, path), " cannot be read");
      *failed = path;
      return false;
    }
  }
  return true;
}

// Sets a journal aside that recovery must not obey: renamed to a dated name beside it, with
// the line why_then + its new path + rest. kFailed when even that fails.
ApplyRecovery SetJournalAside(const FolderHandle& private_folder, const std::u16string& why_then,
                              const std::u16string& rest) {
  std::u16string aside;
  NtStatus status = RenameAside(private_folder, kJournalName, &aside);
  if (!NtSuccess(status) || !NtSuccess(Disk().flush_folder(private_folder))) {
    ConsoleWriteLine(u"The journal of an interrupted update in " + private_folder.path() +
                     u" cannot be set aside: " + StatusWords(status));
    return ApplyRecovery::kFailed;
  }
  ConsoleWriteLine(why_then + Join(private_folder.path(), aside) + rest);
  return ApplyRecovery::kSetAside;
}

// True when the journal's file list carries a valid signature and every entry's hash is the
// signed one for its path.
bool HasSignedEntries(const Journal& j) {
  const std::shared_ptr<const SFileList>& list = j.signed_list;
  if (!list || !VerifyRelease(list)) return false;
  for (const JournalEntry& e : j.entries) {
    auto signed_file = list->files.find(e.path);
    if (signed_file == list->files.end() || signed_file->second->hash != e.hash) return false;
  }
  return true;
}

}  // namespace

const FolderHandle* SecuredFolder(RunFolders* folders, const FolderHandle* download_folder) {
  const FolderHandle* private_folder =
      folders->private_folder.valid() ? &folders->private_folder : nullptr;
  if (private_folder == nullptr) return nullptr;
  // Under LocalSystem the download folder defaults to the private folder itself, and a copy
  // onto its own source would prove nothing.
  if (download_folder == nullptr || !IsSameFolder(private_folder->path(), download_folder->path()))
    return private_folder;
  FolderHandle* secured = &folders->secured;  // kept for the run, like the private one
  if (!secured->valid()) {
    NtStatus made = Disk().open_private_sub_folder(*private_folder, u"secured", secured);
    if (!NtSuccess(made)) {
      Log("the folder ", Join(private_folder->path(), u"secured"),
          " cannot be made: ", StatusText(made));
      return nullptr;
    }
  }
  return secured;
}

bool SecureCopyFiles(const RunFolders& folders, const FolderHandle* source,
                     std::u16string_view target_folder, const std::shared_ptr<SFileList>& record) {
  if (!record) return true;
  FolderHandle target_holder;
  const FolderHandle* target = nullptr;
  bool opened = false;
  // The folders of the last file copied, in both trees: files come in path order, so the files
  // of one folder share one open of it on each side.
  EntryAt from, to;
  std::u16string folder;
  for (const auto& [path, file] : record->files) {
    if (!file || (file->state != FileState::Pending && file->state != FileState::Ready)) continue;
    // Opened at the first file to copy: a record with nothing to copy needs no folder.
    if (!opened) {
      if (source == nullptr) return false;
      if (NtStatus status =
              Disk().open_folder_of_run(folders, target_folder, &target_holder, &target);
          !NtSuccess(status)) {
        Log("the folder ", target_folder, " cannot be opened: ", StatusText(status));
        return false;
      }
      opened = true;
    }
    // Through the layer: a link at the file or on its way, in either folder, fails the copy.
    std::u16string part = FolderPart(path);
    if (from.parent != nullptr && to.parent != nullptr && part == folder) {
      from.name = to.name = SplitPath(path).second;
    } else {
      folder = std::move(part);
      if (!from.Open(source, path, /*create=*/false) || !to.Open(target, path, /*create=*/true)) {
        Log("the folder of ", path, " cannot be opened in ", source->path(), " or ", target_folder);
        return false;
      }
    }
    // The copy, not the download, is what the hash must hold for: hashed as it is written, by
    // the one handle that writes it.
    HeapBuffer digest;
    uint32_t size = 0;
    if (NtStatus status =
            Disk().copy_file_hashed(*from.parent, from.name, *to.parent, to.name, &digest, &size);
        !NtSuccess(status)) {
      Log("the copy of ", Join(source->path(), path), " into ", target_folder,
          " failed: ", StatusText(status));
      return false;
    }
    if (HashToHex(digest.data(), size) != file->hash) {
      Log("the secured copy of ", path, " does not have its signed hash");
      Disk().delete_entry(*to.parent, to.name, /*allow_link=*/false);
      return false;
    }
  }
  return true;
}

int32_t ApplyUpdate(RunFolders* folders, std::u16string_view install_folder,
                    const FolderHandle* download_folder, const std::shared_ptr<SFileList>& record) {
  ConsoleWriteLine(u"Applying updates");
  Journal j;
  j.install_folder = std::u16string(install_folder);
  std::vector<std::u16string> own_program;
  if (record) {
    j.signed_list = record;
    // Sized at once: a release of many files would otherwise leave a third of it unused.
    j.entries.reserve(std::count_if(record->files.begin(), record->files.end(), [](const auto& f) {
      return f.second && f.second->state == FileState::Ready;
    }));
    for (const auto& [path, file] : record->files) {
      if (!file || file->state != FileState::Ready) continue;
      if (IsOwnProgram(path)) {
        own_program.push_back(path);
      } else {
        j.entries.push_back({path, file->hash, false, u""});
      }
    }
  }
  // No journal, nothing staged, for an installation that cannot be opened.
  FolderHandle install;
  if (!j.entries.empty() || (record && !record->removals.empty())) {
    NtStatus opened = Disk().open_folder(install_folder, &install);
    if (NtSuccess(opened)) opened = Disk().query_identity(install, &j.install_identity);
    if (!NtSuccess(opened)) {
      ConsoleWriteLine(u"Cannot open the installation folder " + j.install_folder + u": " +
                       StatusWords(opened));
      return kApplyRestored;
    }
  }

  const FolderHandle* secured = SecuredFolder(folders, download_folder);
  const FolderHandle* private_folder =
      folders->private_folder.valid() ? &folders->private_folder : nullptr;
  FolderHandle staged, kept;
  bool ready = secured != nullptr && private_folder != nullptr;
  if (ready) {
    j.staged_folder = Join(secured->path(), kStagedName);
    j.kept_folder = Join(secured->path(), kKeptName);
    // Left by an apply that ended before its journal was written, or whose journal was set
    // aside: nothing of it is used, a kept copy above all.
    for (const char16_t* name : {kStagedName, kKeptName}) {
      if (NtStatus cleared = ClearAway(*secured, name); !NtSuccess(cleared)) {
        ConsoleWriteLine(u"Cannot clear " + Join(secured->path(), name) + u": " +
                         StatusWords(cleared));
        return kApplySecuringFailed;
      }
    }
    NtStatus made = Disk().open_private_sub_folder(*secured, kStagedName, &staged);
    if (!NtSuccess(made))
      Log("the folder ", j.staged_folder, " cannot be made: ", StatusText(made));
    ready = NtSuccess(made) && SecureCopyFiles(*folders, download_folder, j.staged_folder, record);
  }
  if (!ready) {
    staged.Close();  // under Wine a folder deleted while a handle of it is open lingers
    if (secured != nullptr) Disk().delete_tree(*secured, kStagedName, /*delete_files=*/true);
    ConsoleWriteLine(u"Failed to secure update files - possible tampering detected");
    Log("the update files could not be secured in the private folder ",
        private_folder != nullptr ? private_folder->path() : std::u16string(u"(none)"));
    return kApplySecuringFailed;
  }
  // Secured and checked, never installed: its copy stays in the private folder.
  for (const std::u16string& path : own_program)
    Disk().rename(staged, path, *secured, path, /*replace=*/true);
  if (j.entries.empty() && (!record || record->removals.empty())) {
    staged.Close();
    Disk().delete_tree(*secured, kStagedName, /*delete_files=*/true);
    return 0;
  }
  for (JournalEntry& e : j.entries) {
    e.replaces = IsReplaceable(install, e.path);
    if (!e.replaces) continue;
    // What is put back on undo must be what was moved away.
    e.old_hash = IsFileBelow(&install, e.path) ? HashBelow(install, e.path) : kNotAFile;
    if (e.old_hash.empty()) {
      ConsoleWriteLine(u"\tInstalling: " + e.path + u" ... FAILED");
      Log("the installed file ", Join(install_folder, e.path), " cannot be read");
      staged.Close();
      ClearAway(*secured, kStagedName);
      ConsoleWriteLine(u"Update failed - the installation was restored");
      return kApplyRestored;
    }
  }
  if (std::u16string failed;
      !ListRemovals(install, install_folder, record->removals, &j.removals, &failed)) {
    ConsoleWriteLine(u"\tRemoving: " + failed + u" ... FAILED");
    staged.Close();
    ClearAway(*secured, kStagedName);
    ConsoleWriteLine(u"Update failed - the installation was restored");
    return kApplyRestored;
  }
  if (j.entries.empty() && j.removals.empty()) {  // every removal was already gone
    staged.Close();
    Disk().delete_tree(*secured, kStagedName, /*delete_files=*/true);
    return 0;
  }
  j.created_folders = FoldersToMake(install, j.entries);
  install.Close();

  // Every staged file and its folders reach the disk before the journal, and the journal before
  // the first rename.
  ready = NtSuccess(Disk().open_private_sub_folder(*secured, kKeptName, &kept)) &&
          FlushStaged(j, staged) && NtSuccess(Disk().flush_folder(*secured)) &&
          WriteJournal(*private_folder, j);
  staged.Close();
  kept.Close();

  RenamePass pass{&j, private_folder, true};
  PassEnd end = ready ? RunRenamesAndRemovals(&pass) : PassEnd::kFailed;
  bool cannot_clear = false;
  if (end == PassEnd::kOtherVolume) {
    Staging staging = StageInsideInstallation(&j, *private_folder);
    cannot_clear = staging == Staging::kCannotClear;
    end = staging == Staging::kDone ? RunRenamesAndRemovals(&pass) : PassEnd::kFailed;
    // The first staging area, in the private folder, is no longer named by the journal.
    Disk().delete_tree(*secured, kStagedName, /*delete_files=*/true);
    Disk().delete_tree(*secured, kKeptName, /*delete_files=*/true);
  }
  if (end != PassEnd::kDone) {
    if (pass.line_open) ConsoleWriteLine(u" FAILED");
    Log("the update could not be installed whole; failed at file ", pass.at + 1, " of ",
        j.entries.size(), ", undoing");
    // Written again in case its own write failed: a cut meanwhile must leave a journal that
    // names the staging folder inside the installation.
    if (j.phase == JournalPhase::kStaging) WriteJournal(*private_folder, j);
  }
  switch (FinishOrUndo(*private_folder, &j, end == PassEnd::kDone)) {
    case ApplyEnd::kFinished:
      return static_cast<int32_t>(j.entries.size() + j.removals.size());
    case ApplyEnd::kNotFlushed:
      // The renames may not last: the journal stays, so that the next run finishes the apply.
      ConsoleWriteLine(
          u"Update failed - the installed files could not be flushed to the disk; "
          u"the next run finishes the update");
      return kApplyUnfinished;
    case ApplyEnd::kNotUndone:
      ConsoleWriteLine(u"Update failed - the installation could not be restored yet");
      return kApplyUnfinished;
    case ApplyEnd::kUndone:
      break;
  }
  if (cannot_clear) return kApplySecuringFailed;
  ConsoleWriteLine(u"Update failed - the installation was restored");
  return kApplyRestored;
}

ApplyRecovery RecoverInterruptedApply(const RunFolders& folders) {
  // Opened by the caller with the run lock; a run without a private folder has no journal.
  if (!folders.private_folder.valid()) return ApplyRecovery::kNone;
  const FolderHandle& private_folder = folders.private_folder;
  const std::u16string damaged =
      u"The journal of an interrupted update was damaged and set aside as ";
  const std::u16string repairs = u"; an update of each installation repairs what it changed";
  Journal j;
  NtStatus read = kStatusSuccess;
  switch (ReadJournal(private_folder, &j, &read)) {
    case JournalRead::kNone:
      return ApplyRecovery::kNone;
    case JournalRead::kUnreadable:
      // Perhaps sound: it stays, and a later run reads it again.
      ConsoleWriteLine(u"The journal of an interrupted update in " + private_folder.path() +
                       u" cannot be read now: " + StatusWords(read));
      return ApplyRecovery::kFailed;
    case JournalRead::kDamaged:
      // Written whole or not at all, so no kill leaves it so; nothing in it can be trusted.
      return SetJournalAside(private_folder, damaged, repairs);
    case JournalRead::kRead:
      break;
  }
  // Only a journal of a signed release, for the very folder it changed, is obeyed.
  if (!HasSignedEntries(j)) return SetJournalAside(private_folder, damaged, repairs);
  {
    FolderHandle install;
    NtStatus opened = OpenInstallation(j, &install);
    if (opened == kStatusObjectNameCollision)
      return SetJournalAside(private_folder,
                             u"The journal of an interrupted update names the folder " +
                                 j.install_folder +
                                 u", which is not the installation it changed; it was set aside "
                                 u"as ",
                             u"");
    if (!NtSuccess(opened) && !IsAbsent(opened)) {
      // Perhaps only now (a sharing violation, an I/O error): what it changed stays undone-able.
      ConsoleWriteLine(u"An interrupted update could not be undone: the installation folder " +
                       j.install_folder + u" cannot be opened now: " + StatusWords(opened));
      return ApplyRecovery::kFailed;
    }
    if (!NtSuccess(opened))
      return SetJournalAside(private_folder,
                             u"The journal of an interrupted update names the installation "
                             u"folder " +
                                 j.install_folder + u", which cannot be opened (" +
                                 StatusWords(opened) + u"); it was set aside as ",
                             u"; an update of that installation repairs what it changed");
  }
  bool finish = j.phase == JournalPhase::kRenaming;
  {
    ApplyFolders f;
    finish = finish && OpenApplyFolders(private_folder, j, &f);
    for (size_t i = 0; finish && i < j.entries.size(); ++i) {
      const JournalEntry& e = j.entries[i];
      finish = IsFileBelow(f.staged, e.path) ? HasSignedContent(f.staged, e.path, e.hash)
                                             : HasSignedContent(&f.install, e.path, e.hash);
    }
    // The removals run last and are not taken up again: one still to make means undo.
    for (size_t i = 0; finish && i < j.removals.size(); ++i) {
      EntryAt at;
      EntryKind kind;
      at.Open(&f.install, j.removals[i].path, /*create=*/false);
      finish = at.Look(&kind) == Found::kNo;
    }
  }
  if (finish) {
    RenamePass pass{&j, &private_folder, false};
    finish = RunRenames(&pass) == PassEnd::kDone;
  }
  switch (FinishOrUndo(private_folder, &j, finish)) {
    case ApplyEnd::kFinished:
      ConsoleWriteLine(u"Finished an interrupted update");
      return ApplyRecovery::kFinished;
    case ApplyEnd::kNotFlushed:
      ConsoleWriteLine(u"An interrupted update could not be finished: " + j.install_folder +
                       u" could not be flushed to the disk");
      return ApplyRecovery::kFailed;
    case ApplyEnd::kNotUndone:
      ConsoleWriteLine(u"An interrupted update could not be undone");
      return ApplyRecovery::kFailed;
    case ApplyEnd::kUndone:
      break;
  }
  ConsoleWriteLine(u"Undid an interrupted update");
  return ApplyRecovery::kUndone;
}

}  // namespace freshen
