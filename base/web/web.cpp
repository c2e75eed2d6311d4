/*
 * Fetches a body by HTTPS GET, after checking that the host and path can be sent as they are.
 * WebGetUrl splits its URL and goes on to WebGet, which lets the platform's backend fill a WebBody
 * through a sink and then hands out the finished buffer; WebGetTo gives the backend the caller's
 * own sink instead. Both clear this thread's failure reason before they check anything, so
 * WebFailureReason describes the latest call only. The stall rule, the Content-Range parser and
 * the request log lines stand apart from that path.
 */
#include "base/web/web.h"

#include <cstring>

#include "base/log/log.h"
#include "base/text/text.h"

namespace freshen {
namespace {

// One per thread, so fetches running at once can't overwrite each other's reason; it must be read
// on the thread that made the call.
thread_local std::string web_failure_reason;

// A path begins with "/"; control characters could end the request line or add a header line,
// so they are never sent.
bool IsRequestPath(std::u16string_view path) {
  if (path.empty() || path[0] != u'/') return false;
  for (char16_t c : path) {
    // Unlike in a host name, a space (0x20) passes here.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string HttpStatusText(int status) {
  static constexpr struct {
    int status;
    const char* text;
  } kPhrases[] = {
      {200, "OK"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {407, "Proxy Authentication Required"},
      {410, "Gone"},
      {416, "Range Not Satisfiable"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  std::string text = std::to_string(status);
  for (const auto& phrase : kPhrases)
    if (phrase.status == status) return text + " (" + phrase.text + ")";
  return text;
}

std::string WebFailureReason() { return web_failure_reason; }

std::string WebProxyRefused(std::string_view proxy) {
  return "the proxy " + std::string(proxy) + " refused the connection";
}

namespace internal {
void SetWebFailureReason(std::string reason) { web_failure_reason = std::move(reason); }
}  // namespace internal

bool IsPlainHostName(std::u16string_view host) {
  if (host.empty()) return false;
  for (char16_t c : host) {
    // Units above 0x7F pass, so a host name with non-ASCII letters is not refused here.
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
      case u':':
      case u'@':
      case u'/':
      case u'\\':
      case u'?':
      case u'#':
      case u'[':
      case u']':
      case u'%':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool SplitWebUrl(std::u16string_view url, std::u16string* host, std::u16string* path) {
  // The connection is always HTTPS on port 443, so a URL of another scheme is refused rather
  // than fetched from a host name its first characters were cut from.
  if (url.size() <= 8 || !StartsWithIgnoringAsciiCase(url, u"https://")) return false;
  size_t slash = url.find(u'/', 8);
  if (slash == std::u16string_view::npos) return false;
  std::u16string_view host_part = url.substr(8, slash - 8);
  // A port would make the host unresolvable (and a port other than 443 is never used).
  if (!IsPlainHostName(host_part)) return false;
  host->assign(host_part);
  path->assign(url.substr(slash));
  return true;
}

WebSessionMode WebSessionModeFor(uint32_t major_version) {
  WebSessionMode mode;
  mode.automatic_proxy = major_version >= 8;
  mode.decompression = major_version >= 8;
  return mode;
}

// May be called again: the old buffer is freed and the counts are zeroed first. If malloc then
// fails, data_ is null, which Append and Finish both take as not started.
bool WebBody::Start() {
  std::free(data_);
  length_ = 0;
  capacity_ = 0;
  data_ = static_cast<uint8_t*>(std::malloc(kInitialCapacity));
  if (data_ == nullptr) return false;
  capacity_ = kInitialCapacity;
  return true;
}

bool WebBody::Append(const uint8_t* piece, size_t count) {
  if (data_ == nullptr || count > kPieceSize) return false;
  if (count == 0) return true;
  // Written as a subtraction so that the sum can't wrap; length_ never exceeds max_length_, so the
  // difference can't either.
  if (count > max_length_ - length_) return false;
  if (length_ + count > capacity_) {
    // A piece is never larger than the capacity, so one doubling always makes room; the limit
    // caps it, and the body fits under the limit.
    size_t grown = capacity_ * 2;
    // With a limit of 10000 the capacity goes 4096, 8192, 10000.
    if (grown > max_length_) grown = max_length_;
    auto* p = static_cast<uint8_t*>(std::realloc(data_, grown));
    // A failed realloc leaves the old block valid and still owned by data_, so the body is
    // unchanged.
    if (p == nullptr) return false;
    data_ = p;
    capacity_ = grown;
  }
  std::memcpy(data_ + length_, piece, count);
  length_ += count;
  return true;
}

HeapBuffer WebBody::Finish() {
  if (data_ == nullptr) return HeapBuffer();
  // True only when the body fills the buffer exactly: 4096 bytes in 4096 grow to 4097.
  if (length_ + 1 > capacity_) {
    auto* p = static_cast<uint8_t*>(std::realloc(data_, capacity_ + 1));
    if (p == nullptr) return HeapBuffer();
    data_ = p;
    capacity_ += 1;
  }
  data_[length_] = 0;
  uint8_t* p = data_;
  // The buffer now belongs to the result; without this the destructor would free it a second time.
  // length_ stays as it was.
  data_ = nullptr;
  return HeapBuffer::Adopt(p, length_);
}

bool StallCheck::Moving(uint64_t bytes, uint64_t now_ms) {
  window_bytes_ += bytes;
  // Until 60000 ms have passed the bytes are only added up, so a slow start is not judged early.
  if (now_ms - window_start_ < uint64_t{kStallSeconds} * 1000) return true;
  // The window needs 1024 * 60 = 61440 bytes. Enough bytes open a new window at now_ms with a
  // count of zero, so an early burst can't make up for a later stall.
  if (window_bytes_ < uint64_t{kStallBytesPerSecond} * kStallSeconds) return false;
  window_start_ = now_ms;
  window_bytes_ = 0;
  return true;
}

bool ParseContentRangeStart(std::string_view value, uint64_t* first) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return false;
  value.remove_prefix(kUnit.size());
  // Three numbers; the size may be "*". Each at most 19 digits, so none overflows.
  uint64_t numbers[3] = {0, 0, 0};
  const char separators[3] = {'-', '/', '\0'};
  // Each round reads one number and the separator behind it. "bytes 100-199/200" gives 100, since
  // 199 + 1 is the size; "bytes 100-149/200" is refused because it stops before the end of the
  // file.
  for (int i = 0; i < 3; ++i) {
    if (i == 2 && value == "*") {
      // With an unknown size only the order of the two positions can be checked.
      if (numbers[0] > numbers[1]) return false;
      *first = numbers[0];
      return true;
    }
    size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    if (digits == 0 || digits > 19) return false;
    for (size_t d = 0; d < digits; ++d) numbers[i] = numbers[i] * 10 + (value[d] - '0');
    value.remove_prefix(digits);
    if (i < 2) {
      if (value.empty() || value[0] != separators[i]) return false;
      value.remove_prefix(1);
    } else if (!value.empty()) {
      return false;
    }
  }
  if (numbers[0] > numbers[1] || numbers[1] + 1 != numbers[2]) return false;
  *first = numbers[0];
  return true;
}

bool WebGet(std::u16string_view host, std::u16string_view path, uint32_t max_length,
            HeapBuffer* data, uint32_t* size) {
  *data = HeapBuffer();
  internal::SetWebFailureReason("");
  if (!IsPlainHostName(host) || !IsRequestPath(path)) {
    internal::SetWebFailureReason("not a host name and path that can be asked for");
    return false;
  }
  WebBody body(max_length);
  if (!body.Start()) return false;
  // Both functions below refer to the local body, so the sink must not be used after this call
  // returns.
  WebSink sink;
  // The body grows in the 4096-byte pieces of WebBody, whatever size the backend hands out, so
  // the buffer grows the same way on both.
  sink.write = [&body](const uint8_t* p, size_t count) {
    for (size_t done = 0; done < count;) {
      // 10000 bytes go in as 4096, 4096 and 1808, because Append refuses anything above
      // kPieceSize.
      size_t piece = count - done < WebBody::kPieceSize ? count - done : WebBody::kPieceSize;
      if (!body.Append(p + done, piece)) return false;
      done += piece;
    }
    return true;
  };
  sink.restart = [&body] {
    body.Clear();
    return true;
  };
  if (!internal::PlatformWebGet(host, path, sink)) {
    // A reason already set is kept; a piece refused by the sink's write sets none itself.
    if (WebFailureReason().empty()) internal::SetWebFailureReason("the body passed its limit");
    return false;
  }
  size_t length = body.length();
  HeapBuffer out = body.Finish();
  if (!out) return false;
  *data = std::move(out);
  // The cast loses nothing, as a WebBody holds at most 2^32 - 2 bytes.
  if (size != nullptr) *size = static_cast<uint32_t>(length);
  return true;
}

bool WebGetUrl(std::u16string_view url, uint32_t max_length, HeapBuffer* data, uint32_t* size) {
  std::u16string host;
  std::u16string path;
  if (!SplitWebUrl(url, &host, &path)) {
    *data = HeapBuffer();
    // WebGet is not reached here, so its clearing of *data and its setting of the reason are done
    // in this branch.
    internal::SetWebFailureReason(kWebUrlRefused);
    return false;
  }
  return WebGet(host, path, max_length, data, size);
}

bool WebGetTo(std::u16string_view url, const WebSink& sink) {
  std::u16string host;
  std::u16string path;
  internal::SetWebFailureReason("");
  // SplitWebUrl does not look for control characters in the path, hence the second check.
  if (!SplitWebUrl(url, &host, &path) || !IsRequestPath(path)) {
    internal::SetWebFailureReason(kWebUrlRefused);
    return false;
  }
  // A cancel set beforehand stops the call before any request is made, and the reason stays empty.
  if (sink.cancel != nullptr && sink.cancel->load()) return false;
  return internal::PlatformWebGet(host, path, sink);
}

void LogRequest(std::string_view url, uint32_t status, uint64_t bytes, uint64_t started_ms,
                std::string_view error) {
  if (!LogIsOpen()) return;
  // started_ms has to be an earlier reading of LogClockMilliseconds, or the difference means
  // nothing.
  uint64_t ms = LogClockMilliseconds() - started_ms;
  if (status == 0) {
    Log("GET ", url, ": no response after ", ms, " ms: ", error.empty() ? "no status" : error);
  } else if (error.empty()) {
    Log("GET ", url, ": HTTP ", HttpStatusText(static_cast<int>(status)), ", ", bytes, " bytes, ",
        ms, " ms");
  } else {
    Log("GET ", url, ": HTTP ", HttpStatusText(static_cast<int>(status)), ", ", bytes, " bytes, ",
        ms, " ms, then: ", error);
  }
}

void LogRequest(std::u16string_view url, uint32_t status, uint64_t bytes, uint64_t started_ms,
                std::string_view error) {
  // Tests the log first so that a closed one costs no conversion. The lenient form still yields a
  // line for a URL with a lone high surrogate.
  if (LogIsOpen()) LogRequest(WideToUtf8Lenient(url), status, bytes, started_ms, error);
}

}  // namespace freshen
