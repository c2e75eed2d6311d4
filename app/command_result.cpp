/*
 * Folds step outcomes one at a time into a running result, so callers must pass steps in run
 * order.
 */
#include "app/command_result.h"

namespace freshen {

void CombineOutcome(RunningResult* running, StepKind kind, int32_t outcome, bool is_modify) {
  if (kind == StepKind::kProduct) {
    running->value = outcome;
    running->product_failed = outcome < 0;
    return;
  }
  if (running->product_failed) return;
  running->value = outcome < 0 && !is_modify ? 0 : outcome;
}

}  // namespace freshen
