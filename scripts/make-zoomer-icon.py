#!/usr/bin/env python3
"""Draws the zoom-out icon: a magnifier with a minus sign on a transparent ground.

Standard library only, so the icon can be rebuilt anywhere. The shapes are laid out on
a 40 by 40 grid, twice the size the zoom-out button shows, on even pixel edges, and
drawn twice: at 20 by 20 pixels for ordinary screens and at 40 by 40 as the @2x file
that Qt picks on screens scaled to 200 %. Edges are anti-aliased by sampling every
pixel on a fine grid.

Usage: make-zoomer-icon.py [output.png]   (default: src/app/img/zoomer.png; the 2x
       picture goes beside it, named with @2x before the extension)
"""

import math
import os
import struct
import sys
import zlib

SIZE = 40  # of the grid the shapes are laid out on
SAMPLES = 8  # per axis and pixel

INK = (0x2B, 0x3A, 0x4A)  # ring, handle and minus sign
GLASS = (0xC8, 0xE2, 0xF5)  # lens, partly see-through
GLASS_ALPHA = 0.55

CENTRE = (16.0, 16.0)
RING_OUTER = 13.0
RING_INNER = 9.0
HANDLE_FROM = (25.0, 25.0)
HANDLE_TO = (35.0, 35.0)
HANDLE_HALF_WIDTH = 3.0
MINUS = (10.0, 14.0, 22.0, 18.0)  # left, top, right, bottom


def in_lens(x, y):
    return math.hypot(x - CENTRE[0], y - CENTRE[1]) <= RING_INNER


def in_ring(x, y):
    d = math.hypot(x - CENTRE[0], y - CENTRE[1])
    return RING_INNER <= d <= RING_OUTER


def in_handle(x, y):
    ax, ay = HANDLE_FROM
    bx, by = HANDLE_TO
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= HANDLE_HALF_WIDTH


def in_minus(x, y):
    left, top, right, bottom = MINUS
    return left <= x <= right and top <= y <= bottom


# Back to front; each layer is (test, colour, opacity).
LAYERS = [
    (in_lens, GLASS, GLASS_ALPHA),
    (in_handle, INK, 1.0),
    (in_ring, INK, 1.0),
    (in_minus, INK, 1.0),
]


def coverage(test, px, py, scale):
    """Share of output pixel (px, py) covered, one pixel being scale grid units."""
    hits = 0
    for sy in range(SAMPLES):
        y = (py + (sy + 0.5) / SAMPLES) * scale
        for sx in range(SAMPLES):
            if test((px + (sx + 0.5) / SAMPLES) * scale, y):
                hits += 1
    return hits / (SAMPLES * SAMPLES)


def render(size):
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            # Composite in premultiplied form, then store straight alpha as PNG wants.
            r = g = b = a = 0.0
            for test, colour, opacity in LAYERS:
                c = coverage(test, px, py, scale) * opacity
                if c == 0.0:
                    continue
                r = colour[0] / 255.0 * c + r * (1.0 - c)
                g = colour[1] / 255.0 * c + g * (1.0 - c)
                b = colour[2] / 255.0 * c + b * (1.0 - c)
                a = c + a * (1.0 - c)
            if a > 0.0:
                pixel = [round(r / a * 255), round(g / a * 255), round(b / a * 255), round(a * 255)]
            else:
                pixel = [0, 0, 0, 0]
            row.extend(pixel)
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, size, raw):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "app", "img", "zoomer.png")
    stem, ext = os.path.splitext(path)
    write_png(path, SIZE // 2, render(SIZE // 2))
    write_png(stem + "@2x" + ext, SIZE, render(SIZE))
    return 0


if __name__ == "__main__":
    sys.exit(main())
