// The update layer's result codes that several of its modules give.
#pragma once

#include <cstdint>

namespace freshen {

// The run cannot go on with what it has: the files could not be secured (ApplyUpdate), there is
// no release or it has no files (RunUpdateStep), another run kept the lock (the update command).
// Each use has a name of its own with this one value, which users' scripts know as -10.
inline constexpr int32_t kResultCannotGoOn = -10;

}  // namespace freshen
