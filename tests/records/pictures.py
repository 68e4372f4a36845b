#!/usr/bin/env python3
"""Pictures for the image-file tests, made and checked with the standard library alone, so
that the program's own picture code is tested against an independent reader and writer.

  pictures.py png W H       Base64 of a W x H 8-bit RGB PNG of the test pattern
  pictures.py bmp W H       Base64 of a W x H 24-bit BMP of the test pattern
  pictures.py png-header W H  Base64 of a PNG that declares W x H but holds no pixels
  pictures.py check FILE    decodes FILE (PNG or BMP), compares every pixel with the test
                            pattern and prints "PNG WxH" or "BMP WxH"; exit 1 on a mismatch
"""
import base64
import struct
import sys
import zlib


def pattern(x, y):
    return ((x * 40) % 256, (y * 60) % 256, ((x + y) * 10) % 256)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(w, h, with_pixels=True):
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    rows = b""
    if with_pixels:
        rows = b"".join(b"\x00" + bytes(c for x in range(w) for c in pattern(x, y)) for y in range(h))
    return head + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def bmp(w, h):
    stride = (w * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(h)):  # bottom-up
        row = b"".join(bytes(reversed(pattern(x, y))) for x in range(w))  # BGR
        rows += row + b"\x00" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + info + rows


def check_png(data):
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    for y in range(h):
        row = raw[y * (3 * w + 1):(y + 1) * (3 * w + 1)]
        assert row[0] == 0
        for x in range(w):
            assert tuple(row[1 + 3 * x:4 + 3 * x]) == pattern(x, y), (x, y)
    return "PNG %dx%d" % (w, h)


def check_bmp(data):
    (offset,) = struct.unpack("<I", data[10:14])
    w, h = struct.unpack("<ii", data[18:26])
    stride = (w * 3 + 3) & ~3
    for y in range(h):
        row = data[offset + (h - 1 - y) * stride:]
        for x in range(w):
            assert tuple(reversed(row[3 * x:3 * x + 3])) == pattern(x, y), (x, y)
    return "BMP %dx%d" % (w, h)


def main():
    what = sys.argv[1]
    if what == "check":
        data = open(sys.argv[2], "rb").read()
        try:
            print(check_png(data) if data.startswith(b"\x89PNG") else check_bmp(data))
        except AssertionError as e:
            print("mismatch", e)
            return 1
        return 0
    w, h = int(sys.argv[2]), int(sys.argv[3])
    data = {"png": lambda: png(w, h), "bmp": lambda: bmp(w, h), "png-header": lambda: png(w, h, False)}[what]()
    sys.stdout.write(base64.b64encode(data).decode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
