/*
 * Works with the local test servers through files alone: it writes what they serve, moves host
 * names between addresses by rewriting the hosts file, and parses their request log. The served
 * folder and the log are found through environment variables. Every look at the log parses the
 * whole file anew; the waiting forms repeat this until enough requests are there or the time is
 * up. The other queries filter or count the parsed requests.
 */
#include "tests/support/test_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "base/text/text.h"
#include "product.h"
#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

std::u16string HostFromEnv(const char* name, const char* fallback) {
  // A variable that is set but empty counts as unset and takes the fallback too.
  std::string value = GetEnv(name);
  return AsciiToWide(value.empty() ? fallback : value);
}

std::u16string ServedPath(const std::string& name) {
  std::u16string path = HostPath(GetEnv("FRESHEN_TEST_WWW")) + u"\\";
  // The folder is already in program form, so the slashes of name have to become backslashes:
  // "sub/a.bin" ends in sub\a.bin.
  for (char16_t c : Utf8ToWide(name)) path.push_back(c == u'/' ? u'\\' : c);
  return path;
}

std::string Lower(std::string s) {
  // Changes ASCII letters only, whatever the locale; other bytes stay as they are.
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Reads the "key=value key=value" line that closes each logged block.
void ParseOutcome(const std::string& line, LoggedRequest* r) {
  // The caller has checked that the line starts with "=> ", and these three characters are
  // dropped. From "=> scheme=https status=200" come the scheme "https" and the status 200.
  std::istringstream words(line.substr(3));
  std::string word;
  while (words >> word) {
    // Splits at the first equals sign, so a value may contain more of them. Words without one and
    // unknown keys are passed over, and a key that is absent leaves its field at the default.
    size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "scheme") r->scheme = value;
    if (key == "sni") r->sni = value;
    if (key == "status") r->status = std::atoi(value.c_str());
    if (key == "encoding") r->encoding = value;
    if (key == "mode") r->mode = value;
    if (key == "connection") r->connection = value;
  }
}

}  // namespace

bool InTestNetwork() { return !GetEnv("FRESHEN_TEST_WWW").empty(); }

std::u16string UpdateHost() { return kUpdateHost; }
std::u16string FilesHost() {
  return HostFromEnv("FRESHEN_TEST_FILES_HOST", "files.keldorane.example");
}
std::u16string OtherCaHost() {
  return HostFromEnv("FRESHEN_TEST_OTHER_CA_HOST", "otherca.keldorane.example");
}
std::u16string DeadHost() {
  return HostFromEnv("FRESHEN_TEST_DEAD_HOST", "dead.keldorane.example");
}

namespace {

std::u16string NginxHost() {
  return HostFromEnv("FRESHEN_TEST_NGINX_HOST", "static.keldorane.example");
}

// The namespace's /etc/hosts, as tests/netns_run.sh writes it but for the update and files
// hosts' address.
void WriteHosts(const char* update_address, const char* files_address) {
  auto line = [](const char* address, const std::u16string& host) {
    return std::string(address) + " " + WideToUtf8Lenient(host) + "\n";
  };
  WriteWholeFile(HostPath("/etc/hosts"),
                 "127.0.0.1 localhost\n" + line(update_address, UpdateHost()) +
                     line(files_address, FilesHost()) + line("127.0.0.1", OtherCaHost()) +
                     line("127.0.0.2", NginxHost()) + line("127.0.0.3", DeadHost()));
}

}  // namespace

const char* ServerName(Server server) { return server == Server::kNginx ? "nginx" : "python"; }
std::u16string FilesHostOf(Server server) {
  return server == Server::kNginx ? NginxHost() : FilesHost();
}
std::u16string FilesUrlOf(Server server) { return u"https://" + FilesHostOf(server); }

void ServeUpdateHostFrom(Server server) {
  const char* address = server == Server::kNginx ? "127.0.0.2" : "127.0.0.1";
  WriteHosts(address, address);
}

void ServeFile(const std::string& name, const std::string& body) {
  std::u16string path = ServedPath(name);
  std::error_code ec;
  // WriteWholeFile creates no folders, so those in name are made first.
  std::filesystem::create_directories(FsPath(path).parent_path(), ec);
  WriteWholeFile(path, body);
}

void ServeUpdateAnswer(const std::string& body) { ServeFile("update.php", body); }

void MakeUpdateHostUnreachable() { WriteHosts("127.0.0.3", "127.0.0.1"); }
void ServeNotFoundPage(const std::string& body) { ServeFile("404.html", body); }

