#!/usr/bin/env python3
"""Writes the installer's icon, src/installer/install.ico: a package box with an arrow into it, drawn at 32x32
and 16x16 in the 16 colours of the standard Windows palette (4 bits per pixel), so the file stays near 1 KB.
The output depends on nothing but this script: run it again after changing the drawing and commit the .ico."""
import struct
import sys

# The standard 16-colour palette (blue, green, red order as a BMP stores it, plus a zero byte).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, DARK_YELLOW, GREY, SILVER, WHITE, BLUE, NAVY, YELLOW = 0, 3, 8, 7, 15, 12, 4, 11
CLEAR = None


def draw(n):
    """Returns n rows of n palette indices (CLEAR for transparent), top row first."""
    px = [[CLEAR] * n for _ in range(n)]
    s = n / 32.0

    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                px[y][x] = c

    # The box: front face, lid, and a dark outline.
    rect(4, 14, 28, 30, DARK_YELLOW)
    rect(4, 12, 28, 15, YELLOW)
    for x in range(int(4 * s), int(28 * s)):
        px[int(12 * s)][x] = BLACK
        px[int(30 * s) - 1][x] = BLACK
    for y in range(int(12 * s), int(30 * s)):
        px[y][int(4 * s)] = BLACK
        px[y][int(28 * s) - 1] = BLACK
    # The arrow: a shaft from the top and a head that reaches into the box.
    rect(13, 1, 19, 12, BLUE)
    for row in range(8):
        y = int((10 + row) * s)
        half = (8 - row) * s
        for x in range(int(16 * s - half), int(16 * s + half)):
            if 0 <= y < n:
                px[y][x] = BLUE if row < 7 else NAVY
    return px


def bmp(n):
    """Returns the icon image for size n: BITMAPINFOHEADER, palette, 4-bit colour rows, 1-bit mask rows."""
    px = draw(n)
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    xor, mask = b'', b''
    for row in reversed(px):  # bottom row first
        line = bytes(((row[x] or 0) << 4) | (row[x + 1] or 0) for x in range(0, n, 2))
        xor += line + b'\0' * (-len(line) % 4)
        bits = 0
        m = b''
        for x in range(n):
            bits = (bits << 1) | (1 if row[x] is CLEAR else 0)
            if x % 8 == 7:
                m += bytes([bits])
                bits = 0
        mask += m + b'\0' * (-len(m) % 4)
    return header + palette + xor + mask


def ico(sizes):
    images = [bmp(n) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', n, n, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b''.join(images)


if __name__ == '__main__':
    path = sys.argv[1] if len(sys.argv) > 1 else 'src/installer/install.ico'
    with open(path, 'wb') as f:
        f.write(ico([32, 16]))
