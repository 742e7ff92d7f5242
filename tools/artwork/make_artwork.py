#!/usr/bin/env python3
"""Draws the program's own artwork: the maker's wordmark for the page header
(light and dark, 384 x 45 RGBA) and the application icons (PNG, ICO, ICNS).

    python3 tools/artwork/make_artwork.py    # rewrites ui/assets/ and icons/

The output is deterministic; the files are committed beside this script.
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def png(width, height, rgba):
    """rgba: bytearray of width*height*4 straight-alpha bytes."""
    raw = bytearray()
    stride = width * 4
    for y in range(height):
        raw.append(0)
        raw += rgba[y * stride:(y + 1) * stride]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]  # premultiplied floats

    def cover(self, x, y, colour, alpha):
        if alpha <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        alpha = min(alpha, 1.0)
        p = self.px[y * self.w + x]
        r, g, b = (c / 255.0 for c in colour)
        for i, c in enumerate((r, g, b)):
            p[i] = c * alpha + p[i] * (1 - alpha)
        p[3] = alpha + p[3] * (1 - alpha)

    def field(self, box, coverage, colour):
        x0, y0, x1, y1 = box
        for y in range(max(0, int(y0)), min(self.h, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(x0)), min(self.w, int(math.ceil(x1)) + 1)):
                self.cover(x, y, colour, coverage(x + 0.5, y + 0.5))

    def rgba(self):
        out = bytearray()
        for r, g, b, a in self.px:
            if a <= 0:
                out += b"\0\0\0\0"
            else:
                out += bytes(round(min(1.0, c / a) * 255) for c in (r, g, b)) + bytes([round(a * 255)])
        return out


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def seg_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


def stroke(canvas, points, width, colour):
    """A round-capped polyline, anti-aliased by distance."""
    half = width / 2.0
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    box = (min(xs) - half - 1, min(ys) - half - 1, max(xs) + half + 1, max(ys) + half + 1)
    segments = list(zip(points, points[1:])) or [(points[0], points[0])]

    def coverage(x, y):
        d = min(seg_distance(x, y, a[0], a[1], b[0], b[1]) for a, b in segments)
        return clamp01(half - d + 0.5)

    canvas.field(box, coverage, colour)


def arc(cx, cy, r, start, end, steps=28):
    return [(cx + r * math.cos(math.radians(start + (end - start) * i / steps)),
             cy + r * math.sin(math.radians(start + (end - start) * i / steps))) for i in range(steps + 1)]


def crescent(canvas, cx, cy, r, colour):
    """A waxing moon: a disc with a smaller disc taken out of its left side."""
    ox, orad = cx - r * 0.42, r * 0.82

    def coverage(x, y):
        inside = clamp01(r - math.hypot(x - cx, y - cy) + 0.5)
        cut = clamp01(orad - math.hypot(x - ox, y - oy) + 0.5)
        return inside * (1 - cut)

    oy = cy - r * 0.18
    canvas.field((cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1), coverage, colour)


# Lower-case letters as strokes in units of the x-height: (advance, paths).
def glyphs():
    ring = lambda cx: arc(cx, 0.5, 0.44, 0, 360, 40)
    return {
        "l": (0.0, [[(0, 0), (0, 1.45)]]),
        "u": (0.84, [[(0, 1)] + arc(0.42, 0.42, 0.42, 180, 360) + [(0.84, 1)], [(0.84, 1), (0.84, 0)]]),
        "n": (0.84, [[(0, 0), (0, 1)], [(0, 0.58)] + arc(0.42, 0.58, 0.42, 180, 0) + [(0.84, 0)]]),
        "a": (0.88, [ring(0.44), [(0.88, 1), (0.88, 0)]]),
        "v": (0.9, [[(0, 1), (0.45, 0), (0.9, 1)]]),
        "e": (0.9, [[(0.02, 0.5), (0.9, 0.5)] + arc(0.46, 0.5, 0.44, 0, 320, 36)]),
        "r": (0.55, [[(0, 0), (0, 1)], [(0, 0.52)] + arc(0.46, 0.52, 0.46, 180, 75, 14)]),
        "d": (0.88, [ring(0.44), [(0.88, 1.45), (0.88, 0)]]),
    }


def wordmark(text_colour, moon_colour):
    w, h = 384, 45
    canvas = Canvas(w, h)
    unit, baseline, weight, gap = 25.0, 41.0, 4.6, 0.34
    letters = glyphs()
    word = "lunaverde"
    text_width = sum(letters[c][0] for c in word) * unit + gap * unit * (len(word) - 1)
    moon_r = 19.0
    total = moon_r * 2 + 12 + text_width
    x = (w - total) / 2
    crescent(canvas, x + moon_r, h / 2, moon_r, moon_colour)
    x += moon_r * 2 + 12
    for c in word:
        advance, paths = letters[c]
        for path in paths:
            stroke(canvas, [(x + px * unit, baseline - py * unit) for px, py in path], weight, text_colour)
        x += (advance + gap) * unit
    return png(w, h, canvas.rgba())


def icon(size):
    """The brand mark: a rounded teal square with a white crescent."""
    canvas = Canvas(size, size)
    teal = hex_rgb("#0f766e")
    radius = size * 0.22
    inset = size * 0.04

    def square(x, y):
        lo, hi = inset + radius, size - inset - radius
        qx = max(lo - x, 0, x - hi)
        qy = max(lo - y, 0, y - hi)
        return clamp01(radius - math.hypot(qx, qy) + 0.5)

    canvas.field((0, 0, size, size), square, teal)
    crescent(canvas, size * 0.54, size * 0.5, size * 0.3, (255, 255, 255))
    return png(size, size, canvas.rgba())


def ico(images):
    """images: list of (size, png bytes)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


def icns(images):
    """images: list of (type code, png bytes)."""
    body = b"".join(kind + struct.pack(">I", len(blob) + 8) + blob for kind, blob in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def write(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    write("ui/assets/lunaverde-logo.png", wordmark(hex_rgb("#14201f"), hex_rgb("#0f766e")))
    write("ui/assets/lunaverde-logo-dark.png", wordmark(hex_rgb("#e8efee"), hex_rgb("#2dd4bf")))
    i32, i128, i256 = icon(32), icon(128), icon(256)
    write("icons/32x32.png", i32)
    write("icons/128x128.png", i128)
    write("icons/128x128@2x.png", i256)
    write("icons/icon.ico", ico([(32, i32), (128, i128), (256, i256)]))
    write("icons/icon.icns", icns([(b"ic07", i128), (b"ic08", i256)]))


if __name__ == "__main__":
    main()
