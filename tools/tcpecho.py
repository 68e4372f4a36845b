#!/usr/bin/env python3
"""A TCP echo on 127.0.0.1: sends every byte back on the connection it came from, one connection
after another. Prints "listening PORT" once it listens (port 0 or none: a free one).
   tools/tcpecho.py [PORT]"""
import socket
import sys


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(4)
    print(f"listening {server.getsockname()[1]}", flush=True)
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with conn:
            while True:
                data = conn.recv(1 << 16)
                if not data:
                    break
                conn.sendall(data)


main()
