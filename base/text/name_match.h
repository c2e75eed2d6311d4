// Whether a name that came from outside is one of a list of names as the platform's files are
// looked up, for checks made before anything is opened.
#pragma once

#include <string_view>

namespace freshen {

// True when a and b would open the same file. Windows: equal when ASCII letter case is ignored
// (base/text/text.h); a pair that differs in another letter's case counts as different, so a check
// that asks "is this one of the signed files?" errs on the side of no. POSIX: equal code units.
bool IsSameFileName(std::u16string_view a, std::u16string_view b);

}  // namespace freshen
