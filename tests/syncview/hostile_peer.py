#!/usr/bin/env python3
"""Plays a hostile server side against the TCP endpoint of a client-side zentrel: after the
handshake (as tools/vcpeer.py makes it) it sends a seeded random stream of window packets
(channel 100, inner ids 101 preview, 102 display, 104 toolbox) whose fields hold what a
misbehaving peer may put there: event types of other classes, extreme and non-finite numbers,
unpaired surrogates, short, long and random payloads. It then asks the display for its
geometry, which the client answers on its GUI thread, and its pad list, which it answers on
its channel thread.

  hostile_peer.py --port PORT [--packets N] [--seed S] [--timeout SECONDS] [--types T...]

Addresses are loopback only: a URL it asks a window to load names 127.0.0.1 or is relative
(the client's own service). Prints "sent N packets" and then "alive" when both answers came;
exit code 0 then, 1 otherwise.
"""
import argparse
import math
import os
import random
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import vcpeer  # noqa: E402

HEADER = vcpeer.HEADER
SYNCVIEW_CHANNEL, SYNCVIEW_MASTER, SYNCVIEW_SLAVE, SYNCVIEW_MAINWINDOW, SYNCVIEW_RESPONSE = 100, 101, 102, 104, 105
WINDOW_IDS = (SYNCVIEW_MASTER, SYNCVIEW_SLAVE, SYNCVIEW_MAINWINDOW)
SET_SIZE_SYNC, LOAD_URL, MOVE, SET_WINDOW_STATE, NOTIFY, SCROLL = 8, 9, 10, 11, 12, 13
MOUSE_EVENT, WHEEL_EVENT, ADAPT_SIZE, CALL_API, CONNECT_MOUSE_SIMULATOR = 15, 16, 17, 19, 21
LOAD_DEFAULT_PAGE, DRAG, SIMULATED_MOUSE_EVENT, GET_WINDOW_GEOMETRY, KEY_EVENT = 24, 27, 31, 34, 36
WINDOW_GEOMETRY = 35
WINDOW_TYPES = (SET_SIZE_SYNC, LOAD_URL, MOVE, SET_WINDOW_STATE, NOTIFY, SCROLL, MOUSE_EVENT, WHEEL_EVENT,
                ADAPT_SIZE, CALL_API, CONNECT_MOUSE_SIMULATOR, LOAD_DEFAULT_PAGE, DRAG, SIMULATED_MOUSE_EVENT,
                GET_WINDOW_GEOMETRY, KEY_EVENT)
# Qt event types a window mirrors, and some of other classes (paint, move, resize, show, close,
# child added, timer, quit).
EVENT_TYPES = (2, 3, 4, 5, 6, 7, 51, 0, 1, 12, 13, 14, 17, 19, 20, 31, 68, 1000, 65535)
INT32_EDGES = (0, 1, -1, 2, 199, 200, 0x7FFFFFFF, -0x80000000, 0x7FFFFFFE, 65535, -65536)
DOUBLE_EDGES = (0.0, -0.0, 1.0, -1.0, 1e308, -1e308, math.inf, -math.inf, math.nan, 5e-324, 2147483648.0)
# Variant type numbers of the data stream: bool, int, uint, long long, double, string, list, map,
# byte array, and some that no page event holds (point, image, pixmap, a user type).
VARIANT_TYPES = (1, 2, 3, 4, 6, 10, 9, 8, 12, 26, 70, 65, 1024)


class Fields:
    def __init__(self, rng):
        self.rng = rng

    def int32(self):
        r = self.rng.random()
        if r < 0.4:
            return self.rng.choice(INT32_EDGES)
        if r < 0.7:
            return self.rng.randrange(-2000, 2000)
        return self.rng.randrange(-0x80000000, 0x80000000)

    def event_type(self):
        return self.rng.choice(EVENT_TYPES) if self.rng.random() < 0.8 else self.int32()

    def double(self):
        r = self.rng.random()
        if r < 0.4:
            return self.rng.choice(DOUBLE_EDGES)
        if r < 0.8:
            return self.rng.uniform(-3000, 3000)
        return struct.unpack(">d", self.rng.getrandbits(64).to_bytes(8, "big"))[0]

    def i32(self, value=None):
        return struct.pack(">i", self.int32() if value is None else value)

    def f64(self):
        return struct.pack(">d", self.double())

    def boolean(self):
        return bytes([self.rng.choice((0, 1, 1, 2, 255))])

    def utf16(self):
        """A string field: null, empty, text with unpaired surrogates, or a lying length."""
        r = self.rng.random()
        if r < 0.1:
            return struct.pack(">I", 0xFFFFFFFF)
        if r < 0.15:
            return struct.pack(">I", self.rng.choice((1, 3, 0x7FFFFFFF, 0xFFFFFFFE)))
        units = [self.rng.choice((0x41, 0xD800, 0xDC00, 0, 0xFFFF, 0x0301, self.rng.randrange(0x10000)))
                 for _ in range(self.rng.randrange(0, 12))]
        data = b"".join(struct.pack(">H", u) for u in units)
        return struct.pack(">I", len(data)) + data

    def variant(self, depth):
        kind = self.rng.choice(VARIANT_TYPES)
        head = struct.pack(">I", kind) + bytes([self.rng.choice((0, 0, 1))])
        if kind == 1:
            return head + self.boolean()
        if kind in (2, 3):
            return head + self.i32()
        if kind == 4:
            return head + self.rng.randbytes(8)
        if kind == 6:
            return head + self.f64()
        if kind in (10, 12):
            return head + self.utf16()
        if kind in (8, 9) and depth < 40:
            count = self.rng.randrange(0, 4) if self.rng.random() < 0.9 else self.rng.choice((0x7FFFFFFF, 1000))
            body = b"".join((self.utf16() if kind == 8 else b"") + self.variant(depth + 1)
                            for _ in range(min(count, 4)))
            return head + struct.pack(">I", count) + body
        return head + self.rng.randbytes(self.rng.randrange(0, 24))

    def url(self):
        return vcpeer.qstring(self.rng.choice(("defaultImg.html", "/a/b?x=1", "http://127.0.0.1:9/x", "",
                                               "qrc:/none.html", "https://127.0.0.1:1/%00")))

    def payload(self, ptype):
        """The fields of a packet type, with hostile values."""
        if ptype in (SET_SIZE_SYNC, CONNECT_MOUSE_SIMULATOR, GET_WINDOW_GEOMETRY):
            return self.boolean()
        if ptype == LOAD_URL:
            return self.url()
        if ptype in (MOVE, SET_WINDOW_STATE, ADAPT_SIZE):
            return self.i32() + self.i32()
        if ptype == NOTIFY:
            count = self.rng.randrange(0, 4)
            return struct.pack(">I", count) + b"".join(self.utf16() + self.variant(0) for _ in range(count))
        if ptype in (SCROLL, DRAG):
            return self.f64() + self.f64()
        if ptype == MOUSE_EVENT:
            return self.i32(self.event_type()) + self.f64() + self.f64() + self.i32() + self.i32() + self.i32()
        if ptype == WHEEL_EVENT:
            return self.f64() + self.f64() + self.i32() + self.i32() + self.i32() + self.i32()
        if ptype == CALL_API:
            return self.utf16() + self.utf16()
        if ptype == LOAD_DEFAULT_PAGE:
            return b"\x01"
        if ptype == SIMULATED_MOUSE_EVENT:
            return self.i32(self.rng.choice((0, 1, 2, 3, -1))) + self.f64() + self.f64() + self.boolean()
        if ptype == KEY_EVENT:
            return self.i32(self.event_type()) + self.i32() + self.i32() + self.utf16()
        return self.rng.randbytes(self.rng.randrange(0, 32))


