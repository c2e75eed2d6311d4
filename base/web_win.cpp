#include <windows.h>
#include <winhttp.h>

#include <string>

#include "base/os_version.h"
#include "base/web.h"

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

const wchar_t* AsWide(const std::u16string& s) {
  return reinterpret_cast<const wchar_t*>(s.c_str());
}

// One session for the process, made on first use and never closed: WinHTTP keeps its
// connections alive inside it, so later requests to a host reuse them, and a session handle
// may serve several threads at once.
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

}  // namespace

namespace internal {

bool PlatformWebGet(std::u16string_view host, std::u16string_view path, const WebSink& sink) {
  HINTERNET session = SharedSession();
  if (session == nullptr) return false;
  const std::u16string host_text(host);
  InternetHandle connection(
      WinHttpConnect(session, AsWide(host_text), INTERNET_DEFAULT_HTTPS_PORT, 0));
  if (!connection) return false;
  const std::u16string path_text(path);
  InternetHandle request(WinHttpOpenRequest(connection.get(), nullptr, AsWide(path_text), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_SECURE | WINHTTP_FLAG_REFRESH));
  if (!request) return false;
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return false;
  }
  // The status code is never looked at: an error page is a body like any other. A failing read
  // ends the body as its end does; the callers' hash and signature checks judge what came. A
  // stall (the rule of web.h, or WinHTTP's own 30 s without data) fails the transfer.
  static constexpr DWORD kReadSize = 64 * 1024;
  HeapBuffer piece = HeapBuffer::Allocate(kReadSize);
  if (!piece) return false;
  StallCheck stall(GetTickCount64());
  for (;;) {
    if (Cancelled(sink)) return false;
    DWORD count = 0;
    if (!WinHttpReadData(request.get(), piece.data(), kReadSize, &count)) {
      if (GetLastError() == ERROR_WINHTTP_TIMEOUT) return false;
      break;
    }
    if (count == 0) break;
    if (!stall.Moving(count, GetTickCount64())) return false;
    if (!sink.write(piece.data(), count)) return false;
  }
  return true;
}

}  // namespace internal
}  // namespace freshen
