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
  vcpeer.py --handshake --flood MIB     after the handshake send MIB MiB of 64 KiB data packets,
                                        three of four for the root channel itself (0xFFFF), the
                                        rest for a channel nobody opens (40000); then ask for the
                                        pad list again, whose answer shows that all was read
  vcpeer.py --echo                      send every packet that arrives back as it is (benchmarks)
  vcpeer.py --relay-ica FOLDER          join a server-side zentrel to the client side, as the
                                        Citrix client and its relay do: serve the session's
                                        channel "CTXFTH" as a Unix socket in FOLDER (hand FOLDER
                                        to the server as ZENTREL_ICA_HOST), and once the server
                                        has opened it connect to the client's endpoint and pass
                                        bytes both ways. When the client side goes the server is
                                        told as the relay tells it; the relay then waits for the
                                        client side to come back
  vcpeer.py --relay-ica FOLDER --drop-answers
                                        the same, but the answers to forwarded requests (channel
                                        100, type 26) that the client side sends are dropped on
                                        the way, each with a line "dropped the answer to N"

  vcpeer.py --handshake --forward PATH [--header "Name: value"]... [--body FILE]
                                        after the handshake hand the client a forwarded HTTP
                                        request (POST PATH, headers and body) as the server side
                                        does and print the status line and body it answers
  vcpeer.py --handshake --publish URLPATH FILE
                                        after the handshake publish FILE on the client under
                                        URLPATH as the server side does (no answer comes)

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


ROOT_CHANNEL, NEVER_OPENED = 0xFFFF, 40000
FLOOD_PACKET = 64 * 1024


def flood(link, mib):
    """Packets nobody reads, then the pad list again: its answer comes after all were read."""
    payload = b"\x5a" * FLOOD_PACKET
    count = mib * (1 << 20) // FLOOD_PACKET
    say("send %d packets of %d bytes for channels %d and %d" % (count, FLOOD_PACKET, ROOT_CHANNEL, NEVER_OPENED))
    for i in range(count):
        link.send(NEVER_OPENED if i % 4 == 3 else ROOT_CHANNEL, 23, payload)
    say("send id=0 type=0 device list request")
    link.send(0, VC_TYPE_DATA, async_command(ASYNC_DEVICE_LIST))
    listed = link.wait_for(lambda p: p[0] == 0 and p[2] == VC_TYPE_DATA and p[3][:1] == bytes([MSG_DEVICES]),
                           timeout=max(link.timeout, 60))
    if listed is None:
        say("no device list after the flood")
        return False
    say("flooded %d MiB" % mib)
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


DISCONNECT_TEXT = b"Moravane: Request for Zentrel server to disconnect"
# The session channel carries whole messages; what the client side sends is cut into pieces
# no larger than the Citrix channel's writes.
CHANNEL_PIECE = 4096


def relay_ica(a):
    """Relays the server's session channel to the client's TCP endpoint until interrupted."""
    import os
    os.makedirs(a.relay_ica, mode=0o700, exist_ok=True)
    os.chmod(a.relay_ica, 0o700)
    with open(os.path.join(a.relay_ica, "session-id"), "w") as f:
        f.write("1\n")
    path = os.path.join(a.relay_ica, "CTXFTH")
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(path)
    os.chmod(path, 0o600)
    listener.listen(1)
    say("channel CTXFTH served at %s" % path)
    server = None
    client = None
    # What the server sent while no client side was connected, passed on once one is.
    waiting = []
    # With --drop-answers: the client side's bytes not yet cut into whole packets.
    from_client = b""
    next_try = 0.0
    while True:
        watched = [listener] + [s for s in (server, client) if s is not None]
        ready, _, _ = select.select(watched, [], [], 0.2 if server is not None and client is None else None)
        if listener in ready:
            fresh, _ = listener.accept()
            if server is not None:
                server.close()
            server = fresh
            waiting = []
            say("server opened the channel")
        if server is not None and client is None and time.monotonic() >= next_try:
            next_try = time.monotonic() + 0.5
            client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                client.connect((a.host, a.port))
                say("connected to the client side from port %d" % client.getsockname()[1])
                for message in waiting:
                    client.sendall(message)
                waiting = []
            except OSError:
                client.close()
                client = None
        if server is not None and server in ready:
            message = server.recv(1 << 22)
            if not message:
                say("server closed the channel")
                server.close()
                server = None
                if client is not None:
                    client.close()
                    client = None
                continue
            if client is None:
                waiting.append(message)
                continue
            try:
                client.sendall(message)
            except OSError:
                pass
        if client is not None and client in ready:
            try:
                chunk = client.recv(1 << 20)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                say("client side closed the link")
                client.close()
                client = None
                from_client = b""
                if server is not None:
                    server.send(HEADER.pack(0, 0, VC_STATE_DISCONNECTED, 0, len(DISCONNECT_TEXT)) + DISCONNECT_TEXT)
                    say("told the server to disconnect")
                # Reconnect attempts wait a little, as the relay's do.
                next_try = time.monotonic() + 1.0
                continue
            if a.drop_answers:
                from_client += chunk
                chunk, from_client = without_answers(from_client)
            for i in range(0, len(chunk), CHANNEL_PIECE):
                server.send(chunk[i:i + CHANNEL_PIECE])


