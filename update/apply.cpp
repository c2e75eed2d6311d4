#include "update/apply.h"

#include <optional>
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

namespace freshen {
namespace {

// Inside the secured folder; add-on ids cannot hold a "~", so no add-on's secured copy meets
// them.
constexpr char16_t kStagedName[] = u"~staged";
constexpr char16_t kKeptName[] = u"~replaced";
// Inside the installation, only while the private folder lies on another volume.
constexpr char16_t kInstallStagingName[] = u".freshen-staging";

bool IsOwnProgram(std::u16string_view path) {
  return EqualsIgnoringAsciiCase(path, u"Freshen.exe");
}

std::u16string Join(std::u16string_view folder, std::u16string_view path) {
  std::u16string joined(folder);
  joined.append(u"\\").append(path);
  return joined;
}

std::u16string FolderPart(std::u16string_view path) { return SplitPath(path).first; }

// Every file and folder of an apply is reached through the folder layer (base/files_at.h): the
// installation from its path, and the staging folders, whose paths the journal keeps, below
// the run's private folder or (when that lies on another volume) below the installation,
// through those folders' handles, so that no link there is ever followed.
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
  *status = OpenFolderBelow(root, path.substr(root_path.size() + 1), /*create=*/false, holder);
  if (NtSuccess(*status)) *folder = holder;
  return true;
}

// A staging folder of the journal j: below the run's private folder or below the installation.
NtStatus OpenStagingFolder(const Journal& j, std::u16string_view path, const FolderHandle& install,
                           FolderHandle* holder, const FolderHandle** folder) {
  *folder = nullptr;
  NtStatus status = kStatusObjectPathNotFound;
  const FolderHandle* run = RunPrivateFolder();
  if (run != nullptr && OpenBelowRoot(path, run->path(), *run, holder, folder, &status))
    return status;
  if (install.valid() && !j.staging_root.empty() &&
      OpenBelowRoot(path, j.install_folder, install, holder, folder, &status))
    return status;
  return status;
}

// False when the installation cannot be opened; a staging folder that cannot be opened is
// left null (nothing of it is there).
bool OpenApplyFolders(const Journal& j, ApplyFolders* f) {
  if (!NtSuccess(OpenFolder(j.install_folder, &f->install))) return false;
  OpenStagingFolder(j, j.staged_folder, f->install, &f->staged_holder, &f->staged);
  OpenStagingFolder(j, j.kept_folder, f->install, &f->kept_holder, &f->kept);
  return true;
}

// The folder and name of the file relative below root; create makes missing folders.
struct EntryAt {
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  bool Open(const FolderHandle* root, std::u16string_view relative, bool create) {
    parent = nullptr;
    return root != nullptr &&
           NtSuccess(OpenParentBelow(*root, relative, create, &holder, &parent, &name));
  }
  // What is there: kOther also when nothing (or no folder on the way) is.
  EntryKind Kind() const {
    EntryKind kind = EntryKind::kOther;
    if (parent == nullptr || !NtSuccess(ExamineEntryIn(*parent, name, &kind)))
      return EntryKind::kOther;
    return kind;
  }
  bool Present() const {
    EntryKind kind;
    return parent != nullptr && NtSuccess(ExamineEntryIn(*parent, name, &kind));
  }
};

bool IsFileBelow(const FolderHandle* root, std::u16string_view relative) {
  EntryAt at;
  return at.Open(root, relative, /*create=*/false) && at.Kind() == EntryKind::kFile;
}

// Opens the file into *held (for reading and moving) and checks its content against hash
// through that same handle.
bool HoldIfSigned(const EntryAt& at, std::u16string_view hash, FileHandle* held) {
  HeapBuffer digest;
  uint32_t size = 0;
  return at.parent != nullptr && NtSuccess(OpenFileToMoveIn(*at.parent, at.name, held)) &&
         NtSuccess(HashOpenFile(*held, &digest, &size)) && HashToHex(digest.data(), size) == hash;
}

bool HasSignedContent(const FolderHandle* root, std::u16string_view relative,
                      std::u16string_view hash) {
  EntryAt at;
  FileHandle held;
  return at.Open(root, relative, /*create=*/false) && HoldIfSigned(at, hash, &held);
}

// A rename's outcome for the pass: kOtherVolume only while nothing was renamed yet.
enum class PassEnd { kDone, kOtherVolume, kFailed };

// One pass of the renames of a journal, resumable: an entry whose staged file is gone was
// installed already.
struct RenamePass {
  const Journal* journal;
  bool live = false;  // the apply itself: lines are written
  size_t at = 0;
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
  if (!OpenApplyFolders(j, &f)) return PassEnd::kFailed;
  for (; pass->at < j.entries.size(); ++pass->at) {
    const JournalEntry& e = j.entries[pass->at];
    EntryAt staged;
    bool staged_there =
        staged.Open(f.staged, e.path, /*create=*/false) && staged.Kind() == EntryKind::kFile;
    if (!pass->live && !staged_there) continue;
    if (pass->live && !pass->line_open) {
      ConsoleWrite(u"\tInstalling: " + e.path + u" ...");
      pass->line_open = true;
    }
    FileHandle held;
    if (!staged_there || !HoldIfSigned(staged, e.hash, &held)) return PassEnd::kFailed;
    EntryAt kept, target;
    if (!target.Open(&f.install, e.path, /*create=*/true)) return PassEnd::kFailed;
    if (e.replaces && !(kept.Open(f.kept, e.path, /*create=*/false) && kept.Present())) {
      // The entry itself moves, a link or other special entry included.
      if (!kept.Open(f.kept, e.path, /*create=*/true)) return PassEnd::kFailed;
      if (auto end =
              pass->Stop(RenameEntry(*target.parent, target.name, *kept.parent, kept.name, true)))
        return *end;
    }
    if (auto end = pass->Stop(RenameOpenFile(held, *target.parent, target.name, true))) return *end;
    std::u16string installed = Join(j.install_folder, e.path);
    ResetInheritedPermissions(installed);
    if (pass->live) {
      Log("installed ", installed);
      ConsoleWriteLine(u" done");
      pass->line_open = false;
    }
  }
  return PassEnd::kDone;
}

// Flushes root's folder part of each path (root itself for a path without one).
void FlushFolderParts(const FolderHandle* root, const std::set<std::u16string>& parts) {
  if (root == nullptr) return;
  for (const std::u16string& part : parts) {
    FolderHandle folder;
    if (part.empty()) {
      FlushFolder(*root);
    } else if (NtSuccess(OpenFolderBelow(*root, part, /*create=*/false, &folder))) {
      FlushFolder(folder);
    }
  }
}

// Every folder that a rename of the journal changed.
void FlushTouchedFolders(const Journal& j) {
  ApplyFolders f;
  if (!OpenApplyFolders(j, &f)) return;
  std::set<std::u16string> installed, kept;
  for (const JournalEntry& e : j.entries) {
    installed.insert(FolderPart(e.path));
    if (e.replaces) kept.insert(FolderPart(e.path));
  }
  FlushFolderParts(&f.install, installed);
  FlushFolderParts(f.kept, kept);
}

// Puts every replaced file back and removes the new files, last entry first. False when a file
// could not be put back (the journal must stay for the next run then).
bool UndoRenames(const Journal& j) {
  if (j.phase == JournalPhase::kStaging) return true;  // nothing in the installation was renamed
  ApplyFolders f;
  if (!OpenApplyFolders(j, &f)) return false;
  bool whole = true;
  for (size_t i = j.entries.size(); i-- > 0;) {
    const JournalEntry& e = j.entries[i];
    EntryAt kept, target;
    if (kept.Open(f.kept, e.path, /*create=*/false) && kept.Present()) {
      if (!target.Open(&f.install, e.path, /*create=*/true) ||
          !NtSuccess(RenameEntry(*kept.parent, kept.name, *target.parent, target.name, true)))
        whole = false;
    } else if (!e.replaces && !IsFileBelow(f.staged, e.path) &&
               target.Open(&f.install, e.path, /*create=*/false) &&
               target.Kind() == EntryKind::kFile) {
      if (!NtSuccess(DeleteEntryIn(*target.parent, target.name, /*allow_link=*/false)))
        whole = false;
    }
  }
  FlushTouchedFolders(j);
  return whole;
}

// Removes the staging folder at path (a folder of the journal) with everything in it.
void DeleteStagingFolder(const Journal& j, const FolderHandle& install,
                         const std::u16string& path) {
  auto [parent_path, name] = SplitPath(path);
  if (parent_path.size() < 2 || !IsPlainEntryName(name)) return;
  parent_path.erase(0, 1);  // SplitPath's leading backslash
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  if (NtSuccess(OpenStagingFolder(j, parent_path, install, &holder, &parent)))
    DeleteFolderTree(*parent, name, /*delete_files=*/true);
}

// Removes what the apply staged and kept, then the journal, last.
void RemoveStaging(const Journal& j, const FolderHandle& private_folder) {
  FolderHandle install;
  OpenFolder(j.install_folder, &install);
  DeleteStagingFolder(j, install, j.staged_folder);
  DeleteStagingFolder(j, install, j.kept_folder);
  if (!j.staging_root.empty() && install.valid()) {
    DeleteFolderTree(install, kInstallStagingName, /*delete_files=*/true);
    FlushFolder(install);
  }
  DeleteJournal(private_folder);
}

// Flushes each staged file of j and the folders that hold them. False when a file cannot be.
bool FlushStaged(const Journal& j, const FolderHandle& staged) {
  bool flushed = true;
  std::set<std::u16string> folders;
  for (const JournalEntry& e : j.entries) {
    EntryAt at;
    if (!at.Open(&staged, e.path, /*create=*/false) || !NtSuccess(FlushFileIn(*at.parent, at.name)))
      flushed = false;
    folders.insert(FolderPart(e.path));
  }
  FlushFolderParts(&staged, folders);
  return flushed;
}

// The private folder lies on another volume than the installation: the staged files are copied
// into a staging folder inside the installation (made and checked as the private folder is) and
// flushed there, so that every rename stays within one volume.
bool StageInsideInstallation(Journal* j, const FolderHandle& private_folder) {
  ApplyFolders from;
  if (!OpenApplyFolders(*j, &from) || from.staged == nullptr) return false;
  j->phase = JournalPhase::kStaging;
  j->staging_root = Join(j->install_folder, kInstallStagingName);
  j->staged_folder = Join(j->staging_root, kStagedName);
  j->kept_folder = Join(j->staging_root, kKeptName);
  // The journal names the staging folder before it exists, so that a kill never leaves it.
  if (!WriteJournal(private_folder, *j)) return false;
  FolderHandle root, staged, kept;
  NtStatus made = OpenPrivateSubFolder(from.install, kInstallStagingName, &root);
  if (NtSuccess(made)) made = OpenPrivateSubFolder(root, kStagedName, &staged);
  if (NtSuccess(made)) made = OpenPrivateSubFolder(root, kKeptName, &kept);
  if (!NtSuccess(made)) {
    Log("the staging folder ", j->staging_root, " could not be made: ", StatusText(made));
    return false;
  }
  for (const JournalEntry& e : j->entries) {
    if (!NtSuccess(CopyFileBelow(*from.staged, e.path, staged, e.path))) return false;
  }
  if (!FlushStaged(*j, staged)) return false;
  j->phase = JournalPhase::kRenaming;
  return WriteJournal(private_folder, *j);
}

// Whatever stands at an installed file's name is kept to be put back, a link or other special
// entry as itself (a rename moves the entry, never what it points to); only a real folder is
// not moved, and the rename of the new file onto it fails.
bool IsReplaceable(const FolderHandle& install, std::u16string_view path) {
  EntryAt at;
  return at.Open(&install, path, /*create=*/false) && at.Present() &&
         at.Kind() != EntryKind::kFolder;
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
  const FolderHandle* secured = SecuredFolder(download_folder);
  const FolderHandle* private_folder = RunPrivateFolder();
  Journal j;
  j.install_folder = std::u16string(install_folder);
  FolderHandle staged, kept;
  bool ready = secured != nullptr && private_folder != nullptr;
  if (ready) {
    j.staged_folder = Join(secured->path(), kStagedName);
    j.kept_folder = Join(secured->path(), kKeptName);
    // Left by an apply that ended before its journal was written: nothing of it was used.
    DeleteFolderTree(*secured, kStagedName, /*delete_files=*/true);
    DeleteFolderTree(*secured, kKeptName, /*delete_files=*/true);
    ready = NtSuccess(OpenPrivateSubFolder(*secured, kStagedName, &staged)) &&
            NtSuccess(OpenPrivateSubFolder(*secured, kKeptName, &kept)) &&
            SecureCopyFiles(download_folder, j.staged_folder, record);
  }
  if (!ready) {
    staged.Close();  // under Wine a folder deleted while a handle of it is open lingers
    kept.Close();
    if (secured != nullptr) DeleteFolderTree(*secured, kStagedName, /*delete_files=*/true);
    ConsoleWriteLine(u"Failed to secure update files - possible tampering detected");
    Log("the update files could not be secured in the private folder ", GetUpdaterTempDir());
    return kApplySecuringFailed;
  }
  FolderHandle install;
  OpenFolder(install_folder, &install);  // when it cannot be opened, the first rename fails
  if (record) {
    for (const auto& [path, file] : record->files) {
      if (!file || file->state != FileState::Ready) continue;
      if (IsOwnProgram(path)) {
        // Secured and checked, never installed: its copy stays in the private folder.
        RenameEntry(staged, path, *secured, path, /*replace=*/true);
        continue;
      }
      j.entries.push_back({path, file->hash, install.valid() && IsReplaceable(install, path)});
    }
  }
  if (j.entries.empty()) {
    staged.Close();
    DeleteFolderTree(*secured, kStagedName, /*delete_files=*/true);
    return 0;
  }

  // Every staged file and its folder reach the disk before the journal, and the journal before
  // the first rename.
  ready = FlushStaged(j, staged) && WriteJournal(*private_folder, j);
  staged.Close();
  kept.Close();

  RenamePass pass{&j, true};
  PassEnd end = ready ? RunRenames(&pass) : PassEnd::kFailed;
  if (end == PassEnd::kOtherVolume) {
    end = StageInsideInstallation(&j, *private_folder) ? RunRenames(&pass) : PassEnd::kFailed;
    // The first staging area, in the private folder, is no longer named by the journal.
    DeleteFolderTree(*secured, kStagedName, /*delete_files=*/true);
    DeleteFolderTree(*secured, kKeptName, /*delete_files=*/true);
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
  {
    ApplyFolders f;
    finish = finish && OpenApplyFolders(j, &f);
    for (size_t i = 0; finish && i < j.entries.size(); ++i) {
      const JournalEntry& e = j.entries[i];
      finish = IsFileBelow(f.staged, e.path) ? HasSignedContent(f.staged, e.path, e.hash)
                                             : HasSignedContent(&f.install, e.path, e.hash);
    }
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
