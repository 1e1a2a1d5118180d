#!/usr/bin/env python3
"""Draws krx.ico: a molecule (three atoms, two bonds) with a start arrow on a
rounded tile, at 32x32 and 16x16, 32-bit BGRA with alpha. Standard library
only; run it from anywhere to rewrite launcher/krx.ico."""
import os
import struct

SS = 4  # supersampling per axis


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / float(dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    qx, qy = ax + t * dx, ay + t * dy
    return ((px - qx) ** 2 + (py - qy) ** 2) ** 0.5


def in_triangle(px, py, a, b, c):
    def s(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])
    d1, d2, d3 = s((px, py), a, b), s((px, py), b, c), s((px, py), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def shade(x, y):
    """Colour (r, g, b, a) of one point, in units of a 32-pixel tile."""
    # rounded tile
    r = 6.0
    cx = min(max(x, r), 32 - r)
    cy = min(max(y, r), 32 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    col = (22, 60, 110, 255)  # deep blue
    atoms = [((9.0, 18.5), 4.6, (240, 80, 60)),
             ((16.0, 8.0), 4.6, (250, 250, 250)),
             ((23.0, 18.5), 4.6, (90, 200, 120))]
    for (a, b) in ((0, 1), (1, 2)):
        (ax, ay), (bx, by) = atoms[a][0], atoms[b][0]
        if seg_dist(x, y, ax, ay, bx, by) < 1.3:
            col = (200, 210, 225, 255)
    for (ax, ay), rad, c in atoms:
        if (x - ax) ** 2 + (y - ay) ** 2 < rad * rad:
            col = c + (255,)
    # start arrow, bottom centre
    if in_triangle(x, y, (13.5, 23.5), (13.5, 29.5), (19.5, 26.5)):
        col = (255, 210, 40, 255)
    return col


def image(size):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) * 32.0 / size
                    y = (py + (sy + 0.5) / SS) * 32.0 / size
                    r, g, b, a = shade(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            a = acc[3] / n
            if acc[3]:
                r, g, b = (acc[i] / acc[3] for i in range(3))
            else:
                r = g = b = 0
            row.append((int(r + 0.5), int(g + 0.5), int(b + 0.5), int(a + 0.5)))
        rows.append(row)
    return rows


def dib(size):
    rows = image(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(struct.pack('<BBBB', b, g, r, a)
                      for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    sizes = [32, 16]
    images = [dib(s) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'krx.ico')
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
