#!/usr/bin/env python3
"""Draws Pindle's application icon, a pencil painting a heart on a small
canvas whose checked paper shows its pixel grid, and writes it as PNG files
in the layout of the hicolor icon theme: <folder>/<N>x<N>/apps/pindle.png.

The design is one 16 x 16 picture below, one letter a pixel, in a few flat
colours. Every size is scaled from it by nearest neighbour, so the pixels
stay sharp: whole factors for 16, 32, 48, 64, 128 and 256; at 24 every
other pixel is doubled, which keeps the edges crisp at the cost of a few
wider lines. The dark outline keeps the shape on dark and light desktops.

Standard library only; the build runs it (cmake/packaging.cmake), and
scripts/make_windows_icon.py packs the same design into the .exe's icon.

Usage: scripts/make_app_icon.py <folder>
"""

import os
import struct
import sys
import zlib

DESIGN = """
.............KK.
............KEEK
...........KMEEK
..........KQMMK.
KKKKKKKKKKQPDK..
KVWVWVWVKQPDK...
KWVWVWVKQPDK....
KVWVWVKQPDKK....
KWVWVKSSSKVK....
KVWVWKSSKVWK....
KWVWVLKKVWVK....
KVRVRVWVWVWK....
KRRRRRVWVWVK....
KVRRRVWVWVWK....
KWVRVWVWVWVK....
KKKKKKKKKKKK....
""".split()

COLOURS = {
    ".": (0, 0, 0, 0),          # transparent
    "K": (38, 34, 52, 255),     # outline
    "V": (226, 228, 222, 255),  # paper, darker square of the grid
    "W": (250, 250, 245, 255),  # paper, lighter square
    "R": (232, 72, 85, 255),    # the painted heart
    "Q": (255, 214, 102, 255),  # pencil, lit side
    "P": (247, 178, 43, 255),   # pencil
    "D": (205, 124, 24, 255),   # pencil, shaded side
    "S": (240, 205, 160, 255),  # sharpened wood
    "L": (96, 96, 112, 255),    # lead
    "M": (168, 178, 190, 255),  # metal band
    "E": (240, 128, 160, 255),  # eraser
}

SIZES = (16, 24, 32, 48, 64, 128, 256)


def rows(side):
    """The icon at side x side pixels: rows of (r, g, b, a) tuples."""
    design = len(DESIGN)
    return [[COLOURS[DESIGN[y * design // side][x * design // side]] for x in range(side)]
            for y in range(side)]


def png_bytes(pixels):
    """An 8-bit RGBA PNG file of the rows, with no time or text chunk, so the
    same design always gives the same bytes."""
    side = len(pixels)
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type None
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def check_design():
    if any(len(line) != len(DESIGN) for line in DESIGN):
        raise ValueError("the design must be square")
    unknown = set("".join(DESIGN)) - set(COLOURS)
    if unknown:
        raise ValueError(f"letters without a colour: {''.join(sorted(unknown))}")


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__.strip().splitlines()[-1] + "\n")
        return 2
    check_design()
    for side in SIZES:
        folder = os.path.join(argv[1], f"{side}x{side}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "pindle.png"), "wb") as f:
            f.write(png_bytes(rows(side)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
