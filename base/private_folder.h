// The private folder (GetUpdaterTempDir) holds files between their check and their use, so it
// must be out of other accounts' reach: a folder that someone else made beforehand could have
// its files swapped after the check. Such a folder is not refused but taken over (removed and
// made anew): ordinary users may create folders where the private folder lies (C:\Windows\Temp),
// and refusing theirs would let any of them block every update.
#pragma once

#include <string>

namespace freshen {

// Makes folder private and ready for use. A missing folder is made with its protection from
// the start (Windows: a protected DACL giving full control to SYSTEM and Administrators only,
// inherited by files and sub-folders; POSIX: mode 0700, and missing parents are made with 0700
// too). An existing private folder is used as it is, its files kept. Anything else at that name
// is removed first: a link (the link itself, never its target) or a file, or a folder that is
// not private, with DeleteDirectoryTree (which never follows links). True only when folder is
// now a private folder; false (the caller must not use it) when folder is empty, cannot be
// examined, cannot be removed or made, or is still not private afterwards (someone slipped
// another in meanwhile).
bool PreparePrivateFolder(const std::u16string& folder);

// --- Backend of PreparePrivateFolder: each platform decides what "private" means.

enum class FolderState {
  kMissing,     // nothing at that name
  kPrivate,     // a real folder, owned by this account and writable by no other
  kNotPrivate,  // a real folder that another account owns or may write to
  kLinkOrFile,  // a link or other reparse point, or a file: not a folder at all
  kUnknown,     // cannot be examined
};

// What is at folder now. Windows: a private folder is owned by this account, the
// Administrators group or LocalSystem, and its DACL (not NULL) lets no other account write, add
// files or folders, delete or change permissions, on the folder or on what it will hold.
// POSIX: owned by the effective user and writable by neither group nor others.
FolderState ExamineFolder(const std::u16string& folder);

// Removes the link or file at path: a link itself, never what it points to. False when it
// cannot be removed, or when it cannot be told for sure that the removal hits the link itself.
bool RemoveLinkOrFile(const std::u16string& path);

// Makes the one folder, private from its creation (see PreparePrivateFolder). False when it
// cannot be made, also when something is at that name already.
bool CreatePrivateFolder(const std::u16string& folder);

}  // namespace freshen
