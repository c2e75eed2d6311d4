// Starting other programs: the product's own tools (elevated, waited for), the installer of
// "run_setup" (through the command interpreter, not waited for), and add-on installers and
// uninstallers (waited for).
#pragma once

#include <string>
#include <string_view>

#include "base/files/file_handle.h"

namespace freshen {

// Starts program with administrative rights, its window hidden, and waits without limit until
// it ends. False when it could not be started (elevation refused, file missing). Where the
// system has no elevation (POSIX) it runs with the caller's rights.
bool StartElevatedAndWait(const std::u16string& program, const std::u16string& arguments);

// Starts the installer copy with its arguments, hidden and not waited for, so that the copy is
// deleted and the folder removed (when empty) after it ends. False when nothing was started.
// On Windows cmd_parameters (built by the caller) is the whole parameter line of the system
// folder's command interpreter; elsewhere it is not used and the paths and installer_arguments
// never become part of a script's text.
// checked is the caller's open handle of the copy, the one its signature was checked through,
// which the caller keeps open until this returns, so that what starts is what was checked.
// Windows: opened without write or delete sharing; this returns once the interpreter has
// started the installer (a process of its own) or has ended; in the latter case the
// interpreter's own deletion met the held handle and *left_behind is set: the caller then
// deletes the copy and the folder. POSIX: the installer is started from the descriptor itself
// (/proc/self/fd), never by its name; *left_behind is always false.
bool StartInstallerAndCleanUp(const FileHandle& checked, const std::u16string& copy,
                              const std::u16string& installer_arguments,
                              const std::u16string& folder, const std::u16string& cmd_parameters,
                              bool* left_behind);

// Runs an add-on installer with the program's own environment plus one entry, variable + "=" +
// folder, after all others (an entry of that name already there stays), and waits until it
// ends; its exit code is not read. False when it could not be started (the environment cannot
// be had, no such program, checked invalid). With through_interpreter the installer runs
// through the system's command interpreter (never one found in the current folder). Windows
// starts command_line (which then begins "cmd.exe"); POSIX runs the file of checked, giving it
// its owner's execute bit, with installer as its name ($0), sets the entry to folder as a
// system path, and does not use command_line.
// checked is the caller's open handle of the installer copy, the one its hash was checked
// through, held by the caller until this returns, so that what runs is what was checked.
// Windows: opened without write or delete sharing, so the file at the name stays that one;
// POSIX: the installer is started from the descriptor itself (/proc/self/fd), never by name.
bool RunInstallerAndWait(const FileHandle& checked, const std::u16string& command_line,
                         const std::u16string& installer, bool through_interpreter,
                         std::u16string_view variable, std::u16string_view folder);

// Runs a command line as it stands (an uninstaller registered by an add-on's installer) with
// the program's own environment and current folder, and waits until it ends; its exit code is
// not read. False when it could not be started. The line is split by the Windows rules and no
// shell takes part; its first word is a path or a name looked up in PATH.
bool RunCommandLineAndWait(const std::u16string& command_line);

}  // namespace freshen
