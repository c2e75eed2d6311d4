#include "base/files/private_folder_win.h"

#include <aclapi.h>

#include <string>

#include "base/files/private_folder.h"
#include "base/system/account_win.h"

namespace freshen {
namespace {

// Rights that let their holder change what the folder holds, or who may: write or append
// (add a file or a sub-folder), delete, change the permissions or the owner.
constexpr ACCESS_MASK kChangingRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES |
    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// The Administrators group or LocalSystem; this process's own account too where owners are
// emulated. An administrator's unelevated programs run as that same account, so on Windows a
// folder it owns could have been made, and prepared, by them.
bool IsTrustedAccount(PSID sid, OwnerRule rule) {
  return (rule == OwnerRule::kEmulated && IsProcessUserSid(sid)) ||
         IsNtAuthoritySid(sid, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2) ||
         IsLocalSystemSid(sid);
}

struct LocalFreer {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~LocalFreer() { LocalFree(descriptor); }
};

}  // namespace

OwnerRule OwnerRuleOfThisSystem() {
  // Wine records every file as owned by the process's account, whatever owner it was made
  // with, and enforces no access control at all; Windows keeps the owner given.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr
             ? OwnerRule::kEmulated
             : OwnerRule::kStrict;
}

bool IsPrivateSecurity(PSID owner, const ACL* dacl, OwnerRule rule) {
  if (owner == nullptr || !IsValidSid(owner) || !IsTrustedAccount(owner, rule)) return false;
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) return false;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // takes rights away only
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChangingRights) != 0 && !IsTrustedAccount(sid, rule)) return false;
  }
  return true;
}

PrivateFolderSecurity::PrivateFolderSecurity() {
  attributes_ = {sizeof(attributes_), &descriptor_, FALSE};
  DWORD system_size = sizeof(system_), admins_size = sizeof(admins_);
  constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  ACL* acl = reinterpret_cast<ACL*>(acl_);
  ok_ = CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &system_size) &&
        CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &admins_size) &&
        InitializeAcl(acl, sizeof(acl_), ACL_REVISION) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, kInherited, FILE_ALL_ACCESS, system_) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, kInherited, FILE_ALL_ACCESS, admins_) &&
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorOwner(&descriptor_, admins_, FALSE) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

bool IsPrivateFolder(const FolderHandle& folder) {
  if (!folder.valid()) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalFreer descriptor;
  // Read from the handle: the very folder that is used, not whatever holds its name by now.
  DWORD error = GetSecurityInfo(reinterpret_cast<HANDLE>(folder.value()), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &dacl, nullptr, &descriptor.descriptor);
  static const OwnerRule rule = OwnerRuleOfThisSystem();
  return error == ERROR_SUCCESS && IsPrivateSecurity(owner, dacl, rule);
}

// C:\Windows\Temp is there on every system; nothing above the private folder is made.
bool MakeMissingParents(const std::u16string&) { return true; }

}  // namespace freshen
