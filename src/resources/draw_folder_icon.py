#!/usr/bin/env python3
"""Draws the built-in folder icon: a 20x20 yellow folder on a transparent
background, as an 8-bit palette PNG.

    python3 src/resources/draw_folder_icon.py src/resources/folder.png

The output is deterministic, so running it again changes nothing unless the
drawing below changes."""

import struct
import sys
import zlib

# Palette index per character; index 0 is the transparent background.
PALETTE = {
    ".": (0, (0, 0, 0)),
    "o": (1, (150, 104, 8)),  # outline
    "d": (2, (228, 170, 36)),  # back panel and tab
    "h": (3, (255, 238, 150)),  # light upper edge of the front panel
    "y": (4, (255, 210, 64)),  # front panel
}

PICTURE = [
    "....................",
    "....................",
    "....................",
    "..oooooo............",
    ".oddddddo...........",
    ".odddddddoooooooooo.",
    ".oddddddddddddddddo.",
    ".oooooooooooooooooo.",
    ".ohhhhhhhhhhhhhhhho.",
    ".oyyyyyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyyyyyo.",
    ".oooooooooooooooooo.",
    "....................",
    "....................",
    "....................",
]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def draw():
    size = len(PICTURE)
    assert all(len(row) == size for row in PICTURE), "the picture must be square"
    colours = sorted(PALETTE.values())
    assert [index for index, _ in colours] == list(range(len(colours)))
    plte = b"".join(bytes(rgb) for _, rgb in colours)
    trns = bytes([0])  # only index 0 is transparent; the rest stay opaque
    # Filter type 0 (none) before every row.
    raw = b"".join(b"\0" + bytes(PALETTE[c][0] for c in row) for row in PICTURE)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + chunk(b"PLTE", plte)
        + chunk(b"tRNS", trns)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: draw_folder_icon.py OUTPUT.png")
    with open(sys.argv[1], "wb") as out:
        out.write(draw())
