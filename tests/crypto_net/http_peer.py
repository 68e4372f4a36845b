#!/usr/bin/env python3
"""HTTP peer for the URL stream tests: serves a folder on 127.0.0.1 and a few special paths.

  /status/<code>      answers <code> with a small page
  /redirect?to=<p>    302 to <p>
  /slow               200, then one byte a second, no length (a stream that trickles)
  /stall              200 with a length of 100, then nothing
  /stream/<n>         200 with n bytes and no length (ends with the connection)
  /echo               GET: the request headers; POST: content type, agent and the body
  absolute-form path  answered as a proxy would: "PROXIED <url>"

A third argument names a file each request line is appended to as it comes.
"""
import http.server
import os
import sys
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    request_log = None

    def parse_request(self):
        parsed = super().parse_request()
        if parsed and Handler.request_log:
            with open(Handler.request_log, "a") as log:
                log.write(self.requestline + "\n")
        return parsed

    def log_message(self, fmt, *args):
        pass

    def reply(self, code, body, length=True, content_type="application/octet-stream", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path.startswith("http://") or path.startswith("https://"):
            return self.reply(200, ("PROXIED " + path).encode())
        parsed = urllib.parse.urlparse(path)
        if parsed.path.startswith("/status/"):
            code = int(parsed.path.split("/")[2])
            return self.reply(code, b"<html><body>error page</body></html>", content_type="text/html")
        if parsed.path == "/redirect":
            target = urllib.parse.parse_qs(parsed.query)["to"][0]
            return self.reply(302, b"moved", extra=[("Location", target)])
        if parsed.path == "/slow":
            self.send_response(200)
            self.end_headers()
            for _ in range(60):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(1)
            return
        if parsed.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
            return
        if parsed.path.startswith("/stream/"):
            n = int(parsed.path.split("/")[2])
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"s" * n)
            return
        if parsed.path == "/echo":
            return self.reply(200, str(self.headers).encode(), content_type="text/plain")
        return super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if urllib.parse.urlparse(self.path).path.startswith("/status/"):
            return self.reply(int(self.path.split("/")[2]), b"error page")
        text = "CT=%s\nUA=%s\n" % (self.headers.get("Content-Type"), self.headers.get("User-Agent"))
        return self.reply(200, text.encode() + body)


def main():
    port = int(sys.argv[1])
    if len(sys.argv) > 3:
        Handler.request_log = os.path.abspath(sys.argv[3])
    os.chdir(sys.argv[2])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    # The port it got (the system's choice when asked for 0), for the test to connect to.
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
