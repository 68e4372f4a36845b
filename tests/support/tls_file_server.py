#!/usr/bin/python3
"""Serves a folder over HTTPS on 127.0.0.1 for the page-check tests.

Usage: tls_file_server.py FOLDER CERT KEY
Prints "listening on port N" once it listens (on a port of its own choosing); serves until
killed. A query string is ignored, as for any static file. A path that begins with "/stall"
gets no answer at all.
"""
import functools
import http.server
import ssl
import sys
import time

folder, cert, key = sys.argv[1:4]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/stall"):
            time.sleep(3600)
        super().do_GET()

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer.daemon_threads = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("listening on port %d " % server.server_address[1], flush=True)
server.serve_forever()
