#include <windows.h>
#include <aclapi.h>

#include <string>

#include "base/private_folder.h"

namespace freshen {
namespace {

// True when sid is the process's own account, the Administrators group or LocalSystem.
bool IsTrustedOwner(PSID sid) {
  bool trusted = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(8) BYTE buffer[256];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size))
      trusted = EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != 0;
    CloseHandle(token);
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID well_known = nullptr;
  if (!trusted && AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                           DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                           &well_known)) {
    trusted = EqualSid(sid, well_known) != 0;
    FreeSid(well_known);
  }
  if (!trusted &&
      AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &well_known)) {
    trusted = EqualSid(sid, well_known) != 0;
    FreeSid(well_known);
  }
  return trusted;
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
