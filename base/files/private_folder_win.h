// Windows backend only: the security of the private folder, apart from the file system, so that
// descriptors built from their string form can show each case (Wine neither keeps a folder's
// DACL nor shows one that it did not make up from the Unix permission bits).
#pragma once

#include <windows.h>

namespace freshen {

// Whose folder may be trusted. kStrict: only the Administrators group's or LocalSystem's.
// kEmulated, where the system records the process's own account as the owner of everything
// (Wine): that account too, since no other owner can be seen there.
enum class OwnerRule { kStrict, kEmulated };

// kEmulated under Wine, else kStrict.
OwnerRule OwnerRuleOfThisSystem();

// True when a folder with this owner and DACL is private: the owner is one that rule trusts, and
// no ACE that grants access (inherit-only ones included, since the folder's files get them)
// gives any other account a right to write, add files or folders, delete, or change
// permissions or the owner. A NULL owner or DACL (a NULL DACL lets everyone do everything) and
// grants of a kind other than the plain allow ACE are not private.
bool IsPrivateSecurity(PSID owner, const ACL* dacl, OwnerRule rule);

// The security that a new private folder is made with: a protected DACL (nothing inherited
// from C:\Windows\Temp) giving full control to SYSTEM and Administrators, inherited by files
// and sub-folders, owned by the Administrators group (which an elevated token and LocalSystem
// may assign), whatever the token's default owner.
class PrivateFolderSecurity {
 public:
  PrivateFolderSecurity();
  PrivateFolderSecurity(const PrivateFolderSecurity&) = delete;
  PrivateFolderSecurity& operator=(const PrivateFolderSecurity&) = delete;

  // False when the descriptor could not be built: nothing is then made with it.
  bool ok() const { return ok_; }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  const ACL* dacl() const { return reinterpret_cast<const ACL*>(acl_); }

 private:
  alignas(8) BYTE system_[SECURITY_MAX_SID_SIZE];
  alignas(8) BYTE admins_[SECURITY_MAX_SID_SIZE];
  alignas(8) BYTE acl_[256];
  SECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
  bool ok_ = false;
};

}  // namespace freshen
