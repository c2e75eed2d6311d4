/*
 * Compares SIDs with this process's own account and with SIDs built from the NT authority. The
 * process checks first read the token's user into a buffer on their own stack, then compare. A
 * system call that fails gives the same false as a SID that differs.
 */
#include "base/system/account_win.h"

#include "base/core/scoped_handle_win.h"

namespace freshen {

namespace {

// Reads the token's TokenUser into buffer; the SID points into it. False on any failure.
bool ReadProcessUser(BYTE (&buffer)[256], PSID* sid) {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return false;
  DWORD size = 0;
  bool ok = GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size) != 0;
  if (ok) *sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  return ok;
}

}  // namespace

bool IsProcessUserSid(PSID sid) {
  // TOKEN_USER begins with a pointer, hence the alignment; the buffer must live as long as user is
  // used.
  alignas(8) BYTE buffer[256];
  PSID user = nullptr;
  return ReadProcessUser(buffer, &user) && EqualSid(sid, user);
}

bool IsProcessLocalSystem() {
  alignas(8) BYTE buffer[256];
  PSID user = nullptr;
  return ReadProcessUser(buffer, &user) && IsLocalSystemSid(user);
}

bool IsLocalSystemSid(PSID sid) { return IsNtAuthoritySid(sid, SECURITY_LOCAL_SYSTEM_RID); }

bool IsNtAuthoritySid(PSID sid, DWORD first, DWORD second, BYTE count) {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID well_known = nullptr;
  // Only the first count sub-authorities enter the SID, so with count 1 the value of second has no
  // effect.
  if (!AllocateAndInitializeSid(&nt_authority, count, first, second, 0, 0, 0, 0, 0, 0, &well_known))
    return false;
  bool same = EqualSid(sid, well_known) != 0;
  FreeSid(well_known);
  return same;
}

}  // namespace freshen
