// The run's log (/log:FILE): one UTF-8 line per event, each beginning with the UTC time in
// ISO 8601 ("2026-12-21T03:04:05Z "), appended to a file that the program opens as it makes its
// other safe writes. Without an open log every call is a cheap no-op, so the modules call Log
// where an event happens and never ask whether a log was asked for.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/core/status.h"

namespace freshen {

// A log file that grows past this is cut to its newer half, at a line end.
inline constexpr uint64_t kMaxLogSize = 4u << 20;  // 4 MiB

// Opens path (absolute, program form) as the log of this run, closing one opened before. The
// last path part is never followed; the file must be a regular file of this account (POSIX: its
// owner is the effective user; Windows: this account, Administrators or LocalSystem); a new one
// is made for its owner only (0600; Windows: a protected DACL for this account, SYSTEM and
// Administrators). True when the log is open; false with *reason saying why not (the file is
// then untouched).
bool OpenLog(std::u16string_view path, std::string* reason);

// The reason OpenLog gives when another run holds the log open.
inline constexpr char kLogInUse[] = "it is in use by another run";

// Closes the log; later Log calls write nothing.
void CloseLog();

bool LogIsOpen();

// One piece of a log line: text (UTF-16 or UTF-8) or a number in decimal.
class LogPiece {
 public:
  LogPiece(std::string_view text) : text_(text) {}
  LogPiece(const char* text) : text_(text) {}
  LogPiece(const std::string& text) : text_(text) {}
  LogPiece(std::u16string_view text);
  LogPiece(const char16_t* text) : LogPiece(std::u16string_view(text)) {}
  LogPiece(const std::u16string& text) : LogPiece(std::u16string_view(text)) {}
  template <typename T,
            typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                        !std::is_same_v<T, char16_t> && !std::is_same_v<T, char>>>
  LogPiece(T number) : text_(std::to_string(number)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Appends one line made of the pieces (a line end inside them is written as a space).
void WriteLogLine(std::initializer_list<LogPiece> pieces);

template <typename... Pieces>
void Log(const Pieces&... pieces) {
  if (LogIsOpen()) WriteLogLine({LogPiece(pieces)...});
}

// "0xC0000034 (<the operating system's text for it>)", or only the number where the system has
// no text for the status.
std::string StatusText(NtStatus status);

// A monotonic clock in milliseconds, for the durations the log reports.
uint64_t LogClockMilliseconds();

// Pure helpers, exposed for their tests.
// The ISO 8601 UTC time of seconds since 1970 ("2026-12-21T03:04:05Z").
std::string IsoUtcTime(int64_t seconds_since_epoch);
// What stays of a log's content once it passed kMaxLogSize: the older half dropped, the cut
// just after the first line end in the newer half (nothing when there is none).
std::string_view NewerHalfOfLog(std::string_view content);

namespace internal {
// The platform's half of the log (log_win.cpp, log_posix.cpp), on the one log file it holds.
// PlatformOpenLog makes the checks that OpenLog names; the others fail when no log is open.
bool PlatformOpenLog(std::u16string_view path, std::string* reason);
void PlatformCloseLog();
bool PlatformLogSize(uint64_t* size);
bool PlatformReadLog(std::string* content);
bool PlatformAppendLog(std::string_view bytes);
// Replaces the whole content with these bytes.
bool PlatformRewriteLog(std::string_view content);
// The system's text for a status, or "".
std::string PlatformStatusText(NtStatus status);
// A log that does not exist yet, made where path names it: its folder opened along the path
// (OpenFolderAlongPath: no link on the way), then the file made there as a new entry
// (NewPrivateFileIn), so nothing is ever made at a link's target. The backend's handle (HANDLE /
// fd) in *value, or false with *reason.
bool CreateNewLog(std::u16string_view path, intptr_t* value, std::string* reason);
}  // namespace internal

}  // namespace freshen
