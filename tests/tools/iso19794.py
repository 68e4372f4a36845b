#!/usr/bin/env python3
"""Reads and writes the program's ISO/IEC 19794-7 signature records, independently of the
C++ code.

A record: general header ("SDI\\0", "020\\0", record length, 1 representation, flag 0),
representation header (length, 9 time bytes, technology 1, vendor 0, type 0, 0 quality
blocks, channel inclusion 0xC140, channel descriptions X/Y (E0: scaling, min, max),
T (80: scaling), F (60: min, max), 3-byte point count), the points (X, Y, T, F, 2 bytes
each), the extended-data length and the extended data. All big-endian. The extended data
of version 2.3.4 and later: signature number 0, counted tablet type name, the tablet's input
resolution (two signed 16-bit values), counted network-card address; of version 2.3.0: a
counted version text. Text form: Base64 with a line feed after every 72 characters of full
groups and one at the end.

  iso19794.py read [--layout current|2.3.0] FILE   the record as JSON (- for standard input)
  iso19794.py write SPEC.json                      the record SPEC describes, as Base64 text
"""
import base64
import json
import math
import sys

CHANNELS = [(0x8000, "X", 0xE0), (0x4000, "Y", 0xE0), (0x0100, "T", 0x80), (0x0040, "F", 0x60)]


def to_text(data):
    if not data:
        return ""
    groups = len(data) // 3
    full = base64.b64encode(data[:groups * 3]).decode()
    out = "".join(full[i:i + 72] + ("\n" if i + 72 <= len(full) else "") for i in range(0, len(full), 72))
    rest = data[groups * 3:]
    if rest:
        out += base64.b64encode(rest).decode()
    return out + "\n"


def from_text(text):
    alphabet = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    chars = "".join(c for c in text if c in alphabet)
    if len(chars) % 4 == 1:
        chars = chars[:-1]
    return base64.b64decode(chars + "=" * (-len(chars) % 4))


def encode_scaling(v):
    if not v >= 2.0 ** -16:
        raise ValueError("scaling too small")
    if v > 2.0 ** 15:
        raise ValueError("scaling too large")
    e = 15
    for p in range(-15, 16):
        if 2.0 ** p > v:
            e = p - 1
            break
        if 2.0 ** p == v:
            e = p
            break
    m = int((v / 2.0 ** e - 1) * 2048 + 0.5)
    if m >= 2048:
        raise ValueError("fraction")
    return m | (e + 16) << 11


def decode_scaling(s):
    return 2.0 ** ((s >> 11) - 16) * ((s & 2047) / 2048 + 1)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("record ends at %d, %d bytes wanted at %d" % (len(self.data), n, self.pos))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def num(self, n, signed=False):
        return int.from_bytes(self.take(n), "big", signed=signed)


def read_record(data, layout):
    r = Reader(data)
    out = {
        "format_identifier": r.take(4).hex().upper(),
        "version_number": r.take(4).hex().upper(),
        "record_length": r.num(4),
        "representations": r.num(2),
        "certification_flag": r.num(1),
        "representation_length": r.num(4),
        "time": r.take(9).hex().upper(),
        "technology": r.num(1),
        "vendor": r.num(2),
        "type": r.num(2),
        "quality_blocks": r.num(1),
        "channel_inclusion": r.num(2),
        "size": len(data),
    }
    channels = []
    for code, name, _ in CHANNELS:
        if not out["channel_inclusion"] & code:
            continue
        c = {"code": code, "name": name, "preamble": r.num(1)}
        if c["preamble"] & 0x80:
            c["scaling"] = r.num(2)
            c["scaling_value"] = decode_scaling(c["scaling"])
        if c["preamble"] & 0x40:
            c["min"] = r.num(2)
        if c["preamble"] & 0x20:
            c["max"] = r.num(2)
        channels.append(c)
    out["channels"] = channels
    n = r.num(3)
    out["number_of_sample_points"] = n
    out["points"] = [[r.num(2) for _ in channels] for _ in range(n)]
    length = r.num(2)
    out["extended_length"] = length
    ext = Reader(r.take(length))
    if layout == "2.3.0":
        out["extended"] = {"version_text": ext.take(ext.num(1)).decode("latin-1")}
    else:
        e = {"signature_number": ext.num(1)}
        e["tablet_type_name"] = ext.take(ext.num(1)).decode("latin-1")
        e["resolution"] = [ext.num(2, signed=True), ext.num(2, signed=True)]
        e["nic"] = ext.take(ext.num(1)).hex().upper()
        out["extended"] = e
    out["trailing"] = len(data) - r.pos
    return out


def u(n, v, signed=False):
    return int(v).to_bytes(n, "big", signed=signed)


def write_record(spec):
    points = spec["points"]
    if spec.get("layout", "current") == "2.3.0":
        text = spec.get("writer_version", "2.3.0.192").encode()
        ext = u(1, len(text)) + text
    else:
        name = spec["tablet_type_name"].encode()
        nic = bytes.fromhex(spec["nic"])
        ext = (u(1, 0) + u(1, len(name)) + name + u(2, spec["resolution"][0], True) +
               u(2, spec["resolution"][1], True) + u(1, len(nic)) + nic)
    n = len(points)
    header_rest = (bytes.fromhex(spec["time"]) + u(1, 1) + u(2, 0) + u(2, 0) + u(1, 0) + u(2, 0xC140) +
                   u(1, 0xE0) + u(2, encode_scaling(spec["dpmm"][0])) + u(2, spec["x"][0]) + u(2, spec["x"][1]) +
                   u(1, 0xE0) + u(2, encode_scaling(spec["dpmm"][1])) + u(2, spec["y"][0]) + u(2, spec["y"][1]) +
                   u(1, 0x80) + u(2, encode_scaling(1000.0)) +
                   u(1, 0x60) + u(2, spec["f"][0]) + u(2, spec["f"][1]) + u(3, n))
    body = b"".join(u(2, x) + u(2, y) + u(2, t) + u(2, f) for x, y, t, f in points)
    representation = header_rest + body + u(2, len(ext))
    representation = u(4, 4 + len(representation)) + representation
    record_length = 15 + len(representation) + len(ext)
    return (b"SDI\0" + b"020\0" + u(4, record_length) + u(2, 1) + u(1, 0) + representation + ext)


def main(argv):
    if argv and argv[0] == "read":
        layout = "current"
        if len(argv) >= 3 and argv[1] == "--layout":
            layout = argv[2]
        path = argv[-1]
        text = sys.stdin.read() if path == "-" else open(path, encoding="ascii").read()
        print(json.dumps(read_record(from_text(text), layout)))
    elif len(argv) == 2 and argv[0] == "write":
        sys.stdout.write(to_text(write_record(json.load(open(argv[1], encoding="utf-8")))))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
