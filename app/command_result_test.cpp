#include "app/command_result.h"

#include <gtest/gtest.h>

#include "app/exit_codes.h"

namespace freshen {
namespace {

// The one rule for the update command's result, step by step from a fresh result.
TEST(CommandResultTest, StepOutcomesCombineByOneRule) {
  struct Step {
    StepKind kind;
    int32_t outcome;
  };
  struct Case {
    const char* what;
    bool is_modify;
    std::vector<Step> steps;
    int32_t result;
  };
  const StepKind P = StepKind::kProduct, A = StepKind::kAddon;
  const Case cases[] = {
      {"product count", false, {{P, 3}}, 3},
      {"add-on success replaces a count", false, {{P, 3}, {A, 0}}, 0},
      {"install: an add-on failure reads as 0", false, {{P, 3}, {A, -14}}, 0},
      {"modify: an add-on failure is kept", true, {{A, -14}}, -14},
      {"modify: a later success replaces it", true, {{A, -11}, {A, 1}}, 1},
      {"a failed download stands after add-on successes", false, {{P, -4}, {A, 1}, {A, 0}}, -4},
      {"a failed apply stands", false, {{P, kApplyRestored}, {A, 2}}, kApplyRestored},
      {"no release stands", false, {{P, kStepNoFiles}, {A, 0}}, kStepNoFiles},
      {"a product success is replaced as before", false, {{P, 0}, {A, 5}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningResult running;
    for (const Step& s : c.steps) CombineOutcome(&running, s.kind, s.outcome, c.is_modify);
    EXPECT_EQ(running.value, c.result);
  }
}

// A POSIX shell sees one byte: counts above 200 read as 200, never as 0 or as a failure code.
TEST(CommandResultTest, ShellSeesCountsUpTo200) {
  const int32_t cases[][2] = {{0, 0},     {3, 3},     {200, 200},   {201, 200},
                              {252, 200}, {256, 200}, {20000, 200}, {-16, -16}};
  for (const auto& c : cases) EXPECT_EQ(ShellExitStatus(c[0]), c[1]) << c[0];
}

}  // namespace
}  // namespace freshen
