#!/usr/bin/env python3
"""Plays one end of a session host's "CTXFTH" channel socket for the relay tests.

  channel_peer.py outer-host FOLDER          the outer session's host of a nested client: listens
                                             at FOLDER/CTXFTH (session id 1), prints each packet
                                             the relay writes to it, then sends one message of
                                             100,000 bytes (three log packets, "B", "C" and "D"
                                             repeated) and a short log packet ("after the block")
  channel_peer.py server FOLDER COUNT TEXT   the server side: connects to FOLDER/CTXFTH and sends
                                             COUNT messages, each a log packet carrying TEXT
  channel_peer.py tcp-listen PORT            listens on 127.0.0.1:PORT and reports connections

Lines are flushed at once; each ends when standard input ends (or its work is done).
"""
import os
import select
import socket
import struct
import sys

HEADER = struct.Struct("<IIHHI")
VC_TYPE_LOG = 1


def say(text):
    print(text, flush=True)


def packet(ptype, payload, uid=0):
    return HEADER.pack(uid, 0, ptype, 0, len(payload)) + payload


def wait_for_stdin_end():
    while sys.stdin.read(1):
        pass


def outer_host(folder):
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "session-id"), "w") as f:
        f.write("1\n")
    path = os.path.join(folder, "CTXFTH")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(path)
    os.chmod(path, 0o600)
    listener.listen(1)
    say("listening")
    conn, _ = listener.accept()
    say("relay connected")
    buffer = b""
    announced = False
    while not announced:
        ready, _, _ = select.select([conn], [], [], 30)
        if not ready:
            say("nothing came")
            return 1
        data = conn.recv(1 << 20)
        if not data:
            say("relay closed")
            return 1
        buffer += data
        while len(buffer) >= HEADER.size:
            uid, remote, ptype, _, length = HEADER.unpack_from(buffer)
            if len(buffer) < HEADER.size + length:
                break
            payload = buffer[HEADER.size:HEADER.size + length]
            buffer = buffer[HEADER.size + length:]
            if uid == 0xFFFF or (uid == 0 and ptype == 3):
                inner = payload[HEADER.size:] if uid == 0xFFFF else payload
                say("from the server: type %d %s" % (ptype, inner.decode(errors="replace")))
                announced = True
    # One message of 100,000 bytes holding three packets, as one read of the channel may.
    block = packet(VC_TYPE_LOG, b"B" * 30000) + packet(VC_TYPE_LOG, b"C" * 30000)
    block += packet(VC_TYPE_LOG, b"D" * (100000 - len(block) - HEADER.size))
    conn.send(block)
    conn.send(packet(VC_TYPE_LOG, b"after the block"))
    say("sent the block")
    wait_for_stdin_end()
    return 0


def server(folder, count, text):
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    conn.connect(os.path.join(folder, "CTXFTH"))
    message = packet(VC_TYPE_LOG, text.encode())
    for _ in range(count):
        conn.send(message)
    say("sent %d" % count)
    conn.close()
    return 0


def tcp_listen(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    say("listening")
    while True:
        ready, _, _ = select.select([listener, sys.stdin], [], [])
        if sys.stdin in ready:
            if not sys.stdin.read(1):
                return 0
        if listener in ready:
            conn, _ = listener.accept()
            say("accepted")
            conn.close()


def main():
    mode = sys.argv[1]
    if mode == "outer-host":
        return outer_host(sys.argv[2])
    if mode == "server":
        return server(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    if mode == "tcp-listen":
        return tcp_listen(int(sys.argv[2]))
    return 2


if __name__ == "__main__":
    sys.exit(main())
