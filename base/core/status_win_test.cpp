/*
 * Checks the three routes through the Win32 mapping: the sign over a range of plain errors, the
 * unchanged return of failure statuses, and exact codes for common errors.
 */
#include "base/core/status_win.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace freshen {
namespace {

TEST(StatusFromWin32ErrorTest, EveryErrorIsAFailure) {
  for (uint32_t error = 0; error < 20000; ++error)
    EXPECT_LT(StatusFromWin32Error(error), 0) << error;
}

TEST(StatusFromWin32ErrorTest, NtAndBcryptStatusesPassThrough) {
  // 0xC0000225 has no constant in status.h, which shows that the severity bits decide the
  // pass-through and not a list of known codes.
  for (uint32_t status : {0xC0000034u, 0xC000A000u, 0xC000000Du, 0xC0000225u})
    EXPECT_EQ(StatusFromWin32Error(status), static_cast<NtStatus>(status));
}

TEST(StatusFromWin32ErrorTest, CodesOfTheSameMeaning) {
  EXPECT_EQ(StatusFromWin32Error(ERROR_FILE_NOT_FOUND), kStatusObjectNameNotFound);
  EXPECT_EQ(StatusFromWin32Error(ERROR_PATH_NOT_FOUND), kStatusObjectPathNotFound);
  EXPECT_EQ(StatusFromWin32Error(ERROR_SHARING_VIOLATION), kStatusSharingViolation);
  EXPECT_EQ(StatusFromWin32Error(ERROR_ACCESS_DENIED), kStatusAccessDenied);
}

}  // namespace
}  // namespace freshen
