/*
 * Opens folders that pass a privacy check on the open handle, and leads the paths of a run to
 * them. OpenPrivateFolder prepares the parent and leaves the rest to OpenPrivateSubFolder, which
 * opens or creates the entry and moves an unfit one aside. OpenRunPrivateFolder stores its handle
 * in RunFolders and must come before OpenFolderOfRun for paths below that folder to be opened from
 * it.
 */
#include "base/files/private_folder.h"

#include <memory>
#include <string>

#include "base/files/files.h"

namespace freshen {
NtStatus OpenPrivateSubFolder(const FolderHandle& parent, std::u16string_view name,
                              FolderHandle* handle) {
  handle->Close();
  NtStatus status = kStatusAccessDenied;
  // An unfit entry needs two rounds: the first moves it aside, the second finds the name free and
  // creates the folder.
  for (int attempt = 0; attempt < kPrivateFolderTries; ++attempt) {
    FolderHandle folder;
    status = OpenSubFolder(parent, name, &folder);
    if (status == kStatusObjectNameNotFound) {
      status = CreateSubFolder(parent, name, FolderProtection::kPrivate, &folder);
      if (status == kStatusObjectNameCollision) continue;  // someone was quicker: look again
      if (!NtSuccess(status)) return status;               // nothing there to move aside
    }
    // The check is made on the handle that is returned, so a swap of the name in between changes
    // nothing. A newly created folder must pass it too.
    if (NtSuccess(status) && IsPrivateFolder(folder)) {
      *handle = std::move(folder);
      return kStatusSuccess;
    }
    // Not private, a link, a file, a FIFO, or one that this account may not even open: never
    // deleted, never entered, only moved aside with everything it holds.
    folder.Close();
    std::u16string aside;
    NtStatus moved = MoveEntryAside(parent, name, &aside);
    // Not found means the entry went away in the meantime, so the next round can try the free
    // name.
    if (!NtSuccess(moved) && moved != kStatusObjectNameNotFound) return moved;
    status = kStatusAccessDenied;  // what is left when the tries run out
  }
  // Access denied, or a name collision when the last round lost the race to create the folder.
  return status;
}

NtStatus OpenPrivateFolder(const std::u16string& folder, FolderHandle* handle) {
  handle->Close();
  auto [parent_path, name] = SplitPath(folder);
  // A parent of "" or "\" would be empty once its first unit is erased.
  if (parent_path.size() < 2 || !IsPlainEntryName(name)) return kStatusObjectNameInvalid;
  parent_path.erase(0, 1);  // SplitPath's leading backslash
  if (!MakeMissingParents(folder)) return kStatusObjectPathNotFound;
  FolderHandle parent;
  NtStatus status = OpenFolder(parent_path, &parent);
  if (!NtSuccess(status)) return status;
  return OpenPrivateSubFolder(parent, name, handle);
}

NtStatus MovePrivateFolderAside(const std::u16string& folder) {
  auto [parent_path, name] = SplitPath(folder);
  if (parent_path.size() < 2 || !IsPlainEntryName(name)) return kStatusObjectNameInvalid;
  parent_path.erase(0, 1);  // SplitPath's leading backslash
  FolderHandle parent;
  NtStatus status = OpenFolder(parent_path, &parent);
  std::u16string aside;
  // Makes no missing parents, unlike OpenPrivateFolder.
  return NtSuccess(status) ? MoveEntryAside(parent, name, &aside) : status;
}

bool OpenRunPrivateFolder(RunFolders* folders) {
  std::u16string folder = GetUpdaterTempDir();
  return !folder.empty() && NtSuccess(OpenPrivateFolder(folder, &folders->private_folder));
}

NtStatus OpenFolderOfRun(const RunFolders& folders, std::u16string_view path, FolderHandle* holder,
                         const FolderHandle** folder) {
  *folder = nullptr;
  // *folder will point at this member or at holder, so both must outlive its use.
  const FolderHandle* run = folders.private_folder.valid() ? &folders.private_folder : nullptr;
  if (run != nullptr) {
    const std::u16string& own = run->path();
    if (path == own) {
      *folder = run;
      return kStatusSuccess;
    }
    if (path.size() > own.size() + 1 && path.substr(0, own.size()) == own &&
        path[own.size()] == u'\\') {
      NtStatus status = OpenFolderBelow(*run, path.substr(own.size() + 1), /*create=*/true, holder);
      if (NtSuccess(status)) *folder = holder;
      return status;
    }
  }
  NtStatus status = OpenFolder(path, holder);
  if (NtSuccess(status)) *folder = holder;
  return status;
}

bool PreparePrivateFolder(const std::u16string& folder) {
  FolderHandle handle;
  return NtSuccess(OpenPrivateFolder(folder, &handle));
}

}  // namespace freshen
