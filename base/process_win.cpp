/*
 * Starts programs through ShellExecuteExW with a hidden window, in one case staying until the
 * process has ended and in the other returning once the start is reported.
 */
#include <windows.h>
#include <shellapi.h>

#include "base/process.h"

namespace freshen {
namespace {
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
}  // namespace

bool StartElevatedAndWait(const std::u16string& program, const std::u16string& arguments) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // Without this flag hProcess is not filled in and there would be nothing to wait on; the handle
  // it yields must be closed here.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = W(program);
  info.lpParameters = W(arguments);
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) return false;
  // A successful start can still come without a process handle; the result is then true with no
  // wait.
  if (info.hProcess != nullptr) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
  }
  return true;
}

bool StartInstallerAndCleanUp(const std::u16string&, const std::u16string&, const std::u16string&,
                              const std::u16string& cmd_parameters) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = 0;
  info.lpVerb = nullptr;
  info.lpFile = L"cmd.exe";
  info.lpParameters = W(cmd_parameters);
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  return ShellExecuteExW(&info) != 0;
}

}  // namespace freshen
