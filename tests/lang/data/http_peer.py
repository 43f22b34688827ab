#!/usr/bin/env python3
"""The HTTP peer of the client channel tests: a small web server on
127.0.0.1 with a few fixed routes, over plain HTTP and over TLS with the
certificates it is given. It prints one line "<name> <port>" per listener,
then serves until it is killed.

  --plain                 a plain listener ("PLAIN")
  --tls NAME CERT KEY     a TLS listener ("NAME")

Routes:
  GET  /doc          200, a 1 KB text document
  GET  /echo, POST /echo
                     200, the method, the headers that matter and the body
  GET  /app          200, "hello" (the benchmark's small answer)
  GET  /setcookie    200, sets the cookie sid=abc123
  GET  /redirect     302 to /doc
  GET  /tohttp       302 to the plain listener's /doc
  GET  /missing      404 "not here"
  GET  /slow         answers after 5 seconds
  GET  /huge         200, 64 MiB and one byte more, chunked
  GET  /hugelength   200, a length of 64 MiB and one byte more, then the
                     connection ends
"""
import http.server
import socketserver
import ssl
import sys
import threading
import time

DOCUMENT = ("0123456789ABCDEF" * 64).encode()
PLAIN_PORT = [0]
HUGE = (64 << 20) + 1


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out in separate writes: without this each answer
    # on a kept-alive connection waits for the client's delayed ACK.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def echo(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        lines = ["METHOD=" + self.command]
        for name in ("User-Agent", "Referer", "Cookie", "X-Test", "Content-Type"):
            lines.append(name.upper() + "=" + (self.headers.get(name) or ""))
        lines.append("BODY=" + body.decode("latin-1"))
        self.answer(200, ("\n".join(lines) + "\n").encode("latin-1"))

    def huge(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        block = b"x" * (1 << 20)
        try:
            for _ in range(HUGE >> 20):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
            self.wfile.write(b"1\r\ny\r\n0\r\n\r\n")
        except OSError:
            pass  # the client gave up, as it should
        self.close_connection = True

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/doc":
            self.answer(200, DOCUMENT, [("X-Peer", "doc")])
        elif path == "/echo":
            self.echo()
        elif path == "/app":
            self.answer(200, b"hello\r\n")
        elif path == "/setcookie":
            self.answer(200, b"set", [("Set-Cookie", "sid=abc123; Path=/")])
        elif path == "/redirect":
            self.answer(302, b"moved", [("Location", "/doc")])
        elif path == "/tohttp":
            self.answer(302, b"moved", [("Location", "http://127.0.0.1:%d/doc" % PLAIN_PORT[0])])
        elif path == "/huge":
            self.huge()
        elif path == "/hugelength":
            self.send_response(200)
            self.send_header("Content-Length", str(HUGE))
            self.end_headers()
            self.wfile.write(DOCUMENT)
            self.close_connection = True
        elif path == "/slow":
            time.sleep(5)
            self.answer(200, b"late")
        else:
            self.answer(404, b"not here")

    def do_POST(self):
        self.echo()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def listen(context=None):
    server = Server(("127.0.0.1", 0), Handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main(argv):
    lines = []
    i = 0
    while i < len(argv):
        if argv[i] == "--plain":
            PLAIN_PORT[0] = listen()
            lines.append("PLAIN %d" % PLAIN_PORT[0])
            i += 1
        elif argv[i] == "--tls":
            name, cert, key = argv[i + 1:i + 4]
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            lines.append("%s %d" % (name, listen(context)))
            i += 4
        else:
            raise SystemExit("unknown argument " + argv[i])
    print("\n".join(lines), flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main(sys.argv[1:])
