#include "base/private_folder_win.h"

#include <aclapi.h>

#include <string>

#include "base/account_win.h"
#include "base/private_folder.h"

namespace freshen {
namespace {

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Rights that let their holder change what the folder holds, or who may: write or append
// (add a file or a sub-folder), delete, change the permissions or the owner.
constexpr ACCESS_MASK kChangingRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES |
    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// This process's own account, the Administrators group or LocalSystem.
bool IsTrustedAccount(PSID sid) {
  return IsProcessUserSid(sid) ||
         IsNtAuthoritySid(sid, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2) ||
         IsLocalSystemSid(sid);
}

struct LocalFreer {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~LocalFreer() { LocalFree(descriptor); }
};

}  // namespace

bool IsPrivateSecurity(PSID owner, const ACL* dacl) {
  if (owner == nullptr || !IsValidSid(owner) || !IsTrustedAccount(owner)) return false;
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) return false;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // takes rights away only
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChangingRights) != 0 && !IsTrustedAccount(sid)) return false;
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
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

FolderState ExamineFolder(const std::u16string& folder) {
  DWORD attributes = GetFileAttributesW(W(folder));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderState::kMissing
                                                                          : FolderState::kUnknown;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return FolderState::kLinkOrFile;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalFreer descriptor;
  DWORD error = GetNamedSecurityInfoW(W(folder), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor.descriptor);
  // This account can always read the security of a folder that it or Administrators own; one
  // that hides it is someone else's and is taken over (an empty one can go even so, since
  // Administrators may delete any entry of C:\Windows\Temp).
  if (error == ERROR_ACCESS_DENIED) return FolderState::kNotPrivate;
  if (error != ERROR_SUCCESS) return FolderState::kUnknown;
  return IsPrivateSecurity(owner, dacl) ? FolderState::kPrivate : FolderState::kNotPrivate;
}

bool RemoveLinkOrFile(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(W(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;  // a real folder is no link
    return DeleteFileW(W(path)) != 0;
  }
  // The link is opened as itself and deleted through that handle, once the handle shows it is
  // the reparse point. Wine 8 ignores FILE_FLAG_OPEN_REPARSE_POINT and opens the target; there
  // RemoveDirectoryW on a link to an empty folder even removes that folder. Such a link stays,
  // and the caller does not use it.
  HANDLE h =
      CreateFileW(W(path), DELETE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  bool removed = false;
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag)) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    removed =
        SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
  }
  CloseHandle(h);
  return removed;
}

bool CreatePrivateFolder(const std::u16string& folder) {
  PrivateFolderSecurity security;
  return security.ok() && CreateDirectoryW(W(folder), security.attributes()) != 0;
}

}  // namespace freshen
