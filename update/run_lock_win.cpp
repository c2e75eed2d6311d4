#include "update/run_lock.h"

namespace freshen {

// Share mode 0: while the holder's handle is open no other open of the file succeeds (the
// taker's open gives kStatusSharingViolation), and none can have been open when the holder
// deletes it; so the open is the lock, and the name holds the file for as long as it is open.
NtStatus LockOpenFile(const FileHandle&) { return kStatusSuccess; }

NtStatus LockFileAtItsName(const FileHandle&, bool* at_name) {
  *at_name = true;
  return kStatusSuccess;
}

}  // namespace freshen
