#!/usr/bin/env python3
"""Plays the Citrix client relay, and the server-side program behind it, against the TCP
endpoint of a client-side zentrel (varnook_mode=client, or auto on a console).

The link carries packets back to back: a 16-byte little-endian header (uId, uRemoteId, uType,
two reserved bytes, uLen) followed by uLen payload bytes. Channel 0 is the command channel,
10001 and up are dynamic channels of remote pads; pad messages are big-endian records.

  vcpeer.py --handshake                 wait for the client's type 3, answer type 4 and ask for
                                        its pad list; prints both sides and the list
  vcpeer.py --announce                  first announce the server (type 3) as the Citrix channel
                                        does, then the handshake
  vcpeer.py --handshake --connect-pad   also open the client's first pad on dynamic channel
                                        10001, switch inking on and print its pen points
  vcpeer.py --probe                     connect and report whether the endpoint closed the
                                        connection ("closed") or kept it ("open")
  vcpeer.py --handshake --send-length N after the handshake send a header announcing N payload
                                        bytes and report whether the endpoint closes the link
  vcpeer.py --echo                      send every packet that arrives back as it is (benchmarks)

Options: --port (default 14976), --host (127.0.0.1), --bind ADDRESS (the source address),
--hold SECONDS (stay connected that long at the end, or until standard input closes with
--hold -1; what arrives meanwhile is printed, a device list with its records), --pens N (pen
points to wait for), --timeout SECONDS.
Every line printed is flushed at once so that a test can follow it. Exit code 0 when every
step got the answer it waits for.
"""
import argparse
import select
import socket
import struct
import sys
import time

HEADER = struct.Struct("<IIHHI")
VC_TYPE_DATA, VC_STATE_CONNECTED, VC_STATE_SERVER_CONNECTED = 0, 3, 4
VC_STATE_DISCONNECTED, VC_STATE_TERMINATED = 5, 6
# Pad message types and the codes used here.
MSG_PEN, MSG_BIO, MSG_SPEC, MSG_ASYNC, MSG_DEVICES, MSG_ERROR, MSG_DONE, MSG_NOTE = 0, 1, 2, 6, 10, 11, 12, 13
ASYNC_ENABLE_INKING, ASYNC_DEVICE_LIST, ASYNC_CONNECT_DEVICE = 0, 5, 6
NOTE_DEVICE_CONNECTED = 3
DYNAMIC_CHANNEL = 10001
DEVICE_RECORD = 76


def say(text):
    print(text, flush=True)


class Closed(Exception):
    pass


class Link:
    def __init__(self, sock, timeout):
        self.sock = sock
        self.timeout = timeout
        self.buffer = b""

    def send(self, uid, ptype, payload=b"", remote=0, length=None):
        head = HEADER.pack(uid, remote, ptype, 0, len(payload) if length is None else length)
        self.sock.sendall(head + payload)

    def recv(self, timeout=None):
        """The next packet as (uid, remote, type, payload); None on time-out; Closed at the end."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            if len(self.buffer) >= HEADER.size:
                uid, remote, ptype, _, length = HEADER.unpack_from(self.buffer)
                if len(self.buffer) >= HEADER.size + length:
                    payload = self.buffer[HEADER.size:HEADER.size + length]
                    self.buffer = self.buffer[HEADER.size + length:]
                    return uid, remote, ptype, payload
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            try:
                chunk = self.sock.recv(1 << 20)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                raise Closed()
            self.buffer += chunk

    def wait_for(self, match, timeout=None):
        """Packets until one for which match() is true; the others are shown."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            packet = self.recv(max(0.0, deadline - time.monotonic()))
            if packet is None:
                return None
            if match(packet):
                return packet
            show("recv", packet)

    def closed_within(self, seconds):
        """True when the other end closes the link within that time (what arrives is dropped)."""
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                self.recv(max(0.0, deadline - time.monotonic()))
        except Closed:
            return True
        return False


def async_command(code, *values):
    return bytes([MSG_ASYNC, code]) + b"".join(struct.pack(">i", v) for v in values)


def describe(ptype, payload):
    if ptype != VC_TYPE_DATA:
        return "text=" + payload.decode("utf-8", "replace")
    if not payload:
        return "empty"
    kind = payload[0]
    if kind == MSG_DEVICES:
        return "device list of %d" % payload[1]
    if kind == MSG_NOTE:
        return "notification %d" % payload[1]
    if kind in (MSG_PEN, MSG_BIO):
        x, y = struct.unpack(">ff", payload[4:12])
        pressure = struct.unpack(">h", payload[12:14])[0]
        return "pen %.1f,%.1f pressure %d %s" % (x, y, pressure, "touching" if payload[3] else "up")
    if kind == MSG_DONE:
        return "request done"
    if kind == MSG_ERROR:
        return "error %d" % payload[1]
    if kind == MSG_SPEC:
        return "tablet description"
    return "pad message type %d" % kind


def show(direction, packet):
    uid, remote, ptype, payload = packet
    say("%s id=%d remote=%d type=%d %s" % (direction, uid, remote, ptype, describe(ptype, payload)))


def devices_of(payload):
    count, size = payload[1], payload[2]
    found = []
    for i in range(count):
        r = payload[3 + i * size:3 + (i + 1) * size]
        if len(r) < DEVICE_RECORD:
            break
        found.append({"type": r[0], "instance": struct.unpack(">I", r[7:11])[0],
                      "width": struct.unpack(">I", r[15:19])[0], "height": struct.unpack(">I", r[19:23])[0],
                      "name": r[23:44].decode("ascii", "replace").strip(),
                      "serial": r[44:76].decode("ascii", "replace").strip()})
    return size, found


