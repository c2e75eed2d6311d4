#include "base/host/registry.h"

#include <array>

#include "base/text/text.h"

namespace freshen {

std::u16string ReadRegistryString(std::u16string_view key_path, std::u16string_view value_name) {
  size_t backslash = key_path.find(u'\\');
  std::u16string_view root = key_path.substr(0, backslash);
  std::u16string_view sub_key = backslash == std::u16string_view::npos
                                    ? std::u16string_view()
                                    : key_path.substr(backslash + 1);
  if (!EqualsIgnoringAsciiCase(root, u"HKEY_LOCAL_MACHINE")) return std::u16string();
  std::array<char16_t, kRegistryValueUnits> buffer{};
  if (!QueryLocalMachineValue(sub_key, value_name, buffer.data())) return std::u16string();
  // A value that fills the buffer exactly has no NUL in it: it ends at the buffer's end.
  size_t length = 0;
  while (length < buffer.size() && buffer[length] != u'\0') ++length;
  return std::u16string(buffer.data(), length);
}

}  // namespace freshen
