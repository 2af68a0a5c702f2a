#!/usr/bin/env python3
"""Draws the launcher's icon, a parcel crossed by a wave, and writes it as main.ico.

The icon holds two 32x32 images, 16 colours (4 bits per pixel) first and then 256 colours
(8 bits per pixel), each a bitmap header, a palette, the colour bitmap and the transparency
mask. The picture is computed, not drawn by hand, so running this again gives the same bytes:

    python3 src/app/icons/make_icon.py src/app/icons/main.ico
"""
import math
import struct
import sys

SIZE = 32

# The 16-colour palette (red, green, blue): the classic VGA colours.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def picture():
    """Returns rows (top first) of pixels: an (r, g, b) colour, or None where transparent."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            row.append(pixel(x, y))
        rows.append(row)
    return rows


def pixel(x, y):
    left, right, top, bottom = 3, 28, 9, 29  # the parcel's body
    lid_top = 5
    # The lid: a band that leans back, lighter than the body.
    if lid_top <= y < top:
        inset = top - y  # narrower towards the back
        if left + inset <= x <= right - inset:
            if y == lid_top or x == left + inset or x == right - inset:
                return (64, 40, 16)
            return (222, 184, 120)
        return None
    if not (top <= y <= bottom and left <= x <= right):
        return None
    if x in (left, right) or y in (top, bottom):
        return (64, 40, 16)  # outline
    # The wave across the parcel: a sine band, darker blue at its crest.
    centre = 19 + 3.2 * math.sin((x - left) / (right - left) * 2 * math.pi)
    distance = abs(y - centre)
    if distance < 1.5:
        return (16, 64, 200)
    if distance < 3.0:
        return (70, 140, 235)
    # The tape down the middle of the parcel.
    if 14 <= x <= 17:
        return (150, 110, 60)
    # Cardboard, a little darker towards the bottom.
    shade = int(200 - (y - top) * 2.5)
    return (shade, int(shade * 0.78), int(shade * 0.5))


def nearest(colour, palette):
    """The index of the palette colour closest to `colour`."""
    best, best_distance = 0, None
    for index, candidate in enumerate(palette):
        distance = sum((a - b) ** 2 for a, b in zip(colour, candidate))
        if best_distance is None or distance < best_distance:
            best, best_distance = index, distance
    return best


def palette_256(rows):
    """The colours of the picture first, in the order they appear, then a grey ramp."""
    colours = [(0, 0, 0)]
    for row in rows:
        for colour in row:
            if colour is not None and colour not in colours:
                colours.append(colour)
    grey = 0
    while len(colours) < 256:
        candidate = (grey % 256, grey % 256, grey % 256)
        if candidate not in colours:
            colours.append(candidate)
        grey += 1
    return colours


def image(rows, bits):
    """One icon image: header, palette, colour bitmap (bottom row first) and mask."""
    palette = VGA if bits == 4 else palette_256(rows)
    row_bytes = SIZE * bits // 8
    mask_row_bytes = 4
    colour_data = bytearray()
    mask_data = bytearray()
    for row in reversed(rows):
        indices = [0 if c is None else nearest(c, palette) for c in row]
        if bits == 4:
            for i in range(0, SIZE, 2):
                colour_data.append(indices[i] << 4 | indices[i + 1])
        else:
            colour_data.extend(indices)
        mask = 0
        for c in row:
            mask = mask << 1 | (1 if c is None else 0)
        mask_data.extend(struct.pack(">I", mask))
    assert len(colour_data) == row_bytes * SIZE and len(mask_data) == mask_row_bytes * SIZE
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, bits, 0,
                         len(colour_data) + len(mask_data), 0, 0, 0, 0)
    palette_data = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + palette_data + bytes(colour_data) + bytes(mask_data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "main.ico"
    rows = picture()
    images = [(4, 16, image(rows, 4)), (8, 0, image(rows, 8))]
    assert [len(data) for _, _, data in images] == [744, 2216]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for bits, colour_count, data in images:
        entries += struct.pack("<BBBBHHII", SIZE, SIZE, colour_count, 0, 1, bits, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(directory + entries + b"".join(data for _, _, data in images))


if __name__ == "__main__":
    main()
