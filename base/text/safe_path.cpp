#include "base/text/safe_path.h"

#include <map>
#include <utility>

#include "base/text/text.h"
#include "base/text/unicode_case.h"

namespace freshen {
namespace {

// Windows opens the device whatever follows its name after a dot, and ignores spaces before
// that dot.
bool IsReservedDeviceName(std::u16string_view name) {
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
  // Superscript one, two and three count as digits there too, and COM0 and LPT0 are reserved
  // as well.
  return (digit >= u'0' && digit <= u'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

}  // namespace

bool IsShortNameForm(std::u16string_view name) {
  std::u16string_view base = name.substr(0, name.rfind(u'.'));
  size_t digits = 0;
  while (digits < base.size() && base[base.size() - 1 - digits] >= u'0' &&
         base[base.size() - 1 - digits] <= u'9')
    ++digits;
  return digits >= 1 && digits <= 6 && base.size() > digits &&
         base[base.size() - 1 - digits] == u'~';
}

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
  return !IsReservedDeviceName(name) && !IsShortNameForm(name);
}

bool IsSafeRelativePath(std::u16string_view path) {
  size_t start = 0;
  for (;;) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) return IsSafePathComponent(path.substr(start));
    if (!IsSafePathComponent(path.substr(start, end - start))) return false;
    start = end + 1;
  }
}

bool FindCollidingPaths(const std::vector<std::u16string_view>& paths, size_t* first,
                        size_t* second) {
  // Each file's name in one case, and each folder that a path passes through, with the index
  // of the path that brought it first.
  std::map<std::u16string, size_t> files;
  std::map<std::u16string, size_t> folders;
  auto found = [&](size_t a, size_t b) {
    if (first != nullptr) *first = a < b ? a : b;
    if (second != nullptr) *second = a < b ? b : a;
    return true;
  };
  for (size_t i = 0; i < paths.size(); ++i) {
    std::u16string upper = SimpleUppercased(paths[i]);
    auto [file, added] = files.emplace(upper, i);
    if (!added) return found(file->second, i);
    auto folder = folders.find(upper);
    if (folder != folders.end()) return found(folder->second, i);
    for (size_t end = upper.find(u'\\'); end != std::u16string::npos;
         end = upper.find(u'\\', end + 1)) {
      std::u16string prefix = upper.substr(0, end);
      auto other = files.find(prefix);
      if (other != files.end()) return found(other->second, i);
      folders.emplace(std::move(prefix), i);
    }
  }
  return false;
}

}  // namespace freshen