def handshake(link, announce):
    """The server's side of the connect handshake; the client's pads, or None."""
    if announce:
        say("send id=0 type=3 text=Zentrel server connected to Citrix channel")
        link.send(0, VC_STATE_CONNECTED, b"Zentrel server connected to Citrix channel", remote=777)
    hello = link.wait_for(lambda p: p[0] == 0 and p[2] == VC_STATE_CONNECTED)
    if hello is None:
        say("no type 3 from the client")
        return None
    show("recv", hello)
    if announce:
        # The relay's announcement comes first; the answer to ours follows it.
        answer = link.wait_for(lambda p: p[0] == 0 and p[2] == VC_STATE_CONNECTED)
        if answer is None:
            say("no answer to the announcement")
            return None
        show("recv", answer)
    remote = hello[1]
    say("send id=0 remote=%d type=4 text=Zentrel server connected" % remote)
    link.send(0, VC_STATE_SERVER_CONNECTED, b"Zentrel server connected", remote=remote)
    say("send id=0 type=0 device list request")
    link.send(0, VC_TYPE_DATA, async_command(ASYNC_DEVICE_LIST))
    listed = link.wait_for(lambda p: p[0] == 0 and p[2] == VC_TYPE_DATA and p[3][:1] == bytes([MSG_DEVICES]))
    if listed is None:
        say("no device list")
        return None
    return say_devices(listed[3])


def say_devices(payload):
    """Prints the records of a device list and returns them."""
    size, devices = devices_of(payload)
    say("devices: %d (records of %d bytes)" % (len(devices), size))
    for d in devices:
        say("  device type=%d instance=%d %s %dx%d serial %s" % (d["type"], d["instance"], d["name"], d["width"],
                                                                  d["height"], d["serial"]))
    return devices


def connect_pad(link, devices, pens):
    if not devices:
        say("no pad to connect")
        return False
    instance = devices[0]["instance"]
    say("send id=0 type=0 connect device %d on channel %d" % (instance, DYNAMIC_CHANNEL))
    link.send(0, VC_TYPE_DATA, async_command(ASYNC_CONNECT_DEVICE, instance, DYNAMIC_CHANNEL))
    note = link.wait_for(lambda p: p[0] == 0 and p[2] == VC_TYPE_DATA and p[3][:1] == bytes([MSG_NOTE]))
    if note is None or note[3][1] != NOTE_DEVICE_CONNECTED:
        say("the client did not confirm its pad")
        return False
    show("recv", note)
    say("send id=%d type=0 enable inking" % DYNAMIC_CHANNEL)
    link.send(DYNAMIC_CHANNEL, VC_TYPE_DATA, async_command(ASYNC_ENABLE_INKING))
    done = link.wait_for(lambda p: p[0] == DYNAMIC_CHANNEL and p[3][:1] == bytes([MSG_DONE]))
    if done is None:
        say("inking not confirmed")
        return False
    say("inking")
    seen = 0
    while seen < pens:
        packet = link.wait_for(lambda p: p[0] == DYNAMIC_CHANNEL and p[3][:1] in (bytes([MSG_PEN]), bytes([MSG_BIO]))
                               and p[3][3] == 1)
        if packet is None:
            say("pen points: %d of %d" % (seen, pens))
            return False
        show("recv", packet)
        seen += 1
    return True


def echo(link):
    try:
        while True:
            ready, _, _ = select.select([link.sock], [], [])
            chunk = link.sock.recv(1 << 20)
            if not chunk:
                return
            link.sock.sendall(chunk)
    except (ConnectionResetError, BrokenPipeError):
        return


def hold(link, seconds):
    if seconds == 0:
        return
    say("holding")
    deadline = None if seconds < 0 else time.monotonic() + seconds
    while deadline is None or time.monotonic() < deadline:
        watched = [link.sock] + ([sys.stdin] if deadline is None else [])
        left = None if deadline is None else max(0.0, deadline - time.monotonic())
        ready, _, _ = select.select(watched, [], [], left)
        if sys.stdin in ready and not sys.stdin.readline():
            return
        if link.sock in ready:
            try:
                packet = link.recv(1.0)  # readable: the rest of a packet follows at once
            except Closed:
                say("closed by the client")
                return
            if packet:
                show("recv", packet)
                # A client sends its list again whenever its pads change.
                if packet[2] == VC_TYPE_DATA and packet[3][:1] == bytes([MSG_DEVICES]):
                    say_devices(packet[3])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=14976)
    parser.add_argument("--bind", help="source address")
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--handshake", action="store_true")
    parser.add_argument("--announce", action="store_true")
    parser.add_argument("--connect-pad", action="store_true")
    parser.add_argument("--pens", type=int, default=3)
    parser.add_argument("--probe", action="store_true")
    parser.add_argument("--send-length", type=int)
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--hold", type=float, default=0)
    a = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if a.bind:
        sock.bind((a.bind, 0))
    try:
        sock.connect((a.host, a.port))
    except OSError as e:
        say("cannot connect: %s" % e)
        return 1
    say("connected from port %d" % sock.getsockname()[1])
    link = Link(sock, a.timeout)
    try:
        if a.echo:
            echo(link)
            return 0
        if a.probe:
            say("closed" if link.closed_within(min(a.timeout, 3.0)) else "open")
            return 0
        if a.handshake or a.announce:
            devices = handshake(link, a.announce)
            if devices is None:
                return 1
            if a.connect_pad and not connect_pad(link, devices, a.pens):
                return 1
        if a.send_length is not None:
            say("send id=0 type=0 header announcing %d bytes" % a.send_length)
            link.send(0, VC_TYPE_DATA, b"x" * 16, length=a.send_length)
            say("closed" if link.closed_within(min(a.timeout, 5.0)) else "open")
            return 0
        hold(link, a.hold)
    except Closed:
        say("closed by the client")
        return 1
    finally:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
