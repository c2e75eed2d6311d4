/*
 * Builds the layer's multi-step operations from native calls that each act on a single name in an
 * open folder. Relative paths are cut into components and walked one handle at a time, so that
 * writing or deleting a file always ends as a call on its parent's handle and a plain name.
 * Nothing is shared between calls: the open handles carry the state, and a step's NT status
 * decides whether the next one runs. Order matters throughout: an old entry goes before a new one
 * is made, and handles are closed before what they hold is deleted.
 */
#include "base/files/files_at.h"

#include <chrono>
#include <string>

namespace freshen {
namespace {

// The components of a backslash-separated relative path, empty ones dropped.
std::vector<std::u16string_view> Components(std::u16string_view relative) {
  // The views point into the caller's text, which must outlive them. "." and ".." are kept as
  // ordinary components.
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // The bound includes size() so that text after the last backslash, or an empty end, takes one
  // more pass: "a\\b\" gives "a" at 0, nothing at 2, "b" at 3 and nothing at 5.
  while (start <= relative.size()) {
    size_t end = relative.find(u'\\', start);
    if (end == std::u16string_view::npos) end = relative.size();
    if (end > start) parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool IsPlainEntryName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c == u'\\' || c == u'/' || c == u'\0') return false;
  }
  return true;
}

NtStatus CreateFileIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file,
                      bool executable) {
  *file = FileHandle();
  // A successful delete is final: if the creation below fails, the old content is lost.
  // WriteFileReplacing avoids that by coming here only with its temporary name.
  NtStatus status = DeleteEntryIn(parent, name, /*allow_link=*/false);
  if (!NtSuccess(status) && status != kStatusObjectNameNotFound) return status;
  // Whoever puts something at the name after the delete makes the exclusive creation fail.
  return NewFileIn(parent, name, executable, file);
}

NtStatus OpenOrCreateSubFolder(const FolderHandle& parent, std::u16string_view name,
                               FolderProtection protection, FolderHandle* folder) {
  // Opening first means that protection applies only to a folder made here; one that exists keeps
  // the protection it has.
  NtStatus status = OpenSubFolder(parent, name, folder);
  if (status != kStatusObjectNameNotFound) return status;
  status = CreateSubFolder(parent, name, protection, folder);
  // Made by someone else meanwhile: opened like any existing entry, links still refused.
  if (status == kStatusObjectNameCollision) status = OpenSubFolder(parent, name, folder);
  return status;
}

NtStatus OpenFolderBelow(const FolderHandle& root, std::u16string_view relative, bool create,
                         FolderHandle* folder) {
  std::vector<std::u16string_view> parts = Components(relative);
  // Without a component there would be no newly opened handle to hand over in *folder.
  if (parts.empty()) return kStatusInvalidParameter;
  FolderHandle current;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The first level borrows root, which stays the caller's; later levels start from the handle
    // opened in the round before.
    const FolderHandle& at = i == 0 ? root : current;
    FolderHandle next;
    NtStatus status = create
                          ? OpenOrCreateSubFolder(at, parts[i], FolderProtection::kInherited, &next)
                          : OpenSubFolder(at, parts[i], &next);
    // Levels made before the failure stay on disk, and *folder is not touched.
    if (!NtSuccess(status)) return status;
    // The move closes the level above, which had to stay open until its child was opened from it.
    current = std::move(next);
  }
  *folder = std::move(current);
  return kStatusSuccess;
}

NtStatus OpenParentBelow(const FolderHandle& root, std::u16string_view relative, bool create,
                         FolderHandle* holder, const FolderHandle** parent, std::u16string* name) {
  // For "sub\dir\f.txt" the holder gets "sub\dir" and the name is "f.txt". *parent is only a
  // pointer to root or holder, so both must outlive its use.
  std::vector<std::u16string_view> parts = Components(relative);
  if (parts.empty() || !IsPlainEntryName(parts.back())) return kStatusObjectNameInvalid;
  *name = std::u16string(parts.back());
  size_t last = relative.rfind(u'\\');
  if (parts.size() == 1) {
    *parent = &root;
    return kStatusSuccess;
  }
  NtStatus status = OpenFolderBelow(root, relative.substr(0, last), create, holder);
  if (!NtSuccess(status)) return status;
  *parent = holder;
  return kStatusSuccess;
}

