// The Windows entry: a GUI-subsystem program whose Unicode entry receives the command-line tail.
#include <windows.h>

#include <string>

#include "app/startup.h"
#include "base/system/os_version.h"
#include "base/system/system.h"
#include "base/system/system_dlls_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR command_line, int) {
  freshen::LoadDllsFromSystemFolderOnly();  // first of all
  freshen::InitOsVersion();
  std::u16string tail(command_line ? reinterpret_cast<const char16_t*>(command_line) : u"");
  freshen::ArgList args = freshen::SplitCommandLine(tail);
  return freshen::FreshenMain(tail, args);
}
