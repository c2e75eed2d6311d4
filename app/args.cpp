/*
 * Interprets the words of the command line: which command they ask for, which flags and values
 * they carry, and which options are unknown. The functions keep no state and work on the argument
 * list they are given; PathsToBackslashes alone changes it, so it has to run before path values
 * are read. The action word comes first and is matched exactly, while options may stand anywhere
 * after it.
 */
#include "app/args.h"

#include "base/text/text.h"

namespace freshen {
namespace {

struct ActionEntry {
  std::u16string_view word;
  size_t words_needed;  // the action word included
  Command command;
};

constexpr ActionEntry kActions[] = {
    {u"download", 2, Command::kDownload},  {u"print", 2, Command::kPrint},
    {u"run_setup", 2, Command::kRunSetup}, {u"update", 2, Command::kUpdate},
    {u"upgrade", 2, Command::kUpdate},     {u"install", 2, Command::kUpdate},
    {u"modify", 1, Command::kUpdate},
};

// Every option of every command: flags matched exactly, value keys without regard to case.
constexpr std::u16string_view kFlags[] = {u"/embedded", u"/pause", u"/restart"};
// The closing ":" makes a prefix match cover the whole name. An option absent from here and from
// kFlags is reported by UnknownOptions.
constexpr std::u16string_view kValueKeys[] = {
    u"/temp:",       u"/path:",      u"/arch:",    u"/name:",    u"/step:",
    u"/scope:",      u"/channel:",   u"/release:", u"/version:", u"/update:",
    u"/agent_arch:", u"/framework:", u"/open:",    u"/log:"};

// Must list the words that kActions maps to kUpdate; one added only there would be refused under
// LocalSystem.
bool IsUpdateAction(std::u16string_view word) {
  return word == u"update" || word == u"upgrade" || word == u"install" || word == u"modify";
}

}  // namespace

bool HasFlag(const ArgList& args, std::u16string_view name) {
  for (const auto& word : args) {
    // The size test comes first, so word[0] exists and "/pauses" does not pass for "pause".
    if (word.size() == name.size() + 1 && word[0] == u'/' &&
        word.compare(1, name.size(), name) == 0)
      return true;
  }
  return false;
}

std::u16string GetArgValue(const ArgList& args, std::u16string_view name,
                           std::u16string_view prefix) {
  std::u16string key;
  key.append(prefix).append(name).push_back(u':');
  for (const auto& word : args) {
    // The first match wins, even with an empty value. With the prefix "/", the name "temp" finds
    // "/Temp:D:\x" and gives "D:\x".
    if (StartsWithIgnoringAsciiCase(word, key)) return word.substr(key.size());
  }
  return std::u16string();
}

std::u16string NormalizeArch(std::u16string_view value) {
  if (value == u"x86_64") return u"x64";
  if (value == u"i386") return u"x86";
  if (value == u"ARM64" || value == u"A64" || value == u"arm64") return u"a64";
  return std::u16string(value);
}

Command ChooseCommand(const ArgList& args) {
  if (args.empty()) return Command::kUsage;
  for (const auto& entry : kActions) {
    if (args[0] == entry.word) {
      // Too few words give the usage text: "update" alone does, "modify" alone does not.
      return args.size() >= entry.words_needed ? entry.command : Command::kUsage;
    }
  }
  return Command::kUsage;
}

bool RefusedUnderLocalSystem(const ArgList& args, bool is_local_system) {
  return is_local_system && !args.empty() && !IsUpdateAction(args[0]);
}

void PathsToBackslashes(ArgList* args) {
  auto to_backslashes = [](std::u16string& word, size_t from) {
    for (size_t i = from; i < word.size(); ++i)
      if (word[i] == u'/') word[i] = u'\\';
  };
  for (size_t i = 0; i < args->size(); ++i) {
    std::u16string& word = (*args)[i];
    // The second word of run_setup is itself a path, so its leading "/" is converted too.
    if (i == 1 && (*args)[0] == u"run_setup") {
      to_backslashes(word, 0);
      continue;
    }
    for (std::u16string_view key : {u"/path:", u"/temp:", u"/log:"}) {
      // Starts behind the key to keep the option's own "/": "/path:C:/a" becomes "/path:C:\a".
      if (StartsWithIgnoringAsciiCase(word, key)) to_backslashes(word, key.size());
    }
  }
}

bool ExplainsFailures(const ArgList& args) { return !HasFlag(args, u"embedded"); }

std::vector<std::u16string> UnknownOptions(const ArgList& args) {
  std::vector<std::u16string> unknown;
  // The words that are no options: the action word and, for an action that takes one, its
  // second word (a URL, an installer path, the software name), which may begin with "/".
  size_t first_option = 1;
  Command command = ChooseCommand(args);
  // "modify" takes no second word, so its options begin at index 1.
  if (command != Command::kUsage && args[0] != u"modify") first_option = 2;
  for (size_t i = first_option; i < args.size(); ++i) {
    const std::u16string& word = args[i];
    if (word.empty() || word[0] != u'/') continue;
    bool known = false;
    for (auto flag : kFlags) known = known || word == flag;
    for (auto key : kValueKeys) known = known || StartsWithIgnoringAsciiCase(word, key);
    if (!known) unknown.push_back(word);
  }
  return unknown;
}

InfoRequest ChooseInfoRequest(const ArgList& args) {
  if (args.empty()) return InfoRequest::kNone;
  if (args[0] == u"--help" || args[0] == u"-h" || args[0] == u"/?") return InfoRequest::kHelp;
  if (args[0] == u"--version") return InfoRequest::kVersion;
  return InfoRequest::kNone;
}

std::u16string LocalSystemRefusal(std::u16string_view action) {
  std::u16string line = u"Operation '";
  line.append(action).append(u"' is not permitted when running as SYSTEM");
  return line;
}

}  // namespace freshen
