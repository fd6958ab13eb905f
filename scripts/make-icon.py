#!/usr/bin/env python3
"""Draws the program icon (a terminal window with a prompt) and writes it as
a Windows .ico with 16, 32 and 48 pixel images, 32-bit colour with alpha.

    scripts/make-icon.py frontend/resources/morva.ico
"""
import struct
import sys


def draw(size):
    """Returns rows (top first) of (r, g, b, a) pixels."""
    s = size / 48.0
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, colour, radius=0):
        for y in range(size):
            for x in range(size):
                cx, cy = x + 0.5, y + 0.5
                if not (x0 <= cx < x1 and y0 <= cy < y1):
                    continue
                if radius:
                    # Round the corners.
                    dx = max(x0 + radius - cx, 0, cx - (x1 - radius))
                    dy = max(y0 + radius - cy, 0, cy - (y1 - radius))
                    if dx * dx + dy * dy > radius * radius:
                        continue
                px[y][x] = colour

    frame = (40, 90, 170, 255)
    screen = (18, 22, 30, 255)
    prompt = (80, 230, 110, 255)
    title = (200, 215, 235, 255)
    fill(1 * s, 3 * s, 47 * s, 45 * s, frame, radius=5 * s)
    fill(4 * s, 11 * s, 44 * s, 42 * s, screen, radius=2 * s)
    # Title bar dots.
    for i in range(3):
        fill((6 + i * 5) * s, 5.5 * s, (9 + i * 5) * s, 8.5 * s, title)
    # ">" drawn as two strokes, then the cursor underscore.
    t = max(1.0, 3 * s)
    for k in range(int(8 * s) + 1):
        x = 9 * s + k * (6 * s) / (8 * s)
        fill(x, 16 * s + k, x + t, 16 * s + k + t, prompt)
        fill(x, 32 * s - k, x + t, 32 * s - k + t, prompt)
    fill(19 * s, 31 * s, 31 * s, 31 * s + t, prompt)
    return px


def ico_image(size):
    px = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(px):  # bottom-up
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    andmask = bytearray()
    for row in reversed(px):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        andmask += bits
    return header + bytes(xor) + bytes(andmask)


def main(path):
    sizes = [16, 32, 48]
    images = [ico_image(n) for n in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(sizes)))
    offset = 6 + 16 * len(sizes)
    for n, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    for img in images:
        out += img
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
