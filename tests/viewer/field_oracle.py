#!/usr/bin/env python3
"""Where a sign request puts a field on the screens, worked out apart from the viewer.

Reads one JSON object on standard input and writes {"signing": [x, y, w, h], "render": [...],
"scrolls": [[x, y] of each view after the field was brought into view]}:

  pages        [[width, height], ...] page sizes in pixels at scale 1
  page         the field's page (1-based); field {"x", "y", "w", "h"} fractions of that page
  currentPage  the page current before the tap
  ztsLimit     the largest zoom to sign
  views        [signing view, render view (optional)], each {"client": [w, h],
               "origin": [x, y] (the client area's top-left on the screen),
               "scroll": [x, y], "zoom": factor}

The pages are stacked 20 pixels apart and scaled to the view's width (less a thousandth); the
field is brought into view with margins of 80 pixels (120 at the top) and magnified about its
centre by the smallest of 90 % of the width, 80 % of the height and the limit.
"""
import json
import sys

PAGE_GAP = 20
MARGIN = 80
TOP_MARGIN = 1.5 * MARGIN


def trunc(value):
    return int(value)  # toward zero, as a C cast


class View:
    def __init__(self, spec, pages):
        self.cw, self.ch = spec["client"]
        self.ox, self.oy = spec["origin"]
        self.sx, self.sy = spec["scroll"]
        self.zoom = spec["zoom"]
        self.pages = pages
        self.tops = []
        y = 0
        for _, h in pages:
            self.tops.append(y)
            y += h + PAGE_GAP
        self.doc_w = max(w for w, _ in pages)
        self.doc_h = self.tops[-1] + pages[-1][1]
        self.fit = self.cw / self.doc_w - 0.001

    def scale(self):
        return self.fit * self.zoom

    def scroll_to(self, x, y):
        s = self.scale()
        max_x = max(0, max(1, trunc(self.doc_w * s)) - self.cw)
        max_y = max(0, max(1, trunc(self.doc_h * s)) - self.ch)
        self.sx = min(max(x, 0), max_x)
        self.sy = min(max(y, 0), max_y)

    def field_to_client(self, f, page):
        s = self.scale()
        w, h = self.pages[page - 1]
        pw, ph = w * s, h * s
        if pw < self.cw:
            offset = self.cw / 2 - pw / 2
        elif w < self.doc_w:
            offset = (self.doc_w * s - pw) / 2
        else:
            offset = 0.0
        top = self.tops[page - 1] * s
        return (f["x"] * pw - self.sx + offset, f["y"] * ph + top - self.sy,
                (f["x"] + f["w"]) * pw - self.sx + offset, (f["y"] + f["h"]) * ph + top - self.sy)

    def zoom_to_sign(self, f, page, limit):
        w, h = self.pages[page - 1]
        z = limit
        field_w = trunc(w * f["w"] * self.fit)
        field_h = trunc(h * f["h"] * self.fit)
        if field_w > 0:
            z = min(z, self.cw * 0.9 / field_w)
        if field_h > 0:
            z = min(z, self.ch * 0.8 / field_h)
        left, top, right, bottom = scaled_about(self.field_to_client(f, page), z / self.zoom)
        x, y = self.sx, self.sy
        if left < MARGIN:
            x -= trunc(MARGIN - left)
        elif right > self.cw - MARGIN:
            x += trunc(right - (self.cw - MARGIN))
        if top < TOP_MARGIN:
            y -= trunc(TOP_MARGIN - top)
        elif bottom > self.ch - MARGIN:
            y += trunc(bottom - (self.ch - MARGIN))
        self.scroll_to(x, y)
        return z


def scaled_about(rect, factor):
    left, top, right, bottom = rect
    cx, cy = (left + right) / 2, (top + bottom) / 2
    w, h = (right - left) * factor, (bottom - top) * factor
    return (cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2)


def on_screen(view, rect):
    left, top, right, bottom = rect
    return [left + view.ox, top + view.oy, right - left, bottom - top]


def main():
    spec = json.load(sys.stdin)
    pages = spec["pages"]
    f = spec["field"]
    page = spec["page"]
    views = [View(v, pages) for v in spec["views"]]
    signing = views[0]
    render = views[1] if len(views) > 1 else None
    if page != spec["currentPage"]:
        for view in views:
            view.scroll_to(view.sx, trunc(view.tops[page - 1] * view.scale()))
    z1 = signing.zoom_to_sign(f, page, spec["ztsLimit"])
    z2 = render.zoom_to_sign(f, page, spec["ztsLimit"]) if render else z1
    result = {"signing": on_screen(signing, scaled_about(signing.field_to_client(f, page), z1 / signing.zoom))}
    if render:
        result["render"] = on_screen(render, scaled_about(render.field_to_client(f, page), z2 / signing.zoom))
    else:
        result["render"] = result["signing"]
    result["scrolls"] = [[view.sx, view.sy] for view in views]
    json.dump(result, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
