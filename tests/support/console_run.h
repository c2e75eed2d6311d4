// Running the built program as a user at a console does: without /embedded, so that it attaches
// its console and honours /pause.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace freshen::test {

struct ConsoleRunResult {
  bool started = false;
  uint32_t exit_code = 0;  // as RunProgram gives it
  // The prompt showed, and a while later the program still ran with nothing written after it.
  bool waited_for_enter = false;
  std::string text;  // what the console shows, in the form AsShownOnConsole gives
  // Windows: what reached the pipe given as the program's standard output; it reopens its
  // streams on the console, so nothing should. POSIX: empty (the pipe is the console there).
  std::string beside_console;
};

// Runs program (no /embedded) on a console that the test reads. Windows: a console of the
// test's own, held by a hidden console host (cmd.exe started with CREATE_NO_WINDOW); the
// program is started without it (DETACHED_PROCESS) and with pipes as its standard handles, so
// it attaches to it as its parent's console; the screen buffer is read back afterwards; input
// echo is off, so the Enter pressed leaves no line. POSIX: a pipe for each of standard input
// and output. When prompt is not empty, Enter is pressed once the prompt shows.
ConsoleRunResult RunProgramOnConsole(const std::u16string& program,
                                     const std::vector<std::u16string>& args,
                                     const std::string& prompt = "");

// The program's output (UTF-8, its own line ends) as the console shows it. Windows: tabs
// expanded to 8-column stops, trailing blanks dropped, each line ended with "\n". POSIX: as is.
std::string AsShownOnConsole(const std::string& output);

}  // namespace freshen::test
