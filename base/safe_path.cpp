/*
 * Judges names and backslash-separated paths by their text alone, without asking the file system.
 * A path is cut at each backslash, and the first piece that fails the component check refuses the
 * whole. That check takes device names last, after empty names, dot names, dropped endings and
 * forbidden characters.
 */
#include "base/safe_path.h"

#include "base/text.h"

namespace freshen {
namespace {

// Windows opens the device whatever follows its name after a dot, and ignores spaces before
// that dot.
bool IsReservedDeviceName(std::u16string_view name) {
  // The cut is at the first dot, so "nul.tar.gz" leaves "nul"; without a dot, find gives npos and
  // the whole name stays.
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (std::u16string_view device : {u"con", u"prn", u"aux", u"nul"}) {
    if (EqualsIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() != 4) return false;
  std::u16string_view stem = base.substr(0, 3);
  if (!EqualsIgnoringAsciiCase(stem, u"com") && !EqualsIgnoringAsciiCase(stem, u"lpt"))
    return false;
  char16_t digit = base[3];
  // Superscript one, two and three count as digits there too.
  return (digit >= u'1' && digit <= u'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

}  // namespace

bool IsSafePathComponent(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.back() == u'.' || name.back() == u' ') return false;
  for (char16_t c : name) {
    if (c < 0x20) return false;
    switch (c) {
      case u'\\':
      case u'/':
      case u':':
      case u'<':
      case u'>':
      case u'"':
      case u'|':
      case u'?':
      case u'*':
        return false;
      default:
        break;
    }
  }
  return !IsReservedDeviceName(name);
}

bool IsSafeRelativePath(std::u16string_view path) {
  size_t start = 0;
  for (;;) {
    size_t end = path.find(u'\\', start);
    // This is the piece after the last backslash. For "a\" it is empty and so refused, as an empty
    // path is.
    if (end == std::u16string_view::npos) return IsSafePathComponent(path.substr(start));
    if (!IsSafePathComponent(path.substr(start, end - start))) return false;
    start = end + 1;
  }
}

}  // namespace freshen
