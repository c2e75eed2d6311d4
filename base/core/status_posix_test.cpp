/*
 * Checks the errno mapping for its sign over a whole range and for its exact code on a few common
 * errors.
 */
#include "base/core/status_posix.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace freshen {
namespace {

TEST(StatusFromErrnoTest, EveryErrnoIsAFailure) {
  // Starts at 0, the errno value for no error, which must still map to a failure.
  for (int err = 0; err < 4096; ++err) EXPECT_LT(StatusFromErrno(err), 0) << err;
}

TEST(StatusFromErrnoTest, CodesOfTheSameMeaning) {
  EXPECT_EQ(StatusFromErrno(ENOENT), kStatusObjectNameNotFound);
  EXPECT_EQ(StatusFromErrno(EACCES), kStatusAccessDenied);
  EXPECT_EQ(StatusFromErrno(EISDIR), kStatusFileIsADirectory);
  EXPECT_EQ(StatusFromErrno(ENOSPC), kStatusDiskFull);
  EXPECT_EQ(StatusFromErrno(0), kStatusUnsuccessful);
}

}  // namespace
}  // namespace freshen
