// Set-up and checks of who may use a folder, for the private-folder tests. Each is done here
// independently of the code under test.
#pragma once

#include <string>
#include <vector>

namespace freshen::test {

// Lets every account write to folder. POSIX: mode 0777. Windows: an ACE that gives Everyone
// FILE_GENERIC_WRITE added to its DACL with SetNamedSecurityInfoW (under Wine this sets the
// Unix bits for others, and the DACL that Wine makes up from them shows it). False on failure.
bool OpenFolderToEveryone(const std::u16string& folder);

// Gives path to another account (uid 4321 on the Linux side). Needs root: POSIX lchown;
// under Wine the host's chown, which Wine then shows as an owner other than this account.
// False where that cannot be done (not root, Windows itself): the test says so and skips.
bool GiveToAnotherAccount(const std::u16string& path);

// True when path is a real folder (no link) that only this account may change: POSIX, owned
// by the effective user with mode 0700 exactly; Windows, owned by this account, Administrators
// or SYSTEM, with no allow ACE giving any other SID a right to write, add, delete or change
// permissions.
bool IsOwnersOnlyFolder(const std::u16string& path);

// The entries beside private_folder that the program moved a foreign folder, link or file to
// ("<name>.foreign-<number>"), as full paths, sorted.
std::vector<std::u16string> ForeignCopiesOf(const std::u16string& private_folder);

// Removes those entries with everything in them, never following a link (POSIX remove_all;
// under Wine the host's rm, since every Windows way of deleting hits a link's target there).
void RemoveForeignCopies(const std::u16string& private_folder);

}  // namespace freshen::test
