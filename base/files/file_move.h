// Moving a checked file into the installation, and giving it the permissions of its folder.
#pragma once

#include <string_view>

namespace freshen {

// Moves from to to, replacing an existing file at to at once, never delayed until a restart.
// True when the move is complete. Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_COPY_ALLOWED (3), which across volumes becomes a copy and delete. POSIX: rename;
// across file systems the bytes are copied to a temporary name beside to, which is renamed over
// to, then from is deleted, so to is at every moment either the old file or the whole new one.
bool MoveReplacing(std::u16string_view from, std::u16string_view to);

// Drops the file's own permissions so that it carries only what its folder passes down.
// Windows: an empty DACL (InitializeAcl of 8 bytes) applied with SetNamedSecurityInfoW and
// DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION. POSIX has no inheritance:
// the mode a new file in that folder would get (0666 less the umask), with the execute bits
// that the umask allows kept when the file had any. Failures are not reported.
void ResetInheritedPermissions(std::u16string_view path);

}  // namespace freshen
