#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "base/core/scoped_handle_win.h"
#include "base/host/process.h"
#include "base/text/wide_win.h"

namespace freshen {
namespace {

struct EnvironmentStrings {
  wchar_t* block = GetEnvironmentStringsW();
  ~EnvironmentStrings() {
    if (block != nullptr) FreeEnvironmentStringsW(block);
  }
};

// The command interpreter of the system folder. "cmd.exe" alone would be looked up in the
// program's folder and then in the current folder before the system folder, so that a cmd.exe
// planted where an administrator happens to start the program would run with their rights.
bool SystemCommandInterpreter(std::wstring* path) {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  path->assign(folder, n);
  path->append(L"\\cmd.exe");
  return true;
}

// CreateProcessW may write into its command line, so it gets a copy of its own.
bool CreateAndWait(const wchar_t* application, const std::u16string& command_line, DWORD flags,
                   void* environment) {
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, flags, environment,
                      nullptr, &startup, &process))
    return false;
  ScopedHandle thread(process.hThread);
  ScopedHandle child(process.hProcess);
  while (WaitForSingleObject(child.get(), 1000) == WAIT_TIMEOUT) {
  }
  return true;
}

}  // namespace

// ShellExecuteExW "runas", SEE_MASK_NOCLOSEPROCESS, SW_HIDE, then WaitForSingleObject.
bool StartElevatedAndWait(const std::u16string& program, const std::u16string& arguments) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = W(program);
  info.lpParameters = W(arguments);
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) return false;
  ScopedHandle child(info.hProcess);
  if (child.valid()) WaitForSingleObject(child.get(), INFINITE);
  return true;
}

// True once the process whose id is parent has a child process running the file named image
// (the installer it started; Wine's cmd.exe, for one, has a conhost.exe child first).
bool HasChildProcess(DWORD parent, const std::wstring& image) {
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent &&
        CompareStringOrdinal(entry.szExeFile, -1, image.c_str(), -1, TRUE) == CSTR_EQUAL)
      return true;
  }
  return false;
}

// ShellExecuteExW of the system folder's cmd.exe by its full path, with cmd_parameters; then
// the caller's handle of the copy stays held until the interpreter has started the installer
// (its child) or has ended, so that nobody can put another file at the copy's name first.
bool StartInstallerAndCleanUp(const FileHandle& checked, const std::u16string& copy,
                              const std::u16string&, const std::u16string&,
                              const std::u16string& cmd_parameters, bool* left_behind) {
  *left_behind = false;
  if (!checked.valid()) return false;
  // The system folder's interpreter by its full path, for the same reason as the installers'.
  std::wstring interpreter;
  if (!SystemCommandInterpreter(&interpreter)) return false;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = nullptr;
  info.lpFile = interpreter.c_str();
  info.lpParameters = W(cmd_parameters);
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) return false;
  ScopedHandle interpreter_process(info.hProcess);
  if (!interpreter_process.valid()) return true;  // started; nothing to watch
  const DWORD id = GetProcessId(interpreter_process.get());
  const size_t slash = copy.find_last_of(u"\\/");
  const std::wstring image(copy.begin() + (slash == std::u16string::npos ? 0 : slash + 1),
                           copy.end());
  // Bounded, so that an interpreter that hangs before the installer cannot hold the run.
  for (int waited_ms = 0; waited_ms < 120000; waited_ms += 5) {
    if (WaitForSingleObject(interpreter_process.get(), 5) == WAIT_OBJECT_0) {
      *left_behind = true;
      return true;
    }
    if (id != 0 && HasChildProcess(id, image)) return true;
  }
  return true;
}

// CreateProcessW of command_line: handles not inherited, CREATE_UNICODE_ENVIRONMENT with
// GetEnvironmentStringsW copied unchanged plus the entry, the program's current folder, waited
// for 1000 ms at a time. No application name, except that through_interpreter names the system
// folder's cmd.exe.
// The caller's handle of the installer stays held throughout: no one can write, delete or
// rename the file at its name while it runs.
bool RunInstallerAndWait(const FileHandle& checked, const std::u16string& command_line,
                         const std::u16string&, bool through_interpreter,
                         std::u16string_view variable, std::u16string_view folder) {
  if (!checked.valid()) return false;
  std::wstring interpreter;
  if (through_interpreter && !SystemCommandInterpreter(&interpreter)) return false;
  EnvironmentStrings own;
  if (own.block == nullptr) return false;
  // The block is a run of NUL-terminated entries ended by an empty one; the entries are
  // copied as they are and the new one goes after them.
  const wchar_t* begin = own.block;
  const wchar_t* end = begin;
  while (*end != L'\0') end += wcslen(end) + 1;
  std::vector<wchar_t> block(begin, end);
  block.insert(block.end(), variable.begin(), variable.end());
  block.push_back(L'=');
  block.insert(block.end(), folder.begin(), folder.end());
  block.push_back(L'\0');
  block.push_back(L'\0');
  return CreateAndWait(through_interpreter ? interpreter.c_str() : nullptr, command_line,
                       CREATE_UNICODE_ENVIRONMENT, block.data());
}

// CreateProcessW: no application name, handles not inherited, no flags; waited for 1000 ms
// at a time.
bool RunCommandLineAndWait(const std::u16string& command_line) {
  return CreateAndWait(nullptr, command_line, 0, nullptr);
}

}  // namespace freshen
