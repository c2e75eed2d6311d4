#include "base/system/system_dlls_win.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <delayimp.h>

#include <initializer_list>

namespace freshen {

void LoadDllsFromSystemFolderOnly() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Loaded now from the system folder, so that a later load by name finds them loaded: not every
  // loader honours the default directories (Wine's own delay-loads search the program's folder,
  // and crypt32, which winhttp loads that way, imports bcrypt).
  for (const wchar_t* dll : {L"winhttp.dll", L"version.dll", L"bcrypt.dll"})
    LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace freshen

namespace {

// mingw-w64's delay-load helper loads a DLL by its bare name (LoadLibraryA) unless this hook
// hands it a module first: the hook loads from the system folder only. Should that fail, the
// helper's own try follows, which the default directories above also keep to the system folder.
FARPROC WINAPI LoadFromSystemFolder(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  wchar_t name[MAX_PATH];
  size_t n = 0;
  for (; info->szDll[n] && n + 1 < MAX_PATH; ++n) {
    unsigned char c = static_cast<unsigned char>(info->szDll[n]);
    if (c >= 0x80 || c == '\\' || c == '/') return nullptr;  // a bare ASCII name, never a path
    name[n] = static_cast<wchar_t>(c);
  }
  name[n] = 0;
  return reinterpret_cast<FARPROC>(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

// Read by the helper in libmingwex; defining it here keeps the library's empty default out.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = LoadFromSystemFolder;
}
