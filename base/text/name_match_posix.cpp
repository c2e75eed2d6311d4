#include "base/text/name_match.h"

namespace freshen {

// POSIX file systems here compare names by their bytes.
bool IsSameFileName(std::u16string_view a, std::u16string_view b) { return a == b; }

}  // namespace freshen
