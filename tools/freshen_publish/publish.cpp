/*
 * Turns a command line into one call of a command's run function and supplies the help and error
 * text around it. PublishMain handles the help and version words itself, looks up the first word
 * in the table from Commands(), lets ParseCommandLine fill a CommandArgs from the remaining words,
 * and then calls the command's run with it. The same table drives parsing, usage lines and --help,
 * so a change to an entry reaches all three, while the descriptive texts sit in separate tables
 * keyed by name. Exit codes travel back as plain return values.
 */
#include "tools/freshen_publish/publish.h"

#include <cstdint>
#include <string_view>

#include "tools/freshen_publish/publish_commands.h"
#include "tools/freshen_publish/publish_output.h"
#include "tools/freshen_publish/publish_root.h"

namespace freshen::publish {
namespace {

// The result points into command.options, so it holds only until that vector changes.
// VerifyCommand pushes to the vector it searches, and therefore only compares the result with
// null.
const OptionSpec* FindOption(const CommandSpec& command, std::string_view name) {
  for (const OptionSpec& option : command.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Derives the verify command from VerifyTargets(), so a target added there appears in parsing and
// usage without a change here. The alternatives are gathered as text in operands_usage: a target
// "t" with value "V" and a flag extra "x" adds " | --t V [--x]" after "(FILE". The parser sees the
// target options as optional ones and does not enforce the choice between them.
CommandSpec VerifyCommand() {
  CommandSpec verify{"verify", "", {{"public-key", "HEX", true}}, 0, 1, RunVerify};
  std::string choices = "(FILE";
  for (const VerifyTarget& target : VerifyTargets()) {
    verify.options.push_back({target.option, target.value_name, false, false});
    choices += " | --" + target.option + " " + target.value_name;
    // Taken by value because own_usage_entry is changed below, which must not reach the list that
    // VerifyTargets() returns.
    for (OptionSpec extra : target.extra_options) {
      choices += " [--" + extra.name + (extra.is_flag() ? "" : " " + extra.value_name) + "]";
      // The skip comes after the text was added: a shared option is shown beside each target that
      // takes it, but is stored once, so --help lists it once.
      if (FindOption(verify, extra.name) != nullptr) continue;  // shared by several targets
      // The choices text already shows this option, and UsageLine would otherwise print it a
      // second time.
      extra.own_usage_entry = false;
      verify.options.push_back(extra);
    }
  }
  verify.operands_usage = choices + ")";
  return verify;
}

// Matches the whole name, with no abbreviations. The pointer stays good for the rest of the run,
// since the table is a static that is not changed after it is built.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& command : Commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// What each command does, for its --help.
const char* CommandSummary(std::string_view command) {
  // Keyed by the names used in Commands(). A command without an entry here still works, but its
  // --help shows an empty line in place of the summary.
  static const std::pair<const char*, const char*> kSummaries[] = {
      {"keygen", "Makes a new P-256 signing key; prints its public half as FRESHEN_PUBLIC_KEY."},
      {"pubkey", "Prints the public half of a private key, as keygen prints it."},
      {"release",
       "Writes the release description of a folder (or the server's answer holding it), signed "
       "twice."},
      {"addon",
       "Writes one add-on's catalogue entry for a folder, or merges one more variant into an "
       "entry file, signed twice."},
      {"catalogue",
       "Joins entry files into the add-on catalogue {\"list\":[...]}; with --key, signs each "
       "variant a third time."},
      {"sign", "Writes FILE.sig, the raw signature that run_setup checks."},
      {"verify", "Checks a signature file, a release or a catalogue with the program's own rules."},
      {"root",
       "Writes the next root of trust (unsigned) after an earlier one or the built-in key."},
      {"root-sign", "Adds one root key's signature to a root document (one holder at a time)."},
  };
  for (const auto& [name, summary] : kSummaries) {
    if (command == name) return summary;
  }
  return "";
}

// What an option means, for --help: the command's own text first, then the shared one.
const char* OptionHelp(std::string_view command, std::string_view option) {
  // A key with a slash, such as "keygen/out", holds for that command alone; a plain key serves the
  // commands that have no entry of their own for the option.
  static const std::pair<const char*, const char*> kHelp[] = {
      {"keygen/out", "the private key file to create (mode 0600; never replaced)"},
      {"key", "the private key, PEM (PKCS#8 or SEC1), P-256, unencrypted"},
      {"dir", "the folder whose files are published, as they are to lie when installed"},
      {"base-url", "the https address of the folder on the server"},
      {"version", "the release's version: dotted numbers such as 1.2.3"},
      {"update", "the release's update number (default 0)"},
      {"ci", "an opaque text kept with the release"},
      {"agent-arch", "the architecture of the release's user interface"},
      {"framework", "the release's user-interface framework word, such as qt6.8.3_x64"},
      {"expires", "the document expires this many days from now (default: never)"},
      {"channels", "the channels the release answers (third signature; default: any)"},
      {"software", "the software name the release is for (third signature; default: any)"},
      {"arch", "the machine architectures the release is for (third signature; default: any)"},
      {"roots", "root documents put into the answer as its \"roots\" chain, oldest first"},
      {"answer", "write the server's answer, the release under this member"},
      {"addons", "a catalogue to put beside the release in the answer (needs --answer)"},
      {"previous", "the folder of an earlier release to write patches from (repeatable)"},
      {"patch-dir", "where the patches are written (with --previous)"},
      {"patch-url", "the address that serves --patch-dir (with --previous)"},
      {"remove-missing", "remove the files of the last --previous that this release lacks"},
      {"out", "the file to write (default: standard output)"},
      {"catalogue/out", "the catalogue file to write"},
      {"catalogue/key",
       "the key that signed the entries: adds each variant's third signature (over the "
       "variants the entry offers)"},
      {"id", "the add-on's id: ASCII letters, digits, ., _ and -"},
      {"variant", "the platform word of these files: x86, x64, a64 or a framework word"},
      {"installer", "the installer among the files, such as \\setup.cmd"},
      {"install-path",
       "the folder of the installation that receives the files, such as \\plugins\\"},
      {"uninstall-key", "the HKEY_LOCAL_MACHINE\\ key where the installer leaves UninstallString"},
      {"default", "the add-on is installed with the product"},
      {"match-arch", "pick variants by the user interface's architecture"},
      {"public-key", "the public key, 128 hexadecimal digits as keygen prints it"},
      {"release",
       "check a release or a server answer holding one: all three signatures and its "
       "\"roots\" chain"},
      {"catalogue", "check a catalogue or a server answer holding one"},
      {"root/version", "the new root's version: one more than the previous root's"},
      {"root/out", "the root document to write"},
      {"root-sign/key", "a root key of this root or of the previous one (private key file)"},
      {"previous",
       "the root document before this one (with --release: the root installations trust; "
       "default version 1)"},
      {"previous-key", "the built-in key (key file or 128 hexadecimal digits): the root before 2"},
      {"root-key", "a key that signs the next root (repeatable; key file or hexadecimal)"},
      {"signing-key", "a key that signs releases, add-ons and installers (repeatable)"},
      {"threshold", "how many root keys must sign the next root and this one"},
      {"in", "the root document to sign, rewritten with the signature added"},
      {"root", "check a root document (with --previous, its step from that one)"},
      {"online", "also fetch every url of the document and compare it with its hash"},
  };
  std::string own = std::string(command) + "/" + std::string(option);
  // The command's own keys need a full pass before the plain ones. "out" stands before
  // "catalogue/out" in the table, so a single pass accepting either form would give catalogue
  // --out the shared text about standard output.
  for (const auto& [name, help] : kHelp) {
    if (own == name) return help;
  }
  for (const auto& [name, help] : kHelp) {
    if (option == name) return help;
  }
  return "";
}

// Lists each option of the command, including those that UsageLine leaves out because
// operands_usage shows them.
std::string CommandHelp(const CommandSpec& command) {
  std::string text = "usage: " + UsageLine(command) + "\n\n" + CommandSummary(command.name) + "\n";
  if (!command.options.empty()) text += "\n";
  for (const OptionSpec& option : command.options) {
    std::string left = "--" + option.name + (option.is_flag() ? "" : " " + option.value_name);
    // Pads the left column so that the descriptions line up after 31 characters: two spaces, 28 of
    // option text and one more space. The size check matters because resize would cut a longer
    // option short; such a line just starts its description further right.
    if (left.size() < 28) left.resize(28, ' ');
    text += "  " + left + " " + OptionHelp(command.name, option.name) +
            (option.required ? " (required)" : "") + "\n";
  }
  return text;
}

std::string UsageText() {
  std::string text = std::string(kToolName) +
                     ": makes, signs and checks what the Freshen update server serves.\n\n";
  for (const CommandSpec& command : Commands()) text += "  " + UsageLine(command) + "\n";
  text += "\n" + std::string(kToolName) +
          " COMMAND --help lists a command's options; --version shows the tool's version.\n"
          "See the README, \"Publishing a release\".\n";
  return text;
}

// Parses words (after the command word) against the command's options. False after reporting.
bool ParseCommandLine(const CommandSpec& command, const std::vector<std::string>& words,
                      CommandArgs* args, ToolStreams& io, int* exit_code) {
  // Returns false so that a caller can report, set the exit code and leave with a single return
  // statement.
  auto usage = [&](const std::string& message) {
    *exit_code = UsageError(io, command, message);
    return false;
  };
  bool options_end = false;
  for (const std::string& word : words) {
    // Help is looked for before anything is parsed, so it works even when required options are
    // missing or other words are wrong. The search ends at "--", after which words are operands. A
    // value that reads --help has to be attached, as in --out=--help, because a separate word is
    // taken as the request for help.
    if (word == "--") break;
    if (word == "--help") {
      io.out << CommandHelp(command) << std::flush;
      *exit_code = kExitOk;
      return false;
    }
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-", an empty word and single-dash words such as "-k" count as operands, because
    // options exist only in the long form.
    if (options_end || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      args->operands.push_back(word);
      continue;
    }
    // Only the first "--" is dropped as a separator; a later one meets options_end above and
    // becomes an operand.
    if (word == "--") {
      options_end = true;
      continue;
    }
    // The first equals sign divides name and value, so "--out=a=b" has it at index 5, takes 5 - 2
    // = 3 characters as the name "out" and leaves "a=b" as the value.
    size_t equals = word.find('=');
    std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* option = FindOption(command, name);
    if (option == nullptr) return usage("unknown option --" + Shown(name));
    std::string value;
    // A flag is stored with an empty value, so its presence is told by Find returning non-null and
    // not by the text. Even "--default=" is refused.
    if (option->is_flag()) {
      if (equals != std::string::npos) return usage("--" + name + " takes no value");
    } else if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      // Takes the next word whatever it looks like, even one that begins with dashes, and moves i
      // past it so that it is not parsed again.
      value = words[++i];
    } else {
      return usage("--" + name + " needs a value (" + option->value_name + ")");
    }
    // emplace leaves an existing entry untouched and returns it, which lets the branches below
    // append to the earlier value or refuse the repeat.
    auto [it, fresh] = args->options.emplace(name, value);
    if (!fresh && option->repeatable) {
      // Repeated values share one string, joined by newlines in the order given: --root-key A
      // --root-key B is stored as "A\nB", and a single use has no newline.
      it->second.append("\n").append(value);
    } else if (!fresh) {
      return usage("--" + name + " is given twice");
    }
  }
  // Runs after all words are read, since options may come in any order. It tests presence and not
  // content: "--key=" counts as given, with an empty value.
  for (const OptionSpec& option : command.options) {
    if (option.required && args->Find(option.name) == nullptr)
      return usage("--" + option.name + " " + option.value_name + " is missing");
  }
  if (args->operands.size() < command.min_operands)
    return usage(command.operands_usage + " is missing");
  // Commands that accept any number of operands set max_operands to SIZE_MAX, which makes this
  // test false for them. When it is true there is at least one operand, so both [0] and back() are
  // valid.
  if (args->operands.size() > command.max_operands) {
    return usage(command.max_operands == 0
                     ? "takes no plain words (\"" + Shown(args->operands[0]) + "\")"
                     : "too many plain words (\"" + Shown(args->operands.back()) + "\")");
  }
  return true;
}

}  // namespace

// Null means the option was not given, which differs from a pointer to an empty string: that is a
// flag, or an option given an empty value.
const std::string* CommandArgs::Find(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? nullptr : &it->second;
}

// Built on the first call and shared from then on. VerifyCommand runs during that construction, so
// neither it nor what it calls may call Commands(). The order here is the order in the usage text
// and in the list shown for an unknown command. A new option also needs a text in OptionHelp, or
// its --help line has no description.
const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"keygen", "", {{"out", "KEY", true}}, 0, 0, RunKeygen},
      {"pubkey", "", {{"key", "KEY", true}}, 0, 0, RunPublicKey},
      {"release",
       "",
       {{"key", "KEY", true},
        {"dir", "FOLDER", true},
        {"base-url", "URL", true},
        {"version", "V", true},
        {"update", "N", false},
        {"ci", "T", false},
        {"agent-arch", "x86|x64|a64", false},
        {"framework", "F", false},
        {"expires", "DAYS", false},
        {"channels", "WORD,...", false},
        {"software", "NAME", false},
        {"arch", "WORD,...", false},
        {"answer", "release|update", false},
        {"addons", "CATALOGUE", false},
        {"roots", "FILE,...", false},
        {"previous", "FOLDER", false, true, true},
        {"patch-dir", "FOLDER", false},
        {"patch-url", "URL", false},
        {"remove-missing", "", false},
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
      {"catalogue",
       "ENTRY...",
       {{"out", "FILE", true}, {"key", "KEY", false}, {"roots", "FILE,...", false}},
       1,
       SIZE_MAX,
       RunCatalogue},
      {"sign", "FILE", {{"key", "KEY", true}}, 1, 1, RunSign},
      {"root",
       "",
       {{"previous", "FILE", false},
        {"previous-key", "PUB", false},
        {"version", "N", true},
        {"root-key", "PUB", true, true, true},
        {"signing-key", "PUB", true, true, true},
        {"threshold", "T", true},
        {"out", "FILE", true}},
       0,
       0,
       RunRoot},
      {"root-sign", "", {{"key", "KEY", true}, {"in", "FILE", true}}, 0, 0, RunRootSign},
      VerifyCommand(),
  };
  return commands;
}

// Required options stand bare and optional ones in brackets, with the operands last. For sign this
// gives the tool's name followed by "sign --key KEY FILE".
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

// Returns the exit code so that a command can report and stop with "return Fail(...)".
int Fail(ToolStreams& io, const std::string& message) {
  io.err << kToolName << ": " << message << "\n" << std::flush;
  return kExitFailed;
}

// Returns nothing, unlike the functions around it: a warning leaves the command running and its
// exit code unchanged.
void Warn(ToolStreams& io, const std::string& message) {
  io.err << kToolName << ": warning: " << message << "\n" << std::flush;
}

// Prints just as Fail does but replaces the exit code with the one for wrong usage. The usage line
// is left out, unlike in UsageError, as the fault lies in a value and not in the form of the
// command line.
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
    // With no words the usage goes to err with the usage exit code; when help is asked for, the
    // same text goes to out and counts as success.
    err << UsageText() << std::flush;
    return kExitUsage;
  }
  const std::string& word = words[0];
  if (word == "help" || word == "--help" || word == "-h") {
    // "help COMMAND" is COMMAND --help.
    const CommandSpec* about = words.size() == 2 ? FindCommand(words[1]) : nullptr;
    // An unknown command after "help", or more than one word there, falls back to the general text
    // and still returns kExitOk.
    out << (about != nullptr ? CommandHelp(*about) : UsageText()) << std::flush;
    return kExitOk;
  }
  // Looked at only as the first word, so it does not clash with the --version option of release
  // and root, which ParseCommandLine handles.
  if (word == "--version") {
    out << kToolName << " " << kToolVersion << "\n" << std::flush;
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
  // words is known to be non-empty here, so begin() + 1 is valid. A false result does not always
  // mean an error: after COMMAND --help, exit_code holds kExitOk.
  if (!ParseCommandLine(*command, std::vector<std::string>(words.begin() + 1, words.end()), &args,
                        io, &exit_code))
    return exit_code;
  return command->run(args, io);
}

}  // namespace freshen::publish
