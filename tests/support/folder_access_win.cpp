/*
 * Opens a folder to other accounts, changes its owner and checks its access through Windows
 * security descriptors. Security reads owner and DACL once for a path, and SidText turns SIDs into
 * text so that they can be compared as strings. The change of owner goes through a host program
 * and is then confirmed by reading the descriptor again.
 */
#include <windows.h>
// aclapi.h and sddl.h need the types of windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "base/core/scoped_handle_win.h"
#include "base/text/wide_win.h"
#include "tests/support/folder_access.h"
#include "tests/support/wine.h"

namespace freshen::test {
namespace {

// Gives an empty string when the SID cannot be converted. The system allocates the text, so it is
// copied and then released with LocalFree.
std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"";
  std::wstring result(text);
  LocalFree(text);
  return result;
}

std::wstring ProcessUserText() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return L"";
  // TokenUser data is a TOKEN_USER followed by the SID it points to, so the text must be made
  // while the buffer lives.
  alignas(8) BYTE buffer[256];
  DWORD size = 0;
  std::wstring text;
  if (GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size))
    text = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  return text;
}

// owner and dacl point into descriptor, which is the one allocation; they must not be used after
// this object is gone or be freed themselves.
struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ERROR_SUCCESS;
  explicit Security(const std::u16string& path) {
    error = GetNamedSecurityInfoW(W(path), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  nullptr, &dacl, nullptr, &descriptor);
  }
  ~Security() { LocalFree(descriptor); }
};

}  // namespace

bool OpenFolderToEveryone(const std::u16string& folder) {
  Security current(folder);
  if (current.error != ERROR_SUCCESS) return false;
  EXPLICIT_ACCESS_W everyone = {};
  everyone.grfAccessPermissions = FILE_GENERIC_WRITE | FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  everyone.grfAccessMode = GRANT_ACCESS;
  everyone.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  alignas(8) BYTE world[SECURITY_MAX_SID_SIZE];
  DWORD world_size = sizeof(world);
  if (!CreateWellKnownSid(WinWorldSid, nullptr, world, &world_size)) return false;
  everyone.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  everyone.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  everyone.Trustee.ptstrName = reinterpret_cast<LPWSTR>(world);
  PACL opened = nullptr;
  // Builds a new ACL from the current entries plus this one, so the folder's other entries stay.
  // The new ACL is this function's to free.
  if (SetEntriesInAclW(1, &everyone, current.dacl, &opened) != ERROR_SUCCESS) return false;
  DWORD error = SetNamedSecurityInfoW(const_cast<wchar_t*>(W(folder)), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, opened, nullptr);
  LocalFree(opened);
  return error == ERROR_SUCCESS;
}

// Wine takes a file's owner from its Unix owner and ignores SetNamedSecurityInfoW's; so the
// host's chown does it, and the owner that Wine shows afterwards tells whether it worked.
bool GiveToAnotherAccount(const std::u16string& path) {
  std::string unix_path = HostPathOf(path);
  if (unix_path.empty() || !RunHostProgram("/bin/chown", {"-h", "4321:4321", unix_path}))
    return false;
  std::wstring me = ProcessUserText();
  // Asks up to 200 times, 50 ms apart, so about 10 seconds pass before it gives up.
  for (int i = 0; i < 200; ++i) {
    Security now(path);
    if (now.error == ERROR_SUCCESS && now.owner != nullptr && SidText(now.owner) != me) return true;
    Sleep(50);
  }
  return false;
}

bool IsOwnersOnlyFolder(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(W(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  Security security(path);
  // A null DACL means that Windows grants everyone full access, so it fails the check; an empty
  // one grants nothing and passes the loop below.
  if (security.error != ERROR_SUCCESS || security.owner == nullptr || security.dacl == nullptr)
    return false;
  std::wstring me = ProcessUserText();
  auto trusted = [&](const std::wstring& sid) {
    return sid == me || sid == L"S-1-5-32-544" || sid == L"S-1-5-18";
  };
  if (!trusted(SidText(security.owner))) return false;
  constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < security.dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(security.dacl, i, &ace)) return false;
    auto* header = static_cast<ACE_HEADER*>(ace);
    // A deny entry can only take rights away, so it is passed over. An entry of another type than
    // plain allow or deny is not interpreted and fails the check.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID lies inside the entry and begins at SidStart, so the address of that field serves as
    // the SID.
    if ((allowed->Mask & kChanging) && !trusted(SidText(&allowed->SidStart))) return false;
  }
  return true;
}

}  // namespace freshen::test
