#include "update/apply.h"

#include <set>
#include <string>

#include "base/buffer.h"
#include "base/console.h"
#include "base/file_copy.h"
#include "base/file_handle.h"
#include "base/file_io.h"
#include "base/file_move.h"
#include "base/files.h"
#include "base/files_at.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/private_folder.h"
#include "base/sha256.h"
#include "base/text.h"
#include "update/journal.h"
#include "update/stage_io.h"

namespace freshen {
namespace {

// Inside the secured folder; add-on ids cannot hold a "~", so no add-on's secured copy meets
// them.
constexpr char16_t kStagedName[] = u"\\~staged";
constexpr char16_t kKeptName[] = u"\\~replaced";
// Inside the installation, only while the private folder lies on another volume.
constexpr char16_t kInstallStagingName[] = u"\\.freshen-staging";

bool IsOwnProgram(std::u16string_view path) {
  return EqualsIgnoringAsciiCase(path, u"Freshen.exe");
}

std::u16string Join(std::u16string_view folder, std::u16string_view path) {
  std::u16string joined(folder);
  joined.append(u"\\").append(path);
  return joined;
}

std::u16string FolderPart(std::u16string_view path) { return SplitPath(path).first; }

bool IsPresent(std::u16string_view path) { return GetPathPresence(path) == PathPresence::kPresent; }

// Whatever stands at an installed file's name is kept to be put back, a link or other special
// entry as itself (a rename moves the entry, never what it points to); only a real folder is
// not moved, and the rename of the new file onto it fails.
bool IsReplaceable(std::u16string_view path) {
  uint32_t attributes = 0;
  if (!GetPathAttributes(path, &attributes)) return false;
  return !(attributes & kAttributeDirectory) || (attributes & kAttributeReparsePoint);
}

// The hash text of the held file's content, read through its handle.
bool HashHeldFile(const HeldFile& file, std::u16string* hex) {
  constexpr uint32_t kPiece = 64 * 1024;
  Sha256Hash hash;
  HeapBuffer buffer = HeapBuffer::Allocate(kPiece);
  if (!buffer || !NtSuccess(hash.Open())) return false;
  for (;;) {
    uint32_t got = 0;
    if (!ReadHeldFile(file, buffer.data(), kPiece, &got)) return false;
    if (got == 0) break;
    if (!NtSuccess(hash.Update(buffer.data(), got))) return false;
  }
  HeapBuffer digest;
  uint32_t size = 0;
  if (!NtSuccess(hash.Finish(&digest, &size))) return false;
  *hex = HashToHex(digest.data(), size);
  return true;
}

// Opens path into *held and checks its content against hash through that same handle.
bool HoldIfSigned(std::u16string_view path, std::u16string_view hash, HeldFile* held) {
  std::u16string hex;
  return OpenHeldFile(path, held) && HashHeldFile(*held, &hex) && hex == hash;
}

bool HasSignedContent(std::u16string_view path, std::u16string_view hash) {
  HeldFile held;
  return HoldIfSigned(path, hash, &held);
}

// One pass of the renames of a journal, resumable: an entry whose staged file is gone was
// installed already.
struct RenamePass {
  const Journal* journal;
  bool live = false;  // the apply itself: lines are written
  size_t at = 0;
  bool line_open = false;
  bool renamed_any = false;
};

enum class PassEnd { kDone, kOtherVolume, kFailed };

PassEnd RunRenames(RenamePass* pass) {
  const Journal& j = *pass->journal;
  for (; pass->at < j.entries.size(); ++pass->at) {
    const JournalEntry& e = j.entries[pass->at];
    std::u16string staged = Join(j.staged_folder, e.path);
    std::u16string target = Join(j.install_folder, e.path);
    std::u16string kept = Join(j.kept_folder, e.path);
    if (!pass->live && !IsRegularFile(staged)) continue;
    if (pass->live && !pass->line_open) {
      ConsoleWrite(u"\tInstalling: " + e.path + u" ...");
      pass->line_open = true;
    }
    HeldFile held;
    if (!HoldIfSigned(staged, e.hash, &held)) return PassEnd::kFailed;
    std::u16string folder = FolderPart(e.path);
    if (e.replaces && !IsPresent(kept)) {
      if (!folder.empty()) CreateDirectoryTree(j.kept_folder, folder);
      RenameOutcome kept_away = RenamePath(target, kept);
      if (kept_away == RenameOutcome::kOtherVolume && !pass->renamed_any)
        return PassEnd::kOtherVolume;
      if (kept_away != RenameOutcome::kDone) return PassEnd::kFailed;
      pass->renamed_any = true;
    }
    if (!folder.empty()) CreateDirectoryTree(j.install_folder, folder);
    RenameOutcome installed = RenameHeldFile(held, staged, target);
    if (installed == RenameOutcome::kOtherVolume && !pass->renamed_any)
      return PassEnd::kOtherVolume;
    if (installed != RenameOutcome::kDone) return PassEnd::kFailed;
    pass->renamed_any = true;
    ResetInheritedPermissions(target);
    if (pass->live) Log("installed ", target);
    if (pass->live) {
      ConsoleWriteLine(u" done");
      pass->line_open = false;
    }
  }
  return PassEnd::kDone;
}

// Every folder that a rename of the journal changed.
void FlushTouchedFolders(const Journal& j) {
  std::set<std::u16string> folders;
  for (const JournalEntry& e : j.entries) {
    std::u16string folder = FolderPart(e.path);
    folders.insert(j.install_folder + folder);
    if (e.replaces) folders.insert(j.kept_folder + folder);
  }
  for (const std::u16string& folder : folders) FlushFolder(folder);
}

// Puts every replaced file back and removes the new files, last entry first. False when a file
// could not be put back (the journal must stay for the next run then).
bool UndoRenames(const Journal& j) {
  bool whole = true;
  if (j.phase == JournalPhase::kStaging) return true;  // nothing in the installation was renamed
  for (size_t i = j.entries.size(); i-- > 0;) {
    const JournalEntry& e = j.entries[i];
    std::u16string target = Join(j.install_folder, e.path);
    std::u16string kept = Join(j.kept_folder, e.path);
    if (IsPresent(kept)) {
      if (RenamePath(kept, target) != RenameOutcome::kDone) whole = false;
    } else if (!e.replaces && !IsRegularFile(Join(j.staged_folder, e.path)) &&
               IsRegularFile(target)) {
      if (!DeleteOneFile(target)) whole = false;
    }
  }
  FlushTouchedFolders(j);
  return whole;
}

// Removes what the apply staged and kept, then the journal, last.
void RemoveStaging(const Journal& j, const FolderHandle& private_folder) {
  DeleteDirectoryTree(j.staged_folder + u"\\", u"", true);
  DeleteDirectoryTree(j.kept_folder + u"\\", u"", true);
  if (!j.staging_root.empty()) DeleteDirectoryTree(j.staging_root + u"\\", u"", true);
  if (!j.staging_root.empty()) FlushFolder(j.install_folder);
  DeleteJournal(private_folder);
}

// The private folder lies on another volume than the installation: the staged files are copied
// into a staging folder inside the installation (made and checked as the private folder is) and
// flushed there, so that every rename stays within one volume.
bool StageInsideInstallation(Journal* j, const FolderHandle& private_folder) {
  std::u16string from = j->staged_folder;
  j->phase = JournalPhase::kStaging;
  j->staging_root = j->install_folder + kInstallStagingName;
  j->staged_folder = j->staging_root + kStagedName;
  j->kept_folder = j->staging_root + kKeptName;
  // The journal names the staging folder before it exists, so that a kill never leaves it.
  if (!WriteJournal(private_folder, *j)) return false;
  if (!PreparePrivateFolder(j->staging_root) || !PreparePrivateFolder(j->staged_folder) ||
      !PreparePrivateFolder(j->kept_folder))
    return false;
  std::set<std::u16string> folders = {j->staged_folder};
  for (const JournalEntry& e : j->entries) {
    std::u16string folder = FolderPart(e.path);
    CreateDirectoryTree(j->staging_root, kStagedName + folder);
    std::u16string target = Join(j->staged_folder, e.path);
    if (!CopyOneFile(Join(from, e.path), target) || !FlushFile(target)) return false;
    folders.insert(j->staged_folder + folder);
  }
  for (const std::u16string& folder : folders) FlushFolder(folder);
  j->phase = JournalPhase::kRenaming;
  return WriteJournal(private_folder, *j);
}

}  // namespace

const FolderHandle* SecuredFolder(std::u16string_view download_folder) {
  const FolderHandle* private_folder = RunPrivateFolder();
  if (private_folder == nullptr) return nullptr;
  // Under LocalSystem the download folder defaults to the private folder itself, and a copy
  // onto its own source would prove nothing.
  if (!IsSameFolder(private_folder->path(), download_folder)) return private_folder;
  static FolderHandle* secured = new FolderHandle;  // kept for the run, like the private one
  if (!secured->valid() && !NtSuccess(OpenPrivateSubFolder(*private_folder, u"secured", secured)))
    return nullptr;
  return secured;
}

std::u16string PrepareSecuredFolder(std::u16string_view download_folder) {
  const FolderHandle* folder = SecuredFolder(download_folder);
  return folder == nullptr ? std::u16string() : folder->path();
}

bool SecureCopyFiles(std::u16string_view source_folder, std::u16string_view target_folder,
                     const std::shared_ptr<SFileList>& record) {
  if (!record) return true;
  FolderHandle source, target_holder;
  const FolderHandle* target = nullptr;
  bool opened = false;
  for (const auto& [path, file] : record->files) {
    if (!file || (file->state != FileState::Pending && file->state != FileState::Ready)) continue;
    // Opened at the first file to copy: a record with nothing to copy needs no folder.
    if (!opened) {
      if (!NtSuccess(OpenFolder(source_folder, &source)) ||
          !NtSuccess(OpenFolderOfRun(target_folder, &target_holder, &target)))
        return false;
      opened = true;
    }
    // Through the layer: a link at the file or on its way, in either folder, fails the copy.
    if (!NtSuccess(CopyFileBelow(source, path, *target, path))) return false;
    HeapBuffer digest;
    uint32_t size = 0;
    FileHandle held;
    if (!NtSuccess(HashFileIn(*target, path, &digest, &size, &held))) {
      DeleteFileBelow(*target, path);
      return false;
    }
    bool same = HashToHex(digest.data(), size) == file->hash;
    held.Close();
    if (!same) {
      DeleteFileBelow(*target, path);
      return false;
    }
  }
  return true;
}

int32_t ApplyUpdate(std::u16string_view install_folder, std::u16string_view download_folder,
                    const std::shared_ptr<SFileList>& record) {
  ConsoleWriteLine(u"Applying updates");
  std::u16string secured = PrepareSecuredFolder(download_folder);
  const FolderHandle* private_folder = RunPrivateFolder();
  Journal j;
  j.install_folder = std::u16string(install_folder);
  j.staged_folder = secured + kStagedName;
  j.kept_folder = secured + kKeptName;
  if (!secured.empty()) {
    // Left by an apply that ended before its journal was written: nothing of it was used.
    DeleteDirectoryTree(j.staged_folder + u"\\", u"", true);
    DeleteDirectoryTree(j.kept_folder + u"\\", u"", true);
  }
  if (secured.empty() || !PreparePrivateFolder(j.staged_folder) ||
      !PreparePrivateFolder(j.kept_folder) ||
      !SecureCopyFiles(download_folder, j.staged_folder, record)) {
    if (!secured.empty()) DeleteDirectoryTree(j.staged_folder + u"\\", u"", true);
    ConsoleWriteLine(u"Failed to secure update files - possible tampering detected");
    Log("the update files could not be secured in the private folder ", GetUpdaterTempDir());
    return kApplySecuringFailed;
  }
  if (record) {
    for (const auto& [path, file] : record->files) {
      if (!file || file->state != FileState::Ready) continue;
      if (IsOwnProgram(path)) {
        // Secured and checked, never installed: its copy stays in the private folder.
        RenamePath(Join(j.staged_folder, path), Join(secured, path));
        continue;
      }
      j.entries.push_back({path, file->hash, IsReplaceable(Join(install_folder, path))});
    }
  }
  if (j.entries.empty()) {
    DeleteDirectoryTree(j.staged_folder + u"\\", u"", true);
    return 0;
  }

  // Every staged file and its folder reach the disk before the journal, and the journal before
  // the first rename.
  bool ready = true;
  std::set<std::u16string> staged_folders;
  for (const JournalEntry& e : j.entries) {
    if (!FlushFile(Join(j.staged_folder, e.path))) ready = false;
    staged_folders.insert(j.staged_folder + FolderPart(e.path));
  }
  for (const std::u16string& folder : staged_folders) FlushFolder(folder);
  ready = ready && WriteJournal(*private_folder, j);

  RenamePass pass{&j, true};
  PassEnd end = ready ? RunRenames(&pass) : PassEnd::kFailed;
  if (end == PassEnd::kOtherVolume) {
    end = StageInsideInstallation(&j, *private_folder) ? RunRenames(&pass) : PassEnd::kFailed;
    // The first staging area, in the private folder, is no longer named by the journal.
    DeleteDirectoryTree(secured + kStagedName + u"\\", u"", true);
    DeleteDirectoryTree(secured + kKeptName + u"\\", u"", true);
  }
  if (end == PassEnd::kDone) {
    FlushTouchedFolders(j);
    RemoveStaging(j, *private_folder);
    return static_cast<int32_t>(j.entries.size());
  }

  if (pass.line_open) ConsoleWriteLine(u" FAILED");
  Log("the update could not be installed whole; failed at file ", pass.at + 1, " of ",
      j.entries.size(), ", undoing");
  j.phase = j.phase == JournalPhase::kStaging ? JournalPhase::kStaging : JournalPhase::kUndoing;
  WriteJournal(*private_folder, j);
  if (!UndoRenames(j)) {
    ConsoleWriteLine(u"Update failed - the installation could not be restored yet");
    return kApplyUnfinished;
  }
  RemoveStaging(j, *private_folder);
  ConsoleWriteLine(u"Update failed - the installation was restored");
  return kApplyRestored;
}

ApplyRecovery RecoverInterruptedApply() {
  // Opened by the caller with the run lock; a run without a private folder has no journal.
  const FolderHandle* folder = RunPrivateFolder();
  if (folder == nullptr) return ApplyRecovery::kNone;
  const FolderHandle& private_folder = *folder;
  Journal j;
  switch (ReadJournal(private_folder, &j)) {
    case JournalRead::kNone:
      return ApplyRecovery::kNone;
    case JournalRead::kDamaged:
      // Written whole or not at all, so no kill leaves it so; nothing in it can be trusted.
      ConsoleWriteLine(u"The journal of an interrupted update cannot be read");
      return ApplyRecovery::kFailed;
    case JournalRead::kRead:
      break;
  }
  bool finish = j.phase == JournalPhase::kRenaming;
  for (size_t i = 0; finish && i < j.entries.size(); ++i) {
    const JournalEntry& e = j.entries[i];
    std::u16string staged = Join(j.staged_folder, e.path);
    finish = IsRegularFile(staged) ? HasSignedContent(staged, e.hash)
                                   : HasSignedContent(Join(j.install_folder, e.path), e.hash);
  }
  if (finish) {
    RenamePass pass{&j, false};
    if (RunRenames(&pass) == PassEnd::kDone) {
      FlushTouchedFolders(j);
      RemoveStaging(j, private_folder);
      ConsoleWriteLine(u"Finished an interrupted update");
      return ApplyRecovery::kFinished;
    }
  }
  if (j.phase != JournalPhase::kStaging) {
    j.phase = JournalPhase::kUndoing;
    WriteJournal(private_folder, j);
  }
  if (!UndoRenames(j)) {
    ConsoleWriteLine(u"An interrupted update could not be undone");
    return ApplyRecovery::kFailed;
  }
  RemoveStaging(j, private_folder);
  ConsoleWriteLine(u"Undid an interrupted update");
  return ApplyRecovery::kUndone;
}

}  // namespace freshen
