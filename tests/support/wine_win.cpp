#include <windows.h>

#include "base/text/text.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen::test {

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string HostPathOf(const std::u16string& path) {
  using UnixNameOf = char*(CDECL*)(const wchar_t*);
  auto unix_name_of = reinterpret_cast<UnixNameOf>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name_of == nullptr) return "";
  char* name = unix_name_of(reinterpret_cast<const wchar_t*>(path.c_str()));
  if (name == nullptr) return "";
  std::string result(name);
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Wine does not always wait for a Linux child, nor hand back its exit code intact: the caller
// checks the program's effect on the file system.
bool RunHostProgram(const std::string& program, const std::vector<std::string>& args) {
  if (!RunningUnderWine()) return false;
  std::vector<std::u16string> words;
  for (const auto& a : args) words.push_back(Utf8ToWide(a));
  return RunProgram(HostPath(program), words).started;
}

}  // namespace freshen::test
