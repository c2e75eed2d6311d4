// Folder links for the listing and deletion tests: a symbolic link on POSIX; under Wine a Unix
// symbolic link made from the Linux side, which Wine shows as a folder with
// FILE_ATTRIBUTE_REPARSE_POINT (0x410), as Windows shows a junction.
#pragma once

#include <string>

namespace freshen::test {

// Makes link (a program-form path) a link to the folder target. False when the link does not
// exist afterwards as a reparse point.
bool MakeFolderLink(const std::u16string& link, const std::u16string& target);

// Makes link a link to the file target (under Wine the host's ln, which Wine then shows as a
// plain file). False when link cannot be made.
bool MakeFileLink(const std::u16string& link, const std::u16string& target);

// Removes the link itself (the host's rm under Wine, where every Windows way of deleting a link
// hits its target instead). False when it is still there afterwards.
bool RemoveFolderLink(const std::u16string& link);

// Makes a FIFO at path, as another program could plant one (under Wine the host's mkfifo,
// waited for, since Wine cannot make one). Remove it with RemoveFolderLink: the runtime's
// remove_all spins on a FIFO under Wine. False when nothing is at path afterwards.
bool MakeFifo(const std::u16string& path);

}  // namespace freshen::test
