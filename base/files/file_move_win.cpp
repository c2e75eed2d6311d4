#include <aclapi.h>
#include <windows.h>

#include <string>

#include "base/files/file_move.h"

namespace freshen {

void ResetInheritedPermissions(std::u16string_view path) {
  std::u16string p(path);
  // The header alone, no entries: with the unprotected flag the file keeps only inherited ones.
  alignas(ACL) BYTE buffer[8] = {};
  ACL* acl = reinterpret_cast<ACL*>(buffer);
  InitializeAcl(acl, sizeof(buffer), ACL_REVISION);
  SetNamedSecurityInfoW(reinterpret_cast<LPWSTR>(p.data()), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, acl, nullptr);
}

}  // namespace freshen
