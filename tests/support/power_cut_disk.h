// A power cut behind the fault seam (update/apply_disk.h), the same model on both builds: the
// run goes to the real folders through the folder layer while the model records what of it is
// durable, and from the cut on every call fails and changes nothing. Materialise() then puts the
// folders into the state the disk would hold after the cut:
// - a file keeps what it held at its last successful flush, and of what was written beyond that
//   a cut part (none, half or all of it, by the cut's variant);
// - a create, rename or delete survives only if its folder (for a rename both folders) was
//   flushed after it; one that survives but no longer fits (its source or folder gone) is lost.
// Only the entries below the roots given to Start are modelled; the roots themselves last.
#pragma once

#include <string>
#include <vector>

#include "update/apply_disk.h"

namespace freshen::test {

class PowerCut {
 public:
  // Takes the entries below roots as durable and cuts the power before call number cut_at
  // (counting from 0); variant 0, 1 or 2 keeps none, half or all of each file's unflushed tail.
  static void Start(const std::vector<std::u16string>& roots, int cut_at, int variant);
  // The table to set with SetApplyDisk while the run goes.
  static const ApplyDisk* Disk();
  // The calls made so far (those after the cut included).
  static int Calls();
  static bool WasCut();
  // The power goes (if the cut did not come yet): rewrites the modelled entries into their
  // durable state.
  static void Materialise();
};

}  // namespace freshen::test
