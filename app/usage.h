// The usage text, the help and the version line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace freshen {

// The 22 lines of the usage text, without line ends, with the program's own name in lines 5
// and 8 ("Freshen.exe"; "freshen" on Linux).
std::vector<std::u16string> UsageLines();

// Writes the usage text, one console line per row.
void PrintUsage();

// The lines of the help (--help, -h, /?): every action and option in one line each, the exit
// codes, and where the README is.
std::vector<std::u16string> HelpLines();
void PrintHelp();

// "<program name> <version>".
std::u16string VersionLine();

}  // namespace freshen
