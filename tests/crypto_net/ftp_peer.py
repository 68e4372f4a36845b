#!/usr/bin/env python3
"""Anonymous read-only FTP peer on 127.0.0.1 for the URL stream tests: ftp_peer.py <port> <folder>."""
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
    server.serve_forever()


if __name__ == "__main__":
    main()
