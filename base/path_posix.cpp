/*
 * Converts paths between the program's UTF-16 form with backslashes and the system's UTF-8 form
 * with slashes.
 */
#include "base/path_posix.h"

#include <stdexcept>

#include "base/text.h"

namespace freshen {

bool ToSystemPath(std::u16string_view path, std::string* out) {
  try {
    *out = WideToUtf8(path);
  } catch (const std::range_error&) {
    return false;
  }
  for (auto& c : *out) {
    // A C string ends at the first NUL, so the system would see a shorter path.
    if (c == '\0') return false;
    if (c == '\\') c = '/';
  }
  return true;
}

std::u16string FromSystemPath(std::string_view path) {
  std::u16string wide = Utf8ToWide(path);
  for (auto& c : wide) {
    if (c == u'/') c = u'\\';
  }
  return wide;
}

}  // namespace freshen
