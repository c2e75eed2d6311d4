// libcurl in place of WinHTTP, with the equivalents of its settings: HTTPS only, on port 443;
// certificate and host name checked against the system store; redirects followed only to
// https on port 443; a fresh connection for each call; no User-Agent; gzip and deflate asked for
// and decoded (the "from Windows 8 on" rule of WinHTTP means always here); proxies from the usual
// environment variables (https_proxy, all_proxy, no_proxy, which libcurl reads by itself);
// WinHTTP's default time-outs: 60 s to connect, 30 s without data.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "base/web.h"

namespace freshen {
namespace {

// WinHTTP's default limit on automatic redirects.
constexpr int kMaxRedirects = 10;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

bool CurlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool ToUtf8(std::u16string_view text, std::string* out) {
  auto utf8 = WideToUtf8(text);
  if (!utf8) return false;  // a lone surrogate names nothing that could be asked for
  *out = std::move(*utf8);
  return true;
}

// The path as UTF-8, with spaces, "#" and non-ASCII bytes percent-encoded as WinHTTP escapes
// them; everything else (the caller's own %-escapes, "..", the query) goes out unchanged. A "#"
// left as it is would start a fragment, which libcurl cuts off instead of asking for it.
bool EscapePath(std::u16string_view path, std::string* out) {
  std::string utf8;
  if (!ToUtf8(path, &utf8)) return false;
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->clear();
  for (char ch : utf8) {
    auto b = static_cast<unsigned char>(ch);
    if (b == ' ' || b == '#' || b >= 0x80) {
      out->push_back('%');
      out->push_back(kHex[b >> 4]);
      out->push_back(kHex[b & 15]);
    } else {
      out->push_back(ch);
    }
  }
  return true;
}

// The state of one transfer as libcurl reports it.
struct Transfer {
  WebBody* body = nullptr;
  long status = 0;            // of the response whose headers are arriving
  bool headers_done = false;  // a final (non-1xx) response's headers arrived in full
  bool abandoned = false;     // the body outgrew its limit or its buffer
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers_done = false;
    t->status = 0;
    size_t space = line.find(' ');
    for (size_t i = space + 1; space != std::string_view::npos && i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      t->status = t->status * 10 + (line[i] - '0');
      if (t->status > 999) break;
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t->status < 100 || t->status >= 200) t->headers_done = true;
  }
  return length;
}

// libcurl hands out up to 16 KiB at once; the body takes it in the 4096-byte pieces that the
// Windows backend reads, so the buffer grows the same way on both.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  for (size_t done = 0; done < length;) {
    size_t piece = length - done < WebBody::kPieceSize ? length - done : WebBody::kPieceSize;
    if (!t->body->Append(p + done, piece)) {
      t->abandoned = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    done += piece;
  }
  return length;
}

// A redirect is followed only to https on port 443, without user names in the URL; *next is
// then the URL to fetch.
bool FollowableRedirect(const char* location, std::string* next) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, location, 0) != CURLUE_OK) return false;
  char* part = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return false;
  CurlString scheme(part);
  if (std::string_view(scheme.get()) != "https") return false;
  part = nullptr;
  CURLUcode port_result = curl_url_get(url.get(), CURLUPART_PORT, &part, 0);
  CurlString port(part);
  if (port_result == CURLUE_OK && std::string_view(port.get()) != "443") return false;
  if (port_result != CURLUE_OK && port_result != CURLUE_NO_PORT) return false;
  part = nullptr;
  CURLUcode user_result = curl_url_get(url.get(), CURLUPART_USER, &part, 0);
  CurlString user(part);
  if (user_result != CURLUE_NO_USER) return false;
  part = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &part, 0) != CURLUE_OK) return false;
  CurlString whole(part);
  next->assign(whole.get());
  return true;
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

namespace internal {

bool PlatformWebGet(std::u16string_view host, std::u16string_view path, WebBody* body) {
  if (!CurlReady()) return false;
  std::string host_text;
  std::string escaped_path;
  if (!ToUtf8(host, &host_text) || !EscapePath(path, &escaped_path)) return false;
  // The host is a plain host name (checked by WebGet), so the URL names port 443 implicitly.
  std::string url = "https://" + host_text + escaped_path;

  // WinHTTP sends no Accept header without accept types, and WINHTTP_FLAG_REFRESH asks proxies
  // for a fresh copy with these two.
  curl_slist* list = curl_slist_append(nullptr, "Accept:");
  SlistHandle headers(list);
  if (list == nullptr) return false;
  for (const char* h : {"Pragma: no-cache", "Cache-Control: no-cache"}) {
    curl_slist* more = curl_slist_append(headers.get(), h);
    if (more == nullptr) return false;
    headers.release();
    headers.reset(more);
  }

  for (int redirects = 0;; ++redirects) {
    CurlHandle curl(curl_easy_init());
    if (!curl) return false;
    Transfer t;
    t.body = body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, one fresh request each
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);      // the path goes out as the caller wrote it
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const uint64_t started = LogClockMilliseconds();
    CURLcode result = curl_easy_perform(c);
    LogRequest(url, t.status, body->length(), started,
               t.abandoned          ? "the body grew past its limit"
               : result == CURLE_OK ? ""
                                    : curl_easy_strerror(result));
    if (t.abandoned) return false;
    // Once a response's headers are in, a failing read ends the body as its end does.
    if (result != CURLE_OK && !t.headers_done) return false;

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    std::string next;
    if (!IsRedirectStatus(status) || location == nullptr || !FollowableRedirect(location, &next)) {
      // A redirect that is not followed is itself the response, as WinHTTP hands out one that
      // its policy refuses (https to http).
      return true;
    }
    if (redirects == kMaxRedirects) return false;
    body->Clear();
    url = std::move(next);
  }
}

}  // namespace internal
}  // namespace freshen
