// Starting other programs: the product's own tools (elevated, waited for) and the installer of
// "run_setup" (through the command interpreter, not waited for).
#pragma once

#include <string>

namespace freshen {

// Starts program with administrative rights, its window hidden, and waits without limit until
// it ends. False when it could not be started (elevation refused, file missing).
// Windows: ShellExecuteExW "runas", SEE_MASK_NOCLOSEPROCESS, SW_HIDE, WaitForSingleObject.
// POSIX: the arguments split by the Windows rules, the program spawned directly (no shell) and
// waited for; it runs with the caller's rights.
bool StartElevatedAndWait(const std::u16string& program, const std::u16string& arguments);

// Starts the installer copy with its arguments, hidden and not waited for, so that the copy is
// deleted and the folder removed (when empty) after it ends. False when nothing was started.
// Windows: ShellExecuteExW of "cmd.exe" with the parameter line given (built by the caller).
// POSIX: /bin/sh -c with a fixed script; the paths and the words of installer_arguments are
// positional parameters, never part of the script's text.
bool StartInstallerAndCleanUp(const std::u16string& copy, const std::u16string& installer_arguments,
                              const std::u16string& folder, const std::u16string& cmd_parameters);

}  // namespace freshen
