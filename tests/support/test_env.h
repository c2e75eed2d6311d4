// What the tests need to know about where they run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace freshen::test {

// A path of the build machine (a Linux path) in the program's form: "Z:\..." under Wine,
// backslashes for slashes on POSIX.
std::u16string HostPath(const std::string& unix_path);

std::u16string SourceDir();    // the project's folder
std::u16string BinaryDir();    // the build folder
std::u16string TestdataDir();  // the public test vectors, tests/vectors
std::u16string ProgramPath();  // the built Freshen.exe or freshen

// prefix followed by the running test's suite and name: unique per test even where process
// ids repeat (under Wine each network test runs with a wineserver of its own).
std::string PerTestName(const std::string& prefix);

// A fresh, empty scratch folder for one test (under the build folder), in the program's form
// without a trailing backslash.
std::u16string MakeScratchDir(const std::string& name);

// Result of running a program to its end.
struct RunResult {
  bool started = false;
  // The full 32-bit value on Windows, the low byte on POSIX; 0xDEAD, which the program never
  // returns, when it did not start or did not end by itself.
  uint32_t exit_code = 0xDEAD;
  int32_t exit_code_signed() const { return static_cast<int32_t>(exit_code); }
  std::string output;  // standard output, bytes as written
  // The child's peak resident memory in bytes, where the platform reports it for a child that
  // has ended (POSIX: wait4's ru_maxrss); 0 where it does not (Wine: see MemoryOfThisProcess).
  uint64_t peak_memory = 0;
};

// This process's resident memory now and its high-water mark so far, in bytes (POSIX: VmRSS
// and VmHWM of /proc/self/status; Windows: the working set and its peak, which Wine takes from
// the same Linux figures of the process that runs the program). 0 where they are unknown.
struct MemoryUse {
  uint64_t now = 0;
  uint64_t peak = 0;
};
MemoryUse MemoryOfThisProcess();

// True when this build runs under AddressSanitizer, whose allocator keeps freed blocks resident
// for a while (its quarantine), so that memory figures include blocks the program gave back.
bool BuiltWithAddressSanitizer();

// Runs program with arguments (each passed as one word) and captures standard output, in
// working_dir when given. POSIX: exit_code is the exit status (0..255), so -1 arrives as 255.
// Windows: the full value from GetExitCodeProcess.
RunResult RunProgram(const std::u16string& program, const std::vector<std::u16string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {},
                     const std::u16string& working_dir = u"");

// Runs program with arguments (output discarded) and kills it as soon as stop() answers true,
// which is asked about every 20 ms while it runs. True when it was killed; false when it ended
// on its own first (or did not start).
bool RunProgramUntil(const std::u16string& program, const std::vector<std::u16string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::function<bool()>& stop);

// A program-form path as a user types it on the program's command line: with slashes on
// POSIX, unchanged on Windows.
std::u16string CommandLinePath(const std::u16string& path);

// An exit code as the platform reports it: the full 32-bit value on Windows, the low byte on
// POSIX (-1 is 0xFFFFFFFF and 255).
uint32_t ExitCode(int32_t code);
inline uint32_t ExitCodeOfMinusOne() { return ExitCode(-1); }

// True in the Windows build (under Wine), false in the Linux one.
bool IsWindowsBuild();

// True where the program's output reaches a pipe only with /embedded (Windows: without it the
// program reopens its streams on a console).
bool ProgramNeedsEmbedded();

// Line end of the program's console lines ("\r\n" on Windows, "\n" on POSIX).
const char* ProgramLineEnd();

// Everything below folder (program form), as sorted relative paths with slashes.
std::vector<std::string> EntriesBelow(const std::u16string& folder);

// The lines as the program writes them: each followed by ProgramLineEnd().
std::string ProgramLines(std::initializer_list<std::string> lines);

// The built recorder program (tests/fixtures/recorder): records its arguments and its end.
std::u16string RecorderPath();
// The same program built to record "tag=unsigned", with no signature of any kind.
std::u16string UnsignedRecorderPath();

// A program-form path as a child process expects it in an environment variable: the system's
// path on POSIX, the Windows path on Windows (both as UTF-8 for SetEnv).
std::string EnvPath(const std::u16string& path);

// Waits up to a minute for a condition that another process brings about; its last answer.
bool WaitFor(const std::function<bool()>& condition);

// Sets an environment variable of this process (children inherit it).
void SetEnv(const char* name, const std::string& value);

// Removes an environment variable of this process.
void UnsetEnv(const char* name);

// The value of an environment variable, or "" (a Linux path when set by the test scripts).
std::string GetEnv(const char* name);

// A program-form path as a std::filesystem path, for test set-up and checks.
std::filesystem::path FsPath(const std::u16string& path);

// Reads or writes a whole file through std::filesystem (set-up and checks, not the code under
// test). ReadWholeFile gives "" when the file cannot be read.
std::string ReadWholeFile(const std::u16string& path);
// A file of the public test vectors (a path below TestdataDir(), such as u"rfc4648\\x.txt"); a
// file that is missing is a failure of the running test, naming the file.
std::string ReadTestVectors(const std::u16string& relative);
// The lines of such a file, each without its line end ("\n" or "\r\n").
std::vector<std::string> ReadTestVectorLines(const std::u16string& relative);
// The bytes that an even number of hex digits give; std::runtime_error for an odd number.
std::string BytesOfHex(const std::string& hex);
void WriteWholeFile(const std::u16string& path, const std::string& bytes);

}  // namespace freshen::test
