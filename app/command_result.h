// How the outcome of one step of the update command joins the command's running result.
#pragma once

#include <cstdint>

namespace freshen {

enum class StepKind { kProduct, kAddon };

struct RunningResult {
  int32_t value = 0;
  bool product_failed = false;  // the product update ended negative: that result stands
};

// The one rule: the product update's outcome sets the result. An add-on step's outcome replaces
// it, a failure only for "modify" (every other action reports it and goes on with 0), and never
// after a failed product update, whose code stands whatever the add-on steps give.
void CombineOutcome(RunningResult* running, StepKind kind, int32_t outcome, bool is_modify);

}  // namespace freshen
