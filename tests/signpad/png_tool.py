#!/usr/bin/env python3
"""Image files for the pad image tests, written and read with the standard library only.

  png_tool.py write PATH FORMAT   writes a 4x3 test image (FORMAT png or bmp): red, green, blue,
                                  white in the first row, then grey rows (value 40 * row)
  png_tool.py read PATH           reads an 8-bit RGB/RGBA PNG and prints "W H", then one line per
                                  pixel row of hex "RRGGBBAA" words
"""
import struct
import sys
import zlib

W, H = 4, 3


def pixel(x, y):
    if y == 0:
        return [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)][x]
    return (40 * y, 40 * y, 40 * y)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path):
    raw = b"".join(b"\x00" + bytes(c for x in range(W) for c in pixel(x, y)) for y in range(H))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    open(path, "wb").write(data)


def write_bmp(path):
    stride = (W * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(H)):
        row = b"".join(bytes((b, g, r)) for r, g, b in (pixel(x, y) for x in range(W)))
        rows += row + b"\x00" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    open(path, "wb").write(header + info + rows)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unsupported PNG"
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    print(width, height)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + [0, a, b, (a + b) // 2, paeth(a, b, c)][f]) & 0xFF
        words = []
        for x in range(width):
            px = line[x * bpp:(x + 1) * bpp]
            words.append("%02X%02X%02X%02X" % (px[0], px[1], px[2], px[3] if bpp == 4 else 255))
        print(" ".join(words))
        prev = line


if __name__ == "__main__":
    if sys.argv[1] == "write":
        (write_png if sys.argv[3] == "png" else write_bmp)(sys.argv[2])
    else:
        read_png(sys.argv[2])
