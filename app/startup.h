// Start-up: the values every command shares, and the program's portable main.
#pragma once

#include <cstdint>
#include <string>

#include "app/args.h"

namespace freshen {

// Computed once before the dispatch, in this order.
struct CommonValues {
  std::u16string program_folder;   // never ends with a backslash
  std::u16string download_folder;  // /temp: without one trailing backslash, or temp + name
  std::u16string install_folder;   // /path: unchanged, or the program folder
  std::u16string target_arch;      // /arch: normalised, or the native machine's word
};

// What the system tells the start-up, gathered by the backends.
struct SystemFacts {
  std::u16string program_path;  // full path of the running program
  std::u16string temp_folder;   // ends with a backslash
  uint16_t native_machine = 0;
};

// Asks the backends; the native machine only when the words hold no /arch: value.
SystemFacts GatherSystemFacts(const ArgList& args);

// The common values from the words and the facts (pure; the entry point uses it as well).
CommonValues ComputeCommonValues(const ArgList& args, const SystemFacts& facts);

// The program folder: the program's path cut at its last backslash.
std::u16string ProgramFolderOf(std::u16string_view program_path);

// Opens the log that /log: names (made absolute against the current folder). One that cannot be
// used is named in one console line, and the command goes on without a log.
void StartLog(const ArgList& args);

// Gives base/ the product's folder names (product.h): the private folder, the default download
// folder and the POSIX registry stand-in are named after them. FreshenMain calls it first.
void GiveProductFolderNames();

// The portable main. tail is the command-line tail as received (echoed by /pause); args its
// words. Returns the exit code.
int32_t FreshenMain(std::u16string_view tail, const ArgList& args);

}  // namespace freshen
