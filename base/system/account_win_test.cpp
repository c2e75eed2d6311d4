// The account checks behind the LocalSystem refusal and the private folder's owner, given SIDs
// built from their string form (no test here runs as LocalSystem).
#include "base/system/account_win.h"

#include <gtest/gtest.h>
#include <sddl.h>

namespace freshen {
namespace {

struct Sid {
  PSID sid = nullptr;
  explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid); }
  ~Sid() { LocalFree(sid); }
};

TEST(AccountWinTest, LocalSystemIsS_1_5_18Only) {
  struct Case {
    const wchar_t* sid;
    bool local_system;
  };
  const Case cases[] = {
      {L"S-1-5-18", true},
      {L"SY", true},                    // the same SID by its short name
      {L"S-1-5-19", false},             // LocalService
      {L"S-1-5-20", false},             // NetworkService
      {L"S-1-5-32-544", false},         // Administrators
      {L"S-1-5-18-1", false},           // a sub-authority more
      {L"S-1-1-18", false},             // another authority
      {L"S-1-5-21-1-2-3-1000", false},  // an ordinary account
      {L"S-1-16-16384", false},         // the system integrity level
  };
  for (const auto& c : cases) {
    Sid sid(c.sid);
    ASSERT_NE(sid.sid, nullptr) << c.sid;
    EXPECT_EQ(IsLocalSystemSid(sid.sid), c.local_system) << c.sid;
  }
}

TEST(AccountWinTest, ProcessUserIsThisAccountAndNotLocalSystem) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(8) BYTE buffer[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  EXPECT_TRUE(IsProcessUserSid(user));
  EXPECT_FALSE(IsLocalSystemSid(user));
  EXPECT_FALSE(IsProcessLocalSystem());
  Sid system(L"S-1-5-18");
  EXPECT_FALSE(IsProcessUserSid(system.sid));
}

TEST(AccountWinTest, NtAuthoritySidWithTwoSubAuthorities) {
  Sid admins(L"S-1-5-32-544"), users(L"S-1-5-32-545");
  EXPECT_TRUE(
      IsNtAuthoritySid(admins.sid, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2));
  EXPECT_FALSE(
      IsNtAuthoritySid(users.sid, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2));
  EXPECT_FALSE(IsNtAuthoritySid(admins.sid, SECURITY_BUILTIN_DOMAIN_RID));  // one is not two
}

}  // namespace
}  // namespace freshen
