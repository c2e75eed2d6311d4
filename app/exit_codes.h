// The program's exit codes: the command's 32-bit signed result. 0 and positive values are
// success (positive values count files), negative values are failures. Each code has one home,
// at the lowest layer that returns it; this header names them for the commands and the README.
#pragma once

#include <cstdint>

#include "addons/download.h"
#include "addons/install.h"
#include "update/apply.h"
#include "update/download.h"
#include "update/result_codes.h"
#include "update/run_lock.h"
#include "update/steps.h"

namespace freshen {

inline constexpr int32_t kExitSuccess = 0;
// Usage text shown; action refused under LocalSystem; "download" without a name; an update
// command with neither channel nor version.
inline constexpr int32_t kExitUsage = -1;
inline constexpr int32_t kExitNoUpdate = -2;  // "No update found !!!"
inline constexpr int32_t kExitNothingPending =
    -3;  // "No pending update found!", "No addons found!"
inline constexpr int32_t kExitFetchFailed = kDownloadFetchFailed;  // -4: not fetched or written
inline constexpr int32_t kExitBadSignature = -6;                   // a signature check failed
inline constexpr int32_t kExitBadHash = kDownloadBadHash;          // -7: wrong hash
inline constexpr int32_t kExitStartFailed = -8;  // "run_setup" could not start the installer
// -10 (kResultCannotGoOn), one name per use: a copy failed or was not secured, a release without
// files (kStepNoFiles), another run holds the lock (kRunLockBusy), and these.
inline constexpr int32_t kExitCopyFailed = kApplySecuringFailed;
inline constexpr int32_t kExitNameRefused = kResultCannotGoOn;      // "run_setup"'s installer name
inline constexpr int32_t kExitNoPrivateFolder = kResultCannotGoOn;  // the private folder unusable
inline constexpr int32_t kExitFolderRefused = kResultCannotGoOn;    // the download folder refused
inline constexpr int32_t kExitLockFailed = kResultCannotGoOn;       // the lock could not be taken
inline constexpr int32_t kExitAddonUnknown = -11;  // add-on not in the catalogue / not installed
inline constexpr int32_t kExitAddonNoFiles = kAddonNotAvailable;   // -12
inline constexpr int32_t kExitApplyRestored = kApplyRestored;      // -16: installation restored
inline constexpr int32_t kExitApplyUnfinished = kApplyUnfinished;  // -17: not restored yet

// The exit status a POSIX shell sees is one byte: positive counts above 200 are reported as 200,
// so that a count never reads as 0 or as a failure code (the lines give the real count).
inline constexpr int32_t kShellCountLimit = 200;
inline constexpr int32_t ShellExitStatus(int32_t result) {
  return result > kShellCountLimit ? kShellCountLimit : result;
}

}  // namespace freshen
