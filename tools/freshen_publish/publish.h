// freshen-publish, the vendor's tool (both builds): makes the signing key, the signed
// release description, the signed add-on catalogue and the signature files that the update
// server serves, and checks them with the program's own rules.
//
// Each command is one row of the table that Commands() gives: its name, its options, how many
// plain words it takes and the function that runs it. A new command is a new row and a Run
// function; a new kind of document for "verify" is a row of its own table (VerifyTargets(),
// tools/freshen_publish/publish_commands.h). Parsing, usage text and errors come from the tables,
// so no command parses its own command line.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace freshen::publish {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // an input was refused, a check failed, or writing failed
inline constexpr int kExitUsage = 2;   // the command line itself is wrong

// The program's name in usage text and messages.
inline constexpr char kToolName[] = "freshen-publish";
// The tool's version: 2 since it writes the second signature ("freshen release 2",
// "freshen addon 2") beside the first.
inline constexpr char kToolVersion[] = "2.0";

// An option "--name VALUE" (or "--name=VALUE"), or a flag "--name" when value_name is empty.
struct OptionSpec {
  std::string name;        // without the dashes: "key"
  std::string value_name;  // in the usage text: "KEY"; empty for a flag, which takes no value
  bool required = false;
  // False for options that the command's operands_usage already shows (verify's targets).
  bool own_usage_entry = true;
  // True when the option may be given more than once; its values are then joined by "\n".
  bool repeatable = false;

  bool is_flag() const { return value_name.empty(); }
};

// A command line as parsed against a command's options: each option given at most once.
struct CommandArgs {
  std::map<std::string, std::string> options;  // by name without the dashes; "" for a flag
  std::vector<std::string> operands;           // the plain words, in order

  // The option's value, or null when it was not given.
  const std::string* Find(const std::string& name) const;
};

// Where a command writes: its results on out, its messages on err.
struct ToolStreams {
  std::ostream& out;
  std::ostream& err;
};

struct CommandSpec {
  std::string name;
  std::string operands_usage;  // the plain words in the usage text, after the options: "FILE"
  std::vector<OptionSpec> options;
  size_t min_operands = 0;
  size_t max_operands = 0;
  // Runs the command on a command line that has every required option and an allowed number of
  // operands. Returns the exit code.
  int (*run)(const CommandArgs& args, ToolStreams& io) = nullptr;
};

// The tool's commands, in the order of the usage text.
const std::vector<CommandSpec>& Commands();

// Runs the tool on the words after the program's name: the command word, then its options and
// operands. Returns the exit code: kExitOk, kExitFailed or kExitUsage.
int PublishMain(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// Writes "freshen-publish: " and message as one line on io.err; returns kExitFailed.
int Fail(ToolStreams& io, const std::string& message);

// Writes "freshen-publish: warning: " and message as one line on io.err; the command goes on.
void Warn(ToolStreams& io, const std::string& message);

// As Fail, for an option whose value is wrong (a command-line mistake too); returns kExitUsage.
int BadValue(ToolStreams& io, const std::string& message);

// As Fail, for a command line that is wrong: names the command's usage; returns kExitUsage.
int UsageError(ToolStreams& io, const CommandSpec& command, const std::string& message);

// The usage line of one command: "freshen-publish release --key KEY ... [--out FILE]".
std::string UsageLine(const CommandSpec& command);

}  // namespace freshen::publish
