#include "update/run_lock.h"

#include <gtest/gtest.h>

#include "tests/support/capture.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

// A second taker waits for the limit (a short one here; ten minutes in the program), says so,
// and gives up with its own line; once the first lets go, the lock is free again.
TEST(RunLockTest, SecondTakerWaitsForTheLimitThenGivesUp) {
  std::u16string folder = test::MakeScratchDir(test::PerTestName("run_lock"));
  RunLock first;
  ASSERT_EQ(TakeRunLock(folder, 0, &first), RunLockResult::kHeld);
  RunLock second;
  RunLockResult result = RunLockResult::kHeld;
  std::string out = test::CaptureStdoutBytes([&] { result = TakeRunLock(folder, 1200, &second); });
  EXPECT_EQ(result, RunLockResult::kBusy);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(out, test::ProgramLines(
                     {"Waiting for another update to finish", "Another update is still running"}));
  first = RunLock();
  out = test::CaptureStdoutBytes([&] { result = TakeRunLock(folder, 1200, &second); });
  EXPECT_EQ(result, RunLockResult::kHeld);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace freshen
