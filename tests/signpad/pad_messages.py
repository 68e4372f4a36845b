#!/usr/bin/env python3
"""An independent writer and reader of the pad messages that cross between the two sides of a
remote session, written from the byte tables of the message format (big-endian integers,
IEEE-754 single floats, 76-byte device records), to check the library against.

  pad_messages.py check CASES.json HEX.txt
      CASES.json holds a list of message descriptions, HEX.txt one buffer per line (hex) as the
      library wrote it for the description of the same index. For each case the script writes
      the description itself and compares the bytes, and reads the library's bytes and
      compares the result with the description. Prints one line per case, exits 1 on any
      mismatch.

Descriptions: {"type": "pen"|"bio", "x", "y", "pressure", "state"[, "time"]},
{"type": "spec", "tablet_type", "nic" (hex), "resolution": [a, b]},
{"type": "async", "code", "values": [..]}, {"type": "image", "data"},
{"type": "devices", "devices": [{"device_type", "tablet_type", "device_index", "instance_id",
 "screen_width", "screen_height", "name", "serial"}]},
{"type": "error", "code"}, {"type": "done"}, {"type": "note", "code", "text"}.
"""
import json
import struct
import sys

TYPES = {"pen": 0, "bio": 1, "spec": 2, "async": 6, "image": 9, "devices": 10, "error": 11, "done": 12, "note": 13}
VALUES_BY_CODE = {0: 0, 1: 0, 2: 0, 3: 0, 5: 0, 6: 2, 7: 2, 8: 0, 9: 1}


def s16(v):
    return struct.pack(">h", ((v + 0x8000) & 0xFFFF) - 0x8000)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def field(text, width):
    raw = text.encode()[:width]
    return raw + b" " * (width - len(raw))


def write(d):
    t = d["type"]
    out = bytes([TYPES[t]])
    if t in ("pen", "bio"):
        out += s16(15 if t == "bio" else 11) + bytes([1 if d["state"] else 0])
        out += struct.pack(">f", d["x"]) + struct.pack(">f", d["y"]) + s16(d["pressure"])
        if t == "bio":
            out += u32(d["time"])
    elif t == "spec":
        nic = bytes.fromhex(d["nic"])
        out += s16(len(nic) + 13) + u32(d["tablet_type"]) + bytes([len(nic)]) + nic
        out += u32(d["resolution"][0]) + u32(d["resolution"][1])
    elif t == "async":
        out += bytes([d["code"]])
        for v in d["values"][: VALUES_BY_CODE.get(d["code"], 2)]:
            out += u32(v)
    elif t == "image":
        data = d["data"].encode()
        out += u32(len(data)) + data
    elif t == "devices":
        out += bytes([len(d["devices"]) % 256, 76])
        for r in d["devices"]:
            out += bytes([r["device_type"] & 0xFF]) + u32(r["tablet_type"]) + bytes([1, r["device_index"] & 0xFF])
            out += u32(r["instance_id"]) + u32(r["instance_id"])
            out += u32(r["screen_width"]) + u32(r["screen_height"])
            out += field(r["name"], 21) + field(r["serial"], 32)
    elif t == "error":
        out += bytes([d["code"] & 0xFF])
    elif t == "note":
        text = d["text"].encode()
        out += bytes([d["code"]]) + (bytes([len(text)]) + text if len(text) <= 255 else b"\x00")
    return out


def read(b):
    t = {v: k for k, v in TYPES.items()}[b[0]]
    if t in ("pen", "bio"):
        d = {"type": t, "state": b[3] != 0, "x": struct.unpack(">f", b[4:8])[0],
             "y": struct.unpack(">f", b[8:12])[0], "pressure": struct.unpack(">h", b[12:14])[0]}
        if t == "bio":
            d["time"] = struct.unpack(">I", b[14:18])[0]
        return d
    if t == "spec":
        n = b[7]
        return {"type": t, "tablet_type": struct.unpack(">I", b[3:7])[0], "nic": b[8:8 + n].hex(),
                "resolution": list(struct.unpack(">II", b[8 + n:16 + n]))}
    if t == "async":
        count = (len(b) - 2) // 4
        return {"type": t, "code": b[1], "values": list(struct.unpack(">" + "I" * count, b[2:2 + 4 * count]))}
    if t == "image":
        size = struct.unpack(">I", b[1:5])[0]
        return {"type": t, "data": b[5:5 + size].decode()}
    if t == "devices":
        count, size = b[1], b[2]
        devices = []
        for i in range(count):
            r = b[3 + i * size:3 + (i + 1) * size]
            assert r[5] == 1, "is_remote byte"
            assert r[7:11] == r[11:15], "instance id twice"
            devices.append({"device_type": r[0], "tablet_type": struct.unpack(">I", r[1:5])[0],
                            "device_index": r[6], "instance_id": struct.unpack(">I", r[7:11])[0],
                            "screen_width": struct.unpack(">I", r[15:19])[0],
                            "screen_height": struct.unpack(">I", r[19:23])[0],
                            "name": r[23:44].decode().strip(), "serial": r[44:76].decode().strip()})
        return {"type": t, "devices": devices}
    if t == "error":
        return {"type": t, "code": b[1]}
    if t == "done":
        return {"type": t}
    return {"type": t, "code": b[1], "text": b[3:3 + b[2]].decode()}


def expected_reading(d):
    """What reading the written bytes of d gives back: texts cut to their fields, values
    that do not travel dropped."""
    d = dict(d)
    if d["type"] == "async":
        d["values"] = d.get("values", [])[: VALUES_BY_CODE.get(d["code"], 2)]
    if d["type"] == "devices":
        d["devices"] = [dict(r, name=r["name"][:21].strip(), serial=r["serial"][:32].strip()) for r in d["devices"]]
    if d["type"] == "note" and len(d["text"].encode()) > 255:
        d["text"] = ""
    return d


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "check":
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[2]) as f:
        cases = json.load(f)
    with open(sys.argv[3]) as f:
        hexes = [line.strip() for line in f if line.strip()]
    if len(cases) != len(hexes):
        print(f"{len(cases)} cases but {len(hexes)} buffers")
        return 1
    failed = False
    for i, (d, h) in enumerate(zip(cases, hexes)):
        ours = write(d).hex()
        theirs = bytes.fromhex(h)
        back = read(theirs)
        want = expected_reading(d)
        if ours != h:
            failed = True
            print(f"case {i} written: python {ours} library {h}")
        elif back != want:
            failed = True
            print(f"case {i} read: {json.dumps(back, sort_keys=True)} expected {json.dumps(want, sort_keys=True)}")
        else:
            print(f"case {i} ok: {h}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
