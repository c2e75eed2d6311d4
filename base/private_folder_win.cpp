#include <windows.h>
#include <aclapi.h>

#include <string>

#include "base/account_win.h"
#include "base/private_folder.h"

namespace freshen {
namespace {

// The process's own account, the Administrators group or LocalSystem.
bool IsTrustedOwner(PSID sid) {
  return IsProcessUserSid(sid) ||
         IsNtAuthoritySid(sid, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2) ||
         IsNtAuthoritySid(sid, SECURITY_LOCAL_SYSTEM_RID);
}

}  // namespace

bool PreparePrivateFolder(const std::u16string& folder) {
  if (folder.empty()) return false;
  const wchar_t* path = reinterpret_cast<const wchar_t*>(folder.c_str());
  CreateDirectoryW(path, nullptr);  // an existing folder is examined below like a new one
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool trusted = owner != nullptr && IsTrustedOwner(owner);
  LocalFree(descriptor);
  return trusted;
}

}  // namespace freshen
