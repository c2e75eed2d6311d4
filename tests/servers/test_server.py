#!/usr/bin/env python3
"""Local HTTPS test server for the network tests (Python standard library only).

It only ever binds 127.0.0.1: HTTPS on --port (443) and, unless --http-port is 0, plain HTTP on
--http-port (80), so that a test can see that nothing was ever asked for over plain HTTP. It runs
inside the private network namespace of tests/netns_run.sh, which starts and stops it.

What a request gets (the path is taken without its query; names are files of the served folder):
  /update.php?<any query>  the content of the file "update.php" (the test writes the answer
                           there); 404 when there is none
  /cut/<name>              the file's bytes under a Content-Length 1000 larger, then the
                           connection is closed: a body cut short
  /gzip/<name>             the file gzip-compressed with "Content-Encoding: gzip" when the
                           request's Accept-Encoding names gzip; the plain file otherwise
  /slow/<name>             the file in pieces of 512 bytes, 50 ms apart
  /trickle/<name>          the file in pieces of 16 bytes, 2 s apart (a stalled transfer)
  /norange/<name>          the file whole with 200, whatever Range the request carries
  /badrange/<name>         a range request answered 206 with the asked range but a
                           Content-Range that names another start (and that other part)
  /endless<anything>       a body without end (no Content-Length, sent until the client hangs
                           up)
  /bomb/<n>                a gzip body that decodes to n MiB of zero bytes (about 1 KiB on the
                           wire per MiB), with "Content-Encoding: gzip" whether or not the
                           request asked for it, as a hostile server sends it; no Content-Length
  /cookie/<name>           the file with "Set-Cookie: session=planted; Path=/"
  /redirect?to=<url>       302 with "Location: <url>" (the query value percent-decoded)
  /loop<anything>          302 back to the same path and query: a redirect without end
  /<name>                  the file
  anything missing         status 404 with an HTML error page: the file "404.html" when the test
                           wrote one, a built-in page otherwise
Names are percent-decoded and must stay inside the served folder (else 404).

Connections: HTTP/1.1 kept alive (several at once, each on its own thread, Nagle's algorithm
off), closed after a body of unknown length or a cut one, or when the client asks for it.
Ranges: a file (mode "file", "slow", or "gzip" without compression) answers
"Range: bytes=<n>-" with 206 and "Content-Range: bytes <n>-<last>/<size>" when an If-Range it
carries matches the file's ETag (or there is none), and with the whole file (200) otherwise or
when n is past the end. Files carry "Accept-Ranges: bytes" and the ETag '"<the first 16 hex
digits of the content's SHA-256>"'.

TLS: the certificate given by --cert/--key, or, when the client names --other-host in its SNI,
the one of --other-cert/--other-key (made by another CA that clients do not trust).

Log (--log, appended, one block per request, written before the body is sent, so a client that
has its answer finds its request logged):
  the request line exactly as received (method, path with query unchanged, version)
  each request header as "Name: value", in the order received
  "=> scheme=<https|http> sni=<name or -> status=<code> encoding=<gzip|identity> mode=<mode>
      range=<first byte sent, or -> connection=python-<n>"
  an empty line
The connection number counts the connections this server accepted (from 1), so that a test can
tell how many connections its requests used. nginx (tests/servers/nginx.conf.in) writes its requests to
the same log in the same form, with mode=nginx and connection=nginx-<n>.
"""

import argparse
import gzip
import hashlib
import http.server
import itertools
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

NOT_FOUND_PAGE = (b"<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
                  b"<body><h1>Not Found</h1><p>The requested URL was not found here.</p></body>"
                  b"</html>\n")
CUT_SHORT_BY = 1000
SLOW_PIECE = 512
SLOW_PAUSE = 0.05
TRICKLE_PIECE = 16
TRICKLE_PAUSE = 2.0
ENDLESS_PIECE = bytes(range(256)) * 256  # 64 KiB
MIB = 1 << 20
WRITE_PIECE = MIB

