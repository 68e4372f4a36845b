#!/usr/bin/env python3
"""Decodes synchronized-window payloads from the payload table, independently of the C++ code.

Input lines: "<type> <payload hex>". Output lines: "<type> <JSON list of the fields>". A payload
that is short or has bytes left over is an error (exit status 1)."""
import json
import struct
import sys

FIELDS = {
    8: ["bool"], 9: ["qstring"], 10: ["i32", "i32"], 11: ["i32", "i32"], 12: ["map"], 13: ["pointf"],
    15: ["i32", "pointf", "i32", "i32", "i32"], 16: ["pointf", "i32", "i32", "i32", "i32"], 17: ["size"],
    18: ["qstring", "i32", "qstring", "i32", "bytes"], 19: ["qstring", "qstring"], 21: ["bool"], 22: ["bool"],
    24: ["i8"], 25: ["qstring", "bool"], 27: ["pointf"], 28: ["bool"], 29: ["bool"], 30: ["i32"],
    31: ["i32", "double", "double", "bool"], 32: ["i32", "i32"], 33: ["bool"], 34: ["bool"],
    35: ["i32", "i32", "i32", "i32"], 36: ["i32", "i32", "i32", "qstring"], 37: ["cstring"], 38: ["qstring"],
}


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("payload ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt):
        return struct.unpack(">" + fmt, self.take(struct.calcsize(">" + fmt)))[0]

    def field(self, kind):
        if kind == "bool":
            return self.unpack("B") != 0
        if kind == "i8":
            return self.unpack("b")
        if kind == "i32":
            return self.unpack("i")
        if kind == "double":
            return self.unpack("d")
        if kind == "pointf":
            return [self.unpack("d"), self.unpack("d")]
        if kind == "size":
            return [self.unpack("i"), self.unpack("i")]
        if kind == "qstring":
            n = self.unpack("I")
            return None if n == 0xFFFFFFFF else self.take(n).decode("utf-16-be")
        if kind == "bytes":
            n = self.unpack("I")
            return None if n == 0xFFFFFFFF else self.take(n).hex()
        if kind == "cstring":
            raw = self.take(self.unpack("I"))
            if not raw.endswith(b"\0"):
                raise ValueError("character string without its zero")
            return raw[:-1].decode("latin-1")
        if kind == "map":
            return self.map()
        raise ValueError(kind)

    def map(self):
        out = {}
        for _ in range(self.unpack("I")):
            key = self.field("qstring")
            out[key] = self.variant()
        return out

    def variant(self):
        type_id = self.unpack("I")
        self.unpack("b")  # null flag
        if type_id == 0:
            return None
        simple = {1: "bool", 2: "i32", 6: "double", 10: "qstring"}
        if type_id in simple:
            return self.field(simple[type_id])
        if type_id == 4:
            return self.unpack("q")
        if type_id == 8:
            return self.map()
        if type_id == 9:
            return [self.variant() for _ in range(self.unpack("I"))]
        raise ValueError("variant type %d" % type_id)


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            type_text, _, hex_text = line.strip().partition(" ")
            reader = Reader(bytes.fromhex(hex_text))
            try:
                values = [reader.field(kind) for kind in FIELDS[int(type_text)]]
            except ValueError as error:
                raise ValueError("type %s: %s" % (type_text, error))
            if reader.pos != len(reader.data):
                raise ValueError("type %s: %d bytes left over" % (type_text, len(reader.data) - reader.pos))
            print(type_text, json.dumps(values, sort_keys=True))


if __name__ == "__main__":
    main()