def window_packet(uid, ptype, payload, remote=0):
    """The packet inside channel 100 and the channel's header around it, as the dispatcher wraps."""
    inner = HEADER.pack(uid, remote, ptype, 0, len(payload)) + payload
    return HEADER.pack(SYNCVIEW_CHANNEL, remote, ptype, 0, len(inner)) + inner


def random_packet(rng, fields, types):
    uid = rng.choice(WINDOW_IDS)
    if types:
        ptype = rng.choice(types)
    else:
        ptype = rng.choice(WINDOW_TYPES) if rng.random() < 0.9 else rng.randrange(0, 0x10000)
    payload = fields.payload(ptype)
    r = rng.random()
    if r < 0.1:
        payload = payload[:rng.randrange(0, len(payload) + 1)]
    elif r < 0.15:
        payload = payload + rng.randbytes(rng.randrange(1, 16))
    elif r < 0.2:
        payload = rng.randbytes(rng.randrange(0, 48))
    # A URL is never random: what a window loads stays on this machine.
    if ptype == LOAD_URL:
        payload = fields.url()
    return window_packet(uid, ptype, payload)


def drain(link):
    """Reads what the client sent meanwhile, so that its sending never stalls."""
    while select.select([link.sock], [], [], 0)[0]:
        chunk = link.sock.recv(1 << 20)
        if not chunk:
            raise vcpeer.Closed()
        link.buffer += chunk
    while len(link.buffer) >= HEADER.size:
        length = HEADER.unpack_from(link.buffer)[4]
        if len(link.buffer) < HEADER.size + length:
            break
        link.buffer = link.buffer[HEADER.size + length:]


def display_answers(link, remote, timeout):
    link.sock.sendall(window_packet(SYNCVIEW_SLAVE, GET_WINDOW_GEOMETRY, b"\x00", remote))
    answer = link.wait_for(lambda p: p[0] == SYNCVIEW_CHANNEL and p[1] == remote, timeout=timeout)
    return answer is not None and HEADER.unpack_from(answer[3])[2] == WINDOW_GEOMETRY


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--packets", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=103)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--types", type=int, nargs="*", help="only packets of these types")
    a = parser.parse_args()

    sock = socket.create_connection((a.host, a.port), timeout=a.timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(None)
    link = vcpeer.Link(sock, a.timeout)
    rng = random.Random(a.seed)
    fields = Fields(rng)
    try:
        if vcpeer.handshake(link, False) is None:
            return 1
        # The client makes its windows once it knows its peer; the display answers then.
        deadline = time.monotonic() + a.timeout
        remote = 1
        while not display_answers(link, remote, 2.0):
            remote += 1
            if time.monotonic() > deadline:
                vcpeer.say("the display never answered")
                return 1
        vcpeer.say("display ready")
        for n in range(a.packets):
            sock.sendall(random_packet(rng, fields, a.types))
            if n % 64 == 0:
                drain(link)
        vcpeer.say("sent %d packets" % a.packets)
        if not display_answers(link, 0x7FFF0000, a.timeout):
            vcpeer.say("no geometry from the display")
            return 1
        link.send(0, vcpeer.VC_TYPE_DATA, vcpeer.async_command(vcpeer.ASYNC_DEVICE_LIST))
        if link.wait_for(lambda p: p[0] == 0 and p[3][:1] == bytes([vcpeer.MSG_DEVICES]), timeout=a.timeout) is None:
            vcpeer.say("no pad list")
            return 1
        vcpeer.say("alive")
        return 0
    except (vcpeer.Closed, OSError) as e:
        vcpeer.say("closed by the client %s" % e)
        return 1
    finally:
        sock.close()


if __name__ == "__main__":
    sys.exit(main())