LOG_LOCK = threading.Lock()
CONNECTIONS = itertools.count(1)  # next() is atomic under the GIL


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "freshen-test"
    sys_version = ""

    def log_message(self, format, *args):  # quiet on stderr; the request log is the record
        pass

    def setup(self):  # once per connection; its requests follow on the same handler
        super().setup()
        self.connection_number = next(CONNECTIONS)

    def do_GET(self):
        self.handle_any(send_body=True)

    def do_HEAD(self):
        self.handle_any(send_body=False)

    def file_body(self, name):
        www = os.path.realpath(self.server.www)
        full = os.path.realpath(os.path.join(www, urllib.parse.unquote(name)))
        if full != www and not full.startswith(www + os.sep):
            return None
        if not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()


    def not_found_body(self):
        page = self.file_body("404.html")
        return NOT_FOUND_PAGE if page is None else page

    def handle_any(self, send_body):
        target = self.path
        path, _, query = target.partition("?")
        status = 200
        mode = "file"
        headers = [("Content-Type", "application/octet-stream")]
        body = None
        if path == "/update.php":
            mode = "update"
            body = self.file_body("update.php")
        elif path == "/redirect":
            mode = "redirect"
            to = urllib.parse.parse_qs(query).get("to", [""])[0]
            status = 302
            headers = [("Location", to), ("Content-Type", "text/plain")]
            body = b"redirecting\n"
        elif path.startswith("/loop"):
            mode = "redirect"
            status = 302
            headers = [("Location", target), ("Content-Type", "text/plain")]
            body = b"redirecting\n"
        elif path.startswith("/cut/"):
            mode = "cut"
            body = self.file_body(path[len("/cut/"):])
        elif path.startswith("/gzip/"):
            mode = "gzip"
            body = self.file_body(path[len("/gzip/"):])
        elif path.startswith("/slow/"):
            mode = "slow"
            body = self.file_body(path[len("/slow/"):])
        elif path.startswith("/trickle/"):
            mode = "trickle"
            body = self.file_body(path[len("/trickle/"):])
        elif path.startswith("/norange/"):
            mode = "norange"
            body = self.file_body(path[len("/norange/"):])
        elif path.startswith("/badrange/"):
            mode = "badrange"
            body = self.file_body(path[len("/badrange/"):])
        elif path.startswith("/cookie/"):
            mode = "cookie"
            body = self.file_body(path[len("/cookie/"):])
        elif path.startswith("/endless"):
            mode = "endless"
            body = b""
        elif path.startswith("/bomb/") and path[len("/bomb/"):].isdigit():
            mode = "bomb"
            body = b""
        else:
            name = path.lstrip("/")
            body = self.file_body(name)
        etag = None
        if body is not None and mode in ("file", "gzip", "slow", "norange", "badrange"):
            etag = '"%s"' % hashlib.sha256(body).hexdigest()[:16]
            headers.append(("Accept-Ranges", "bytes"))
            headers.append(("ETag", etag))
        if mode == "cookie" and body is not None:
            # Domain names the parent of every test host, so that a client keeping cookies
            # would send it to the update host as well.
            headers.append(("Set-Cookie", "session=planted; Path=/"))
        if body is None:
            status = 404
            mode = "missing"
            headers = [("Content-Type", "text/html")]
            body = self.not_found_body()

        encoding = "identity"
        if mode == "gzip" and accepts_gzip(self.headers.get_all("Accept-Encoding", [])):
            encoding = "gzip"
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        if mode == "bomb":
            encoding = "gzip"
            headers.append(("Content-Encoding", "gzip"))
        first = None
        ranged = ("file", "gzip", "slow", "badrange")
        if status == 200 and encoding == "identity" and mode in ranged:
            first = asked_range(self.headers.get("Range", ""), len(body))
            if_range = self.headers.get("If-Range")
            if first is not None and if_range is not None and if_range != etag:
                first = None
        if first is not None:
            size = len(body)
            status = 206
            if mode == "badrange":
                named = max(0, first - 100)  # names an earlier start than the bytes it sends
                headers.append(("Content-Range", "bytes %d-%d/%d" % (named, size - 1, size)))
            else:
                headers.append(("Content-Range", "bytes %d-%d/%d" % (first, size - 1, size)))
            body = body[first:]
        declared = len(body) + (CUT_SHORT_BY if mode == "cut" else 0)

        self.write_log(status, encoding, mode, first)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if mode not in ("endless", "bomb"):  # those end when the connection closes
            self.send_header("Content-Length", str(declared))
        asked_close = "close" in self.headers.get("Connection", "").lower()
        if mode in ("endless", "bomb", "cut") or asked_close:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.close_connection = False
        self.end_headers()
        if not send_body:
            self.wfile.flush()
            return
        if mode in ("slow", "trickle"):
            piece, pause = (SLOW_PIECE, SLOW_PAUSE) if mode == "slow" else (TRICKLE_PIECE,
                                                                              TRICKLE_PAUSE)
            for i in range(0, len(body), piece):
                self.wfile.write(body[i:i + piece])
                self.wfile.flush()
                time.sleep(pause)
        elif mode == "endless":
            while True:  # until the client hangs up (the write then raises)
                self.wfile.write(ENDLESS_PIECE)
        elif mode == "bomb":
            for piece in gzip_of_zeros(int(path[len("/bomb/"):])):
                self.wfile.write(piece)
        else:
            # In pieces: the socket's time-out bounds each write whole, and a slow client (a
            # 1 GiB file under Wine) may take longer than that over all of a large body.
            view = memoryview(body)
            for i in range(0, len(view), WRITE_PIECE):
                self.wfile.write(view[i:i + WRITE_PIECE])
        self.wfile.flush()

    def write_log(self, status, encoding, mode, first):
        request_line = self.raw_requestline.decode("latin-1").rstrip("\r\n")
        lines = [request_line]
        for name, value in self.headers.items():
            lines.append("%s: %s" % (name, value))
        sni = getattr(self.connection, "freshen_sni", None) or "-"
        lines.append("=> scheme=%s sni=%s status=%d encoding=%s mode=%s range=%s "
                     "connection=python-%d" %
                     (self.server.scheme, sni, status, encoding, mode,
                      "-" if first is None else str(first), self.connection_number))
        block = ("\n".join(lines) + "\n\n").encode("latin-1", "replace")
        with LOG_LOCK:
            fd = os.open(self.server.log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
            try:
                os.write(fd, block)
            finally:
                os.close(fd)


def gzip_of_zeros(mebibytes):
    """A gzip stream of that many MiB of zero bytes, made as it is sent: after a full flush the
    compressor starts afresh, so each MiB compresses to the same 1 KiB, made once."""
    yield b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"  # gzip header: deflate, no name
    block = bytes(MIB)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    for _ in range(mebibytes):
        yield packed
    crc = 0
    for _ in range(mebibytes):
        crc = zlib.crc32(block, crc)
    yield c.flush() + struct.pack("<II", crc, (mebibytes * MIB) & 0xFFFFFFFF)


def asked_range(value, size):
    """The first byte of "bytes=<n>-" when n lies inside the file; None otherwise (other range
    forms are answered with the whole file, as a server may)."""
    value = value.strip()
    if not value.startswith("bytes=") or not value.endswith("-"):
        return None
    number = value[len("bytes="):-1]
    if not number.isdigit():
        return None
    first = int(number)
    return first if first < size else None


def accepts_gzip(values):
    for value in values:
        for item in value.split(","):
            coding, _, params = item.strip().partition(";")
            if coding.strip().lower() not in ("gzip", "x-gzip"):
                continue
            q = params.replace(" ", "")
            if q.startswith("q=") and float(q[2:] or "0") == 0:
                continue
            return True
    return False


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, www, log, scheme, tls_context):
        self.www = www
        self.log = log
        self.scheme = scheme
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", port), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a client that gives up during
        # the handshake (an untrusted certificate) troubles no one else.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        request.settimeout(30)
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            request.freshen_sni = getattr(request, "_freshen_sni_name", None)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is part of the tests


