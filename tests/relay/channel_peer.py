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
  channel_peer.py flood FOLDER PORT COUNT SIZE
                                             both ends of the relay: a TCP echo on 127.0.0.1:PORT
                                             for the relay's link, and the server side on
                                             FOLDER/CTXFTH, which writes COUNT messages of SIZE
                                             bytes before it reads anything, then reads them back;
                                             prints "echoed N bytes in order", or how far it got

Lines are flushed at once; each ends when standard input ends (or its work is done).
"""
import os
import select
import socket
import struct
import sys
import threading
import time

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


def flood(folder, port, count, size):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)

    linked = threading.Event()

    def echo():
        link, _ = listener.accept()
        linked.set()
        while True:
            data = link.recv(65536)
            if not data:
                return
            link.sendall(data)

    threading.Thread(target=echo, daemon=True).start()
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    conn.settimeout(10)
    for _ in range(100):
        try:
            conn.connect(os.path.join(folder, "CTXFTH"))
            break
        except OSError:
            time.sleep(0.1)
    # What the server sends before the relay has reached the client side is dropped.
    if not linked.wait(20):
        say("the relay did not connect")
        return 1
    expected = bytes(i % 251 for i in range(count * size))
    written = 0
    try:
        while written < len(expected):
            conn.send(expected[written:written + size])
            written += size
    except socket.timeout:
        say("stalled after writing %d of %d bytes" % (written, len(expected)))
        return 1
    back = b""
    try:
        while len(back) < len(expected):
            back += conn.recv(1 << 20)
    except socket.timeout:
        pass
    if back != expected[:len(back)]:
        say("bytes out of order after %d" % next(i for i, (a, b) in enumerate(zip(back, expected)) if a != b))
        return 1
    if len(back) < len(expected):
        say("got %d of %d bytes back" % (len(back), len(expected)))
        return 1
    say("echoed %d bytes in order" % len(back))
    return 0


def main():
    mode = sys.argv[1]
    if mode == "outer-host":
        return outer_host(sys.argv[2])
    if mode == "server":
        return server(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    if mode == "tcp-listen":
        return tcp_listen(int(sys.argv[2]))
    if mode == "flood":
        return flood(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    return 2


if __name__ == "__main__":
    sys.exit(main())
