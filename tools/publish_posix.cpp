/*
 * Turns the words of a command line into one call of a command's run function. PublishMain looks
 * the first word up in Commands(), ParseCommandLine sorts the rest into options and operands, and
 * the command runs only when both succeed. A run function can therefore count on its required
 * options being present and on an operand count within its limits. The usage texts are built from
 * the same table that the parser reads, so a changed row changes both.
 */
#include "tools/publish_posix.h"

#include <cstdint>
#include <string_view>

#include "tools/publish_commands_posix.h"
#include "tools/publish_output_posix.h"

namespace freshen::publish {
namespace {

// The result points into command.options, so adding an option to that list may invalidate it.
// VerifyCommand, which does add options, only compares it with null.
const OptionSpec* FindOption(const CommandSpec& command, std::string_view name) {
  for (const OptionSpec& option : command.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Builds the row of verify from VerifyTargets(), so that a target added there brings its options
// and usage text along. With the one release target, operands_usage becomes "(FILE | --release DOC
// [--dir FOLDER])".
CommandSpec VerifyCommand() {
  // The least operand count is 0 because --release DOC can stand in place of FILE; RunVerify
  // checks that exactly one of them is given.
  CommandSpec verify{"verify", "", {{"public-key", "HEX", true}}, 0, 1, RunVerify};
  std::string choices = "(FILE";
  for (const VerifyTarget& target : VerifyTargets()) {
    verify.options.push_back({target.option, target.value_name, false, false});
    choices += " | --" + target.option + " " + target.value_name;
    for (OptionSpec extra : target.extra_options) {
      // Written before the duplicate check, so an option that two targets share is shown beside
      // both but stored once.
      choices += " [--" + extra.name + " " + extra.value_name + "]";
      if (FindOption(verify, extra.name) != nullptr) continue;  // shared by several targets
      // Cleared on the loop's own copy: operands_usage already spells the option out, and
      // UsageLine would print it a second time.
      extra.own_usage_entry = false;
      verify.options.push_back(extra);
    }
  }
  verify.operands_usage = choices + ")";
  return verify;
}

const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& command : Commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string UsageText() {
  std::string text = std::string(kToolName) +
                     ": makes, signs and checks what the Freshen update server serves.\n\n";
  for (const CommandSpec& command : Commands()) text += "  " + UsageLine(command) + "\n";
  text += "\nSee the README, \"Publishing a release\".\n";
  return text;
}

// Parses words (after the command word) against the command's options. False after reporting.
bool ParseCommandLine(const CommandSpec& command, const std::vector<std::string>& words,
                      CommandArgs* args, ToolStreams& io, int* exit_code) {
  auto usage = [&](const std::string& message) {
    *exit_code = UsageError(io, command, message);
    return false;
  };
  bool options_end = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An empty word, a lone "-" and a word such as "-x" count as operands too; only a leading "--"
    // marks an option.
    if (options_end || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      args->operands.push_back(word);
      continue;
    }
    // Ends the options without being stored, so that a file whose name begins with "--" can still
    // be given as an operand.
    if (word == "--") {
      options_end = true;
      continue;
    }
    size_t equals = word.find('=');
    // For "--out=a=b", equals is 5, so the name is the 3 characters "out" and the value taken
    // below is "a=b".
    std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* option = FindOption(command, name);
    if (option == nullptr) return usage("unknown option --" + Shown(name));
    std::string value;
    if (option->is_flag()) {
      if (equals != std::string::npos) return usage("--" + name + " takes no value");
    } else if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      // The next word is taken whatever it looks like: "--out --key" gives out the value "--key".
      // Advancing i keeps it from being read again as a word of its own.
      value = words[++i];
    } else {
      return usage("--" + name + " needs a value (" + option->value_name + ")");
    }
    // emplace refuses a name that is already there, so a repeated option is an error and not a
    // silent override. A flag is stored with an empty value.
    if (!args->options.emplace(name, std::move(value)).second)
      return usage("--" + name + " is given twice");
  }
  // Waits until every word is read, since options may come in any order and between operands.
  for (const OptionSpec& option : command.options) {
    if (option.required && args->Find(option.name) == nullptr)
      return usage("--" + option.name + " " + option.value_name + " is missing");
  }
  if (args->operands.size() < command.min_operands)
    return usage(command.operands_usage + " is missing");
  if (args->operands.size() > command.max_operands) {
    return usage(command.max_operands == 0
                     ? "takes no plain words (\"" + Shown(args->operands[0]) + "\")"
                     : "too many plain words (\"" + Shown(args->operands.back()) + "\")");
  }
  return true;
}

}  // namespace

// Null means the option was not given. A flag, or "--out=", yields a pointer to an empty string,
// so presence is told by the pointer and not by the text.
const std::string* CommandArgs::Find(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? nullptr : &it->second;
}

// Built once, at the first call. VerifyCommand() runs during that initialisation, so neither it
// nor VerifyTargets() may call Commands(): entering a static's initialisation again is undefined.
const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"keygen", "", {{"out", "KEY", true}}, 0, 0, RunKeygen},
      {"pubkey", "", {{"key", "KEY", true}}, 0, 0, RunPublicKey},
      {"release",
       "",
       {{"key", "KEY", true},
        {"dir", "FOLDER", true},
        {"base-url", "URL", true},
        {"version", "V", false},
        {"update", "N", false},
        {"ci", "T", false},
        {"agent-arch", "x86|x64|a64", false},
        {"framework", "F", false},
        {"expires", "DAYS", false},
        {"answer", "release|update", false},
        {"addons", "CATALOGUE", false},
        {"out", "FILE", false}},
       0,
       0,
       RunRelease},
      {"addon",
       "",
       {{"key", "KEY", true},
        {"id", "ID", true},
        {"dir", "FOLDER", true},
        {"base-url", "URL", true},
        {"variant", "WORD", false},
        {"installer", "PATH", false},
        {"install-path", "PATH", false},
        {"uninstall-key", "KEY", false},
        {"default", "", false},
        {"match-arch", "agent", false},
        {"expires", "DAYS", false},
        {"out", "FILE", false}},
       0,
       0,
       RunAddon},
      {"catalogue", "ENTRY...", {{"out", "FILE", true}}, 1, SIZE_MAX, RunCatalogue},
      {"sign", "FILE", {{"key", "KEY", true}}, 1, 1, RunSign},
      VerifyCommand(),
  };
  return commands;
}

