#!/usr/bin/env python3
"""Draws the toolbar pictures and the program icon and writes them as XPM (compiled into
the program) and PNG (installed for the desktop). Run it from this folder after a change;
its output is committed."""
import math
import struct
import zlib

SIZE = 32


def blank(size=SIZE):
    return [[None] * size for _ in range(size)]


def disc(img, cx, cy, r, colour):
    for y in range(len(img)):
        for x in range(len(img)):
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                img[y][x] = colour


def rect(img, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(len(img), y1)):
        for x in range(max(0, x0), min(len(img), x1)):
            img[y][x] = colour


def line(img, x0, y0, x1, y1, w, colour):
    steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
    for i in range(steps + 1):
        t = i / steps
        disc(img, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, w / 2, colour)


def wave(img, x0, x1, cy, amp, colour, w=2.0):
    prev = None
    for x in range(x0, x1 + 1):
        y = cy - amp * math.sin((x - x0) / (x1 - x0) * 4 * math.pi)
        if prev:
            line(img, prev[0], prev[1], x, y, w, colour)
        prev = (x, y)


NAVY, BLUE, GREEN, RED, WHITE, GREY, YELLOW, DARK = (
    "#1f3a68", "#3b7dd8", "#2e9d48", "#d83b3b", "#ffffff", "#9aa4b0", "#f2c12e", "#333333")


def analyze():
    img = blank()
    wave(img, 2, 22, 13, 7, BLUE)
    disc(img, 20, 19, 8, DARK)          # magnifier rim
    disc(img, 20, 19, 6, WHITE)
    wave(img, 15, 25, 19, 3, GREEN, 1.5)
    line(img, 25.5, 24.5, 30, 29.5, 3.5, DARK)
    return img


def convert():
    img = blank()
    wave(img, 1, 13, 10, 6, BLUE)
    line(img, 10, 16, 21, 16, 3, DARK)  # arrow shaft
    for i in range(6):
        rect(img, 20 + i, 11 + i, 21 + i, 22 - i, DARK)
    rect(img, 19, 19, 31, 31, NAVY)     # a sheet: the WAVE file
    rect(img, 21, 22, 29, 23, WHITE)
    rect(img, 21, 25, 29, 26, WHITE)
    rect(img, 21, 28, 26, 29, WHITE)
    return img


def help_contents():
    img = blank()
    rect(img, 5, 3, 27, 29, NAVY)       # a book
    rect(img, 8, 3, 27, 27, WHITE)
    rect(img, 8, 27, 27, 29, GREY)
    line(img, 14, 10, 16, 8, 2.5, BLUE)
    line(img, 16, 8, 20, 8, 2.5, BLUE)
    line(img, 20, 8, 21, 11, 2.5, BLUE)
    line(img, 21, 11, 17.5, 15, 2.5, BLUE)
    line(img, 17.5, 15, 17.5, 18, 2.5, BLUE)
    disc(img, 17.5, 22.5, 1.6, BLUE)
    return img


def program(size):
    img = blank(size)
    s = size / 48
    disc(img, 24 * s, 24 * s, 23 * s, NAVY)
    disc(img, 24 * s, 24 * s, 20 * s, WHITE)
    disc(img, 24 * s, 24 * s, 7 * s, NAVY)
    disc(img, 24 * s, 24 * s, 2.5 * s, WHITE)
    line(img, 27 * s, 31 * s, 33 * s, 37 * s, 5 * s, GREEN)
    line(img, 33 * s, 37 * s, 44 * s, 17 * s, 5 * s, GREEN)
    return img


def write_xpm(name, img):
    colours = sorted({c for row in img for c in row if c})
    keys = "abcdefghijklmnopqrstuvwxyz"
    key = {c: keys[i] for i, c in enumerate(colours)}
    out = [f"/* XPM */\nstatic const char* const {name}_xpm[] = {{\n",
           f"\"{len(img)} {len(img)} {len(colours) + 1} 1\",\n", "\"  c None\",\n"]
    out += [f"\"{key[c]} c {c}\",\n" for c in colours]
    out += ["\"" + "".join(key[c] if c else " " for c in row) + "\",\n" for row in img]
    out[-1] = out[-1].rstrip(",\n") + "\n"
    out.append("};\n")
    with open(f"{name}.xpm", "w") as f:
        f.writelines(out)


def write_png(path, img):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b""
    for row in img:
        raw += b"\0"
        for c in row:
            raw += bytes.fromhex(c[1:]) + b"\xff" if c else b"\0\0\0\0"
    size = len(img)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    for name, img in (("analyze", analyze()), ("convert", convert()), ("help_contents", help_contents()),
                      ("trackmend", program(32))):
        write_xpm(name, img)
    for size in (16, 32, 48, 64, 128):
        write_png(f"trackmend-{size}.png", program(size))
