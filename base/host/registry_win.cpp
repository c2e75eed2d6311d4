#include <windows.h>

#include <string>

#include "base/host/registry.h"

namespace freshen {
namespace {

// A NUL-terminated copy; false when the text holds a NUL, which the system would take as its
// end (and so read another key or value than the one named).
bool Terminated(std::u16string_view text, std::wstring* out) {
  if (text.find(u'\0') != std::u16string_view::npos) return false;
  out->assign(text.begin(), text.end());
  return true;
}

}  // namespace

bool QueryLocalMachineValue(std::u16string_view sub_key, std::u16string_view value_name,
                            char16_t* buffer) {
  std::wstring key_text, name_text;
  if (!Terminated(sub_key, &key_text) || !Terminated(value_name, &name_text)) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_text.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD size = static_cast<DWORD>(kRegistryValueUnits * sizeof(char16_t));
  LONG result = RegQueryValueExW(key, name_text.c_str(), nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

}  // namespace freshen
