#!/usr/bin/env python3
"""Draws the window's two images: favicon.png and loading.gif.

Run from any folder; the images are written beside this script. Only the standard library is
used: zlib for the PNG stream, and a small LZW coder of our own for the GIF frames.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------------------------
# favicon.png: 128 x 198, 8-bit RGBA, not interlaced. An upright book with a bookmark ribbon.

ICON_W, ICON_H = 128, 198


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def rounded_inside(x, y, left, top, right, bottom, radius):
    """Coverage (0..1) of pixel (x, y) by a rounded rectangle, with a soft one-pixel edge."""
    cx = min(max(x + 0.5, left + radius), right - radius)
    cy = min(max(y + 0.5, top + radius), bottom - radius)
    dist = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    return min(max(radius - dist + 0.5, 0.0), 1.0)


def blend(under, over, alpha):
    return tuple(round(u * (1 - alpha) + o * alpha) for u, o in zip(under, over))


def icon_pixel(x, y):
    # Cover: deep blue with a vertical shade, rounded corners, transparent outside.
    cover = rounded_inside(x, y, 6, 4, 122, 194, 14)
    if cover <= 0:
        return (0, 0, 0, 0)
    shade = y / ICON_H
    rgb = blend((16, 64, 112), (6, 43, 78), shade)
    # Spine band on the left.
    if x < 24:
        rgb = blend(rgb, (4, 30, 56), 0.7)
    # Page edge on the right.
    if 108 <= x < 116 and 14 <= y < 184:
        rgb = (236, 236, 228) if (y // 3) % 2 == 0 else (214, 214, 206)
    # Title plate with three "lines of text".
    if 38 <= x < 98 and 40 <= y < 96:
        rgb = (189, 203, 216)
        for line_top in (52, 64, 76):
            if line_top <= y < line_top + 5 and 46 <= x < (90 if line_top != 76 else 74):
                rgb = (6, 43, 78)
    # Ribbon bookmark hanging from the top edge, notched at its end.
    if 72 <= x < 86 and 4 <= y < 150:
        notch = y >= 138 and abs(x + 0.5 - 79) < (y - 138) * 0.6
        if not notch:
            rgb = (200, 48, 48)
    return rgb + (round(255 * cover),)


def write_png(path):
    raw = bytearray()
    for y in range(ICON_H):
        raw.append(0)  # filter type None for every scan line
        for x in range(ICON_W):
            raw.extend(icon_pixel(x, y))
    header = struct.pack(">IIBBBBB", ICON_W, ICON_H, 8, 6, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(data)


# ---------------------------------------------------------------------------------------------
# loading.gif: 37 x 37, four colours, index 2 transparent, 16 frames of 100 ms, looping forever.
# A ring of eight marks: the first half of the cycle darkens them one by one clockwise from the
# top, the second half lightens them again in the same order. Each later frame repaints one mark
# and leaves the rest as it was ("do not dispose").

GIF_SIZE = 37
PALETTE = [(0xBD, 0xCB, 0xD8), (0x06, 0x2B, 0x4E), (0xFF, 0xFF, 0xFF), (0x00, 0x00, 0x00)]
LIGHT, DARK, CLEAR = 0, 1, 2
MARKS = 8
RING_RADIUS = 12.5
MARK_RADIUS = 3.6
CENTRE = GIF_SIZE / 2


def mark_centre(index):
    # Clockwise from the top in screen coordinates (y grows downwards).
    angle = 2 * math.pi * index / MARKS
    return CENTRE + RING_RADIUS * math.sin(angle), CENTRE - RING_RADIUS * math.cos(angle)


def in_mark(index, x, y):
    mx, my = mark_centre(index)
    return math.hypot(x + 0.5 - mx, y + 0.5 - my) <= MARK_RADIUS


def mark_box(index):
    mx, my = mark_centre(index)
    left = max(int(math.floor(mx - MARK_RADIUS)) - 1, 0)
    top = max(int(math.floor(my - MARK_RADIUS)) - 1, 0)
    right = min(int(math.ceil(mx + MARK_RADIUS)) + 1, GIF_SIZE)
    bottom = min(int(math.ceil(my + MARK_RADIUS)) + 1, GIF_SIZE)
    return left, top, right - left, bottom - top


def lzw_encode(indices, min_code_size):
    """GIF flavour of LZW: variable code width from min_code_size + 1 up to 12 bits, codes packed
    least significant bit first, a clear code first and whenever the table is full."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bit_buffer = 0
    bit_count = 0

    def emit(code, width):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += width
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    def reset():
        return {(i,): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    emit(clear, width)
    current = ()
    for index in indices:
        candidate = current + (index,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current], width)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            # The decoder widens its codes one code later than the coder adds them.
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table, next_code, width = reset()
        current = (index,)
    if current:
        emit(table[current], width)
    emit(end, width)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for start in range(0, len(data), 255):
        chunk = data[start:start + 255]
        out.append(len(chunk))
        out.extend(chunk)
    out.append(0)
    return bytes(out)


def gif_frame(left, top, width, height, indices):
    # Graphic control: disposal 1 (leave in place), transparent colour on, delay 10 hundredths.
    control = b"\x21\xF9\x04" + bytes([(1 << 2) | 1]) + struct.pack("<H", 10) + bytes([CLEAR, 0])
    descriptor = b"\x2C" + struct.pack("<HHHH", left, top, width, height) + b"\x00"
    min_code_size = 2
    return control + descriptor + bytes([min_code_size]) + sub_blocks(
        lzw_encode(indices, min_code_size))


def full_frame():
    indices = []
    for y in range(GIF_SIZE):
        for x in range(GIF_SIZE):
            colour = CLEAR
            for mark in range(MARKS):
                if in_mark(mark, x, y):
                    colour = DARK if mark == 0 else LIGHT
            indices.append(colour)
    return gif_frame(0, 0, GIF_SIZE, GIF_SIZE, indices)


def mark_frame(mark, colour):
    left, top, width, height = mark_box(mark)
    indices = [colour if in_mark(mark, x, y) else CLEAR
               for y in range(top, top + height) for x in range(left, left + width)]
    return gif_frame(left, top, width, height, indices)


def write_gif(path):
    data = bytearray(b"GIF89a")
    # Logical screen: global table of 4 entries (size field 1), 2 bits of colour resolution.
    data += struct.pack("<HH", GIF_SIZE, GIF_SIZE) + bytes([0x80 | (1 << 4) | 1, CLEAR, 0])
    for rgb in PALETTE:
        data += bytes(rgb)
    # Loop forever.
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\x00"
    data += full_frame()
    for mark in range(1, MARKS):
        data += mark_frame(mark, DARK)
    for mark in range(MARKS):
        data += mark_frame(mark, LIGHT)
    data += b"\x3B"
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    write_png(os.path.join(HERE, "favicon.png"))
    write_gif(os.path.join(HERE, "loading.gif"))
