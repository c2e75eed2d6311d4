/*
 * Asks Win32 and the native API about the running process and the machine, and returns text as
 * UTF-16 strings. The functions share no state and need no order of calls. Those that return a
 * path or a locale name report failure as an empty string, so callers must test for that.
 */
#include <windows.h>
// shellapi.h and winternl.h need the types of windows.h.
#include <shellapi.h>
#include <winternl.h>

#include <string>

#include "base/system/account_win.h"
#include "base/system/system.h"
#include "base/text/wide_win.h"

extern "C" NTSTATUS NTAPI NtQuerySystemInformationEx(ULONG information_class, PVOID input,
                                                     ULONG input_length, PVOID output,
                                                     ULONG output_length, PULONG return_length);

namespace freshen {

std::u16string GetProgramPath() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::u16string();  // a cut name is no path
  return std::u16string(U16(buffer), n);
}

std::u16string GetTempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  if (n == 0 || n > MAX_PATH) return std::u16string();
  return std::u16string(U16(buffer), n);
}

std::u16string GetAbsolutePath(std::u16string_view path) {
  std::u16string text(path);
  // Win32 would stop at an embedded NUL and resolve a shorter path than the one given.
  if (text.empty() || text.find(u'\0') != std::u16string::npos) return std::u16string();
  // Without a buffer the call returns the size including the terminator; the second call returns
  // the length without it. For "C:\a" that is 5, then 4, so a result of n or more means the path
  // outgrew the buffer in between.
  DWORD n = GetFullPathNameW(W(text), 0, nullptr, nullptr);
  if (n == 0) return std::u16string();
  std::u16string full(n, u'\0');
  DWORD written = GetFullPathNameW(W(text), n, W(full), nullptr);
  if (written == 0 || written >= n) return std::u16string();
  full.resize(written);
  return full;
}

std::u16string GetUserLocaleName() {
  wchar_t buffer[16] = {};
  int n = LCIDToLocaleName(GetUserDefaultLCID(), buffer, 16, 0);
  if (n <= 1) return std::u16string();  // failed, or only the terminator
  // n counts the terminator: for "de-DE" it is 6, and 5 characters are kept.
  return std::u16string(U16(buffer), static_cast<size_t>(n - 1));
}

unsigned UsableProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    // Each step clears the lowest set bit, so mask 1011 goes to 1010, 1000, 0 and counts three
    // processors.
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

uint16_t GetNativeMachine() {
  constexpr ULONG kSystemSupportedProcessorArchitectures = 181;
  HANDLE process = GetCurrentProcess();
  uint32_t entries[5] = {};
  ULONG returned = 0;
  NTSTATUS status =
      NtQuerySystemInformationEx(kSystemSupportedProcessorArchitectures, &process, sizeof(process),
                                 entries, sizeof(entries), &returned);
  if (status >= 0) {
    // returned is in bytes, so 12 means three entries; the cap keeps the count within the array.
    size_t count = returned / 4;
    if (count > 5) count = 5;
    return NativeMachineFromEntries(entries, count);
  }
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  return MachineFromProcessorArchitecture(info.wProcessorArchitecture);
}

bool IsLocalSystem() { return IsProcessLocalSystem(); }

std::vector<std::u16string> SplitCommandLine(std::u16string_view tail) {
  std::vector<std::u16string> words;
  std::u16string text(tail);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(W(text), &count);
  if (argv == nullptr) return words;  // the list stays empty
  for (int i = 0; i < count; ++i) words.emplace_back(U16(argv[i]));
  // The array and its strings are one block, freed once, after the words have been copied.
  LocalFree(argv);
  return words;
}

}  // namespace freshen