std::string UsageLine(const CommandSpec& command) {
  std::string line = std::string(kToolName) + " " + command.name;
  for (const OptionSpec& option : command.options) {
    if (!option.own_usage_entry) continue;
    std::string text = "--" + option.name;
    if (!option.is_flag()) text += " " + option.value_name;
    line += option.required ? " " + text : " [" + text + "]";
  }
  if (!command.operands_usage.empty()) line += " " + command.operands_usage;
  return line;
}

int Fail(ToolStreams& io, const std::string& message) {
  io.err << kToolName << ": " << message << "\n" << std::flush;
  return kExitFailed;
}

// Prints the same line as Fail but returns kExitUsage, without the usage line that UsageError
// adds.
int BadValue(ToolStreams& io, const std::string& message) {
  Fail(io, message);
  return kExitUsage;
}

int UsageError(ToolStreams& io, const CommandSpec& command, const std::string& message) {
  io.err << kToolName << " " << command.name << ": " << message << " (usage: " << UsageLine(command)
         << ")\n"
         << std::flush;
  return kExitUsage;
}

int PublishMain(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  ToolStreams io{out, err};
  if (words.empty()) {
    err << UsageText() << std::flush;
    return kExitUsage;
  }
  const std::string& word = words[0];
  // Help is recognised only as the first word; "sign --help" reaches the parser and fails as an
  // unknown option.
  if (word == "help" || word == "--help" || word == "-h") {
    out << UsageText() << std::flush;
    return kExitOk;
  }
  const CommandSpec* command = FindCommand(word);
  if (command == nullptr) {
    std::string names;
    for (const CommandSpec& c : Commands()) names += (names.empty() ? "" : ", ") + c.name;
    err << kToolName << ": unknown command \"" << Shown(word) << "\" (commands: " << names << "; "
        << kToolName << " help shows their usage)\n"
        << std::flush;
    return kExitUsage;
  }
  CommandArgs args;
  int exit_code = kExitUsage;
  if (!ParseCommandLine(*command, std::vector<std::string>(words.begin() + 1, words.end()), &args,
                        io, &exit_code))
    return exit_code;
  return command->run(args, io);
}

}  // namespace freshen::publish