std::u16string RedirectPath(const std::u16string& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string path = u"/redirect?to=";
  for (char16_t c : url) {
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                 c == u'.' || c == u'-' || c == u'_';
    // Characters above 0x7F pass through as they are. The encoding below writes two hex digits,
    // and with c at most 0x7F both indexes stay within kHex.
    if (plain || c > 0x7F) {
      path.push_back(c);
    } else {
      path.push_back(u'%');
      path.push_back(static_cast<char16_t>(kHex[c >> 4]));
      path.push_back(static_cast<char16_t>(kHex[c & 15]));
    }
  }
  return path;
}

bool LoggedRequest::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (Lower(k) == Lower(name)) return true;
  }
  return false;
}

// A header with an empty value and one that never came both give an empty string; HasHeader tells
// them apart.
std::string LoggedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (Lower(k) == Lower(name)) return v;
  }
  return "";
}

std::vector<LoggedRequest> ReadRequestLog() {
  std::vector<LoggedRequest> out;
  std::istringstream in(ReadWholeFile(HostPath(GetEnv("FRESHEN_TEST_LOG"))));
  std::string line;
  LoggedRequest current;
  // True from a request line until the blank line that ends its block. Only that blank line adds
  // the request to the result, so a block still being written is left out rather than returned in
  // part.
  bool open = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!open) {
      if (line.empty()) continue;
      current = LoggedRequest();
      current.request_line = line;
      // The target is what lies between the first and the last space: "GET /a?b=1 HTTP/1.1" has
      // them at 3 and 10, which gives "/a?b=1". A target with spaces in it stays whole, and a line
      // without any space becomes the method alone.
      size_t a = line.find(' ');
      size_t b = line.rfind(' ');
      current.method = line.substr(0, a);
      if (a != std::string::npos && b > a) current.target = line.substr(a + 1, b - a - 1);
      open = true;
    } else if (line.rfind("=> ", 0) == 0) {
      ParseOutcome(line, &current);
    } else if (line.empty()) {
      out.push_back(current);
      open = false;
    } else {
      // Cuts at the first colon, so "Host: a:443" gives "Host" and "a:443". A line without a colon
      // becomes a name with an empty value.
      size_t colon = line.find(':');
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      current.headers.emplace_back(line.substr(0, colon), value);
    }
  }
  return out;
}

std::vector<LoggedRequest> RequestsFor(const std::string& target) {
  std::vector<LoggedRequest> out;
  for (auto& r : ReadRequestLog()) {
    if (r.target == target) out.push_back(r);
  }
  return out;
}

namespace {

// Reads the log again and again (up to 10 s) until enough of it is there.
std::vector<LoggedRequest> ReadUntil(
    const std::function<bool(const std::vector<LoggedRequest>&)>& enough) {
  // The steady clock does not jump when the system time is changed, so the limit holds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<LoggedRequest> log = ReadRequestLog();
  while (!enough(log) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = ReadRequestLog();
  }
  // The last reading comes back even when the time ran out, so a caller that needs a certain
  // number must check the size itself.
  return log;
}

}  // namespace

bool AnsweredBy(const LoggedRequest& r, Server server) {
  // Any mode other than "nginx" counts as the Python server's, so its modes need no list here.
  return (r.mode == "nginx") == (server == Server::kNginx);
}

std::vector<LoggedRequest> RequestsFor(const std::string& target, Server server, size_t count) {
  // Serves twice: to count during the wait and to pick the requests from the final log. With a
  // count of 0 the first reading is already enough.
  auto matching = [&](const std::vector<LoggedRequest>& log) {
    std::vector<LoggedRequest> out;
    for (const auto& r : log) {
      if (r.target == target && AnsweredBy(r, server)) out.push_back(r);
    }
    return out;
  };
  return matching(ReadUntil([&](const auto& log) { return matching(log).size() >= count; }));
}

std::vector<LoggedRequest> ReadRequestLog(size_t count) {
  // Counts the requests of both servers and all targets together.
  return ReadUntil([&](const auto& log) { return log.size() >= count; });
}

size_t ConnectionsOf(const std::vector<LoggedRequest>& requests) {
  // The set keeps one entry per connection name, so three requests over "python-3" count once.
  // Requests logged without a connection share the empty name and count as one.
  std::set<std::string> seen;
  for (const auto& r : requests) seen.insert(r.connection);
  return seen.size();
}

}  // namespace freshen::test
