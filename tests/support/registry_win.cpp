/*
 * Writes and deletes keys in the real registry, each call opening what it needs from a root name
 * and a sub key.
 */
#include <windows.h>

#include "base/text/wide_win.h"
#include "tests/support/registry.h"

namespace freshen::test {
namespace {

HKEY RootKey(const std::u16string& root) {
  // Every name other than HKEY_CURRENT_USER means the machine root.
  return root == u"HKEY_CURRENT_USER" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

}  // namespace

void UseScratchRegistry(const std::u16string&) {}

bool SetRegistryValue(const std::u16string& root, const std::u16string& sub_key,
                      const std::u16string& name, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(RootKey(root), W(sub_key), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The size is in bytes and counts the NUL: "ab" gives 6.
  DWORD size = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
  LONG result =
      RegSetValueExW(key, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

void DeleteRegistryKey(const std::u16string& root, const std::u16string& sub_key) {
  // Both results are ignored, so a key that is missing or already gone is no error.
  RegDeleteTreeW(RootKey(root), W(sub_key));
  RegDeleteKeyW(RootKey(root), W(sub_key));
}

}  // namespace freshen::test
