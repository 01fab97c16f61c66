#!/usr/bin/env python3
"""Draws the glass's icons: a rounded square in the desk's red-brown with a white waveform.

Writes 32x32.png, 128x128.png, icon.png (512x512) and icon.icns (PNG entries) next to this file.
Plain Python (zlib and struct only), so the drawing is reproducible anywhere; the PNG files in git
are what the build uses.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FILL = (0xC4, 0x5C, 0x4A)
# Bar heights of the waveform, as fractions of the square's side.
BARS = (0.18, 0.38, 0.56, 0.30, 0.46, 0.22)


def rounded_square_distance(x, y, centre, half, radius):
    qx = abs(x - centre) - (half - radius)
    qy = abs(y - centre) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def capsule_distance(x, y, cx, top, bottom, radius):
    cy = min(max(y, top), bottom)
    return math.hypot(x - cx, y - cy) - radius


def coverage(distance, pixel):
    """Anti-aliased coverage of a pixel by a shape, from the signed distance of its centre."""
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def draw(size):
    # Work in a unit square so every size is the same drawing; one pixel is 1/size.
    pixel = 1.0 / size
    half = 0.42
    radius = 0.1
    centre = 0.5
    side = 2 * half
    bar_radius = side * 0.04
    gap = side * 0.118
    first = centre - gap * (len(BARS) - 1) / 2
    rows = []
    for j in range(size):
        y = (j + 0.5) * pixel
        row = bytearray()
        for i in range(size):
            x = (i + 0.5) * pixel
            square = coverage(rounded_square_distance(x, y, centre, half, radius), pixel)
            if square == 0.0:
                row += b"\0\0\0\0"
                continue
            bar = 0.0
            for k, height in enumerate(BARS):
                h = side * height / 2 - bar_radius
                d = capsule_distance(x, y, first + k * gap, centre - h, centre + h, bar_radius)
                bar = max(bar, coverage(d, pixel))
            r, g, b = (round(c + (255 - c) * bar) for c in FILL)
            row += bytes((r, g, b, round(255 * square)))
        rows.append(bytes(row))
    return rows


def png(size):
    rows = draw(size)
    raw = b"".join(b"\0" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    images = {size: png(size) for size in (32, 64, 128, 256, 512)}
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("icon.png", 512)):
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(images[size])
    # ICNS PNG types: icp5 32, icp6 64, ic07 128, ic08 256, ic09 512.
    kinds = ((b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512))
    with open(os.path.join(HERE, "icon.icns"), "wb") as out:
        out.write(icns([(kind, images[size]) for kind, size in kinds]))


if __name__ == "__main__":
    main()
