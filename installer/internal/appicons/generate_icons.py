#!/usr/bin/env python3
"""Draws the Builder's and the game's icon sets: PNG images of every size, icon.ico and icon.icns.

Run once by hand when the artwork changes; the images are committed so the build needs no image tools.
Only the standard library is used, so any Python 3 serves.
"""
import math
import os
import struct
import sys
import zlib

SIZES = [16, 32, 48, 64, 128, 256, 512, 1024]
ICO_SIZES = [16, 32, 48, 64, 128, 256]
ICNS_TYPES = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09", 1024: b"ic10"}

# Each set: (top colour, bottom colour, emblem colour, emblem shape).
SETS = {
    "builder": ((0x3A, 0x46, 0x66), (0x18, 0x1B, 0x24), (0xE8, 0xC8, 0x8F), "gear"),
    "game": ((0x5B, 0x2E, 0x6E), (0x1A, 0x12, 0x24), (0x9F, 0xE0, 0xC8), "diamond"),
}


def coverage(distance):
    """Anti-aliased coverage of a pixel whose centre lies `distance` pixels inside an edge."""
    return max(0.0, min(1.0, distance + 0.5))


def rounded_square_distance(x, y, half, radius):
    qx = abs(x) - (half - radius)
    qy = abs(y) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return radius - (outside + inside)


def emblem_distance(shape, x, y, size):
    r = math.hypot(x, y)
    if shape == "diamond":
        return 0.30 * size - (abs(x) + abs(y)) / math.sqrt(2)
    # A ring with eight teeth: reads as a tool at every size.
    angle = math.atan2(y, x)
    teeth = 0.035 * size * (1.0 if math.cos(8 * angle) > 0.2 else 0.0)
    outer = 0.27 * size + teeth - r
    inner = r - 0.12 * size
    return min(outer, inner)


def render(size, top, bottom, emblem, shape):
    rows = []
    half = size / 2.0
    margin = size * 0.06
    radius = size * 0.2
    for py in range(size):
        t = py / max(1, size - 1)
        base = tuple(int(round(a + (b - a) * t)) for a, b in zip(top, bottom))
        row = bytearray([0])
        y = py + 0.5 - half
        for px in range(size):
            x = px + 0.5 - half
            a = coverage(rounded_square_distance(x, y, half - margin, radius))
            if a <= 0.0:
                row += b"\0\0\0\0"
                continue
            e = coverage(emblem_distance(shape, x, y, size))
            rgb = [int(round(c0 + (c1 - c0) * e)) for c0, c1 in zip(base, emblem)]
            row += bytes(rgb) + bytes([int(round(255 * a))])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    entries = b""
    data = b""
    offset = 6 + 16 * len(ICO_SIZES)
    for s in ICO_SIZES:
        blob = images[s]
        dim = 0 if s >= 256 else s
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        data += blob
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(ICO_SIZES)) + entries + data


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(images[s]) + 8) + images[s] for s, kind in ICNS_TYPES.items())
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "assets")
    for name, (top, bottom, emblem, shape) in SETS.items():
        folder = os.path.join(root, name)
        os.makedirs(folder, exist_ok=True)
        images = {}
        for s in SIZES:
            images[s] = render(s, top, bottom, emblem, shape)
            with open(os.path.join(folder, "%d.png" % s), "wb") as f:
                f.write(images[s])
        with open(os.path.join(folder, "icon.ico"), "wb") as f:
            f.write(ico(images))
        with open(os.path.join(folder, "icon.icns"), "wb") as f:
            f.write(icns(images))
        print("wrote", folder, file=sys.stderr)


if __name__ == "__main__":
    main()
