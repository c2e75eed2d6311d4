// libcurl in place of WinHTTP, with the equivalents of its settings: HTTPS only, on port 443;
// certificate and host name checked against the system store; redirects followed only to
// https on port 443; no User-Agent; gzip and deflate asked for
// and decoded (the "from Windows 8 on" rule of WinHTTP means always here); proxies from the usual
// environment variables (https_proxy, all_proxy, no_proxy, which libcurl reads by itself);
// 60 s to connect (WinHTTP's default) and the stall rule of web.h.
//
// Each thread keeps one curl handle, reset between requests, and every handle takes its
// connections from one cache for the process (a curl share), so that a kept-alive connection
// serves the next request to the same host whichever thread makes it, for the whole run: the
// release document's connection serves the first file, and the connections of one call's pool
// of transfers serve the next call's, after their threads have ended. The certificate store is
// read once per process and handed to every new connection through the SSL context callback;
// libcurl itself is told to load no CA file or folder, which would otherwise be parsed again for
// every connection. A reused connection was verified when it was made; nothing is reused
// across hosts or settings (libcurl matches both).
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/log/log.h"
#include "base/text/text.h"
#include "base/web/web.h"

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

// The store of the CA file and folder that libcurl would load by itself (its built-in
// defaults), read on first use. Null when none could be made; connections then fail, never
// go unverified.
X509_STORE* SharedCertStore() {
  static X509_STORE* const store = [] {
    CurlHandle probe(curl_easy_init());
    if (!probe) return static_cast<X509_STORE*>(nullptr);
    char* ca_file = nullptr;
    char* ca_folder = nullptr;
    curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &ca_file);
    curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &ca_folder);
    X509_STORE* made = X509_STORE_new();
    if (made == nullptr) return made;
    bool loaded = false;
    if (ca_file != nullptr && X509_STORE_load_file(made, ca_file) == 1) loaded = true;
    if (ca_folder != nullptr && X509_STORE_load_path(made, ca_folder) == 1) loaded = true;
    if (!loaded) {
      X509_STORE_free(made);
      return static_cast<X509_STORE*>(nullptr);
    }
    return made;
  }();
  return store;
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = SharedCertStore();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  // set1 takes a reference of its own: the store outlives every context.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// Kept-alive connections the process's cache holds at most: four transfers to each of a few
// hosts (the update host, a files host), with room to spare. libcurl's default of 5 would close
// one of them whenever a fifth was handed back.
constexpr long kMaxCachedConnections = 16;

// The locks libcurl asks for around the share's data, one per kind of data.
std::mutex share_locks[CURL_LOCK_DATA_LAST];
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { share_locks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { share_locks[data].unlock(); }

// The connection cache (and name lookups) of the process, made on first use and kept to the
// end. Null when libcurl cannot share them: each thread's handle then keeps its own.
CURLSH* SharedConnections() {
  static CURLSH* const share = [] {
    CURLSH* made = curl_share_init();
    if (made == nullptr) return made;
    if (curl_share_setopt(made, CURLSHOPT_LOCKFUNC, LockShare) != CURLSHE_OK ||
        curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, UnlockShare) != CURLSHE_OK ||
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
      curl_share_cleanup(made);
      return static_cast<CURLSH*>(nullptr);
    }
    return made;
  }();
  return share;
}

// This thread's handle, made on first use and kept for the thread's life.
CURL* ThreadCurl() {
  thread_local CurlHandle handle(curl_easy_init());
  return handle.get();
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
  const WebSink* sink = nullptr;
  long status = 0;            // of the response whose headers are arriving
  bool headers_done = false;  // a final (non-1xx) response's headers arrived in full
  bool abandoned = false;     // the sink refused a piece, or the transfer was cancelled
  WebResponseHead head;       // of the response whose headers are arriving
};

