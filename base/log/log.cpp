/*
 * Keeps a text log, one time-stamped UTF-8 line per call, and bounds its growth by dropping older
 * lines. The state shared by the log calls is one LogState: a mutex, an open flag and a running
 * byte count that spares asking for the file's size at each write. OpenLog fills that state,
 * WriteLogLine formats a line, cuts the log when the line would pass the limit, then appends, and
 * CloseLog resets the state. File access goes through the Platform functions, while CreateNewLog
 * turns a path into a new file or a readable reason for refusal.
 */
#include "base/log/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/files/files_at.h"
#include "base/text/text.h"

namespace freshen {
namespace {

struct LogState {
  std::mutex mutex;  // downloads run on several threads
  // Atomic because LogIsOpen and the first test in WriteLogLine read it without taking the mutex.
  std::atomic<bool> open{false};
  uint64_t size = 0;
};

// Built at first use, so a log call made during another file's static initialization still finds a
// constructed state.
LogState& State() {
  static LogState state;
  return state;
}

// The log's content as it stays once past the limit; false when it could not be rewritten.
bool CutLog() {
  // No lock is taken here: WriteLogLine calls this with the mutex held, and std::mutex cannot be
  // locked twice by one thread. On failure the count stays as it was.
  std::string content;
  if (!internal::PlatformReadLog(&content)) return false;
  std::string_view kept = NewerHalfOfLog(content);
  if (!internal::PlatformRewriteLog(kept)) return false;
  State().size = kept.size();
  return true;
}

}  // namespace

LogPiece::LogPiece(std::u16string_view text) : text_(WideToUtf8Lenient(text)) {}

bool OpenLog(std::u16string_view path, std::string* reason) {
  CloseLog();
  if (!internal::PlatformOpenLog(path, reason)) return false;
  LogState& state = State();
  state.open = true;
  // The file may hold earlier lines, so counting starts from its present size; if that cannot be
  // had, only bytes written from now on count towards the limit.
  if (!internal::PlatformLogSize(&state.size)) state.size = 0;
  if (state.size > kMaxLogSize) CutLog();
  return true;
}

void CloseLog() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.open) return;
  internal::PlatformCloseLog();
  state.open = false;
  state.size = 0;
}

bool LogIsOpen() { return State().open; }

