#include <windows.h>

#include <filesystem>

#include "base/core/scoped_handle_win.h"
#include "base/text/text.h"
#include "base/text/wide_win.h"
#include "tests/support/child_win.h"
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
  std::vector<std::u16string> words;
  for (const std::string& a : args) words.push_back(Utf8ToWide(a));
  ScopedHandle null_in(NullDevice(GENERIC_READ));
  ScopedHandle out(OutputFile(out_path));
  ScopedHandle err(OutputFile(err_path));
  ChildStart start;
  start.in = null_in.get();
  start.out = out.get();
  start.err = err.get();
  ScopedHandle process;
  bool ok = StartChild(CommandLineOf(Utf8ToWide(program), words), start, &process);
  null_in.Close();
  out.Close();
  err.Close();
  if (!ok) {
    run.err = "CreateProcessW failed with error " + std::to_string(GetLastError());
    return run;
  }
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
