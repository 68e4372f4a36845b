#!/usr/bin/env python3
"""Anonymous read-only FTP peer on 127.0.0.1 for the URL stream tests: ftp_peer.py <port> <folder>
(port 0: one of the system's choice, named on the first line of output as "PORT <n>")."""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(sys.argv[2])
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", int(sys.argv[1])), handler)
    # The port it got (the system's choice when asked for 0), for the test to connect to.
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
