// The Windows entry: a GUI-subsystem program whose Unicode entry receives the command-line tail.
#include <windows.h>

#include <string>

#include "app/startup.h"
#include "base/os_version.h"
#include "base/system.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR command_line, int) {
  // First of all: a DLL loaded from now on comes from the system folder only, never from the
  // program's folder (where a copy of the program may lie beside planted DLLs) or the current
  // one.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  freshen::InitOsVersion();
  std::u16string tail(command_line ? reinterpret_cast<const char16_t*>(command_line) : u"");
  freshen::ArgList args = freshen::SplitCommandLine(tail);
  return freshen::FreshenMain(tail, args);
}
