// The program's exit codes: the command's 32-bit signed result. 0 and positive values are
// success (positive values count files), negative values are failures.
#pragma once

#include <cstdint>

namespace freshen {

inline constexpr int32_t kExitSuccess = 0;
// Usage text shown; action refused under LocalSystem; "download" without a name; an update
// command with neither channel nor version.
inline constexpr int32_t kExitUsage = -1;
inline constexpr int32_t kExitNoUpdate = -2;         // "No update found !!!"
inline constexpr int32_t kExitNothingPending = -3;   // "No pending update found!", "No addons found!"
inline constexpr int32_t kExitFetchFailed = -4;      // a URL or a file not fetched or written
inline constexpr int32_t kExitBadSignature = -6;     // a signature check failed
inline constexpr int32_t kExitBadHash = -7;          // a fetched file had the wrong hash
inline constexpr int32_t kExitStartFailed = -8;      // "run_setup" could not start the installer
inline constexpr int32_t kExitCopyFailed = -10;      // copy failed, no release or no files, not secured
inline constexpr int32_t kExitAddonUnknown = -11;    // add-on not in the catalogue / not installed
inline constexpr int32_t kExitAddonNoFiles = -12;    // add-on has no files for this platform
inline constexpr int32_t kExitAddonFailed13 = -13;   // add-on installation or removal failed
inline constexpr int32_t kExitAddonFailed14 = -14;
inline constexpr int32_t kExitAddonFailed15 = -15;

}  // namespace freshen
