#!/usr/bin/env python3
"""Compares an X window dump (xwd, 24/32-bit TrueColor ZPixmap) with a PNG (8-bit RGB or RGBA,
non-interlaced): every pixel's red, green and blue must be equal. Exit 0 when they are."""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, 'rb').read()
    header_size = struct.unpack('>I', data[0:4])[0]
    fields = struct.unpack('>25I', data[0:100])
    (file_version, pixmap_format, depth, width, height, xoffset, byte_order, bitmap_unit,
     bitmap_bit_order, bitmap_pad, bits_per_pixel, bytes_per_line, visual_class, red_mask,
     green_mask, blue_mask, bits_per_rgb, colormap_entries, ncolors) = fields[1:20]
    if pixmap_format != 2 or bits_per_pixel != 32:
        raise SystemExit('unsupported xwd: format %d, %d bits per pixel' % (pixmap_format, bits_per_pixel))
    offset = header_size + ncolors * 12
    endian = '<' if byte_order == 0 else '>'

    def shift_of(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    shifts = [shift_of(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        words = struct.unpack(endian + '%dI' % width, line)
        rows.append([tuple((w >> s) & 0xFF for s in shifts) for w in words])
    return width, height, rows


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit('not a PNG: ' + path)
    pos, idat = 8, b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8: pos + 8 + length]
        if kind == b'IHDR':
            width, height, bit_depth, colour_type, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    if bit_depth != 8 or colour_type not in (2, 6) or interlace:
        raise SystemExit('unsupported PNG layout')
    bpp = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1: (y + 1) * (stride + 1)])
        for i in range(stride if f else 0):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * bpp: x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def main():
    sw, sh, shot = read_xwd(sys.argv[1])
    fw, fh, frame = read_png(sys.argv[2])
    if (sw, sh) != (fw, fh):
        print('screenshot is %dx%d, captured frame %dx%d' % (sw, sh, fw, fh))
        return 1
    diffs = [(x, y) for y in range(fh) for x in range(fw) if shot[y][x] != frame[y][x]]
    if diffs:
        x, y = diffs[0]
        print('%d pixels differ; first at (%d, %d): screen %s, frame %s' % (len(diffs), x, y, shot[y][x], frame[y][x]))
        return 1
    distinct = len({p for row in frame for p in row[::7]})
    if distinct < 16:
        print('the frame shows almost nothing (%d colours)' % distinct)
        return 1
    print('screenshot equals the captured frame (%dx%d, %d sampled colours)' % (fw, fh, distinct))
    return 0


if __name__ == '__main__':
    sys.exit(main())
