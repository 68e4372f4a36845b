#!/usr/bin/env python3
"""Reads and writes FSS signature-data containers, independently of the C++ code.

A container is "FS", bytes 6 and 7 of the MD5 digest of the body, then the body: a LEB128
record count and per record a LEB128 id, a LEB128 length and the payload; the newest stream
comes first. Text form: Base64 in lines of 76 characters, each ending in CR LF (an empty
last line included), the 1 or 2 bytes after the last full group as 2 or 3 characters with
padding and no line end.

  fss.py read [--expect-integrity] FILE   prints the container as JSON (FILE: Base64 text,
                                          hex text or raw bytes; - for standard input)
  fss.py write SPEC.json                  prints the container that SPEC describes, as
                                          Base64 text
  fss.py pack V1 V2 ...                   prints the bit-packed array of the values in hex
  fss.py unpack HEX                       prints the values of a bit-packed array
"""
import base64
import binascii
import hashlib
import json
import sys

# What each stream id holds in the signature containers.
TEXT_IDS = {22, 23, 26, 27, 28, 62, 70}
ARRAY_IDS = {3, 5, 6, 7, 8, 9, 10, 12, 13, 20, 63}
TIME_IDS = {24, 64}
TYPED_BLOB_IDS = {2, 25}
NIC_ID = 29
DEPENDENCY_ID = 1
BLOB_IDS = {61}


class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def byte(self):
        if self.pos >= len(self.data):
            raise ValueError("unexpected end")
        b = self.data[self.pos]
        self.pos += 1
        return b

    def take(self, n):
        if n > self.left():
            raise ValueError("unexpected end")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def varint(self):
        value, shift = 0, 0
        while True:
            b = self.byte()
            if shift < 64:
                value |= (b & 0x7F) << shift
            if not b & 0x80:
                return value & 0xFFFFFFFFFFFFFFFF
            shift += 7


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


# ---- bit-packed arrays ----

def signed_width(x):
    if x < 0:
        x = ~x
    return 1 if x == 0 else x.bit_length() + 1


def to_signed32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


class BitWriter:
    def __init__(self):
        self.bits = []

    def write(self, value, width):
        value &= (1 << width) - 1
        self.bits.extend((value >> (width - 1 - i)) & 1 for i in range(width))

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def pack(values):
    n = len(values)
    out = bytearray(varint(n))
    if n == 0:
        return bytes(out)
    out += varint(values[0] & 0xFFFFFFFF)
    if n == 1:
        return bytes(out)
    d = [to_signed32(values[i + 1] - values[i]) for i in range(n - 1)]
    # Runs: a header h > 0 for h + 1 equal differences, 0 for one, h < 0 for 1 + |h| distinct.
    fields = []
    i = 0
    while i < len(d):
        j = i
        while j + 1 < len(d) and d[j + 1] == d[i]:
            j += 1
        if j > i:
            fields.append((j - i, [d[i]]))
            i = j + 1
            continue
        # distinct differences until the next repeat
        k = i
        while k + 1 < len(d) and d[k + 1] != d[k]:
            k += 1
        # k is the last index before a repeat starts (or the end)
        if k + 1 < len(d):
            k -= 1  # d[k+1] == d[k]: the repeat run starts at k
            if k < i:
                k = i
        count = k - i + 1
        fields.append((1 - count if count > 1 else 0, d[i:k + 1]))
        i = k + 1
    wr = max(signed_width(h) for h, _ in fields)
    wr = max(wr, 1)
    wd = max(max(signed_width(x) for x in d), 1)
    writer = BitWriter()
    for h, diffs in fields:
        writer.write(h, wr)
        for x in diffs:
            writer.write(x, wd)
    packed = writer.data()
    out += bytes([wr, wd]) + varint(len(packed)) + packed
    return bytes(out)