void WriteLogLine(std::initializer_list<LogPiece> pieces) {
  LogState& state = State();
  // Spares the formatting when no log is open; the test is repeated under the mutex because
  // CloseLog may run in between.
  if (!state.open) return;
  auto now = std::chrono::system_clock::now();
  std::string line =
      IsoUtcTime(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  line.push_back(' ');
  for (const LogPiece& piece : pieces) {
    // Line breaks inside a piece become spaces, so one call gives one line and NewerHalfOfLog can
    // cut at any newline.
    for (char c : piece.text()) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.open) return;
  if (state.size + line.size() > kMaxLogSize) CutLog();
  // A log that cannot be written is given up quietly: it must never change what the command does.
  if (internal::PlatformAppendLog(line)) state.size += line.size();
}

namespace {

// The statuses the program meets, for a system that has no text for them (Wine's ntdll has
// none).
struct KnownStatus {
  NtStatus status;
  const char* text;
};
constexpr KnownStatus kKnownStatuses[] = {
    {kStatusUnsuccessful, "the operation failed"},
    {kStatusInvalidHandle, "invalid handle"},
    {kStatusInvalidParameter, "invalid parameter"},
    {kStatusInvalidDeviceRequest, "invalid device request"},
    {kStatusEndOfFile, "end of file"},
    {kStatusNoMemory, "not enough memory"},
    {kStatusAccessDenied, "access denied"},
    {kStatusBufferTooSmall, "buffer too small"},
    {kStatusObjectNameInvalid, "the name is invalid"},
    {kStatusObjectNameNotFound, "no such file"},
    {kStatusObjectNameCollision, "the name exists already"},
    {kStatusObjectPathNotFound, "no such folder"},
    {kStatusSharingViolation, "in use by another process"},
    {kStatusQuotaExceeded, "quota exceeded"},
    {kStatusFileLockConflict, "locked by another process"},
    {kStatusDiskFull, "the disk is full"},
    {kStatusInsufficientResources, "insufficient resources"},
    {kStatusMediaWriteProtected, "the medium is read-only"},
    {kStatusFileIsADirectory, "it is a folder"},
    {kStatusNotSupported, "not supported"},
    {kStatusNotSameDevice, "not the same device"},
    {kStatusDirectoryNotEmpty, "the folder is not empty"},
    {kStatusNotADirectory, "not a folder"},
    {kStatusNameTooLong, "the name is too long"},
    {kStatusTooManyOpenedFiles, "too many open files"},
    {kStatusIoDeviceError, "input/output error"},
    {kStatusReparsePointNotResolved, "a link on the way"},
    {kStatusFileTooLarge, "the file is too large"},
    {kStatusInvalidSignature, "the signature is invalid"},
};

}  // namespace

std::string StatusText(NtStatus status) {
  char number[16];
  std::snprintf(number, sizeof(number), "0x%08X", static_cast<unsigned>(status));
  std::string text = internal::PlatformStatusText(status);
  if (text.empty()) {
    for (const KnownStatus& known : kKnownStatuses)
      if (known.status == status) text = known.text;
  }
  // System messages tend to end with a full stop and a line break, which would look odd before the
  // bracket: status 5 with "Busy.\r\n" gives "0x00000005 (Busy)".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) return number;
  return std::string(number) + " (" + text + ")";
}

// Comes from the steady clock, whose starting point is arbitrary: only differences between two
// results mean anything, and setting the system time does not disturb them.
uint64_t LogClockMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::string IsoUtcTime(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates towards zero, so times before 1970 need a step back: -1 gives day 0 and
  // rest -1, corrected to day -1 and rest 86399, which prints as 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01 to the civil date (the proleptic Gregorian calendar).
  int64_t z = days + 719468;
  // An era is 400 years, 146097 days. The subtraction makes the division round down for negative
  // z, keeping doe within 0 to 146096.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years are counted from 1 March here, which puts the leap day last; mp 0 is March and mp 10 is
  // January, so January and February belong to the next civil year. For seconds 0, doy is 306 and
  // mp 10, giving 1 January 1970.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

std::string_view NewerHalfOfLog(std::string_view content) {
  // The first line that begins at or after the middle.
  if (content.size() < 2) return std::string_view();
  // Starting one before the middle lets a line that begins exactly there be kept: in "ab\ncd\n"
  // the search starts at 2, finds the newline there and returns "cd\n". Sizes below 2 would wrap
  // around in this subtraction.
  size_t at = content.find('\n', content.size() / 2 - 1);
  if (at == std::string_view::npos) return std::string_view();
  return content.substr(at + 1);
}

namespace internal {

// Sets *value only on success and *reason only on failure.
bool CreateNewLog(std::u16string_view path, intptr_t* value, std::string* reason) {
  size_t slash = path.rfind(u'\\');
  if (slash == std::u16string_view::npos || slash + 1 == path.size()) {
    *reason = "not a usable path";
    return false;
  }
  // The backslash stays when the folder is a root: "C:\a.log" gives "C:\", since "C:" alone means
  // the drive's current folder, while "C:\logs\a.log" gives "C:\logs".
  std::u16string_view folder_path =
      path.substr(0, slash == 0 || path[slash - 1] == u':' ? slash + 1 : slash);
  std::u16string_view name = path.substr(slash + 1);
  FolderHandle folder;
  NtStatus status = OpenFolderAlongPath(folder_path, &folder);
  if (status == kStatusStoppedOnSymlink) {
    *reason = "a folder on its path is a link";
    return false;
  }
  if (!NtSuccess(status)) {
    *reason = StatusText(status);
    return false;
  }
  FileHandle file;
  status = NewPrivateFileIn(folder, name, &file);
  if (status == kStatusObjectNameCollision || status == kStatusStoppedOnSymlink) {
    // Something is at the name that the first open did not find: a link to nothing.
    EntryKind kind = EntryKind::kOther;
    if (status == kStatusStoppedOnSymlink ||
        (NtSuccess(ExamineEntryIn(folder, name, &kind)) && kind == EntryKind::kLink)) {
      *reason = "it is a link";
      return false;
    }
    // Wine lists a link to nothing as no link at all.
    *reason = "it is a link to nothing, or was made meanwhile";
    return false;
  }
  if (!NtSuccess(status)) {
    *reason = StatusText(status);
    return false;
  }
  *value = file.release();
  return true;
}

}  // namespace internal
}  // namespace freshen
