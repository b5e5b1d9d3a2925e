#!/usr/bin/env python3
"""Renders the application icon (a pie above a line of active users) as PNGs.

Usage: render-icon.py OUTDIR [SIZE...]   (default sizes 48 128 256)
Writes OUTDIR/quillrun-<size>.png. Standard library only, so it runs anywhere.
"""
import math
import struct
import sys
import zlib

BACKGROUND = (43, 76, 126)
PIE_MAIN = (240, 244, 250)
PIE_SLICE = (242, 153, 44)
LINE = (120, 220, 160)
AXIS = (180, 196, 222)

# The polyline of active users, in unit coordinates (0..1, y down).
POINTS = [(0.14, 0.84), (0.28, 0.74), (0.40, 0.79), (0.54, 0.62), (0.66, 0.68), (0.86, 0.50)]


def rounded_rect(x, y, r):
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 1 and 0 <= y <= 1


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def colour_at(x, y):
    """Colour of one sample point, or None outside the icon."""
    if not rounded_rect(x, y, 0.18):
        return None
    # Pie: centre upper middle, a slice of a third picked out and pushed outward.
    pcx, pcy, pr = 0.5, 0.33, 0.22
    angle = math.atan2(y - pcy, x - pcx)
    in_slice = -math.pi / 2 <= angle <= math.pi / 6
    if in_slice:
        ox, oy = 0.025, -0.02
        if math.hypot(x - pcx - ox, y - pcy - oy) <= pr:
            a2 = math.atan2(y - pcy - oy, x - pcx - ox)
            if -math.pi / 2 <= a2 <= math.pi / 6:
                return PIE_SLICE
    elif math.hypot(x - pcx, y - pcy) <= pr:
        return PIE_MAIN
    if min(segment_distance(x, y, POINTS[i], POINTS[i + 1]) for i in range(len(POINTS) - 1)) <= 0.032:
        return LINE
    if abs(y - 0.90) <= 0.012 and 0.10 <= x <= 0.90:
        return AXIS
    return BACKGROUND


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type "none"
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            n = samples * samples
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // n))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return png(size, size, b"".join(rows))


def png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [48, 128, 256]
    for size in sizes:
        with open(f"{out}/quillrun-{size}.png", "wb") as f:
            f.write(render(size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
