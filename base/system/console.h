// The program's one way to the console. Every message is a whole line, ended and flushed;
// progress lines are started with ConsoleWrite and finished with ConsoleWriteLine.
// Windows: WriteConsoleW to a console, UTF-8 bytes with CR LF otherwise. POSIX: UTF-8 with LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace freshen {

// Writes text without a line end (the start of a progress line), flushed.
void ConsoleWrite(std::u16string_view text);

// Writes text, a line end, and flushes.
void ConsoleWriteLine(std::u16string_view text);

// Writes bytes as narrow text: each byte one character on a console, the bytes unchanged to a
// redirected output. No line end is added.
void ConsoleWriteBytes(std::string_view bytes);

// Writes narrow text and a line end (the /pause banner and prompt).
void ConsoleWriteNarrowLine(std::string_view text);

// Reads one character from standard input (the /pause prompt). End of input is no error.
void ConsoleReadChar();

// Attaches to the parent's console, or opens one, and reopens the standard streams on it.
// Failures are not reported. POSIX: nothing to do, the streams are the terminal's already.
void AttachProgramConsole();

// Progress on an interactive console only: EnableConsoleProgress is called once the console
// is attached (never under /embedded), and takes effect only when standard output is a terminal
// (POSIX) or a console (Windows), never a pipe or file.
void EnableConsoleProgress();

// The open progress line follows source (the main thread, after starting the line). Any
// thread may then report source's bytes so far and its total (-1 when unknown): once the line
// has been open for a second, a transient status (bytes, total, rate) follows its text, and it
// is erased (carriage return, the line again, erase to its end) before the line is finished,
// so that the finished lines are exactly those without progress. Reports of other sources, or
// without an open line, are ignored.
void ConsoleFollowProgress(const void* source);
void ConsoleReportProgress(const void* source, uint64_t bytes, int64_t total);

// "12.5 KiB of 150.0 KiB, 10.0 KiB/s" (no total: "12.5 KiB, 10.0 KiB/s"), the rate being
// bytes_in_elapsed over elapsed_ms; exposed for its test.
std::u16string ProgressStatus(uint64_t bytes, int64_t total, uint64_t elapsed_ms,
                              uint64_t bytes_in_elapsed);

namespace internal {
// The backends' halves (console_win.cpp, console_posix.cpp).
void PlatformConsoleWrite(std::u16string_view text, bool end_line);
bool PlatformConsoleIsInteractive();
// What takes the cursor back to the line's start and leaves line shown with nothing after it,
// shown_width characters having followed it.
std::u16string PlatformEraseStatus(std::u16string_view line, size_t shown_width);
}  // namespace internal

}  // namespace freshen
