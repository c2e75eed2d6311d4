#include <windows.h>
#include <winhttp.h>

#include <string>

#include "base/core/buffer.h"
#include "base/log/log.h"
#include "base/log/log_win.h"
#include "base/system/os_version.h"
#include "base/text/text.h"
#include "base/text/wide_win.h"
#include "base/web/web.h"

namespace freshen {
namespace {

// A WinHTTP handle closed on every path; declared in the order session, connection, request,
// so that they close in the order request, connection, session.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  ~InternetHandle() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// One session for the process, made on first use and never closed: WinHTTP keeps its
// connections alive inside it, so later requests to a host reuse them, and a session handle
// may serve several threads at once.
// One WinHTTP session for the whole process; each thread keeps its own connections in it.
HINTERNET SharedSession() {
  static const HINTERNET session = [] {
    const WebSessionMode mode = WebSessionModeFor(OsVersion().dwMajorVersion);
    // A null agent: no User-Agent header is sent.
    HINTERNET made = WinHttpOpen(nullptr,
                                 mode.automatic_proxy ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
                                                      : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (made != nullptr && mode.decompression) {
      // Not looked at: where the option is unknown the body simply arrives as sent.
      DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
      WinHttpSetOption(made, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof(decompression));
    }
    return made;
  }();
  return session;
}

bool Cancelled(const WebSink& sink) { return sink.cancel != nullptr && sink.cancel->load(); }

// A response header as ASCII text ("" when it did not come). Asked for by name: Wine knows
// no index for some of them (ETag).
std::string QueryHeader(HINTERNET request, const wchar_t* name) {
  wchar_t text[512];
  DWORD size = sizeof(text);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::string();
  }
  std::string out;
  for (DWORD i = 0; i < size / sizeof(wchar_t); ++i) {
    out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  }
  return out;
}

WebResponseHead ResponseHead(HINTERNET request) {
  WebResponseHead head;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    head.status = static_cast<int>(status);
  }
  head.content_range = QueryHeader(request, L"Content-Range");
  DWORD64 length = 0;
  size = sizeof(length);
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER64,
                          WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX)) {
    head.content_length = static_cast<int64_t>(length);
  }
  head.etag = QueryHeader(request, L"ETag");
  head.last_modified = QueryHeader(request, L"Last-Modified");
  return head;
}

// The request lines of a range request: WinHTTP sends them again on a redirect it follows,
// which asks the new place for the same range; head then says what came.
std::u16string RangeHeaders(const WebSink& sink) {
  std::u16string lines = u"Range: bytes=";
  for (char ch : std::to_string(sink.range_from)) lines.push_back(static_cast<char16_t>(ch));
  lines += u"-\r\nAccept-Encoding: identity\r\n";
  if (!sink.if_range.empty()) {
    lines += u"If-Range: ";
    for (char ch : sink.if_range) {
      // Only visible characters go out: anything else could add a header line.
      if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F)
        return std::u16string();
      lines.push_back(static_cast<char16_t>(ch));
    }
    lines += u"\r\n";
  }
  return lines;
}

// The finer code of a failed TLS handshake, as the request's status callback reports it.
void CALLBACK OnSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      length < sizeof(DWORD))
    return;
  *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(info);
}

// The proxy the request went through ("" for none), to name it when it fails.
std::string ProxyOf(HINTERNET request) {
  WINHTTP_PROXY_INFO info = {};
  DWORD size = sizeof(info);
  std::string proxy;
  if (WinHttpQueryOption(request, WINHTTP_OPTION_PROXY, &info, &size)) {
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr)
      proxy = WideToUtf8Lenient(U16(info.lpszProxy));
    if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  }
  return proxy;
}

// What a person is told when no response came: WinHTTP's code, with the secure-failure flags
// where the callback gave them.
std::string FailureReason(DWORD error, DWORD secure_flags, const std::string& proxy) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return proxy.empty() ? std::string(kWebNameNotFound)
                           : "the proxy " + proxy + " was not found";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return proxy.empty() ? std::string(kWebRefused) : WebProxyRefused(proxy);
    case ERROR_WINHTTP_TIMEOUT:
      return kWebTimedOut;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return kWebCertName;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return kWebCertUntrusted;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return kWebCertDate;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return kWebCertName;
      if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return kWebCertDate;
      if (secure_flags &
          (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED |
           WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT))
        return kWebCertUntrusted;
      return kWebSecureFailed;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was closed";
    default:
      return Win32ErrorText(error);
  }
}

}  // namespace

