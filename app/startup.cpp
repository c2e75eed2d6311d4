/*
 * Turns the argument words into one command run and its exit code. FreshenMain attaches the
 * console before it opens the log, because a log that cannot be used is reported there, and closes
 * the log after the exit code is written. In between, RunCommand tries the LocalSystem refusal,
 * then help and version, and then computes the values the commands share and dispatches. The
 * system's facts are gathered apart from the computation, so the latter depends on its two
 * arguments alone.
 */
#include "app/startup.h"

#include "app/commands.h"
#include "app/exit_codes.h"
#include "app/probes.h"
#include "app/usage.h"
#include "base/files/files.h"
#include "base/log/log.h"
#include "base/system/console.h"
#include "base/system/folder_names.h"
#include "base/system/system.h"
#include "base/text/text.h"
#include "product.h"

namespace freshen {

std::u16string ProgramFolderOf(std::u16string_view program_path) {
  size_t at = program_path.rfind(u'\\');
  // "C:\a\b.exe" gives "C:\a"; a path without a backslash gives an empty folder.
  if (at == std::u16string_view::npos) return std::u16string();
  return std::u16string(program_path.substr(0, at));
}

SystemFacts GatherSystemFacts(const ArgList& args) {
  SystemFacts facts;
  facts.program_path = GetProgramPath();
  facts.temp_folder = GetTempFolder();
  if (GetArgValue(args, u"arch").empty()) facts.native_machine = GetNativeMachine();
  return facts;
}

CommonValues ComputeCommonValues(const ArgList& args, const SystemFacts& facts) {
  CommonValues v;
  v.program_folder = ProgramFolderOf(facts.program_path);
  v.download_folder = GetArgValue(args, u"temp");
  if (!v.download_folder.empty()) {
    // One backslash is cut, not all: "D:\get\" becomes "D:\get". The test for an empty value above
    // is what makes back() valid here.
    if (v.download_folder.back() == u'\\') v.download_folder.pop_back();
  } else {
    v.download_folder = DefaultDownloadFolder(facts.temp_folder);
  }
  v.install_folder = GetArgValue(args, u"path");
  if (v.install_folder.empty()) v.install_folder = v.program_folder;
  std::u16string arch = GetArgValue(args, u"arch");
  // Tests the same condition as GatherSystemFacts: with an /arch: value, native_machine was left
  // at 0 and must not be read.
  v.target_arch = arch.empty() ? MachineToArch(facts.native_machine) : NormalizeArch(arch);
  return v;
}

namespace {

int32_t RunCommand(const ArgList& args) {
  // Comes before help and version, so a refused command line gets neither. The empty test guards
  // args[0] and lets a call without words go on.
  if (!args.empty() && RefusedUnderLocalSystem(args, IsLocalSystem())) {
    ConsoleWriteLine(LocalSystemRefusal(args[0]));
    return kExitUsage;
  }
  switch (ChooseInfoRequest(args)) {
    case InfoRequest::kHelp:
      PrintHelp();
      return kExitSuccess;
    case InfoRequest::kVersion:
      ConsoleWriteLine(VersionLine());
      return kExitSuccess;
    case InfoRequest::kNone:
      break;
  }
  CommonValues values = ComputeCommonValues(args, GatherSystemFacts(args));
  Log("program folder ", values.program_folder, ", installation ", values.install_folder,
      ", download folder ", values.download_folder, ", architecture ", values.target_arch);

  const Command command = ChooseCommand(args);
  // A mistyped option changes nothing, which is why it is said: the command goes on.
  if (command != Command::kUsage) {
    for (const std::u16string& word : UnknownOptions(args)) {
      Log("unknown option ", word, " ignored");
      if (ExplainsFailures(args)) ConsoleWriteLine(u"Unknown option " + word + u" ignored");
    }
  }
  switch (command) {
    case Command::kDownload:
      return RunDownloadCommand(args, values.download_folder);
    case Command::kPrint:
      return PrintUrl(args[1], ExplainsFailures(args));
    case Command::kRunSetup:
      return RunSetupCommand(args, values.install_folder);
    case Command::kUpdate:
      return RunUpdateCommand(args, values);
    case Command::kUsage:
      break;
  }
  PrintUsage();
  return kExitUsage;
}

}  // namespace

void StartLog(const ArgList& args) {
  std::u16string path = GetArgValue(args, u"log");
  if (path.empty()) return;
  std::u16string absolute = GetAbsolutePath(path);
  // Filled in beforehand because an empty absolute path skips OpenLog, which would otherwise
  // supply the reason.
  std::string reason;
  if (absolute.empty()) reason = "not a usable path";
  // A log that cannot be used is said once; the command itself goes on without one.
  if (absolute.empty() || !OpenLog(absolute, &reason))
    ConsoleWriteLine(u"Log file not used: " + (absolute.empty() ? path : absolute) + u" (" +
                     Utf8ToWide(reason) + u")");
}

void GiveProductFolderNames() { SetProductFolderNames({kUpdaterFolderName, kRegistryFolderName}); }

int32_t FreshenMain(std::u16string_view tail, const ArgList& args) {
  GiveProductFolderNames();
  // With /embedded, /pause has no effect either: nothing is echoed and no key is awaited.
  if (!HasFlag(args, u"embedded")) {
    AttachProgramConsole();
    EnableConsoleProgress();
    // Waits before the log is opened and the command starts, so nothing has been changed while the
    // prompt stands.
    if (HasFlag(args, u"pause")) {
      ConsoleWriteNarrowLine("Keldorane Update Utility");
      ConsoleWriteLine(tail);
      ConsoleWriteNarrowLine("");
      ConsoleWriteNarrowLine("Press enter to continue...");
      ConsoleReadChar();
    }
  }
  StartLog(args);
  Log("command line: ", tail);
  int32_t code = RunCommand(args);
  Log("exit code ", code);
  CloseLog();
  return code;
}

}  // namespace freshen
