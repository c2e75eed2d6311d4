// Windows test support only: starting a child process with chosen standard handles, for every
// launcher of the test support.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/core/scoped_handle_win.h"

namespace freshen::test {

// program and args, each word quoted so that CommandLineToArgvW gives it back unchanged.
std::u16string CommandLineOf(const std::u16string& program,
                             const std::vector<std::u16string>& args);

// An inheritable handle of NUL with the given access (INVALID_HANDLE_VALUE on failure).
HANDLE NullDevice(DWORD access);

struct ChildStart {
  HANDLE in = nullptr, out = nullptr, err = nullptr;  // inheritable; handed to the child
  DWORD flags = 0;                                    // creation flags
  const std::u16string* environment = nullptr;        // a CREATE_UNICODE_ENVIRONMENT block, or none
  std::u16string working_dir;                         // "" for the test's
};

// Starts command_line as start says. True with *process (the thread handle closed) on success;
// false when CreateProcessW fails (GetLastError tells why).
bool StartChild(const std::u16string& command_line, const ChildStart& start, ScopedHandle* process,
                DWORD* process_id = nullptr);

}  // namespace freshen::test