// The value of a header line "Name: value\r\n" when its name is name (letter case aside).
bool HeaderValue(std::string_view line, std::string_view name, std::string* value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char a = line[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  std::string_view v = line.substr(name.size() + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
    v.remove_suffix(1);
  value->assign(v);
  return true;
}

// A Content-Length value, or -1 when it is no plain number.
int64_t ParseLength(std::string_view text) {
  if (text.empty() || text.size() > 18) return -1;
  int64_t n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return -1;
    n = n * 10 + (ch - '0');
  }
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers_done = false;
    t->status = 0;
    t->head = WebResponseHead();
    size_t space = line.find(' ');
    for (size_t i = space + 1; space != std::string_view::npos && i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      t->status = t->status * 10 + (line[i] - '0');
      if (t->status > 999) break;
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t->status < 100 || t->status >= 200) {
      t->headers_done = true;
      t->head.status = static_cast<int>(t->status);
      if (t->sink->head && !t->sink->head(t->head)) {
        t->abandoned = true;
        return 0;  // ends the transfer before any of the body
      }
    }
  } else if (!HeaderValue(line, "content-range", &t->head.content_range) &&
             !HeaderValue(line, "etag", &t->head.etag) &&
             !HeaderValue(line, "last-modified", &t->head.last_modified)) {
    std::string length;
    if (HeaderValue(line, "content-length", &length)) t->head.content_length = ParseLength(length);
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  const WebSink& sink = *t->sink;
  if ((sink.cancel != nullptr && sink.cancel->load()) ||
      !sink.write(reinterpret_cast<const uint8_t*>(data), length)) {
    t->abandoned = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink->cancel != nullptr && t->sink->cancel->load()) {
    t->abandoned = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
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

bool AppendHeader(SlistHandle* list, const char* line) {
  curl_slist* more = curl_slist_append(list->get(), line);
  if (more == nullptr) return false;
  list->release();  // now part of more
  list->reset(more);
  return true;
}

// The body bytes of the finished transfer, for the log.
uint64_t BytesReceived(CURL* c) {
  curl_off_t bytes = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The proxy that libcurl takes from the environment for an https URL to host, as it reads the
// variables (https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY; no_proxy, NO_PROXY), or "".
// Only to name the proxy when it fails.
std::string ProxyFor(std::string_view host) {
  const char* no_proxy = std::getenv("no_proxy");
  if (no_proxy == nullptr) no_proxy = std::getenv("NO_PROXY");
  if (no_proxy != nullptr) {
    std::string_view list(no_proxy);
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view entry = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
      while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
      if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
      if (entry == "*") return std::string();
      if (entry.empty() || entry.size() > host.size()) continue;
      if (host == entry || (host.substr(host.size() - entry.size()) == entry &&
                            host[host.size() - entry.size() - 1] == '.'))
        return std::string();
    }
  }
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

// What a person is told when no response came.
std::string FailureReason(CURL* c, CURLcode result, const std::string& proxy, const char* detail) {
  long os_error = 0;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_error);
  const bool through_proxy = !proxy.empty();
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return kWebNameNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy " + proxy + " was not found";
    case CURLE_COULDNT_CONNECT:
      if (through_proxy) return WebProxyRefused(proxy);
      if (os_error == ETIMEDOUT) return kWebTimedOut;
      if (os_error == ECONNREFUSED || os_error == 0) return kWebRefused;
      return std::string("cannot connect: ") + std::strerror(static_cast<int>(os_error));
    case CURLE_OPERATION_TIMEDOUT:
      return kWebTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION: {
      // libcurl checks the name itself after OpenSSL vouched for the chain, and says so only in
      // its text.
      if (detail != nullptr && std::strstr(detail, "subject name") != nullptr) return kWebCertName;
      long verify = X509_V_OK;
      curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID)
        return kWebCertDate;
      if (verify == X509_V_ERR_HOSTNAME_MISMATCH) return kWebCertName;
      return kWebCertUntrusted;
    }
    case CURLE_SSL_CONNECT_ERROR:
      return "the secure connection failed (TLS)";
    default:
      break;
  }
  // A proxy that answers the tunnel request with an error ("CONNECT tunnel failed, ...").
  if (through_proxy && detail != nullptr && std::strstr(detail, "CONNECT") != nullptr)
    return WebProxyRefused(proxy);
  return curl_easy_strerror(result);
}

// The request's header lists: the plain one, and for a range request that has a validator the
// same with its If-Range.
struct RequestHeaders {
  SlistHandle plain;
  SlistHandle with_range;
  std::string range;  // "<range_from>-"
};

bool MakeRequestHeaders(const WebSink& sink, RequestHeaders* out) {
  // WinHTTP sends no Accept header without accept types, and WINHTTP_FLAG_REFRESH asks proxies
  // for a fresh copy with these two. A range request adds its If-Range.
  for (const char* h : {"Accept:", "Pragma: no-cache", "Cache-Control: no-cache"}) {
    if (!AppendHeader(&out->plain, h)) return false;
  }
  if (sink.range_from > 0 && !sink.if_range.empty()) {
    // Only a validator of visible characters goes out: anything else could add a header line.
    for (char ch : sink.if_range) {
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
    }
    for (curl_slist* l = out->plain.get(); l != nullptr; l = l->next) {
      if (!AppendHeader(&out->with_range, l->data)) return false;
    }
    if (!AppendHeader(&out->with_range, ("If-Range: " + sink.if_range).c_str())) return false;
  }
  out->range = std::to_string(sink.range_from) + "-";
  return true;
}

// Sets every option of one request to url on c, its callbacks writing into t and libcurl's
// error text into detail (CURL_ERROR_SIZE bytes).
void SetUpRequest(CURL* c, const std::string& url, const WebSink& sink, bool ask_range,
                  const RequestHeaders& headers, Transfer* t, char* detail) {
  if (CURLSH* share = SharedConnections()) curl_easy_setopt(c, CURLOPT_SHARE, share);
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, kMaxCachedConnections);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed by the caller, one request each
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);      // the path goes out as the caller wrote it
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  // A continued body's bytes must be those of the file: no coding on a range request.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING,
                   ask_range || sink.identity ? "identity" : "gzip, deflate");
  if (ask_range) curl_easy_setopt(c, CURLOPT_RANGE, headers.range.c_str());
  curl_easy_setopt(
      c, CURLOPT_HTTPHEADER,
      ask_range && headers.with_range ? headers.with_range.get() : headers.plain.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
  // libcurl's low-speed limit is the same rule as StallCheck.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(kStallBytesPerSecond));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kStallSeconds));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, t);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
}

