#!/usr/bin/python3
"""Compares the mirror's picture with the display window in one screenshot.

Usage: mirror_probe.py SHOT.ppm DX DY DW DH MX MY MW MH
Samples a grid over the display rectangle (DX, DY, DW, DH) and the matching points of the
mirror rectangle (MX, MY, MW, MH), prints the mean colour difference per channel and the
number of distinct colours seen on the display, and exits 0 when the mirror matches (mean
difference below 12 of 255) and the display shows at least three colours.
"""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    assert fields[0] == b"P6", "not a binary PPM"
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos:]


def main():
    shot = sys.argv[1]
    dx, dy, dw, dh, mx, my, mw, mh = (int(v) for v in sys.argv[2:10])
    width, _, pixels = read_ppm(shot)

    def pixel(x, y):
        i = (y * width + x) * 3
        return pixels[i], pixels[i + 1], pixels[i + 2]

    steps = 24
    total = 0
    count = 0
    colours = set()
    for j in range(1, steps):
        for i in range(1, steps):
            fx, fy = i / steps, j / steps
            d = pixel(dx + int(fx * dw), dy + int(fy * dh))
            m = pixel(mx + int(fx * mw), my + int(fy * mh))
            colours.add(d)
            total += sum(abs(a - b) for a, b in zip(d, m)) / 3
            count += 1
    mean = total / count
    print("mean difference %.2f, display colours %d" % (mean, len(colours)))
    return 0 if mean < 12 and len(colours) >= 3 else 1


if __name__ == "__main__":
    sys.exit(main())
