#!/usr/bin/env python3
"""Draws the application icon, an upright light bulb, into res/pellarin.ico.

One 64x64 image, 32 bits per pixel with alpha, and its mask (a bit set exactly
where the pixel's alpha is 0). Edges are softened by 4x4 supersampling.

    python3 res/make_icon.py [output.ico]
"""
import math
import struct
import sys

SIZE = 64
SAMPLES = 4  # per axis

BULB_CENTER = (32.0, 22.0)
BULB_RADIUS = 20.0
NECK = [(19.5, 33.0), (44.5, 33.0), (40.6, 47.5), (23.4, 47.5)]  # glass narrowing to the base
BASE = (22.0, 46.0, 42.0, 58.0)  # left, top, right, bottom: the screw base
TIP = (27.0, 58.0, 37.0, 62.5)  # the contact at the bottom


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def inside_rounded(x, y, box, radius):
    left, top, right, bottom = box
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def glass_colour(x, y):
    """Yellow-orange glass, lighter towards its upper left."""
    d = math.hypot(x - 24.0, y - 14.0) / 34.0
    d = min(d, 1.0)
    light = (255, 252, 215)
    mid = (255, 200, 50)
    dark = (235, 125, 15)
    if d < 0.45:
        t = d / 0.45
        a, b = light, mid
    else:
        t = (d - 0.45) / 0.55
        a, b = mid, dark
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


def filament(x, y):
    """Two wires rising from the base, joined by a small zigzag."""
    for wx in (28.0, 36.0):
        if abs(x - wx) < 0.8 and 27.0 <= y <= 46.0:
            return True
    if 27.0 <= x <= 37.0 and 24.0 <= y <= 28.0:
        phase = ((x - 27.0) / 2.5) % 2.0
        zig = 24.0 + 4.0 * (phase if phase <= 1.0 else 2.0 - phase)
        return abs(y - zig) < 0.9
    return False


def sample(x, y):
    """Colour (r, g, b) and coverage 0..1 of one subpixel sample."""
    if inside_rounded(x, y, TIP, 2.5):
        return (70, 70, 75), 1.0
    if inside_rounded(x, y, BASE, 2.0):
        ridge = int((y - BASE[1]) / 3.0) % 2
        shade = 150 if ridge else 105
        # Rounded look: brighter in the middle of the base.
        shade += 45 * (1.0 - abs(x - 32.0) / 10.0)
        return (shade, shade, shade + 6), 1.0
    in_glass = (x - BULB_CENTER[0]) ** 2 + (y - BULB_CENTER[1]) ** 2 <= BULB_RADIUS ** 2 or inside_polygon(x, y, NECK)
    if in_glass:
        if filament(x, y):
            return (190, 80, 10), 1.0
        return glass_colour(x, y), 1.0
    return (0, 0, 0), 0.0


def render():
    pixels = []  # rows top to bottom of (b, g, r, a)
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            r = g = b = cover = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    (cr, cg, cb), c = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    r += cr * c
                    g += cg * c
                    b += cb * c
                    cover += c
            n = SAMPLES * SAMPLES
            alpha = round(255 * cover / n)
            if cover > 0:
                row.append((round(b / cover), round(g / cover), round(r / cover), alpha))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def icon_image(pixels):
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(p) for row in reversed(pixels) for p in row)
    mask = bytearray()
    for row in reversed(pixels):
        for byte in range(SIZE // 8):
            bits = 0
            for bit in range(8):
                if row[byte * 8 + bit][3] == 0:
                    bits |= 0x80 >> bit
            mask.append(bits)
    return header + colour + bytes(mask)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "res/pellarin.ico"
    image = icon_image(render())
    assert len(image) == 16936
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(output, "wb") as f:
        f.write(directory + entry + image)


if __name__ == "__main__":
    main()
