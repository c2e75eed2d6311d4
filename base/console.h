// The program's one way to the console. Every message is a whole line, ended and flushed;
// progress lines are started with ConsoleWrite and finished with ConsoleWriteLine.
// Windows: WriteConsoleW to a console, UTF-8 bytes with CR LF otherwise. POSIX: UTF-8 with LF.
#pragma once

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

}  // namespace freshen