NtStatus WriteFileBelow(const FolderHandle& root, std::u16string_view relative, const void* data,
                        uint32_t size) {
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  NtStatus status = OpenParentBelow(root, relative, /*create=*/true, &holder, &parent, &name);
  if (!NtSuccess(status)) return status;
  {
    FileHandle file;
    status = CreateFileIn(*parent, name, &file);
    // Nothing is deleted on this path, because no file of this call exists yet. Folders made on
    // the way stay.
    if (!NtSuccess(status)) return status;
    uint32_t written = 0;
    status = WriteToFile(file, static_cast<const uint8_t*>(data), size, &written);
    if (NtSuccess(status) && written != size) status = kStatusUnsuccessful;  // a short write
    if (NtSuccess(status)) return status;
  }  // closed before the delete: Windows deletes no file that is open without delete sharing
  // The delete's own status is dropped so that the caller sees the write's failure.
  DeleteEntryIn(*parent, name, /*allow_link=*/false);
  return status;
}

NtStatus WriteFileAt(std::u16string_view folder_path, std::u16string_view relative,
                     const void* data, uint32_t size) {
  FolderHandle folder;
  // The folder itself must exist already; only levels below it are made.
  NtStatus status = OpenFolder(folder_path, &folder);
  if (!NtSuccess(status)) return status;
  return WriteFileBelow(folder, relative, data, size);
}

NtStatus WriteFileReplacing(const FolderHandle& folder, std::u16string_view name, const void* data,
                            uint32_t size) {
  // Checked before the suffix is added, since "." would become "..new" and an empty name ".new",
  // both of which pass as plain names.
  if (!IsPlainEntryName(name)) return kStatusObjectNameInvalid;
  std::u16string temporary(name);
  temporary.append(u".new");
  NtStatus status;
  {
    FileHandle file;
    // A temporary file left by a run that was cut short is deleted here and does not block the new
    // one.
    status = CreateFileIn(folder, temporary, &file);
    if (!NtSuccess(status)) return status;
    uint32_t written = 0;
    status = WriteToFile(file, static_cast<const uint8_t*>(data), size, &written);
    if (NtSuccess(status) && written != size) status = kStatusUnsuccessful;  // a short write
    // The data must reach the disk before the rename, or a crash could leave the final name on a
    // file with missing content.
    if (NtSuccess(status)) status = FlushFile(file);
    if (NtSuccess(status)) status = RenameOpenFile(file, folder, name, /*replace=*/true);
    // From here the temporary name is gone, so there is nothing to clean up. A failure of this
    // flush is returned although name already holds the new content.
    if (NtSuccess(status)) return FlushFolder(folder);
  }  // closed before the delete: Windows deletes no file that is open without delete sharing
  DeleteEntryIn(folder, temporary, /*allow_link=*/false);
  return status;
}

NtStatus DeleteFileBelow(const FolderHandle& root, std::u16string_view relative) {
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  NtStatus status = OpenParentBelow(root, relative, /*create=*/false, &holder, &parent, &name);
  if (!NtSuccess(status)) return status;
  // A missing file or folder comes back as kStatusObjectNameNotFound, not as success; callers that
  // do not mind must test for it.
  return DeleteEntryIn(*parent, name, /*allow_link=*/false);
}

