#!/usr/bin/env python3
"""make_icns.py PNG OUT: writes an Apple icon file holding the 64x64 PNG (entry type icp6)."""

import struct
import sys


def main(png_path, out_path):
    with open(png_path, "rb") as f:
        png = f.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", png[16:24]) != (64, 64):
        sys.exit(f"{png_path}: not a 64x64 PNG")
    entry = b"icp6" + struct.pack(">I", 8 + len(png)) + png
    with open(out_path, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(entry)) + entry)


if __name__ == "__main__":
    main(*sys.argv[1:])
