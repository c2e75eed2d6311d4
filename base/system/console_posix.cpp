/*
 * Sends console output straight to the standard output descriptor, turning UTF-16 text into UTF-8
 * first, and gives up silently when a write fails.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/system/console.h"
#include "base/text/text.h"

namespace freshen {
namespace {

void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    // A signal came before any byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // output closed: nothing to report to
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

namespace internal {

void PlatformConsoleWrite(std::u16string_view text, bool end_line) {
  std::string bytes = WideToUtf8Lenient(text);
  if (end_line) bytes.push_back('\n');
  WriteAll(bytes.data(), bytes.size());
}

bool PlatformConsoleIsInteractive() { return isatty(STDOUT_FILENO) == 1; }

// The escape sequence clears from the cursor to the end of the line, however long the status was,
// so the width is not needed.
std::u16string PlatformEraseStatus(std::u16string_view line, size_t) {
  return u"\r" + std::u16string(line) + u"\x1b[K";
}

}  // namespace internal

void ConsoleWriteBytes(std::string_view bytes) { WriteAll(bytes.data(), bytes.size()); }

void ConsoleWriteNarrowLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  WriteAll(line.data(), line.size());
}

void ConsoleReadChar() {
  char c;
  while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
}

void AttachProgramConsole() {}

}  // namespace freshen