NtStatus MoveEntryAside(const FolderHandle& parent, std::u16string_view name,
                        std::u16string* aside) {
  constexpr int kTries = 3;
  // Starts as a collision so that the loop is entered; any other status ends it.
  NtStatus status = kStatusObjectNameCollision;
  for (int attempt = 0; attempt < kTries && status == kStatusObjectNameCollision; ++attempt) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // The try number keeps names apart when two tries fall in the same microsecond: "a" becomes
    // "a.foreign-<ticks>-0", then "a.foreign-<ticks>-1".
    std::string digits = std::to_string(ticks) + "-" + std::to_string(attempt);
    std::u16string candidate(name);
    candidate.append(u".foreign-");
    // The digits and the hyphen are ASCII, so widening char by char gives the right UTF-16.
    candidate.append(digits.begin(), digits.end());
    status = RenameEntry(parent, name, parent, candidate, /*replace=*/false);
    if (NtSuccess(status)) *aside = std::move(candidate);
  }
  return status;
}

bool DeleteFolderTree(const FolderHandle& parent, std::u16string_view name, bool delete_files) {
  FolderHandle folder;
  NtStatus status = OpenSubFolder(parent, name, &folder);
  if (status == kStatusObjectNameNotFound) return true;
  if (status == kStatusStoppedOnSymlink) {
    // Only the link goes, never what it leads to; where that cannot be done the tree stays.
    return NtSuccess(DeleteEntryIn(parent, name, /*allow_link=*/true));
  }
  if (status == kStatusNotADirectory) {
    // A file swapped in for the folder: as any file of the tree.
    return delete_files && NtSuccess(DeleteEntryIn(parent, name, /*allow_link=*/true));
  }
  if (!NtSuccess(status)) return false;
  std::vector<FolderEntry> entries;
  // The list is a snapshot: an entry added later is not seen, and makes the final removal fail
  // because the folder is not empty.
  if (!NtSuccess(ListFolder(folder, &entries))) return false;
  for (const FolderEntry& entry : entries) {
    if (entry.kind == EntryKind::kFolder) {
      // Each level keeps its folder open during the recursion, so open handles grow with the depth
      // of the tree.
      if (!DeleteFolderTree(folder, entry.name, delete_files)) return false;
      continue;
    }
    // Anything not listed as a folder stops the removal here, listed links included.
    if (!delete_files) return false;
    status = DeleteEntryIn(folder, entry.name, /*allow_link=*/true);
    // Listed as a file but a folder by now: taken apart like any sub-folder.
    if (status == kStatusFileIsADirectory) {
      if (!DeleteFolderTree(folder, entry.name, delete_files)) return false;
    } else if (!NtSuccess(status) && status != kStatusObjectNameNotFound) {
      return false;
    }
  }
  // Closed first, since on Windows an open handle can keep a folder from being removed.
  folder.Close();
  status = RemoveSubFolderIn(parent, name);
  return NtSuccess(status) || status == kStatusObjectNameNotFound;
}

NtStatus OpenFolderAlongPath(std::u16string_view path, FolderHandle* folder) {
  folder->Close();
  // The root: "\" (POSIX), "X:\", or "\\server\share".
  size_t at = 0;
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') {
    at = 3;
  } else if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    // For "\\server\share\dir" server_end is 8 and at becomes 14, so the root is "\\server\share".
    // A server without a share is refused.
    size_t server_end = path.find(u'\\', 2);
    if (server_end == std::u16string_view::npos) return kStatusObjectNameInvalid;
    at = path.find(u'\\', server_end + 1);
    if (at == std::u16string_view::npos) at = path.size();
  } else if (!path.empty() && path[0] == u'\\') {
    at = 1;
  } else {
    return kStatusObjectNameInvalid;
  }
  // The root has no parent handle to be opened from, so it alone is opened by path.
  NtStatus status = OpenFolder(path.substr(0, at), folder);
  while (NtSuccess(status) && at < path.size()) {
    size_t end = path.find(u'\\', at);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view name = path.substr(at, end - at);
    at = end + 1;
    // Skips doubled and trailing backslashes, and the one left in front of the first folder after
    // a share.
    if (name.empty()) continue;
    if (name == u"." || name == u"..") return kStatusObjectNameInvalid;
    FolderHandle next;
    status = OpenSubFolder(*folder, name, &next);
    *folder = std::move(next);
  }
  if (!NtSuccess(status)) folder->Close();
  return status;
}

}  // namespace freshen
