// The private folder's security on Windows, judged on descriptors built from their string form:
// Wine neither keeps the DACL that a folder is given nor shows any but one that it makes up
// from the Unix permission bits, so these cases cannot all be made on disk there.
#include "base/files/private_folder_win.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

namespace freshen {
namespace {

std::wstring ProcessUserText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  alignas(8) BYTE buffer[256];
  DWORD size = 0;
  std::wstring text;
  LPWSTR sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// A descriptor from its string form; "ME" stands for this process's account.
struct Descriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  explicit Descriptor(std::wstring text) {
    for (size_t at; (at = text.find(L"ME")) != std::wstring::npos;)
      text.replace(at, 2, ProcessUserText());
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
      return;
    BOOL defaulted = FALSE, present = FALSE;
    GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  }
  ~Descriptor() { LocalFree(sd); }
};

TEST(PrivateFolderWinTest, OwnerAndGrantsDecide) {
  ASSERT_FALSE(ProcessUserText().empty());
  const wchar_t* kOurs = L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  struct Case {
    const wchar_t* what;
    std::wstring sddl;
    bool is_private;
  };
  const Case cases[] = {
      {L"as made here, owned by Administrators", std::wstring(L"O:BAD:P") + kOurs, true},
      {L"owned by SYSTEM", std::wstring(L"O:SYD:P") + kOurs, true},

      {L"owned by another account", std::wstring(L"O:S-1-5-21-1-2-3-1001D:P") + kOurs, false},
      {L"owned by Users", std::wstring(L"O:BUD:P") + kOurs, false},
      {L"no owner", std::wstring(L"D:P") + kOurs, false},
      {L"Everyone may read and run", std::wstring(L"O:BAD:P") + kOurs + L"(A;OICI;FRFX;;;WD)",
       true},
      {L"Users may add files and folders, as C:\\Windows\\Temp gives them",
       std::wstring(L"O:BAD:P") + kOurs + L"(A;CI;0x6;;;BU)", false},
      {L"Everyone may write", std::wstring(L"O:BAD:P") + kOurs + L"(A;OICI;FW;;;WD)", false},
      {L"Everyone may write the files it will hold (inherit only)",
       std::wstring(L"O:BAD:P") + kOurs + L"(A;OIIO;FW;;;WD)", false},
      {L"Authenticated Users may change permissions",
       std::wstring(L"O:BAD:P") + kOurs + L"(A;;WD;;;AU)", false},
      {L"another account may take ownership",
       std::wstring(L"O:BAD:P") + kOurs + L"(A;;WO;;;S-1-5-21-1-2-3-1001)", false},
      {L"Everyone may delete", std::wstring(L"O:BAD:P") + kOurs + L"(A;;SD;;;WD)", false},
      {L"Everyone may delete what it holds", std::wstring(L"O:BAD:P") + kOurs + L"(A;;DC;;;WD)",
       false},
      {L"Everyone: generic all", std::wstring(L"O:BAD:P") + kOurs + L"(A;OICI;GA;;;WD)", false},
      {L"Everyone: generic write", std::wstring(L"O:BAD:P") + kOurs + L"(A;OICI;GW;;;WD)", false},
      {L"a deny ACE takes rights away only", std::wstring(L"O:BAD:P(D;OICI;FA;;;WD)") + kOurs,
       true},
      {L"LocalService is another account", std::wstring(L"O:BAD:P") + kOurs + L"(A;;FA;;;LS)",
       false},
  };
  for (const auto& c : cases) {
    Descriptor d(c.sddl);
    ASSERT_NE(d.sd, nullptr) << c.what;
    for (OwnerRule rule : {OwnerRule::kStrict, OwnerRule::kEmulated})
      EXPECT_EQ(IsPrivateSecurity(d.owner, d.dacl, rule), c.is_private) << c.what;
  }
  // This account's own folder: on Windows the administrator's unelevated programs could have
  // made it; only where every owner reads as this account is it taken.
  Descriptor mine(L"O:MED:(A;OICI;FA;;;ME)");
  ASSERT_NE(mine.sd, nullptr);
  EXPECT_FALSE(IsPrivateSecurity(mine.owner, mine.dacl, OwnerRule::kStrict));
  EXPECT_TRUE(IsPrivateSecurity(mine.owner, mine.dacl, OwnerRule::kEmulated));
  Descriptor granted(std::wstring(L"O:BAD:P") + kOurs + L"(A;OICI;FW;;;ME)");
  EXPECT_FALSE(IsPrivateSecurity(granted.owner, granted.dacl, OwnerRule::kStrict))
      << "a grant of write to this account";
  // A NULL DACL lets everyone do everything; GetNamedSecurityInfoW hands it out as nullptr.
  // (Wine's string parser makes an empty DACL of "D:NO_ACCESS_CONTROL", so it is given here.)
  Descriptor admins_owner(L"O:BA");
  EXPECT_FALSE(IsPrivateSecurity(admins_owner.owner, nullptr, OwnerRule::kEmulated));
}

TEST(PrivateFolderWinTest, NewFolderIsOwnedByAdministratorsAndProtected) {
  PrivateFolderSecurity security;
  ASSERT_TRUE(security.ok());
  SECURITY_ATTRIBUTES* sa = security.attributes();
  EXPECT_EQ(sa->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(sa->bInheritHandle);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      sa->lpSecurityDescriptor, SDDL_REVISION_1,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
  EXPECT_STREQ(text, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  LocalFree(text);
  Descriptor admins_owner(L"O:BA");
  EXPECT_TRUE(IsPrivateSecurity(admins_owner.owner, security.dacl(), OwnerRule::kStrict));
}

}  // namespace
}  // namespace freshen
