#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/system/console.h"
#include "base/text/text.h"
#include "base/text/wide_win.h"

namespace freshen {
namespace {

// The handle that the runtime's standard output refers to now (after a reopen on "CONOUT$").
HANDLE StdoutHandle() {
  intptr_t h = _get_osfhandle(_fileno(stdout));
  return reinterpret_cast<HANDLE>(h);
}

bool IsConsole(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

void WriteBytes(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

void WriteWide(std::u16string_view text, bool end_line) {
  fflush(stdout);  // nothing of ours goes through the runtime's buffer, but keep order anyway
  HANDLE h = StdoutHandle();
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  if (IsConsole(h)) {
    std::u16string line(text);
    if (end_line) line += u"\r\n";
    DWORD written = 0;
    WriteConsoleW(h, W(line), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  std::string bytes = WideToUtf8Lenient(text);
  if (end_line) bytes += "\r\n";
  WriteBytes(h, bytes.data(), bytes.size());
}

}  // namespace

namespace internal {

void PlatformConsoleWrite(std::u16string_view text, bool end_line) { WriteWide(text, end_line); }

bool PlatformConsoleIsInteractive() { return IsConsole(StdoutHandle()); }

// Blanks over the status rather than an escape sequence, which a console without virtual
// terminal processing would show as text.
std::u16string PlatformEraseStatus(std::u16string_view line, size_t shown_width) {
  std::u16string text = u"\r" + std::u16string(line);
  text.append(shown_width, u' ');
  text += u"\r" + std::u16string(line);
  return text;
}

}  // namespace internal

void ConsoleWriteBytes(std::string_view bytes) {
  HANDLE h = StdoutHandle();
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  if (IsConsole(h)) {
    WriteWide(WidenBytes(bytes), false);  // each byte one character
    return;
  }
  WriteBytes(h, bytes.data(), bytes.size());
}

void ConsoleWriteNarrowLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ConsoleWriteBytes(line);
}

void ConsoleReadChar() { (void)getchar(); }

void AttachProgramConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
  FILE* ignored = nullptr;
  ignored = freopen("CONIN$", "r", stdin);
  ignored = freopen("CONOUT$", "w", stdout);
  ignored = freopen("CONOUT$", "w", stderr);
  (void)ignored;
}

}  // namespace freshen
