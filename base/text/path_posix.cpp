/*
 * Translates paths by converting the encoding first and then swapping the separators in place.
 */
#include "base/text/path_posix.h"

#include "base/text/text.h"

namespace freshen {

bool ToSystemPath(std::u16string_view path, std::string* out) {
  auto utf8 = WideToUtf8(path);
  if (!utf8) return false;
  *out = std::move(*utf8);
  for (auto& c : *out) {
    // By now *out is overwritten, so its content counts only on true.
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
