#include "base/text/name_match.h"
#include "base/text/text.h"

namespace freshen {

// Windows looks file names up without regard to letter case.
bool IsSameFileName(std::u16string_view a, std::u16string_view b) {
  return EqualsIgnoringAsciiCase(a, b);
}

}  // namespace freshen
