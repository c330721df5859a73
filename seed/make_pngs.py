#!/usr/bin/env python3
"""Draws the seed icons (64x64 RGBA PNGs): the menu icon and the
navigation-bar icons. Run from anywhere; writes beside this file."""
import os
import struct
import zlib

SIZE = 64
WHITE = (245, 245, 245, 255)
CLEAR = (0, 0, 0, 0)


def png(pixels):
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def draw(inside):
    return [[WHITE if inside(x + 0.5, y + 0.5) else CLEAR for x in range(SIZE)] for y in range(SIZE)]


def menu(x, y):  # three bars
    return 10 <= x <= 54 and any(top <= y <= top + 6 for top in (14, 29, 44))


def home(x, y):  # a roof over a walled house with a door
    roof = 8 <= y <= 30 and abs(x - 32) <= (y - 8) * 1.1 and abs(x - 32) >= (y - 8) * 1.1 - 8
    walls = 30 <= y <= 56 and 16 <= x <= 48 and not (16 + 5 <= x <= 48 - 5 and 30 <= y <= 56 - 5)
    door = 40 <= y <= 56 and 28 <= x <= 36
    return roof or walls or door


def art(x, y):  # a framed picture: a mountain under the sun
    frame = 8 <= x <= 56 and 12 <= y <= 52 and not (12 <= x <= 52 and 16 <= y <= 48)
    mountain = 26 <= y <= 48 and abs(x - 28) <= (y - 26) * 0.9 and x <= 52
    sun = (x - 42) ** 2 + (y - 25) ** 2 <= 20
    return frame or mountain or sun


def mail(x, y):  # an envelope
    frame = 12 <= x <= 52 and 16 <= y <= 48 and not (15 <= x <= 49 and 19 <= y <= 45)
    flap = 16 <= y <= 36 and abs((y - 16) - (20 - abs(x - 32)) * 0.9) <= 2 and 12 <= x <= 52
    return frame or flap


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(here, "icons"), exist_ok=True)
    for name, shape in (("menu.png", menu), ("icons/home.png", home), ("icons/art.png", art),
                        ("icons/mail.png", mail)):
        with open(os.path.join(here, name), "wb") as f:
            f.write(png(draw(shape)))


if __name__ == "__main__":
    main()
