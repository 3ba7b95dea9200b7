#!/usr/bin/env python3
"""Packs Pindle's application icon (scripts/make_app_icon.py) into the .ico
file of the Windows program: the sizes Windows asks for in Explorer, the
taskbar and the title bar, each scaled from the same pixel design by nearest
neighbour, so the pixel art stays crisp.

Standard library only.

Usage: scripts/make_windows_icon.py <output.ico>
"""

import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_app_icon  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 256)
# Windows reads PNG-compressed entries at any size, but only the large one
# gains from it; the small ones stay plain bitmaps that every reader knows.
PNG_FROM = 256


def bitmap_bytes(rows):
    """A 32-bit DIB as icons store it: doubled height (colour plus mask),
    rows bottom-up, then the 1-bit AND mask padded to 32-bit rows."""
    side = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
    mask_stride = (side + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(colour) + bytes(mask)


def ico_bytes(images):
    """images: (side, encoded bytes) pairs."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    blobs = b""
    for side, blob in images:
        # A side of 256 is written as 0 in the one-byte fields.
        entries += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(blob),
                               offset)
        offset += len(blob)
        blobs += blob
    return directory + entries + blobs


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__.strip().splitlines()[-1] + "\n")
        return 2
    make_app_icon.check_design()
    images = []
    for side in SIZES:
        pixels = make_app_icon.rows(side)
        images.append((side, make_app_icon.png_bytes(pixels) if side >= PNG_FROM
                       else bitmap_bytes(pixels)))
    with open(argv[1], "wb") as f:
        f.write(ico_bytes(images))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