def make_tls_context(args):
    main = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    main.load_cert_chain(args.cert, args.key)
    other = None
    if args.other_cert:
        other = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        other.load_cert_chain(args.other_cert, args.other_key)

    def pick(sslobj, name, _context):
        sslobj._freshen_sni_name = name
        if other is not None and name is not None and name.lower() == args.other_host.lower():
            sslobj.context = other

    main.sni_callback = pick
    return main


def watch_parent(pid):
    while True:
        time.sleep(0.5)
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            os._exit(0)
        except PermissionError:
            pass


def main():
    parser = argparse.ArgumentParser(description="HTTPS test server on 127.0.0.1")
    parser.add_argument("--www", required=True, help="served folder")
    parser.add_argument("--log", required=True, help="request log file")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--other-host", default="")
    parser.add_argument("--other-cert", default="")
    parser.add_argument("--other-key", default="")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--ready", help="file written once the server listens")
    parser.add_argument("--parent", type=int, default=0,
                        help="exit when this process is gone (a killed test leaves no server)")
    args = parser.parse_args()

    servers = [Server(args.port, args.www, args.log, "https", make_tls_context(args))]
    if args.http_port:
        servers.append(Server(args.http_port, args.www, args.log, "http", None))
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    if args.parent:
        threading.Thread(target=watch_parent, args=(args.parent,), daemon=True).start()
    if args.ready:
        with open(args.ready + ".tmp", "w") as f:
            f.write("%d\n" % os.getpid())
        os.rename(args.ready + ".tmp", args.ready)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
