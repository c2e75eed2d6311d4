#include "tests/support/child_win.h"

#include "base/text/wide_win.h"
#include "tests/support/quote_win.h"

namespace freshen::test {

std::u16string CommandLineOf(const std::u16string& program,
                             const std::vector<std::u16string>& args) {
  std::u16string command_line = QuoteWord(program);
  for (const auto& a : args) command_line.append(u" ").append(QuoteWord(a));
  return command_line;
}

HANDLE NullDevice(DWORD access) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

bool StartChild(const std::u16string& command_line, const ChildStart& start, ScopedHandle* process,
                DWORD* process_id) {
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = start.in;
  si.hStdOutput = start.out;
  si.hStdError = start.err;
  PROCESS_INFORMATION pi = {};
  std::wstring cmd(command_line.begin(), command_line.end());  // CreateProcessW may write to it
  std::u16string environment = start.environment != nullptr ? *start.environment : u"";
  // Under a heavily loaded Wine a process start fails now and then for a moment; a test that
  // starts the program dozens of times would fail on that, not on the program. A few tries; the
  // last error stays for GetLastError.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, start.flags,
                       start.environment != nullptr ? environment.data() : nullptr,
                       start.working_dir.empty() ? nullptr : W(start.working_dir), &si, &pi))
      break;
    if (attempt == 5) return false;
    DWORD error = GetLastError();
    Sleep(200 * attempt);
    SetLastError(error);
  }
  *process = ScopedHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (process_id != nullptr) *process_id = pi.dwProcessId;
  return true;
}

}  // namespace freshen::test
