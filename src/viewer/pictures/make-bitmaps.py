#!/usr/bin/env python3
"""Draws the viewer's pictures as SVG files, each named by its resource number.

  make-bitmaps.py OUT_DIR     writes OUT_DIR/<number>.svg and OUT_DIR/lectorn.qrc

A button picture holds three frames side by side: normal, pressed and hover. The large
pictures (the signing window on a large pad display) are the same drawings at 7/4 the size.
"""
import os
import sys

NORMAL_HEIGHT = 32
LARGE_FACTOR = 1.75

# Frame backgrounds: normal, pressed, hover.
BACKGROUNDS = ("#3a3a3a", "#1c1c1c", "#555555")
INK = "#d8d8d8"
GREEN = "#64d264"


def glyph_zoom(sign):
    lens = '<circle cx="14" cy="14" r="8" fill="none" stroke="{ink}" stroke-width="2.5"/>' \
           '<line x1="20" y1="20" x2="27" y2="27" stroke="{ink}" stroke-width="3" stroke-linecap="round"/>' \
           '<line x1="10" y1="14" x2="18" y2="14" stroke="{ink}" stroke-width="2.5"/>'
    if sign == "+":
        lens += '<line x1="14" y1="10" x2="14" y2="18" stroke="{ink}" stroke-width="2.5"/>'
    return lens


def glyph_chevrons(direction, count):
    out = ""
    for i in range(count):
        shift = (i - (count - 1) / 2.0) * 7
        if direction == "left":
            pts = (20 + shift, 8, 12 + shift, 16, 20 + shift, 24)
        else:
            pts = (12 + shift, 8, 20 + shift, 16, 12 + shift, 24)
        out += ('<polyline points="%g,%g %g,%g %g,%g" fill="none" stroke="{ink}" stroke-width="3" '
                'stroke-linecap="round" stroke-linejoin="round"/>' % pts)
    return out


GLYPHS = {
    "zoomin": glyph_zoom("+"),
    "zoomout": glyph_zoom("-"),
    "reset": '<polyline points="7,12 7,7 12,7" fill="none" stroke="{ink}" stroke-width="2.5"/>'
             '<polyline points="20,7 25,7 25,12" fill="none" stroke="{ink}" stroke-width="2.5"/>'
             '<polyline points="7,20 7,25 12,25" fill="none" stroke="{ink}" stroke-width="2.5"/>'
             '<polyline points="20,25 25,25 25,20" fill="none" stroke="{ink}" stroke-width="2.5"/>',
    "prev": glyph_chevrons("left", 1),
    "next": glyph_chevrons("right", 1),
    "prevdoc": glyph_chevrons("left", 2),
    "nextdoc": glyph_chevrons("right", 2),
    "wrapdoc": '<path d="M 24 12 A 9 9 0 1 0 25 19" fill="none" stroke="{ink}" stroke-width="2.5"/>'
               '<polygon points="20,6 27,12 20,15" fill="{ink}"/>',
    "sign": '<path d="M 8 24 L 10 18 L 22 6 L 26 10 L 14 22 Z" fill="none" stroke="{ink}" stroke-width="2" '
            'stroke-linejoin="round"/><line x1="6" y1="27" x2="26" y2="27" stroke="{ink}" stroke-width="1.5"/>',
    "confirm": '<polyline points="8,16 14,22 25,9" fill="none" stroke="{ink}" stroke-width="3" '
               'stroke-linecap="round" stroke-linejoin="round"/>',
    "confirmed": '<circle cx="16" cy="16" r="12" fill="' + GREEN + '"/>'
                 '<polyline points="10,16 14,21 23,11" fill="none" stroke="#1c1c1c" stroke-width="3" '
                 'stroke-linecap="round" stroke-linejoin="round"/>',
    "mark": '<path d="M 9 23 L 21 7 L 26 11 L 14 27 L 8 27 Z" fill="none" stroke="{ink}" stroke-width="2" '
            'stroke-linejoin="round"/><line x1="6" y1="28" x2="27" y2="28" stroke="#e8d24a" stroke-width="3"/>',
}

# number: (glyph, frame width at the normal size, large)
BUTTONS = {
    353: ("confirm", 56, False), 354: ("confirm", 56, True),
    349: ("confirmed", 56, False), 350: ("confirmed", 56, True),
    345: ("reset", 36, False), 346: ("reset", 36, True),
    333: ("zoomin", 36, False), 337: ("zoomin", 36, True),
    334: ("zoomout", 36, False), 338: ("zoomout", 36, True),
    335: ("prev", 36, False), 339: ("prev", 36, True),
    336: ("next", 36, False), 340: ("next", 36, True),
    351: ("mark", 56, False), 352: ("mark", 56, True),
    347: ("sign", 56, False), 348: ("sign", 56, True),
    341: ("nextdoc", 40, False), 343: ("nextdoc", 40, True),
    355: ("wrapdoc", 40, False), 356: ("wrapdoc", 40, True),
    342: ("prevdoc", 40, False), 344: ("prevdoc", 40, True),
}


def button_svg(glyph, width, large):
    factor = LARGE_FACTOR if large else 1.0
    w = round(width * factor)
    h = round(NORMAL_HEIGHT * factor)
    parts = []
    for i, background in enumerate(BACKGROUNDS):
        x = i * w
        # The glyph is drawn on a 32-unit square, centred in the frame.
        scale = h / 32.0
        gx = x + (w - 32 * scale) / 2.0 + (1 if i == 1 else 0)
        gy = 1 if i == 1 else 0
        parts.append('<rect x="%d" y="0" width="%d" height="%d" rx="%g" fill="%s"/>'
                     % (x + 1, w - 2, h, 4 * factor, background))
        parts.append('<g transform="translate(%g %g) scale(%g)">%s</g>'
                     % (gx, gy, scale, GLYPHS[glyph].replace("{ink}", INK)))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">%s</svg>\n'
            % (3 * w, h, 3 * w, h, "".join(parts)))


# The window icon (317) and the lock of the tablet-lock dialog (323).
ICON = ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">'
        '<rect x="5" y="2" width="20" height="27" fill="#f4f4f4" stroke="#2c2c2c" stroke-width="1.5"/>'
        '<line x1="9" y1="8" x2="21" y2="8" stroke="#888" stroke-width="1.5"/>'
        '<line x1="9" y1="12" x2="21" y2="12" stroke="#888" stroke-width="1.5"/>'
        '<path d="M 9 24 C 12 18 14 26 17 21 S 21 22 23 20" fill="none" stroke="#1a4fb4" stroke-width="1.8"/>'
        '</svg>\n')
LOCK = ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="31" viewBox="0 0 32 31">'
        '<path d="M 10 14 L 10 9 A 6 6 0 0 1 22 9 L 22 14" fill="none" stroke="#505050" stroke-width="3"/>'
        '<rect x="6" y="14" width="20" height="15" rx="2" fill="#d4a017" stroke="#7a5c00" stroke-width="1.5"/>'
        '<circle cx="16" cy="21" r="2.5" fill="#4a3800"/></svg>\n')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {}
    for number, (glyph, width, large) in BUTTONS.items():
        files[number] = button_svg(glyph, width, large)
    files[317] = ICON
    files[323] = LOCK
    for number, text in files.items():
        with open(os.path.join(out, "%d.svg" % number), "w") as f:
            f.write(text)
    with open(os.path.join(out, "lectorn.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n  <qresource prefix="/lectorn/bitmap">\n')
        for number in sorted(files):
            f.write('    <file alias="%d">%d.svg</file>\n' % (number, number))
        f.write("  </qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
