// System facts: where the program lies, the temporary folder, the native machine, the account.
// Paths are handed out in the program's form, with backslashes (the POSIX backend turns its
// slashes into backslashes here, and back at each system call).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace freshen {

// Full path of the running program (GetModuleFileNameW, 260 characters); empty on failure.
std::u16string GetProgramPath();

// The user's temporary folder, ending with a backslash (GetTempPathW, 260 characters).
// POSIX: $XDG_RUNTIME_DIR (the account's own folder) when set and absolute, else $TMPDIR when
// absolute, else /tmp. Empty on failure.
std::u16string GetTempFolder();

// path made absolute against the current folder, "." and ".." components resolved and
// separators made single backslashes (GetFullPathNameW; POSIX: the same joining, done on the
// text, links not resolved). Empty when it cannot be made (no current folder, too long).
std::u16string GetAbsolutePath(std::u16string_view path);

// The joining of GetAbsolutePath on text: base (an absolute path in the program's form) and
// path ("\"-separated, absolute when it begins with a backslash). Empty components and "."
// are dropped, ".." drops the component before it (never above the root).
std::u16string JoinAbsolutePath(std::u16string_view base, std::u16string_view path);

// The native machine as a PE machine value (0x014C, 0x8664, 0xAA64), 0 when unknown.
// Windows: NtQuerySystemInformationEx class 181, GetNativeSystemInfo as fallback.
// POSIX: uname's machine.
uint16_t GetNativeMachine();

// Picks the machine from the entries of SystemSupportedProcessorArchitectures: the low 16 bits
// of the first entry with bit 18 set, or 0.
uint16_t NativeMachineFromEntries(const uint32_t* entries, size_t count);

// GetNativeSystemInfo's processor architecture as a machine value (0 -> 0x014C, 9 -> 0x8664,
// 12 -> 0xAA64, else 0).
uint16_t MachineFromProcessorArchitecture(uint16_t architecture);

// uname's machine word as a machine value (x86_64 -> 0x8664, i386..i686 -> 0x014C,
// aarch64 -> 0xAA64, else 0).
uint16_t MachineFromUnameMachine(std::string_view machine);

// The user's locale name as the system names it, or "" when it cannot be had or would not fit
// in 16 code units with its terminator. Windows: LCIDToLocaleName of GetUserDefaultLCID, no
// flags ("de-DE"). POSIX: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty,
// without its codeset and modifier ("de_DE.UTF-8" gives "de_DE"); "C" and "POSIX" name no
// language and give "".
std::u16string GetUserLocaleName();

// The POSIX rule of GetUserLocaleName on given values (null: not set).
std::u16string LocaleNameFromEnvironment(const char* lc_all, const char* lc_messages,
                                         const char* lang);

// The number of processors this process may run on (its affinity, as `taskset` limits it), at
// least 1.
unsigned UsableProcessorCount();

// Sleep (POSIX: nanosleep, resumed after signals).
void SleepMilliseconds(uint32_t milliseconds);

// True when the process runs as LocalSystem; any failure counts as false. POSIX: never.
bool IsLocalSystem();

// The command-line tail split into words as CommandLineToArgvW splits it (the POSIX backend
// uses a portable copy of those rules). An empty tail gives the program's own path.
std::vector<std::u16string> SplitCommandLine(std::u16string_view tail);

}  // namespace freshen
