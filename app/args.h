// The command line: the ArgList, the option lookups and the dispatch rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace freshen {

// The words of the command-line tail; element 0 is the action word. Built once, never changed.
using ArgList = std::vector<std::u16string>;

// True when some word equals "/" + name exactly (case-sensitive, whole word, any position).
bool HasFlag(const ArgList& args, std::u16string_view name);

// The rest of the first word that begins with prefix + name + ":" (ASCII letters compared
// without regard to case); empty when no word matches. The prefix "" serves add: and remove:.
std::u16string GetArgValue(const ArgList& args, std::u16string_view name,
                           std::u16string_view prefix = u"/");

// The /arch: value normalised: x86_64 -> x64, i386 -> x86, ARM64/A64/arm64 -> a64; anything
// else unchanged (exact, case-sensitive comparison).
std::u16string NormalizeArch(std::u16string_view value);

enum class Command { kUsage, kDownload, kPrint, kRunSetup, kUpdate };

// The dispatch table: the action word (exact) and the number of words it needs.
Command ChooseCommand(const ArgList& args);

// True when the action must be refused because the process runs as LocalSystem: every action
// but the update command, when the list is not empty.
bool RefusedUnderLocalSystem(const ArgList& args, bool is_local_system);

// The Linux entry's one change to the words: the paths that users write with slashes (the
// "run_setup" path, the values of /path:, /temp: and /log:, in every word that carries them) get
// backslashes, the one separator that the rest of the program knows.
void PathsToBackslashes(ArgList* args);

// True when the lines that explain an otherwise silent failure are written: not under
// /embedded, whose caller reads the documented lines and the exit code only.
bool ExplainsFailures(const ArgList& args);

// The option words (those beginning with "/", and the positional words aside) that no command
// knows, in order.
std::vector<std::u16string> UnknownOptions(const ArgList& args);

// What the first word asks for when it is no action: the help (--help, -h, /?) or the
// version (--version).
enum class InfoRequest { kNone, kHelp, kVersion };
InfoRequest ChooseInfoRequest(const ArgList& args);

// "Operation '<action>' is not permitted when running as SYSTEM"
std::u16string LocalSystemRefusal(std::u16string_view action);

}  // namespace freshen