// The host that url names, or fallback when it cannot be taken out.
std::string HostOfUrl(const std::string& url, const std::string& fallback) {
  UrlHandle u(curl_url());
  char* part = nullptr;
  if (u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    CurlString h(part);
    return h.get();
  }
  return fallback;
}

// The log's error text of a finished request ("" for none). When no response came, the reason
// a person is told is set too (SetWebFailureReason). host is the first request's; a redirected
// request's host is taken from its url.
std::string RequestError(CURL* c, CURLcode result, const Transfer& t, const char* detail,
                         const std::string& url, const std::string& host, bool redirected) {
  if (t.abandoned) return "abandoned";
  if (result == CURLE_OK) return std::string();
  std::string error = curl_easy_strerror(result);
  if (detail[0] != '\0') error.append(": ").append(detail);
  if (!t.headers_done) {
    const std::string host_of_url = redirected ? HostOfUrl(url, host) : host;
    std::string reason = FailureReason(c, result, ProxyFor(host_of_url), detail);
    error = reason + " (" + error + ")";
    internal::SetWebFailureReason(std::move(reason));
  }
  return error;
}

}  // namespace

namespace internal {

bool PlatformWebGet(std::u16string_view host, std::u16string_view path, const WebSink& sink) {
  if (!CurlReady()) return false;
  CURL* c = ThreadCurl();
  if (c == nullptr) return false;
  std::string host_text;
  std::string escaped_path;
  if (!ToUtf8(host, &host_text) || !EscapePath(path, &escaped_path)) return false;
  // The host is a plain host name (checked by WebGet), so the URL names port 443 implicitly.
  std::string url = "https://" + host_text + escaped_path;
  SetWebFailureReason("");
  RequestHeaders headers;
  if (!MakeRequestHeaders(sink, &headers)) return false;

  for (int redirects = 0;; ++redirects) {
    curl_easy_reset(c);  // keeps the live connections (also those of a handle's own cache)
    Transfer t;
    t.sink = &sink;
    char detail[CURL_ERROR_SIZE] = "";
    SetUpRequest(c, url, sink, sink.range_from > 0 && redirects == 0, headers, &t, detail);

    const uint64_t started = LogClockMilliseconds();
    CURLcode result = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this loop turn
    std::string error = RequestError(c, result, t, detail, url, host_text, redirects > 0);
    LogRequest(url, t.status, BytesReceived(c), started, error);
    // A stalled transfer fails whatever came of it (its body would only be taken for a bad one).
    if (t.abandoned || result == CURLE_OPERATION_TIMEDOUT) return false;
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
    if (redirects == kMaxRedirects) {
      SetWebFailureReason("too many redirects");
      return false;
    }
    if (!sink.restart()) return false;
    url = std::move(next);
  }
}

}  // namespace internal
}  // namespace freshen
