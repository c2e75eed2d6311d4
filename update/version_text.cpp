/*
 * Checks the text in one pass, remembering only whether the previous character was a digit.
 */
#include "update/version_text.h"

namespace freshen {

bool IsDottedVersion(std::u16string_view version) {
  bool digit_before = false;
  for (char16_t c : version) {
    if (c >= u'0' && c <= u'9') {
      digit_before = true;
    } else if (c == u'.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  // Still false for empty text or after a trailing dot, as in "1.".
  return digit_before;
}

}  // namespace freshen
