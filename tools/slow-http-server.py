#!/usr/bin/env python3
"""Serves the files of a folder on 127.0.0.1, answering one path only after a delay.

Usage: slow-http-server.py PORT FOLDER SLOW_PATH SECONDS (a stand-in update server for tests
and demos: the installer or the version file takes a while).
"""
import functools
import http.server
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    slow_path = ""
    delay = 0.0

    def do_GET(self):
        if self.path == self.slow_path:
            # Said before the wait, so that a caller knows the slow answer is on its way.
            print("slow request: " + self.path, file=sys.stderr, flush=True)
            time.sleep(self.delay)
        super().do_GET()


def main():
    port, folder, slow_path, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    Handler.slow_path = slow_path
    Handler.delay = seconds
    handler = functools.partial(Handler, directory=folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
