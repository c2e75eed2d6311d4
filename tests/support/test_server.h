// The network tests' side of the local HTTPS test servers, which tests/netns_run.sh starts
// inside the test's private network namespace: tests/servers/test_server.py, and beside it nginx
// (tests/servers/nginx.conf.in) on a host of its own, serving the same folder into the same request
// log. The tests only write files into the served folder and read the request log, so the same
// code serves the Linux build and the Windows build under Wine.
//
// What the server answers (the full list is at the top of tests/servers/test_server.py):
//   /update.php?<any query>   the answer written with ServeUpdateAnswer
//   /<name>                   a file written with ServeFile
//   /cut/<name>               that file under a declared length 1000 bytes longer, then the
//                             connection is closed
//   /gzip/<name>              that file gzip-compressed, when the client asks for gzip
//   /slow/<name>              that file in 512-byte pieces, 50 ms apart
//   /endless<anything>        a body without end, until the client hangs up
//   /bomb/<n>                 gzip that decodes to n MiB of zeros, sent compressed even to a
//                             client that did not ask for gzip
//   /redirect?to=<url>        302 to url (url percent-encoded in the query)
//   /loop<anything>           302 to itself, without end
//   anything missing          404 with the page written by ServeNotFoundPage, or a built-in one
// nginx answers /<name>, /slow/<name> (8 KiB/s), /norange/<name> and the 404 page alike, with
// keep-alive, ranges (If-Range against its ETag or Last-Modified) and gzip for every type.
#pragma once

#include <string>
#include <vector>

namespace freshen::test {

// True inside netns_run.sh's namespace (its served folder is known).
bool InTestNetwork();

// The host names: the update host is the build setting the program uses; the files host
// resolves to the same server; the other-CA host is served with a certificate of a CA that is
// not trusted; on the dead host nothing listens.
std::u16string UpdateHost();
std::u16string FilesHost();
std::u16string OtherCaHost();
std::u16string DeadHost();

// The two servers that transfer tests run against.
enum class Server { kPython, kNginx };
inline constexpr Server kServers[] = {Server::kPython, Server::kNginx};
const char* ServerName(Server server);  // "python" or "nginx"
// The host that serves files from that server: FilesHost() for the Python server, the nginx
// host for nginx.
std::u16string FilesHostOf(Server server);
// The start of the URL of a served file: "https://" + FilesHostOf(server).
std::u16string FilesUrlOf(Server server);

// Writes body as the file served at "/" + name (name uses "/" for sub-folders).
void ServeFile(const std::string& name, const std::string& body);
// Writes the answer to /update.php, whatever the query.
void ServeUpdateAnswer(const std::string& body);
// Writes the page that comes with status 404.
void ServeNotFoundPage(const std::string& body);

// From now on the update host resolves to the dead host's address, where nothing listens: the
// update server cannot be reached (the namespace's own /etc/hosts is rewritten).
void MakeUpdateHostUnreachable();
// From now on the update host (and the files host) resolves to that server: /update.php and the
// files come from it.
void ServeUpdateHostFrom(Server server);

// The path of /redirect that sends the client to url.
std::u16string RedirectPath(const std::u16string& url);

// One request as the server logged it.
struct LoggedRequest {
  std::string request_line;  // exactly as received, e.g. "GET /a?b=1 HTTP/1.1"
  std::string method;
  std::string target;                                        // the path with its query, unchanged
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string scheme;                                        // "https" or "http"
  std::string sni;                                           // the TLS server name, or "-"
  int status = 0;                                            // the status the server answered
  std::string encoding;                                      // "gzip" or "identity"
  std::string mode;        // the Python server's mode of answer, or "nginx"
  std::string connection;  // which connection carried it ("python-3", "nginx-12")

  // Whether a header of that name (letter case aside) came, and its first value ("" if none).
  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;
};

// Every request logged so far, oldest first.
std::vector<LoggedRequest> ReadRequestLog();
// The requests whose target is exactly target.
std::vector<LoggedRequest> RequestsFor(const std::string& target);
// Whether server answered r.
bool AnsweredBy(const LoggedRequest& r, Server server);
// The requests for target that server answered, waiting (up to 10 s) until at least count are
// logged: nginx logs a request once its answer is sent, so a client can have it a moment before
// the log does.
std::vector<LoggedRequest> RequestsFor(const std::string& target, Server server, size_t count = 0);
// The whole log, waiting in the same way until it holds at least count requests.
std::vector<LoggedRequest> ReadRequestLog(size_t count);
// The number of connections that carried the logged requests.
size_t ConnectionsOf(const std::vector<LoggedRequest>& requests);

// True where a test can start Linux programs such as curl (not from the Windows build).
bool CanRunHostPrograms();

}  // namespace freshen::test
