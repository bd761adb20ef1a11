#!/usr/bin/env python3
"""Draws the QUILMAR application icon: a stylised "Q" on a rounded square.

Writes, into the folder given as the only argument:
  NxN.png   for N in 16, 22, 24, 32, 48, 64, 128, 256 (what a Linux desktop
            installs under hicolor);
  icon.ico  the Windows icon group: 16, 24, 32, 48, 64 and 256 pixels, in that
            order, each stored as a 32-bit PNG.

Only the standard library is used (zlib and struct write the files). Each
pixel's coverage comes from the shapes' signed distances, so edges are
antialiased without supersampling and every size is drawn from the same
geometry rather than scaled from a large bitmap. The output is the same on
every run, so builds are reproducible.
"""

import math
import os
import struct
import sys
import zlib

LINUX_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 24, 32, 48, 64, 256)

BACKGROUND = (0x2B, 0x3A, 0x8F)  # deep indigo
GLYPH = (0xFF, 0xC8, 0x3D)  # amber


def rounded_square(x, y):
    """Signed distance (unit square coordinates) to the icon's backdrop."""
    half, radius = 0.46, 0.2
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment(x, y, ax, ay, bx, by):
    """Distance from (x, y) to the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def letter_q(x, y, stroke):
    """Signed distance to the "Q": a ring and a diagonal tail."""
    ring = abs(math.hypot(x - 0.5, y - 0.48) - 0.235) - stroke / 2
    tail = segment(x, y, 0.575, 0.585, 0.735, 0.765) - stroke * 0.6
    return min(ring, tail)


def coverage(distance, size):
    """How much of a pixel a shape covers, from its distance in pixels."""
    return min(max(0.5 - distance * size, 0.0), 1.0)


def draw(size):
    """RGBA rows of the icon at `size` x `size` pixels."""
    # Small icons get a relatively thicker stroke so the letter stays legible.
    stroke = max(0.09, 1.8 / size)
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            back = coverage(rounded_square(x, y), size)
            if back == 0.0:
                row += b"\0\0\0\0"
                continue
            mark = coverage(letter_q(x, y, stroke), size)
            colour = [round(b + (g - b) * mark) for b, g in zip(BACKGROUND, GLYPH)]
            row += bytes(colour + [round(255 * back)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\0" + row for row in rows)  # filter type none
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose images are PNG streams, in the given order."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, stream in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        # Planes and bit count are written out: resource compilers cannot
        # read them from a PNG stream.
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(stream), offset)
        offset += len(stream)
        data += stream
    return directory + entries + data


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_icons.py OUTPUT_FOLDER")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    streams = {}
    for size in sorted(set(LINUX_SIZES) | set(ICO_SIZES)):
        streams[size] = png(size, draw(size))
        if size in LINUX_SIZES:
            write(os.path.join(out, f"{size}x{size}.png"), streams[size])
    write(os.path.join(out, "icon.ico"), ico([(s, streams[s]) for s in ICO_SIZES]))


if __name__ == "__main__":
    main()
