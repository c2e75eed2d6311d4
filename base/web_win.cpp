#include <windows.h>
#include <winhttp.h>

#include <string>

#include "base/log.h"
#include "base/log_win.h"
#include "base/os_version.h"
#include "base/web.h"
#include "base/wide_win.h"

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

}  // namespace

namespace internal {

bool PlatformWebGet(std::u16string_view host, std::u16string_view path, WebBody* body) {
  const WebSessionMode mode = WebSessionModeFor(OsVersion().dwMajorVersion);
  const uint64_t started = LogClockMilliseconds();
  // A null agent: no User-Agent header is sent.
  InternetHandle session(WinHttpOpen(nullptr,
                                     mode.automatic_proxy ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
                                                          : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return false;
  if (mode.decompression) {
    // Not looked at: where the option is unknown the body simply arrives as sent.
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_DECOMPRESSION, &decompression,
                     sizeof(decompression));
  }
  const std::u16string host_text(host);
  InternetHandle connection(
      WinHttpConnect(session.get(), W(host_text), INTERNET_DEFAULT_HTTPS_PORT, 0));
  if (!connection) return false;
  const std::u16string path_text(path);
  InternetHandle request(WinHttpOpenRequest(connection.get(), nullptr, W(path_text), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_SECURE | WINHTTP_FLAG_REFRESH));
  if (!request) return false;
  DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    LogRequest(u"https://" + host_text + path_text, 0, 0, started, Win32ErrorText(GetLastError()));
    return false;
  }
  // The status code is never looked at: an error page is a body like any other. A failing read
  // ends the body as its end does; the callers' hash and signature checks judge what came.
  uint8_t piece[WebBody::kPieceSize];
  for (;;) {
    DWORD count = 0;
    if (!WinHttpReadData(request.get(), piece, sizeof(piece), &count) || count == 0) break;
    if (!body->Append(piece, count)) return false;
  }
  LogRequest(u"https://" + host_text + path_text, WinHttpStatusOf(request.get()), body->length(),
             started, "");
  return true;
}

}  // namespace internal
}  // namespace freshen
