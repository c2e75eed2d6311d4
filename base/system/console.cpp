// The portable half of the console: the open progress line and its transient status.
#include "base/system/console.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/text/text.h"

namespace freshen {
namespace {

// A status is first shown after this, and then changed at most this often.
constexpr uint64_t kFirstStatusMs = 1000;
constexpr uint64_t kStatusEveryMs = 250;

struct ConsoleState {
  std::mutex mutex;  // downloads report from several threads
  // Read without the lock by reports, so that the transfers of a run on no console never
  // queue for the lock of the line the main thread writes.
  std::atomic<bool> progress{false};
  std::u16string open_line;  // what was written of the line that is not finished yet
  uint64_t opened_ms = 0;
  const void* source = nullptr;
  uint64_t followed_ms = 0;
  bool measured = false;  // first_bytes and followed_ms hold the first report's figures
  uint64_t first_bytes = 0;
  uint64_t shown_ms = 0;
  size_t shown_width = 0;  // characters of the status on screen after the line's text
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::u16string Size(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof(text), "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof(text), "%.1f %s", bytes, units[unit]);
  }
  return AsciiToWide(text);
}

// Erases a status that is shown (the caller holds the lock).
void EraseShown(ConsoleState& state) {
  if (state.shown_width == 0) return;
  internal::PlatformConsoleWrite(internal::PlatformEraseStatus(state.open_line, state.shown_width),
                                 false);
  state.shown_width = 0;
}

}  // namespace

void ConsoleWrite(std::u16string_view text) {
  ConsoleState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  EraseShown(state);
  if (state.open_line.empty()) state.opened_ms = NowMs();
  state.open_line.append(text);
  internal::PlatformConsoleWrite(text, false);
}

void ConsoleWriteLine(std::u16string_view text) {
  ConsoleState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  EraseShown(state);
  state.open_line.clear();
  state.source = nullptr;
  internal::PlatformConsoleWrite(text, true);
}

void EnableConsoleProgress() {
  ConsoleState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.progress = internal::PlatformConsoleIsInteractive();
}

void ConsoleFollowProgress(const void* source) {
  ConsoleState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.progress || state.open_line.empty()) return;
  state.source = source;
  state.measured = false;
}

void ConsoleReportProgress(const void* source, uint64_t bytes, int64_t total) {
  ConsoleState& state = State();
  if (!state.progress.load(std::memory_order_relaxed) || source == nullptr) return;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (source != state.source) return;
  uint64_t now = NowMs();
  if (!state.measured) {
    // The rate counts from the first report: a transfer may have run ahead of its line.
    state.measured = true;
    state.first_bytes = bytes;
    state.followed_ms = now;
  }
  if (now - state.opened_ms < kFirstStatusMs || now - state.shown_ms < kStatusEveryMs) return;
  std::u16string status =
      u" " + ProgressStatus(bytes, total, now - state.followed_ms, bytes - state.first_bytes);
  std::u16string text = u"\r" + state.open_line + status;
  // A shorter status than the last leaves none of the last behind.
  if (status.size() < state.shown_width) {
    text.append(state.shown_width - status.size(), u' ');
    text.append(u"\r" + state.open_line + status);
  }
  internal::PlatformConsoleWrite(text, false);
  state.shown_width = status.size();
  state.shown_ms = now;
}

std::u16string ProgressStatus(uint64_t bytes, int64_t total, uint64_t elapsed_ms,
                              uint64_t bytes_in_elapsed) {
  std::u16string status = Size(static_cast<double>(bytes));
  if (total >= 0) status += u" of " + Size(static_cast<double>(total));
  double rate = elapsed_ms == 0 ? 0 : static_cast<double>(bytes_in_elapsed) * 1000 / elapsed_ms;
  status += u", " + Size(rate) + u"/s";
  return status;
}

}  // namespace freshen
