#!/usr/bin/env python3
"""Draws the loader's animation: twelve spokes of a wheel, one of them dark, turning once a
second. Writes an animated GIF (looping, transparent background) to the path given."""
import math
import struct
import sys

SIDE = 60
SPOKES = 12
FRAME_CENTISECONDS = 8
# Palette: 0 transparent, then grey levels from dark to light.
LEVELS = [(0xFF, 0xFF, 0xFF)] + [(v, v, v) for v in range(0x30, 0xF0, 0x10)]


def frame(step):
    pixels = bytearray(SIDE * SIDE)
    c = (SIDE - 1) / 2
    for y in range(SIDE):
        for x in range(SIDE):
            dx, dy = x - c, y - c
            r = math.hypot(dx, dy)
            if not SIDE * 0.22 <= r <= SIDE * 0.47:
                continue
            angle = (math.atan2(dy, dx) + math.pi / 2) % (2 * math.pi)
            spoke = round(angle / (2 * math.pi) * SPOKES) % SPOKES
            centre = spoke * 2 * math.pi / SPOKES
            # distance from the spoke's axis
            off = abs(r * math.sin(angle - centre))
            if off > SIDE * 0.045:
                continue
            age = (step - spoke) % SPOKES
            pixels[y * SIDE + x] = 1 + min(age, len(LEVELS) - 2)
    return bytes(pixels)


def lzw_uncompressed(pixels, min_code=8):
    """Codes of min_code + 1 bits, a clear code before the table would grow a bit."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    bits = min_code + 1
    codes = []
    for i, p in enumerate(pixels):
        if i % ((1 << min_code) - 2) == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(end)
    out, acc, n = bytearray(), 0, 0
    for code in codes:
        acc |= code << n
        n += bits
        while n >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 0xFF)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes([min_code]) + bytes(blocks) + b"\0"


def main(path):
    palette = LEVELS + [(0, 0, 0)] * (256 - len(LEVELS))
    gif = bytearray(b"GIF89a" + struct.pack("<HHBBB", SIDE, SIDE, 0xF7, 0, 0))
    gif += b"".join(bytes(rgb) for rgb in palette)
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for step in range(SPOKES):
        gif += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, FRAME_CENTISECONDS, 0, 0)
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIDE, SIDE, 0)
        gif += lzw_uncompressed(frame(step))
    gif += b"\x3B"
    with open(path, "wb") as f:
        f.write(gif)


if __name__ == "__main__":
    main(sys.argv[1])
