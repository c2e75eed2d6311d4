/*
 * Keeps the usage and help texts as constant tables and turns them into lines, either returned to
 * the caller or written to the console. Both texts take the same path: a row goes through
 * WithName, which puts in the program's name, then into a vector, and the print functions write
 * one console line per element. The printers go through the line builders, so the printed and the
 * returned text cannot differ. Nothing is kept between calls, which may come in any order.
 */
#include "app/usage.h"

#include "base/system/console.h"
#include "build_config.h"

namespace freshen {
namespace {

// "@" stands for the program's name.
constexpr std::u16string_view kUsageRows[22] = {
    u"Keldorane Update Utility - Usage",
    u"================================",
    u"",
    u"Update to the latest version in a given release channel",
    u"\t@ [update|upgrade] software (/channel:[stable|preview|live]) {Options}",
    u"",
    u"Update to the latest update of a specific version",
    u"\t@ [update|upgrade] software (/version:[a.bb.c]) (/update:[d]) {Options}",
    u"",
    u"Options:",
    u"\t/scope:[full|core|meta|lang|tmpl]",
    u"\t\tfull - update all components",
    u"\t\tcore - core components (for classic, same as full)",
    u"\t\tmeta - update metadata (lang and tmpl)",
    u"\t\tlang - update language files",
    u"\t\ttmpl - update Templates.ini",
    u"\t/step:[get|scan|prepare|apply]",
    u"\t\tget - download updated information to update.json",
    u"\t\tscan - check for updates, use existing update.json if present",
    u"\t\tprepare - download updates, but don't install",
    u"\t\tapply - install updates",
    u"",
};

// The length comes from the rows themselves, so a row can be added or removed here without
// touching a count. kUsageRows has a fixed length instead: a row too many does not compile, and a
// row too few leaves an empty line at the end. A new row must not use "@" for anything but the
// program's name, because WithName replaces the first one it finds.
constexpr std::u16string_view kHelpRows[] = {
    u"Keldorane Update Utility",
    u"",
    u"Usage: @ ACTION [WORD] {Options}",
    u"",
    u"Actions:",
    u"\tupdate SOFTWARE     update the product from /channel: or to /version:",
    u"\tupgrade SOFTWARE    the same as update",
    u"\tinstall SOFTWARE    update the product and install its default add-ons",
    u"\tmodify              add (add:a,b) or remove (remove:c) add-ons",
    u"\tdownload URL        fetch an https:// URL into the download folder",
    u"\tprint URL           write the body of an https:// URL to the console",
    u"\trun_setup FILE      check the installer's signature and start it",
    u"\t--help, -h, /?      show this help",
    u"\t--version           show the program's version",
    u"",
    u"Options:",
    u"\t/channel:NAME       release channel: stable, preview or live",
    u"\t/release:NAME       the channel, when /channel: is not given",
    u"\t/version:A.BB.C     the version to update to",
    u"\t/update:D           the update of that version",
    u"\t/scope:WHAT         full, core, meta, lang or tmpl: the part compared",
    u"\t/step:WHAT          get, scan, prepare or apply: one step per run",
    u"\t/restart            stop the service and driver, start the service after",
    u"\t/open:WHAT          start the product's launcher afterwards with open_agent:WHAT",
    u"\t/path:FOLDER        the installation folder (default: the program's folder)",
    u"\t/temp:FOLDER        the download folder (default: the temporary folder)",
    u"\t/arch:WORD          x86, x64 or a64: the architecture asked for",
    u"\t/agent_arch:WORD    the installed user interface's architecture (add-ons)",
    u"\t/framework:WORD     the installed user interface's framework (add-ons)",
    u"\t/name:FILE          the file name for download",
    u"\t/log:FILE           append what the run does to FILE",
    u"\t/embedded           no console: the caller reads the output and the exit code",
    u"\t/pause              show the command line and wait for Enter first",
    u"\tadd:IDS             add-ons to install (comma-separated, no slash)",
    u"\tremove:IDS          add-ons to remove (comma-separated, no slash)",
    u"",
    u"Exit codes:",
    u"\t0 or more   success; a positive code counts files (found, fetched or installed)",
    u"\t-1          usage shown, or the command is incomplete or refused",
    u"\t-2          the server has no such release",
    u"\t-3          nothing pending, or no add-ons",
    u"\t-4          a download failed",
    u"\t-6          a signature check failed, or a document expired or is older",
    u"\t-7          a downloaded file has the wrong hash",
    u"\t-8          the installer could not be started",
    u"\t-10         no release files, the server not reached, a folder not usable",
    u"\t-11, -12    an add-on is unknown, or has no files for this system",
    u"\t-13 to -15  an add-on's installation or removal failed",
    u"\t-16, -17    the update failed: installation restored, or not restored yet",
    u"",
    u"More in README.md of the Freshen sources.",
};

// Copies the row, because the tables are constant, and replaces its first "@" only; a second one
// would stay in the text. For the fifth usage row "@" is at index 1, after the tab, so the tab
// stays and the name takes the place of that one character.
std::u16string WithName(std::u16string_view row) {
  std::u16string line(row);
  size_t at = line.find(u'@');
  // Many rows have no "@" and must pass unchanged; calling replace with npos would throw
  // std::out_of_range.
  if (at != std::u16string::npos) line.replace(at, 1, kProgramName);
  return line;
}

}  // namespace

// Empty rows are kept as empty strings, so the result has as many lines as the table and a line's
// index is its row's index.
std::vector<std::u16string> UsageLines() {
  std::vector<std::u16string> lines;
  for (auto row : kUsageRows) lines.push_back(WithName(row));
  return lines;
}

void PrintUsage() {
  // The loop keeps the returned vector alive until it ends, so the references to its lines stay
  // valid. Empty lines are written too and separate the sections.
  for (const auto& line : UsageLines()) ConsoleWriteLine(line);
}

// Only the "Usage:" row holds the marker, so the other lines come out exactly as they stand in the
// table.
std::vector<std::u16string> HelpLines() {
  std::vector<std::u16string> lines;
  for (auto row : kHelpRows) lines.push_back(WithName(row));
  return lines;
}

void PrintHelp() {
  for (const auto& line : HelpLines()) ConsoleWriteLine(line);
}

// The first operand is made a std::u16string so that each + joins text into a string; a character
// array or a view plus a literal would not compile.
std::u16string VersionLine() { return std::u16string(kProgramName) + u" " + kProgramVersion; }

}  // namespace freshen
