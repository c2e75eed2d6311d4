// The private folder (GetUpdaterTempDir) holds files between their check and their use, so it
// must be out of other accounts' reach: a folder that someone else made beforehand could have
// its files swapped after the check.
#pragma once

#include <string>

namespace freshen {

// Creates folder (one level) when it is missing and checks that it is private: a real folder
// (no link or other reparse point), owned by this account. Windows also accepts the
// Administrators group or LocalSystem as the owner; POSIX also needs it to be writable by its
// owner only (a folder made here gets mode 0700). False when the folder is missing, cannot be
// examined or is not private: the caller must not use it.
bool PreparePrivateFolder(const std::u16string& folder);

}  // namespace freshen
