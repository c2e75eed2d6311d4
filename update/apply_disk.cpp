/*
 * Fills the table of file calls with the folder layer's functions and holds the pointer that Disk
 * loads afresh on each call, so a reference taken before SetApplyDisk keeps using the earlier
 * table.
 */
#include "update/apply_disk.h"

#include <atomic>

#include "base/crypto/hash.h"
#include "base/files/file_copy.h"
#include "base/files/file_move.h"
#include "base/files/files.h"
#include "base/files/private_folder.h"
#include "update/run_lock.h"

namespace freshen {
namespace {

// Entries are matched to ApplyDisk's members by position alone: FlushFolder and FlushFileSystem
// share a signature, so swapping them would still compile.
const ApplyDisk kFolderLayer = {
    OpenFolder,
    OpenSubFolder,
    OpenFolderBelow,
    OpenParentBelow,
    OpenFileToMoveIn,
    OpenPrivateSubFolder,
    ExamineEntryIn,
    [](const FolderHandle& root, std::u16string_view relative, HeapBuffer* digest, uint32_t* size) {
      // A lambda without captures converts to the plain function pointer that the table holds.
      return HashFileIn(root, relative, digest, size);
    },
    HashOpenFile,
    [](const FolderHandle& folder, std::u16string_view name, uint32_t max_size, HeapBuffer* data,
       uint32_t* size) { return ReadFileDataIn(folder, name, max_size, data, size); },
    ListFolder,
    [](const FolderHandle& from, std::u16string_view from_relative, const FolderHandle& to,
       std::u16string_view to_relative) {
      return CopyFileBelow(from, from_relative, to, to_relative);
    },
    CopyFileBelowHashed,
    WriteFileReplacing,
    FlushFileIn,
    FlushFolder,
    FlushFileSystem,
    RenameEntry,
    RenameOpenFile,
    DeleteEntryIn,
    RemoveSubFolderIn,
    DeleteFolderTree,
    ClearReadOnlyIn,
    QueryFolderIdentity,
    ResetInheritedPermissions,
    OpenFolderOfRun,
    OpenPrivateFolder,
    MovePrivateFolderAside,
    MoveEntryAside,
    OpenLockFileIn,
    LockOpenFile,
    LockFileAtItsName,
    DeleteOpenFile,
};

// Never null, since SetApplyDisk turns nullptr into the default; Disk therefore dereferences it
// unchecked.
std::atomic<const ApplyDisk*> current{&kFolderLayer};

}  // namespace

const ApplyDisk& FolderLayerDisk() { return kFolderLayer; }

const ApplyDisk& Disk() { return *current.load(std::memory_order_acquire); }

void SetApplyDisk(const ApplyDisk* disk) {
  // The release store pairs with Disk's acquire load: a thread that sees the new pointer also sees
  // the entries written before it was set.
  current.store(disk != nullptr ? disk : &kFolderLayer, std::memory_order_release);
}

}  // namespace freshen
