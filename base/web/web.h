// The HTTPS client: every network access of the program is one GET, its body either collected
// in memory (WebGet) or handed on piece by piece as it arrives (WebGetTo). It knows nothing of
// documents or signatures; callers check what arrives.
//
// One process keeps one client: the certificate store is read once and shared by every
// connection (each still verified fully), and a connection to a host is kept alive for the next
// request of the same thread. Calls may run on several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "base/core/buffer.h"

namespace freshen {

// The limits that callers set on a body, counted on the bytes as handed out (after decoding
// gzip or deflate), so that a body without end or a small compressed body that decodes to
// gigabytes fails the fetch instead of filling the memory or the disk.
// The update server's answer (release description and add-on catalogue).
inline constexpr uint32_t kMaxServerAnswerLength = 4u << 20;  // 4 MiB
// What the "download" and "print" commands fetch.
inline constexpr uint32_t kMaxHelperBodyLength = 256u << 20;  // 256 MiB
// One update or add-on file.
inline constexpr uint32_t kMaxUpdateFileLength = 1u << 30;  // 1 GiB

// A transfer that brings less than kStallBytesPerSecond over kStallSeconds fails: against
// stalls, not a limit on slow links.
inline constexpr uint32_t kStallBytesPerSecond = 1024;
inline constexpr uint32_t kStallSeconds = 60;

// GETs https://<host><path> on port 443 over a TLS connection that the platform's
// certificate store vouches for (a kept-alive one when there is one), with no cached copy
// answering. host is a host name only (no
// scheme, port or path); path begins with "/" and carries the query; a space, "#" or non-ASCII
// character in it goes out percent-encoded, the same on every platform (so "#" starts no fragment).
// True when a response arrived, whatever its HTTP status (an error page is a successful fetch),
// and its body is at most max_length bytes: *data then owns the body followed by one NUL, and
// *size, when given, holds its length. A body cut short by a failing read is handed out as far
// as it came (callers check hashes and signatures). False when no response arrived, the host or
// path is not of the form above, or the body grows past max_length (a larger limit than
// 2^32 - 2 counts as that): the transfer is then abandoned, *data is empty and *size untouched.
// Nothing is printed and nothing retried.
// data must not be null; whatever it held before is released.
bool WebGet(std::u16string_view host, std::u16string_view path, uint32_t max_length,
            HeapBuffer* data, uint32_t* size = nullptr);

// As WebGet for a full URL: "https://", the host, then the path with its query.
// False, with nothing fetched, when SplitWebUrl refuses the URL.
bool WebGetUrl(std::u16string_view url, uint32_t max_length, HeapBuffer* data,
               uint32_t* size = nullptr);

// What a response's headers said, as far as a continued transfer needs it ("" for a header
// that did not come).
struct WebResponseHead {
  int status = 0;
  int64_t content_length = -1;  // -1 when the response names none
  std::string content_range;
  std::string etag;
  std::string last_modified;
};

// Where a body goes as it arrives.
struct WebSink {
  // When above 0, the first request asks for the body from this byte on ("Range: bytes=<n>-",
  // "If-Range: <if_range>" when given, "Accept-Encoding: identity", so that byte counts are
  // those of the file); a request after a redirect asks for the whole body. The server may
  // answer with the whole body all the same: head tells which.
  uint64_t range_from = 0;
  std::string if_range;
  // Asks for the body as the server stores it ("Accept-Encoding: identity") on every request,
  // not only a range request: a file's bytes, counts and validators are then those of the file,
  // and no server compresses it on the fly. A whole body that comes coded all the same is
  // decoded where the platform decodes.
  bool identity = false;
  // When given, called with the final response's headers before any of its body is written
  // (also with a redirect's own, before restart). False abandons the transfer.
  std::function<bool(const WebResponseHead& head)> head;
  // Takes the next piece of the body (any size); false abandons the transfer.
  std::function<bool(const uint8_t* data, size_t size)> write;
  // Drops what came so far: the body of a redirect that is then followed. False abandons.
  std::function<bool()> restart;
  // When given and set (from any thread), the transfer is abandoned at its next piece or
  // progress check.
  const std::atomic<bool>* cancel = nullptr;
};

// As WebGetUrl, with the body handed to sink instead of collected: memory stays the same
// whatever the body's size. No limit is set here; the sink enforces its own. False when no
// response arrived, the URL is refused, the sink refused a piece or the transfer was cancelled.
bool WebGetTo(std::u16string_view url, const WebSink& sink);

// "404 (Not Found)": a status with its reason phrase, or the number alone for one without.
std::string HttpStatusText(int status);

// One request: "GET <url>: HTTP <status>, <bytes> bytes, <ms> ms", or "GET <url>: no response
// after <ms> ms: <error>" when no status arrived; an error after a status is appended.
void LogRequest(std::string_view url, uint32_t status, uint64_t bytes, uint64_t started_ms,
                std::string_view error);
void LogRequest(std::u16string_view url, uint32_t status, uint64_t bytes, uint64_t started_ms,
                std::string_view error);

// Why the last WebGet, WebGetUrl or WebGetTo of this thread got no response, in words a person
// understands ("connection refused", "certificate not trusted", ...); "" after a call that got
// one. The log line of the request carries the platform's own detail beside it.
std::string WebFailureReason();

// The words for the failures that both backends tell apart. A proxy that refused or could not
// be reached is named: "the proxy <proxy> refused the connection".
inline constexpr char kWebNameNotFound[] = "name not found";
inline constexpr char kWebRefused[] = "connection refused";
inline constexpr char kWebTimedOut[] = "timed out";
inline constexpr char kWebCertName[] = "certificate not valid for the name";
inline constexpr char kWebCertUntrusted[] = "certificate not trusted";
inline constexpr char kWebCertDate[] = "certificate expired or not yet valid";
// Where the platform gives no finer code (WinHTTP's 12157 and 12175; Wine reports every
// certificate fault so).
inline constexpr char kWebSecureFailed[] = "the secure connection failed (certificate or TLS)";
std::string WebProxyRefused(std::string_view proxy);
// A URL that SplitWebUrl refuses.
inline constexpr char kWebUrlRefused[] =
    "only an https:// URL with a host name and a path is fetched";

// The stall rule as both backends apply it, fed with the bytes that arrive and a clock in
// milliseconds: false once a window of kStallSeconds has passed with fewer than
// kStallBytesPerSecond * kStallSeconds bytes in it.
class StallCheck {
 public:
  explicit StallCheck(uint64_t now_ms) : window_start_(now_ms) {}
  bool Moving(uint64_t bytes, uint64_t now_ms);