namespace internal {

bool PlatformWebGet(std::u16string_view host, std::u16string_view path, const WebSink& sink) {
  const uint64_t started = LogClockMilliseconds();
  SetWebFailureReason("");
  uint64_t received = 0;  // for the log
  HINTERNET session = SharedSession();
  if (session == nullptr) return false;
  const std::u16string host_text(host);
  InternetHandle connection(WinHttpConnect(session, W(host_text), INTERNET_DEFAULT_HTTPS_PORT, 0));
  if (!connection) return false;
  const std::u16string path_text(path);
  InternetHandle request(WinHttpOpenRequest(connection.get(), nullptr, W(path_text), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_SECURE | WINHTTP_FLAG_REFRESH));
  if (!request) return false;
  // The session is shared by every host and thread: a cookie one host set would otherwise go
  // back to all of them. The program sends none; a request that cannot be made cookie-free is
  // not made.
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies,
                        sizeof(no_cookies)))
    return false;
  if (sink.range_from > 0 || sink.identity) {
    if (sink.range_from > 0) {
      // The continued bytes must be those of the file: no decompression on this request. (A
      // whole body that comes coded against the request is decoded as the session says.)
      DWORD none = 0;
      WinHttpSetOption(request.get(), WINHTTP_OPTION_DECOMPRESSION, &none, sizeof(none));
    }
    const std::u16string lines =
        sink.range_from > 0 ? RangeHeaders(sink) : u"Accept-Encoding: identity\r\n";
    if (lines.empty() ||
        !WinHttpAddRequestHeaders(request.get(), W(lines), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return false;
    }
  }
  // The callback writes the handshake's flags here; it runs during the send, on this thread.
  DWORD secure_flags = 0;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secure_flags);
  WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
  WinHttpSetStatusCallback(request.get(), OnSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    const DWORD error = GetLastError();
    std::string reason = FailureReason(error, secure_flags, ProxyOf(request.get()));
    LogRequest(u"https://" + host_text + path_text, 0, 0, started,
               reason + " (" + Win32ErrorText(error) + ", port 443)");
    SetWebFailureReason(std::move(reason));
    return false;
  }
  WinHttpSetStatusCallback(request.get(), nullptr, 0, 0);
  if (sink.head && !sink.head(ResponseHead(request.get()))) return false;
  // The status code is never looked at: an error page is a body like any other. A failing read
  // ends the body as its end does; the callers' hash and signature checks judge what came. A
  // stall (the rule of web.h, or WinHTTP's own 30 s without data) fails the transfer.
  static constexpr DWORD kReadSize = 64 * 1024;
  HeapBuffer piece = HeapBuffer::Allocate(kReadSize);
  if (!piece) return false;
  // The stall rule runs in the read loop here; WinHTTP has no low-speed limit of its own.
  StallCheck stall(GetTickCount64());
  for (;;) {
    if (Cancelled(sink)) return false;
    // Asked first, so that the read takes what has come instead of waiting for a full buffer
    // (a trickle would otherwise never reach the stall check).
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) {
      if (GetLastError() == ERROR_WINHTTP_TIMEOUT) return false;
      break;
    }
    if (available == 0) break;
    DWORD count = 0;
    if (!WinHttpReadData(request.get(), piece.data(), available < kReadSize ? available : kReadSize,
                         &count)) {
      if (GetLastError() == ERROR_WINHTTP_TIMEOUT) return false;
      break;
    }
    if (count == 0) break;
    if (!stall.Moving(count, GetTickCount64())) return false;
    if (!sink.write(piece.data(), count)) return false;
    received += count;
  }
  LogRequest(u"https://" + host_text + path_text, WinHttpStatusOf(request.get()), received, started,
             "");
  return true;
}

}  // namespace internal
}  // namespace freshen
