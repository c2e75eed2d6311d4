// Windows backend only: the account checks that the LocalSystem refusal and the private folder
// share.
#pragma once

#include <windows.h>

namespace freshen {

// True when sid is the account of this process's token (TokenUser, read into 256 bytes).
// Any failure of the token calls gives false.
bool IsProcessUserSid(PSID sid);

// True when this process's token names LocalSystem (IsLocalSystemSid of its TokenUser). Any
// failure gives false.
bool IsProcessLocalSystem();

// True when sid is LocalSystem (S-1-5-18): the NT authority and the single sub-authority
// SECURITY_LOCAL_SYSTEM_RID. False for any other SID, LocalService and NetworkService included.
bool IsLocalSystemSid(PSID sid);

// True when sid is the well-known SID made of the NT authority and the given sub-authorities
// (one or two of them), built with AllocateAndInitializeSid and freed with FreeSid.
bool IsNtAuthoritySid(PSID sid, DWORD first, DWORD second = 0, BYTE count = 1);

}  // namespace freshen
