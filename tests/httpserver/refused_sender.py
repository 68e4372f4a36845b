#!/usr/bin/python3
"""A client that sends a request whose body is far over the server's limit.

Usage: refused_sender.py PORT MODE
MODE:
  whole    sends the whole 8 MiB body, then reads the answer (as a client does that reads
           only once it has sent its request)
  flood    keeps sending without pause, whatever it is answered
  trickle  keeps sending 1 KiB every 100 ms, whatever it is answered
  silent   sends 1 MiB of the body, reads the answer and the end of the data, prints, and
           then holds the connection open without a byte more until it is killed
Prints one line of JSON: the bytes answered before the connection ended ("answer"), how the
sending ended ("ended": "reset", or "closed" when the client read the end of the data) and
the seconds from the first byte of the request until then ("seconds").
"""
import json
import select
import socket
import sys
import time

port, mode = int(sys.argv[1]), sys.argv[2]
head = b"POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000000\r\n\r\n"
chunk = b"x" * (1024 if mode == "trickle" else 65536)

sock = socket.create_connection(("127.0.0.1", port))
answer = b""
ended = "closed"
start = time.monotonic()


def take_answer():
    """Reads what has arrived; True once the server has sent the end of its data."""
    global answer
    try:
        while select.select([sock], [], [], 0)[0]:
            got = sock.recv(65536)
            if not got:
                return True
            answer += got
    except ConnectionResetError:
        return True
    return False


try:
    if mode == "whole":
        sock.sendall(head + b"x" * (8 * 1024 * 1024))
        while True:
            got = sock.recv(65536)
            if not got:
                break
            answer += got
    elif mode == "silent":
        sock.sendall(head + b"x" * (1024 * 1024))
        while not take_answer():
            time.sleep(0.01)
    else:
        sock.sendall(head)
        while time.monotonic() - start < 60:
            take_answer()
            sock.sendall(chunk)
            if mode == "trickle":
                time.sleep(0.1)
except (ConnectionResetError, BrokenPipeError):
    ended = "reset"
seconds = time.monotonic() - start
take_answer()
print(json.dumps({"answer": answer.decode("latin-1"), "ended": ended, "seconds": round(seconds, 3)}), flush=True)
if mode == "silent":
    # The test watches the server's side; this client only keeps its end open.
    time.sleep(60)
