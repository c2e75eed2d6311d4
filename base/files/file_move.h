// Giving a file moved into the installation the permissions of its folder. The move itself goes
// through the folder layer (RenameOpenFile, base/files/files_at.h), the one way to reach files;
// this is by path because the platform's permission call takes one.
#pragma once

#include <string_view>

namespace freshen {

// Drops the file's own permissions so that it carries only what its folder passes down.
// Windows: an empty DACL (InitializeAcl of 8 bytes) applied with SetNamedSecurityInfoW and
// DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION. POSIX has no inheritance:
// the mode a new file in that folder would get (0666 less the umask), with the execute bits
// that the umask allows kept when the file had any. Failures are not reported.
void ResetInheritedPermissions(std::u16string_view path);

}  // namespace freshen