def unpack(reader):
    n = reader.varint()
    if n == 0:
        return []
    values = [reader.varint() & 0xFFFFFFFF]
    if n == 1:
        return values
    wr, wd = reader.byte(), reader.byte()
    length = reader.varint()
    bits = "".join(format(b, "08b") for b in reader.take(length))
    pos = 0

    def field(width):
        nonlocal pos
        if pos + width > len(bits):
            raise ValueError("packed bits end early")
        v = int(bits[pos:pos + width], 2)
        pos += width
        return v - (1 << width) if v >> (width - 1) else v

    while len(values) < n:
        h = field(wr)
        if h >= 0:
            c = field(wd)
            for _ in range(h + 1):
                if len(values) < n:
                    values.append((values[-1] + c) & 0xFFFFFFFF)
        else:
            for _ in range(1 - h):
                if len(values) < n:
                    values.append((values[-1] + field(wd)) & 0xFFFFFFFF)
    return values


# ---- stream payloads ----

def decode_text(payload):
    r = Reader(payload)
    n = r.varint()
    raw = r.take(n)
    if n == 0:
        return None
    # Each UTF-16 unit is its own 1-3 byte sequence, so surrogates come one by one.
    return raw.decode("utf-8", "surrogatepass").encode("utf-16-le", "surrogatepass").decode("utf-16-le")


def encode_text(text):
    if not text:
        return varint(0)
    units = text.encode("utf-16-le", "surrogatepass")
    raw = b"".join(
        chr(int.from_bytes(units[i:i + 2], "little")).encode("utf-8", "surrogatepass")
        for i in range(0, len(units), 2))
    return varint(len(raw)) + raw


def decode_array(payload):
    r = Reader(payload)
    encoding = r.varint()
    if encoding == 0:
        n = r.varint()
        if r.left() != 4 * n:
            raise ValueError("array length")
        values = [int.from_bytes(r.take(4), "little") for _ in range(n)]
    elif encoding == 1:
        n = r.varint()
        values = [r.varint() & 0xFFFFFFFF for _ in range(n)]
    elif encoding == 2:
        values = unpack(r)
    else:
        raise ValueError("encoding %d" % encoding)
    return {"encoding": encoding, "values": values}


def encode_array(encoding, values):
    out = varint(encoding)
    if encoding == 0:
        return out + varint(len(values)) + b"".join((v & 0xFFFFFFFF).to_bytes(4, "little") for v in values)
    if encoding == 1:
        return out + varint(len(values)) + b"".join(varint(v & 0xFFFFFFFF) for v in values)
    return out + pack(values)


def decode_time(payload):
    r = Reader(payload)
    t = r.varint()
    if r.left() != 2:
        raise ValueError("time offset")
    return {"localtime": t, "offset": int.from_bytes(r.take(2), "little", signed=True)}


def decode_typed_blob(payload):
    r = Reader(payload)
    kind = r.varint()
    if kind == 0:
        return {"type": 0, "bytes": ""}
    n = r.varint()
    if r.left() != n:
        raise ValueError("blob length")
    return {"type": kind, "bytes": r.take(n).hex().upper()}


def decode_blob(payload):
    r = Reader(payload)
    n = r.varint()
    if r.left() != n:
        raise ValueError("blob length")
    return r.take(n)


def decode_nic(payload):
    r = Reader(decode_blob(payload))
    records = []
    while r.left():
        records.append(r.take(r.varint()).hex().upper())
    return records


def decode_dependencies(payload):
    r = Reader(payload)
    entries = []
    for _ in range(r.varint()):
        sid = r.varint()
        entries.append({"id": sid, "ids": [r.varint() for _ in range(r.varint())]})
    return entries


def decode_stream(sid, payload):
    if sid in TEXT_IDS:
        return decode_text(payload)
    if sid in ARRAY_IDS:
        return decode_array(payload)
    if sid in TIME_IDS:
        return decode_time(payload)
    if sid in TYPED_BLOB_IDS:
        return decode_typed_blob(payload)
    if sid == NIC_ID:
        return decode_nic(payload)
    if sid == DEPENDENCY_ID:
        return decode_dependencies(payload)
    if sid in BLOB_IDS:
        return decode_blob(payload).hex().upper()
    return payload.hex().upper()


# ---- container and text forms ----

def parse_container(data):
    if len(data) < 4 or data[:2] != b"FS":
        raise ValueError("not a container")
    digest = hashlib.md5(data[4:]).digest()
    if data[2] != digest[6] or data[3] != digest[7]:
        raise ValueError("check bytes differ")
    r = Reader(data[4:])
    records = []
    for _ in range(r.varint()):
        sid = r.varint()
        records.append((sid, r.take(r.varint())))
    return records


