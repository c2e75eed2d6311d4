#include <windows.h>

#include <filesystem>

#include "base/core/scoped_handle_win.h"
#include "base/text/text.h"
#include "base/text/wide_win.h"
#include "tests/support/quote_win.h"
#include "tests/support/test_env.h"
#include "tests/support/tool_run.h"
#include "tests/support/wine.h"

namespace freshen::test {
namespace {

// A new file for the child's output, which it inherits.
HANDLE OutputFile(const std::u16string& path) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  return CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

ToolRun RunOnce(const std::string& program, const std::vector<std::string>& args) {
  ToolRun run;
  std::u16string io = MakeScratchDir(PerTestName("tool_io"));
  std::u16string out_path = io + u"\\out";
  std::u16string err_path = io + u"\\err";
  std::u16string command_line = QuoteWord(Utf8ToWide(program));
  for (const std::string& a : args) command_line += u" " + QuoteWord(Utf8ToWide(a));
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  ScopedHandle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, 0, nullptr));
  ScopedHandle out(OutputFile(out_path));
  ScopedHandle err(OutputFile(err_path));
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in.get();
  si.hStdOutput = out.get();
  si.hStdError = err.get();
  PROCESS_INFORMATION pi = {};
  std::wstring cmd(command_line.begin(), command_line.end());
  BOOL ok =
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  null_in.Close();
  out.Close();
  err.Close();
  if (!ok) {
    run.err = "CreateProcessW failed with error " + std::to_string(GetLastError());
    return run;
  }
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    run.err = "GetExitCodeProcess failed with error " + std::to_string(GetLastError());
    return run;
  }
  run.exit_code = static_cast<int>(code);
  run.out = ReadWholeFile(out_path);
  run.err = ReadWholeFile(err_path);
  return run;
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args) {
  // Once in a full run under load, Wine ended a new process with exit code -1 before it wrote
  // anything, which no tool here gives (they end with 0, 1 or 2, and with a message on failure):
  // such a start is tried again, twice at most.
  ToolRun run;
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = RunOnce(program, args);
    if (run.exit_code != -1 || !run.out.empty() || !run.err.empty()) break;
  }
  return run;
}

bool OtherPublishBuilt() {
  return std::filesystem::exists(FsPath(HostPath(FRESHEN_OTHER_PUBLISH_PATH)));
}

std::string OtherToolPath(const std::filesystem::path& path) {
  return HostPathOf(ProgramForm(path));
}

bool RunOtherPublish(const std::vector<std::string>& args, const std::filesystem::path& out,
                     ToolRun* run) {
  if (run != nullptr) *run = ToolRun();
  if (!RunHostProgram(FRESHEN_OTHER_PUBLISH_PATH, args)) return false;
  return out.empty() || WaitFor([&] { return std::filesystem::exists(out); });
}

}  // namespace freshen::test