SYNCVIEW_CHANNEL, SYNCVIEW_WEBAPI, SYNCVIEW_RESPONSE = 100, 103, 105
CMD_PUBLISH_FILE_CONTENT, CMD_HTTP_REQUEST, CMD_HTTP_RESPONSE = 18, 23, 26


def without_answers(data):
    """The whole packets at the front of data less the answers to forwarded requests, and the rest."""
    kept = b""
    at = 0
    while len(data) - at >= HEADER.size:
        uid, remote, ptype, _, length = HEADER.unpack_from(data, at)
        end = at + HEADER.size + length
        if end > len(data):
            break
        if uid == SYNCVIEW_CHANNEL and ptype == CMD_HTTP_RESPONSE:
            say("dropped the answer to %d" % remote)
        else:
            kept += data[at:end]
        at = end
    return kept, data[at:]


def qbytes(data):
    """A byte array as the programs' payload stream writes it: 32-bit big-endian length, bytes."""
    return struct.pack(">I", len(data)) + data


def qstring(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def send_webapi(link, ptype, payload, remote):
    """A web-API packet inside channel 100: the channel's header around the packet's own."""
    inner = HEADER.pack(SYNCVIEW_WEBAPI, remote, ptype, 0, len(payload)) + payload
    link.send(SYNCVIEW_CHANNEL, ptype, inner, remote=remote)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def u32(self):
        value = struct.unpack_from(">I", self.data, self.at)[0]
        self.at += 4
        return value

    def array(self):
        n = self.u32()
        if n == 0xFFFFFFFF:
            return b""
        value = self.data[self.at:self.at + n]
        self.at += n
        return value


def forward(link, path, headers, body):
    """Sends a forwarded request; prints the answer's status line and body."""
    payload = qbytes(b"POST") + qbytes(path.encode()) + qbytes(b"HTTP/1.1")
    pairs = [(n.strip().encode(), v.strip().encode()) for n, v in (h.split(":", 1) for h in headers)]
    pairs.append((b"Content-Length", str(len(body)).encode()))
    payload += struct.pack(">I", len(pairs)) + b"".join(qbytes(n) + qbytes(v) for n, v in pairs) + qbytes(body)
    remote = 4242
    say("send id=100/103 remote=%d type=23 POST %s (%d bytes)" % (remote, path, len(body)))
    send_webapi(link, CMD_HTTP_REQUEST, payload, remote)
    answer = link.wait_for(lambda p: p[0] == SYNCVIEW_CHANNEL and p[1] == remote, timeout=60)
    if answer is None:
        say("no answer")
        return False
    inner = answer[3]
    uid, _, ptype, _, _ = HEADER.unpack_from(inner)
    r = Reader(inner[HEADER.size:])
    status = struct.unpack(">i", r.data[r.at:r.at + 4])[0]
    r.at += 4
    reason = r.array()
    count = r.u32()
    found = []
    for _ in range(count):
        found.append((r.array(), r.array()))
    # The answers of the capture service set no cookies; the body follows their count.
    cookies = r.u32()
    body = r.array() if cookies == 0 else b""
    say("answer id=%d type=%d" % (uid, ptype))
    say("status %d %s" % (status, reason.decode("latin-1")))
    for name, value in found:
        say("header %s: %s" % (name.decode("latin-1"), value.decode("latin-1")))
    say("body " + body.decode("utf-8", "replace"))
    return ptype == CMD_HTTP_RESPONSE


def publish(link, url_path, file_name):
    with open(file_name, "rb") as f:
        content = f.read()
    payload = (qstring(url_path) + struct.pack(">i", 60) + qstring(file_name) + struct.pack(">i", len(content)) +
               qbytes(content))
    say("send id=100/103 type=18 %s (%d bytes)" % (url_path, len(content)))
    send_webapi(link, CMD_PUBLISH_FILE_CONTENT, payload, 0)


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
    parser.add_argument("--flood", type=int, metavar="MIB")
    parser.add_argument("--drop-answers", action="store_true")
    parser.add_argument("--hold", type=float, default=0)
    parser.add_argument("--relay-ica", metavar="FOLDER")
    parser.add_argument("--forward", metavar="PATH")
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--body", metavar="FILE")
    parser.add_argument("--publish", nargs=2, metavar=("URLPATH", "FILE"))
    a = parser.parse_args()

    if a.relay_ica:
        try:
            relay_ica(a)
        except KeyboardInterrupt:
            pass
        return 0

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
            if a.flood and not flood(link, a.flood):
                return 1
        if a.publish:
            publish(link, a.publish[0], a.publish[1])
        if a.forward:
            body = b""
            if a.body:
                with open(a.body, "rb") as f:
                    body = f.read()
            if not forward(link, a.forward, a.header, body):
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
