// Windows command-line splitting rules, written once in portable code, for the POSIX backend
// (which has no CommandLineToArgvW) and for checking it against the real function under Wine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace freshen {

// Splits a command line as CommandLineToArgvW does. The first word follows the rules of a
// program name: quoted up to the next quotation mark, or up to the first blank; no backslash
// rules. The other words: blanks (space, tab) outside quotes separate; 2n backslashes and a
// quotation mark give n backslashes and toggle quoting; 2n+1 backslashes and a quotation mark
// give n backslashes and a literal quotation mark; other backslashes are literal; inside quotes
// a doubled quotation mark gives one literal quotation mark. An empty line gives no words.
std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view line);

// The arguments of a program (no program name) split as above: what a started program sees
// after its own name.
std::vector<std::u16string> SplitWindowsArguments(std::u16string_view arguments);

}  // namespace freshen