 private:
  uint64_t window_start_;
  uint64_t window_bytes_ = 0;
};

// The first byte that a Content-Range value ("bytes <first>-<last>/<size or *>") names, when it
// is well formed and its last byte ends the file (a size of "*" aside). False otherwise.
bool ParseContentRangeStart(std::string_view value, uint64_t* first);

// Splits "https://host/path?query" at the first "/" after the scheme. False when the URL does
// not begin with "https://" (letter case aside), has no "/" after the host, or the host is not a
// plain host name (empty, or holding a port, user name or other URL syntax).
bool SplitWebUrl(std::u16string_view url, std::u16string* host, std::u16string* path);

// A host name as WebGet takes it: not empty, and none of the characters that would make it
// something else in a URL (":" for a port, "@", "/", "\\", "?", "#", "[", "]", "%", spaces and
// controls).
bool IsPlainHostName(std::u16string_view host);

// How the WinHTTP session is set up on a Windows of the given major version: from Windows 8 on
// the automatic proxy mode and decompression of gzip and deflate; before it the default proxy
// setting and no decompression. (The POSIX backend always decompresses and takes proxies from the
// environment.)
struct WebSessionMode {
  bool automatic_proxy = false;
  bool decompression = false;
};
WebSessionMode WebSessionModeFor(uint32_t major_version);

// The body as it arrives: a malloc'ed buffer that starts at 4096 bytes and doubles when a piece
// does not fit, but never past max_length (the NUL then takes one byte more), so the growth is
// the same on both backends and a body at its limit holds no more than it needs.
class WebBody {
 public:
  static constexpr size_t kPieceSize = 4096;
  static constexpr size_t kInitialCapacity = 4096;
  // The largest body: a length of 2^32 - 1 would leave the 32-bit size no room for the NUL.
  static constexpr uint32_t kMaxLength = 0xFFFFFFFEu;

  // A limit above kMaxLength counts as kMaxLength.
  explicit WebBody(uint32_t max_length = kMaxLength)
      : max_length_(max_length < kMaxLength ? max_length : kMaxLength) {}
  ~WebBody() { std::free(data_); }
  WebBody(const WebBody&) = delete;
  WebBody& operator=(const WebBody&) = delete;

  // Allocates the first 4096 bytes. False when that fails.
  bool Start();
  // Appends one piece of at most kPieceSize bytes. False, with the body kept as it was, when the
  // body would exceed max_length or the buffer cannot grow; the fetch then fails.
  bool Append(const uint8_t* piece, size_t count);
  // Forgets what arrived (a redirect's own body), keeping the buffer.
  void Clear() { length_ = 0; }
  // Puts the NUL after the body (growing by one byte when the buffer is full) and hands the
  // buffer out; empty when that growth fails or Start was not called.
  HeapBuffer Finish();

  size_t length() const { return length_; }
  // The buffer's allocated size; after Finish, that of the buffer handed out.
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;  // malloc'ed, capacity_ bytes
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t max_length_;
};

namespace internal {
// The platform's half of WebGet and WebGetTo (web_win.cpp, web_posix.cpp): one request for an
// already checked host and path, its body handed to sink. True when a response arrived and
// the sink took all of it.
bool PlatformWebGet(std::u16string_view host, std::u16string_view path, const WebSink& sink);
// Sets what WebFailureReason answers on this thread.
void SetWebFailureReason(std::string reason);
}  // namespace internal

}  // namespace freshen