def build_container(records):
    body = varint(len(records)) + b"".join(varint(sid) + varint(len(p)) + p for sid, p in records)
    digest = hashlib.md5(body).digest()
    return b"FS" + bytes([digest[6], digest[7]]) + body


def to_text(data):
    groups = len(data) // 3
    full = base64.b64encode(data[:groups * 3]).decode()
    lines = [full[i:i + 76] for i in range(0, groups * 4 - groups * 4 % 76, 76)]
    lines.append(full[len(lines) * 76:])
    text = "".join(line + "\r\n" for line in lines)
    rest = data[groups * 3:]
    if rest:
        text += base64.b64encode(rest).decode()
    return text


def from_text(text):
    alphabet = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    chars = "".join(c for c in text if c in alphabet)
    chars = chars[:len(chars) - len(chars) % 4 if len(chars) % 4 == 1 else len(chars)]
    return base64.b64decode(chars + "=" * (-len(chars) % 4))


def load(path):
    raw = sys.stdin.buffer.read() if path == "-" else open(path, "rb").read()
    if raw.startswith(b"FS"):
        return raw
    text = raw.decode("ascii")
    if text.startswith("4653"):
        return binascii.unhexlify(text.strip())
    if text.startswith("Rl"):
        return from_text(text)
    raise ValueError("neither a container nor one of its text forms")


def describe(data):
    records = parse_container(data)
    streams = [{"id": sid, "length": len(p), "payload": p.hex().upper(), "value": decode_stream(sid, p)}
               for sid, p in records]
    result = {"ids": [sid for sid, _ in records], "streams": streams}
    payloads = {sid: p for sid, p in records}
    # The integrity stream: a digest over the payloads of the streams its dependency entry lists.
    if 2 in payloads and 1 in payloads:
        integrity = decode_typed_blob(payloads[2])
        covered = next((e["ids"] for e in decode_dependencies(payloads[1]) if e["id"] == 2), [])
        algorithms = {1: "md5", 3: "sha1", 4: "sha224", 5: "sha256", 6: "sha384", 7: "sha512"}
        h = hashlib.new(algorithms[integrity["type"]])
        for sid in covered:
            h.update(payloads.get(sid, b""))
        result["integrity"] = {"type": integrity["type"], "covered": covered,
                               "ok": h.hexdigest().upper() == integrity["bytes"]}
    return result


def build_from_spec(spec):
    records = []
    for s in spec["streams"]:
        kind = s["kind"]
        if kind == "text":
            payload = encode_text(s["value"])
        elif kind == "array":
            payload = encode_array(s["encoding"], s["values"])
        elif kind == "time":
            payload = varint(s["localtime"]) + (s["offset"] & 0xFFFF).to_bytes(2, "little")
        elif kind == "typed_blob":
            raw = bytes.fromhex(s["bytes"])
            payload = varint(s["type"]) + (varint(len(raw)) + raw if s["type"] else b"")
        elif kind == "nic":
            inner = b"".join(varint(len(bytes.fromhex(a))) + bytes.fromhex(a) for a in s["addresses"])
            payload = varint(len(inner)) + inner
        elif kind == "dependencies":
            payload = varint(len(s["entries"])) + b"".join(
                varint(e["id"]) + varint(len(e["ids"])) + b"".join(varint(i) for i in e["ids"])
                for e in s["entries"])
        else:
            payload = bytes.fromhex(s["payload"])
        records.append((s["id"], payload))
    return build_container(records)


def main(argv):
    if len(argv) >= 2 and argv[0] == "read":
        print(json.dumps(describe(load(argv[-1])), ensure_ascii=False))
    elif len(argv) == 2 and argv[0] == "write":
        sys.stdout.write(to_text(build_from_spec(json.load(open(argv[1], encoding="utf-8")))))
    elif len(argv) >= 1 and argv[0] == "pack":
        print(pack([int(v) & 0xFFFFFFFF for v in argv[1:]]).hex().upper())
    elif len(argv) == 2 and argv[0] == "unpack":
        print(" ".join(str(v) for v in unpack(Reader(bytes.fromhex(argv[1])))))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
