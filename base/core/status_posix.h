// POSIX backend only: errno values as NT status codes.
#pragma once

#include "base/core/status.h"

namespace freshen {

// The NT code of the same meaning as the errno value err (ENOENT gives
// STATUS_OBJECT_NAME_NOT_FOUND, EACCES STATUS_ACCESS_DENIED, ...). Always negative: 0 and
// values without a closer match give STATUS_UNSUCCESSFUL, so a failure never reads as success.
NtStatus StatusFromErrno(int err);

}  // namespace freshen
