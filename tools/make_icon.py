#!/usr/bin/env python3
"""Draws the program's icon, res/dravo.ico: one 32 x 32 image in 16 colours
(a pen nib over a grey stroke on white). Run it after changing the picture."""
import struct
import sys

PALETTE = [  # (red, green, blue): the 16 colours of the icon
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, GREY, SILVER, NAVY, WHITE, YELLOW = 0, 8, 7, 4, 15, 11


def draw():
    size = 32
    px = [[WHITE] * size for _ in range(size)]
    # The paper's edge.
    for i in range(size):
        px[0][i] = px[size - 1][i] = px[i][0] = px[i][size - 1] = SILVER
    # A grey wavy stroke along the bottom.
    for x in range(3, 29):
        y = 25 + (2 if (x // 5) % 2 else 0) - (x % 5 == 2)
        px[y][x] = px[y + 1][x] = GREY
    # The pen: a navy barrel from the top right down to a black nib.
    for t in range(0, 18):
        cx, cy = 27 - t, 3 + t
        for d in (-2, -1, 0, 1, 2):
            x, y = cx + d, cy + d
            if 0 < x < size - 1 and 0 < y < size - 1:
                px[y][x] = YELLOW if abs(d) == 2 else NAVY
    for t in range(18, 22):
        cx, cy = 27 - t, 3 + t
        width = 21 - t
        for d in range(-width, width + 1):
            x, y = cx + d, cy + d
            if 0 < x < size - 1 and 0 < y < size - 1:
                px[y][x] = BLACK
    return px


def encode(px):
    size = len(px)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor = b''.join(bytes((row[x] << 4) | row[x + 1] for x in range(0, size, 2))
                   for row in reversed(px))
    and_mask = bytes(4 * size)  # every pixel opaque
    image = header + palette + xor + and_mask
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else 'res/dravo.ico'
    with open(out, 'wb') as f:
        f.write(encode(draw()))
