// Starting other programs: the product's own tools (elevated, waited for), the installer of
// "run_setup" (through the command interpreter, not waited for), and add-on installers and
// uninstallers (waited for).
#pragma once

#include <string>
#include <string_view>

namespace freshen {

// Starts program with administrative rights, its window hidden, and waits without limit until
// it ends. False when it could not be started (elevation refused, file missing).
// Windows: ShellExecuteExW "runas", SEE_MASK_NOCLOSEPROCESS, SW_HIDE, WaitForSingleObject.
// POSIX: the arguments split by the Windows rules, the program spawned directly (no shell) and
// waited for; it runs with the caller's rights.
bool StartElevatedAndWait(const std::u16string& program, const std::u16string& arguments);

// Starts the installer copy with its arguments, hidden and not waited for, so that the copy is
// deleted and the folder removed (when empty) after it ends. False when nothing was started.
// Windows: ShellExecuteExW of the system folder's cmd.exe (by its full path, never one found
// elsewhere) with the parameter line given (built by the caller).
// POSIX: /bin/sh -c with a fixed script; the paths and the words of installer_arguments are
// positional parameters, never part of the script's text.
bool StartInstallerAndCleanUp(const std::u16string& copy, const std::u16string& installer_arguments,
                              const std::u16string& folder, const std::u16string& cmd_parameters);

// Runs an add-on installer with the program's own environment plus one entry, variable + "=" +
// folder, after all others (an entry of that name already there stays), and waits until it
// ends; its exit code is not read. False when it could not be started (the environment cannot
// be had, no such program).
// Windows: CreateProcessW of command_line (handles not inherited, CREATE_UNICODE_ENVIRONMENT,
// GetEnvironmentStringsW copied unchanged plus the entry, the program's current folder),
// waited for 1000 ms at a time for as long as it runs. No application name is given, except
// that with through_interpreter the program is the system folder's cmd.exe (the command line
// still begins "cmd.exe"), never one found in the current folder.
// POSIX: /bin/sh runs installer when through_interpreter is set, else installer itself (given
// its owner's execute bit, which Windows does not need) is spawned directly; environ is copied
// unchanged plus the entry, with folder as the system's path; command_line is not used.
bool RunInstallerAndWait(const std::u16string& command_line, const std::u16string& installer,
                         bool through_interpreter, std::u16string_view variable,
                         std::u16string_view folder);

// Runs a command line as it stands (an uninstaller registered by an add-on's installer) with
// the program's own environment and current folder, and waits until it ends; its exit code is
// not read. False when it could not be started.
// Windows: CreateProcessW (no application name, handles not inherited, no flags), waited for
// 1000 ms at a time. POSIX: the line split as Windows splits it; the first word, a path
// (backslashes become slashes) or a name looked up in PATH as CreateProcessW does, is spawned
// directly with the other words, no shell.
bool RunCommandLineAndWait(const std::u16string& command_line);

}  // namespace freshen
