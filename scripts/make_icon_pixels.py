#!/usr/bin/env python3
"""Writes the application icon's 16 x 16 design as a C++ header of RGBA
bytes, so the program can give its window the same icon the desktop shows
for it (src/platform/app_icon.cpp scales it as scripts/make_app_icon.py
does), without reading any file at run time.

Usage: scripts/make_icon_pixels.py <header>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_app_icon  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    side = len(make_app_icon.DESIGN)
    pixels = make_app_icon.rows(side)
    lines = [
        "// Made by scripts/make_icon_pixels.py from the design in",
        "// scripts/make_app_icon.py; not edited by hand.",
        "#pragma once",
        "",
        "inline constexpr int kAppIconDesignSide = %d;" % side,
        "inline constexpr int kAppIconSizes[] = {%s};" % ", ".join(str(s) for s in make_app_icon.SIZES),
        "// RGBA, rows from the top.",
        "inline constexpr unsigned char kAppIconDesign[] = {",
    ]
    for row in pixels:
        lines.append("    " + ", ".join("%d" % channel for pixel in row for channel in pixel) + ",")
    lines.append("};")
    text = "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "w", encoding="ascii") as out:
        out.write(text)


if __name__ == "__main__":
    main()
