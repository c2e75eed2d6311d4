// The private folder (GetUpdaterTempDir) holds files between their check and their use, so it
// must be out of other accounts' reach: a folder that someone else made beforehand could have
// its files swapped after the check. Such a folder is neither refused (ordinary users may
// create folders where the private folder lies, C:\Windows\Temp, and refusing theirs would let
// any of them block every update) nor deleted or entered (a recursive deletion of a tree that
// someone else controls cannot be made safe): it is renamed away, by handle, to a unique name
// beside it, its content left as it was, and the folder is made anew.
#pragma once

#include <string>
#include <string_view>

#include "base/core/status.h"
#include "base/files/files_at.h"

namespace freshen {

// How often a folder at the private folder's name is renamed away before giving up.
inline constexpr int kPrivateFolderTries = 3;

// Opens folder (an absolute path) as a private folder. A missing one is made with its
// protection from the start (Windows: a protected DACL giving full control to SYSTEM and
// Administrators only, inherited by files and sub-folders; POSIX: mode 0700, and missing
// parents are made with 0700 too). An existing private folder is used as it is, its files
// kept. Anything else at the name (a folder that is not private, a link or reparse point, a
// file, a FIFO) is renamed away to "<name>.foreign-<number>" beside it and the folder made anew, up
// to kPrivateFolderTries times. On success *handle holds the folder; on failure a negative status
// and the caller must not use the folder.
NtStatus OpenPrivateFolder(const std::u16string& folder, FolderHandle* handle);

// The same for the sub-folder name of an open private folder.
NtStatus OpenPrivateSubFolder(const FolderHandle& parent, std::u16string_view name,
                              FolderHandle* handle);

// Moves the folder at the absolute path folder aside as a foreign one is (MoveEntryAside in its
// parent), with everything it holds, for a private folder holding an entry of the program's that
// cannot be cleared. The status of the rename.
NtStatus MovePrivateFolderAside(const std::u16string& folder);

// The run's folders, opened once by the command under the run lock and passed down, never
// reached by path again; each handle carries its path for messages. The run lock may replace
// the private folder with the folder made again at its path (TakeRunLock).
struct RunFolders {
  FolderHandle private_folder;       // GetUpdaterTempDir(), opened with OpenPrivateFolder
  FolderHandle secured;              // its sub-folder "secured", once needed (SecuredFolder)
  std::u16string download_path;      // the download folder, also while it is not open
  FolderHandle download;             // that folder, once opened and checked
  bool download_is_private = false;  // it is the private folder itself (under LocalSystem)

  // The checked download folder: the private folder itself when it is that folder; nullptr
  // while it is not open (missing, or refused).
  const FolderHandle* Download() const {
    const FolderHandle& open = download_is_private ? private_folder : download;
    return open.valid() ? &open : nullptr;
  }
};

// Opens GetUpdaterTempDir() with OpenPrivateFolder into folders->private_folder. False when it
// was refused: the run must not use it then.
bool OpenRunPrivateFolder(RunFolders* folders);

// Opens the folder at path for work on the run's files: at or below the run's private folder
// (when folders holds it) through that handle, missing levels made (they inherit its
// protection); any other folder with OpenFolder. *folder then points at *holder, or at the
// run's private folder itself. No link is followed below the run's private folder.
NtStatus OpenFolderOfRun(const RunFolders& folders, std::u16string_view path, FolderHandle* holder,
                         const FolderHandle** folder);

// True when OpenPrivateFolder(folder) succeeds (the handle is closed again).
bool PreparePrivateFolder(const std::u16string& folder);

// --- Backend: each platform decides what "private" means.

// True when the open folder is private. Windows: owned by this account, the Administrators
// group or LocalSystem, and its DACL (not NULL) lets no other account write, add files or
// folders, delete or change permissions, on the folder or on what it will hold. POSIX: owned
// by the effective user and writable by neither group nor others.
bool IsPrivateFolder(const FolderHandle& folder);

// Makes the missing folders above folder, for the owner only (POSIX 0700: ~/.cache need not
// exist yet). False when one cannot be made.
bool MakeMissingParents(const std::u16string& folder);

}  // namespace freshen
