#include <windows.h>

#include <string>

#include "base/core/scoped_handle_win.h"
#include "base/text/text.h"
#include "tests/support/child_win.h"
#include "tests/support/console_run.h"
#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

HANDLE OpenConsoleBuffer(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The screen up to the cursor: each row without trailing blanks, ended with "\n" (the row of
// the cursor only when something stands on it, and then without "\n").
std::string ScreenText(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info)) return "";
  std::string text;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::u16string row(static_cast<size_t>(info.dwSize.X), u' ');
    DWORD n = 0;
    ReadConsoleOutputCharacterW(out, reinterpret_cast<wchar_t*>(row.data()), info.dwSize.X,
                                COORD{0, y}, &n);
    row.resize(n);
    while (!row.empty() && row.back() == u' ') row.pop_back();
    if (y == info.dwCursorPosition.Y) {
      text += WideToUtf8Lenient(row);
      break;
    }
    text += WideToUtf8Lenient(row) + "\n";
  }
  return text;
}

// A console of the test's own for the length of one run. Wine cannot make a console with a
// window here (no display), and AllocConsole makes one with a window; a console program
// started with CREATE_NO_WINDOW gets one without, so cmd.exe holds it (reading commands from a
// pipe that the test keeps open) and the test attaches to it.
class OwnConsole {
 public:
  OwnConsole() {
    had_console_ = GetConsoleWindow() != nullptr;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return;
    ScopedHandle commands(read_end);
    keep_open_ = ScopedHandle(write_end);
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    ScopedHandle null_out(NullDevice(GENERIC_WRITE));
    ChildStart start;
    start.in = commands.get();
    start.out = start.err = null_out.get();
    start.flags = CREATE_NO_WINDOW;
    DWORD host_id = 0;
    if (!StartChild(u"cmd.exe /k", start, &host_, &host_id)) return;
    FreeConsole();
    for (int i = 0; i < 200 && !attached_; ++i) {
      attached_ = AttachConsole(host_id) != 0;
      if (!attached_) Sleep(50);  // until the host has its console
    }
  }

  ~OwnConsole() {
    if (attached_) FreeConsole();
    keep_open_.Close();  // cmd.exe reads the end of its commands and ends
    if (host_.valid() && WaitForSingleObject(host_.get(), 10000) != WAIT_OBJECT_0)
      TerminateProcess(host_.get(), 1);
    if (had_console_) AttachConsole(ATTACH_PARENT_PROCESS);
  }

  bool attached() const { return attached_; }

 private:
  bool had_console_ = false;
  bool attached_ = false;
  ScopedHandle keep_open_, host_;
};

}  // namespace

std::string AsShownOnConsole(const std::string& output) {
  std::string shown, line;
  size_t column = 0;
  auto end_line = [&](bool with_newline) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    shown += line;
    if (with_newline) shown += "\n";
    line.clear();
    column = 0;
  };
  for (size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    if (c == '\r' && i + 1 < output.size() && output[i + 1] == '\n') {
      end_line(true);
      ++i;
    } else if (c == '\t') {
      do {
        line.push_back(' ');
        ++column;
      } while (column % 8 != 0);
    } else {
      line.push_back(c);
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;  // one per character
    }
  }
  end_line(false);
  return shown;
}

ConsoleRunResult RunProgramOnConsole(const std::u16string& program,
                                     const std::vector<std::u16string>& args,
                                     const std::string& prompt) {
  ConsoleRunResult result;
  OwnConsole console;
  if (!console.attached()) return result;
  ScopedHandle out(OpenConsoleBuffer(L"CONOUT$")), in(OpenConsoleBuffer(L"CONIN$"));
  if (!out.valid() || !in.valid()) return result;
  // Wide enough that no line of the program wraps; no echo of the Enter pressed.
  SetConsoleScreenBufferSize(out.get(), COORD{200, 400});
  SetConsoleMode(in.get(), ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);

  // The program is given pipes for its standard handles and no console (DETACHED_PROCESS),
  // as a Windows program that its parent started with redirected handles is: so it must
  // attach to its parent's console itself and reopen its streams there. (Wine hands a GUI
  // child its parent's console unasked, and its runtime's freopen fails on a stream that has
  // no handle at all, so neither a plain start nor one without handles would show that.)
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &sa, 0)) return result;
  ScopedHandle beside_read(out_read), beside_write(out_write);
  if (!CreatePipe(&in_read, &in_write, &sa, 0)) return result;
  ScopedHandle stdin_read(in_read), stdin_write(in_write);
  SetHandleInformation(beside_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(stdin_write.get(), HANDLE_FLAG_INHERIT, 0);

  ChildStart start;
  start.in = stdin_read.get();
  start.out = start.err = beside_write.get();
  start.flags = DETACHED_PROCESS;
  ScopedHandle process;
  if (!StartChild(CommandLineOf(program, args), start, &process)) return result;
  result.started = true;
  beside_write.Close();
  stdin_read.Close();

  if (!prompt.empty()) {
    bool shown = WaitFor([&] {
      return ScreenText(out.get()).find(prompt) != std::string::npos ||
             WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
    });
    std::string at_prompt = ScreenText(out.get());
    if (shown && at_prompt.find(prompt) != std::string::npos) {
      // Give a program that does not wait the time to show it; one that waits shows nothing.
      Sleep(300);
      result.waited_for_enter = WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT &&
                                ScreenText(out.get()) == at_prompt;
    }
    INPUT_RECORD enter[2] = {};
    for (int i = 0; i < 2; ++i) {
      enter[i].EventType = KEY_EVENT;
      enter[i].Event.KeyEvent.bKeyDown = i == 0;
      enter[i].Event.KeyEvent.wRepeatCount = 1;
      enter[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
      enter[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    WriteConsoleInputW(in.get(), enter, 2, &written);
  }
  if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0)
    TerminateProcess(process.get(), 0xDEAD);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exit_code = code;
  result.text = ScreenText(out.get());
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(beside_read.get(), buffer, sizeof(buffer), &n, nullptr) && n > 0)
    result.beside_console.append(buffer, n);
  return result;
}

}  // namespace freshen::test
