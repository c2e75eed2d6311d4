/*
 * Gives the Windows side of the test environment: word quoting, path conversion, environment
 * variables, child programs and memory figures. Both run functions prepare a command line, stream
 * handles and, where needed, an environment block, and pass them to StartChild. They then close
 * their own copies of the handles meant for the child and follow the process through its handle
 * until it has ended.
 */
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include "base/core/scoped_handle_win.h"
#include "base/text/text.h"
#include "base/text/wide_win.h"
#include "tests/support/child_win.h"
#include "tests/support/quote_win.h"
#include "tests/support/test_env.h"

namespace freshen::test {

std::u16string QuoteWord(const std::u16string& word) {
  // An empty word needs its quotes, or it would vanish from the command line.
  if (!word.empty() && word.find_first_of(u" \t\"") == std::u16string::npos) return word;
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : word) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // A run of n backslashes before a quote becomes 2n + 1: n pairs that stand for themselves
      // and one that escapes the quote. One backslash thus becomes three.
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Here the closing quote follows, which must not be escaped, so the run is doubled without the
  // extra one.
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

std::u16string HostPath(const std::string& unix_path) {
  std::u16string path = u"Z:" + Utf8ToWide(unix_path);
  for (auto& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

std::filesystem::path FsPath(const std::u16string& path) {
  // wchar_t has 16 bits on Windows, so copying unit by unit keeps surrogate pairs whole.
  return std::filesystem::path(std::wstring(path.begin(), path.end()));
}

bool ProgramNeedsEmbedded() { return true; }
uint32_t ExitCode(int32_t code) { return static_cast<uint32_t>(code); }

std::string EnvPath(const std::u16string& path) { return WideToUtf8Lenient(path); }
std::u16string CommandLinePath(const std::u16string& path) { return path; }
bool IsWindowsBuild() { return true; }
void SetEnv(const char* name, const std::string& value) {
  std::u16string wide_name = Utf8ToWide(name), wide_value = Utf8ToWide(value);
  // GetEnv reads the C runtime's copy of the environment, which this call does not change, so the
  // runtime's copy is set as well.
  SetEnvironmentVariableW(W(wide_name), W(wide_value));
  _putenv_s(name, value.c_str());
}
void UnsetEnv(const char* name) {
  std::u16string wide_name = Utf8ToWide(name);
  // A null value removes the variable from the process environment that children inherit.
  SetEnvironmentVariableW(W(wide_name), nullptr);
  _putenv_s(name, "");  // an empty value removes the variable from the runtime's copy
}
const char* ProgramLineEnd() { return "\r\n"; }

// This process's environment with env's entries added, as CreateProcessW takes a block.
std::u16string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& env) {
  std::u16string block;
  wchar_t* current = GetEnvironmentStringsW();
  // The strings lie one after another, each with its own terminator, and an empty one ends them.
  // The step therefore skips the text and one more character.
  for (const wchar_t* p = current; *p; p += wcslen(p) + 1) {
    block.append(U16(p));
    block.push_back(0);
  }
  FreeEnvironmentStringsW(current);
  for (const auto& [k, v] : env) {
    block += Utf8ToWide(k) + u"=" + Utf8ToWide(v);
    block.push_back(0);
  }
  // One more zero after the last entry's own terminator marks the end of the block.
  block.push_back(0);
  return block;
}

bool RunProgramUntil(const std::u16string& program, const std::vector<std::u16string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::function<bool()>& stop) {
  std::u16string env_block = EnvironmentBlock(env);
  ScopedHandle null_io(NullDevice(GENERIC_READ | GENERIC_WRITE));
  ChildStart start;
  start.in = start.out = start.err = null_io.get();
  start.flags = CREATE_UNICODE_ENVIRONMENT;
  start.environment = &env_block;
  ScopedHandle process;
  bool ok = StartChild(CommandLineOf(program, args), start, &process);
  null_io.Close();
  if (!ok) return false;
  bool killed = false;
  // The wait is also the pause between two questions. stop() is asked only after a timeout, so a
  // child that ends within the first 20 ms gives false without a question.
  while (WaitForSingleObject(process.get(), 20) == WAIT_TIMEOUT) {
    if (stop()) {
      TerminateProcess(process.get(), 9);
      // TerminateProcess returns before the process is gone, so the caller would otherwise go on
      // while it is still ending.
      WaitForSingleObject(process.get(), INFINITE);
      killed = true;
      break;
    }
  }
  return killed;
}

RunResult RunProgram(const std::u16string& program, const std::vector<std::u16string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::u16string& working_dir) {
  RunResult result;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  ScopedHandle read_end, write_end;
  if (!CreatePipe(read_end.Receive(), write_end.Receive(), &sa, 0)) return result;
  // The attributes in sa made both ends inheritable, but the child needs only the write end. The
  // read end stays with this process.
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  ScopedHandle null_in(NullDevice(GENERIC_READ));
  // start keeps only a pointer to the block, so the string has to live until StartChild has
  // returned.
  std::u16string env_block = env.empty() ? std::u16string() : EnvironmentBlock(env);
  ChildStart start;
  start.in = null_in.get();
  // Standard error goes into the same pipe, so output holds both streams here.
  start.out = start.err = write_end.get();
  if (!env.empty()) {
    start.flags = CREATE_UNICODE_ENVIRONMENT;
    start.environment = &env_block;
  }
  start.working_dir = working_dir;
  ScopedHandle process;
  bool ok = StartChild(CommandLineOf(program, args), start, &process);
  // The child holds its own copies; the pipe ends when it ends.
  write_end.Close();
  null_in.Close();
  if (!ok) {
    result.output =
        "(the program could not be started: error " + std::to_string(GetLastError()) + ")";
    return result;
  }
  result.started = true;
  char buffer[4096];
  DWORD n = 0;
  // Reading goes on until the last write handle is closed and ReadFile fails. This comes before
  // the wait for the process, because a child facing a full pipe would never end.
  while (ReadFile(read_end.get(), buffer, sizeof(buffer), &n, nullptr) && n > 0)
    result.output.append(buffer, n);
  read_end.Close();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exit_code = code;
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)))
    result.peak_memory = counters.PeakWorkingSetSize;
  return result;
}

MemoryUse MemoryOfThisProcess() {
  MemoryUse use;
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    use.now = counters.WorkingSetSize;
    use.peak = counters.PeakWorkingSetSize;
  }
  return use;
}

}  // namespace freshen::test
