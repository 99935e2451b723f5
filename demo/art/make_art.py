#!/usr/bin/env python3
"""Procedural artwork for the ZEVRIN demo game.

Usage: python3 make_art.py OUTDIR FRAMEDIR

Draws every picture the demo uses and writes them as PNG files into
OUTDIR/cg/, the frames of its candle animation into FRAMEDIR and those of its
intro movie into FRAMEDIR/intro/.  Only the Python standard library is used, and the output is
identical byte for byte on every run (all randomness comes from a fixed
integer hash), so the build can regenerate the pictures whenever it likes.

Pictures are kept as flat bytearrays and painted one row at a time: each
drawing step computes a list of per-pixel coverage values for a span of a
row and blends a colour into it.  Keeping the work in list comprehensions
over whole spans is what keeps the script fast enough to run in every build.
"""

import math
import os
import re
import struct
import sys
import zlib


# --------------------------------------------------------------------------
# PNG output

def _chunk(kind, data):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def write_png(path, width, height, colour_type, pixels):
    """Write 8-bit pixels (grey = 0, RGB = 2, RGBA = 6) with filter 0 rows."""
    channels = {0: 1, 2: 3, 6: 4}[colour_type]
    stride = width * channels
    if len(pixels) != stride * height:
        raise ValueError("pixel buffer does not match %dx%d" % (width, height))
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw += pixels[y * stride:(y + 1) * stride]
    data = zlib.compress(bytes(raw), 6)
    parts = [b"\x89PNG\r\n\x1a\n",
             _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8,
                                         colour_type, 0, 0, 0))]
    for i in range(0, len(data), 1 << 16):
        parts.append(_chunk(b"IDAT", data[i:i + (1 << 16)]))
    parts.append(_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(b"".join(parts))


# --------------------------------------------------------------------------
# Small maths helpers

def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def clamp_list(values):
    return [0.0 if v < 0.0 else 1.0 if v > 1.0 else v for v in values]


def smoothstep(e0, e1, x):
    t = clamp01((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def mix(a, b, t):
    return tuple(int(p + (q - p) * t + 0.5) for p, q in zip(a, b))


def gradient(stops, pos):
    """Colour at pos along a list of (position, colour) stops."""
    if pos <= stops[0][0]:
        return stops[0][1]
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if pos <= p1:
            return mix(c0, c1, smoothstep(p0, p1, pos))
    return stops[-1][1]


def hash01(i, j, seed):
    """Deterministic pseudo-random value in [0, 1] for integer coordinates."""
    n = (i * 0x27D4EB2D ^ j * 0x165667B1 ^ seed * 0x9E3779B1) & 0xFFFFFFFF
    n = ((n ^ (n >> 15)) * 0x85EBCA6B) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 0xC2B2AE35) & 0xFFFFFFFF
    n ^= n >> 16
    return n / 4294967295.0


class ValueNoise:
    """Smooth value noise on a square lattice, evaluated a row at a time.

    Lattice values lie in [0, amplitude], so several layers with amplitudes
    adding up to 1 can simply be summed (see fbm_row).
    """

    def __init__(self, cell, seed, amplitude=1.0):
        self.cell = cell
        self.seed = seed
        self.amplitude = amplitude
        # Fade weights for the pixel centres inside one cell.
        self.fade = [self._fade((i + 0.5) / cell) for i in range(cell)]
        self._lattice = {}

    @staticmethod
    def _fade(t):
        return t * t * (3.0 - 2.0 * t)

    def _lattice_row(self, j, c0, c1):
        row = self._lattice.get(j)
        if row is None or len(row) < c1:
            row = [hash01(i, j, self.seed) * self.amplitude
                   for i in range(max(c1, 2 * len(row or ())))]
            self._lattice[j] = row
        return row[c0:c1]

    def row(self, y, x0, x1):
        cell = self.cell
        c0, c1 = x0 // cell, (x1 - 1) // cell + 2
        j, r = divmod(y, cell)
        t = self.fade[r]
        a = self._lattice_row(j, c0, c1)
        b = self._lattice_row(j + 1, c0, c1)
        col = [p + (q - p) * t for p, q in zip(a, b)]
        # Expand cell by cell: no per-pixel indexing needed.
        fade = self.fade
        vals = [p + (q - p) * f for p, q in zip(col, col[1:]) for f in fade]
        off = x0 - c0 * cell
        return vals[off:off + (x1 - x0)]


def fbm_row(layers, y, x0, x1):
    """Sum of several noise layers (their amplitudes should add up to 1)."""
    total = layers[0].row(y, x0, x1)
    for layer in layers[1:]:
        total = [t + v for t, v in zip(total, layer.row(y, x0, x1))]
    return total


# --------------------------------------------------------------------------
# Canvas: a flat bytearray of 8-bit pixels painted span by span

def to_cover(alphas):
    """Quantise alphas in 0..1 (clamped) to a bytes object of 0..255."""
    return bytes([0 if a <= 0.0 else 255 if a >= 1.0 else int(a * 255.0 + 0.5)
                  for a in alphas])


_SOLID = re.compile(rb"\xff{8,}")      # long fully-covered runs: plain fill
_COVERED = re.compile(rb"[^\x00]+")    # runs with any coverage at all


class Canvas:
    def __init__(self, width, height, channels, fill=None):
        self.w, self.h, self.ch = width, height, channels
        if fill is None:
            self.px = bytearray(width * height * channels)
        else:
            self.px = bytearray(bytes(fill) * (width * height))

    def _clip(self, y, x0, values):
        """Clip a span to the canvas.

        Returns (byte offset, number of values cut from the front, values)
        or None when nothing is left.
        """
        if y < 0 or y >= self.h:
            return None
        skip = 0
        if x0 < 0:
            skip = -x0
            values = values[skip:]
            x0 = 0
        if x0 + len(values) > self.w:
            values = values[:self.w - x0]
        if not values:
            return None
        return (y * self.w + x0) * self.ch, skip, values

    def fill_span(self, y, x0, x1, colour):
        x0, x1 = max(0, x0), min(self.w, x1)
        if 0 <= y < self.h and x1 > x0:
            o = (y * self.w + x0) * self.ch
            self.px[o:o + (x1 - x0) * self.ch] = bytes(colour) * (x1 - x0)

    def fill_rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.h, y1)):
            self.fill_span(y, x0, x1, colour)

    def blend_span(self, y, x0, alphas, colour):
        """Move each pixel towards colour by its alpha (0..1).

        On an RGBA canvas holding premultiplied pixels, blending towards an
        opaque colour (alpha 255) is exactly the "over" operator.
        """
        self.blend_cover(y, x0, to_cover(alphas), colour)

    def blend_cover(self, y, x0, cover, colour):
        """blend_span with the alphas already quantised to bytes (255 = 1).

        colour is either one colour or, for paint that varies across the
        span, a bytes object holding one colour per pixel of the span.
        Empty and solid runs are found with a regular expression and skipped
        or filled without any per-pixel work.
        """
        clipped = self._clip(y, x0, cover)
        if clipped is None:
            return
        o, skip, cover = clipped
        ch = self.ch
        px = self.px
        if len(colour) == ch:
            solid = bytes(colour)
            pattern = None
        else:
            pattern = colour[skip * ch:]
        for run in _COVERED.finditer(cover):
            s, e = run.span()
            pos = s
            for full in _SOLID.finditer(cover, s, e):
                fs, fe = full.span()
                if fs > pos:
                    self._mix(o, pos, cover[pos:fs], colour if pattern is None
                              else pattern[pos * ch:fs * ch])
                px[o + fs * ch:o + fe * ch] = (solid * (fe - fs) if pattern is None
                                               else pattern[fs * ch:fe * ch])
                pos = fe
            if e > pos:
                self._mix(o, pos, cover[pos:e], colour if pattern is None
                          else pattern[pos * ch:e * ch])

    def _mix(self, o, start, cover, colour):
        ch = self.ch
        a0 = o + start * ch
        a1 = a0 + len(cover) * ch
        seg = self.px[a0:a1]
        if len(colour) == ch:
            for c in range(ch):
                v = colour[c]
                seg[c::ch] = bytes([p + ((v - p) * a + 127) // 255
                                    for p, a in zip(seg[c::ch], cover)])
        else:
            for c in range(ch):
                seg[c::ch] = bytes([p + ((v - p) * a + 127) // 255
                                    for p, a, v in zip(seg[c::ch], cover, colour[c::ch])])
        self.px[a0:a1] = seg

    def add_span(self, y, x0, amounts, colour):
        """Add colour * amount to each pixel (light), saturating at 255."""
        clipped = self._clip(y, x0, amounts)
        if clipped is None:
            return
        o, _, amounts = clipped
        fixed = [int(a * 256.0) for a in amounts]
        ch = self.ch
        end = o + len(fixed) * ch
        seg = self.px[o:end]
        for c in range(3):
            v = colour[c]
            seg[c::ch] = bytes([q if (q := p + ((v * a + 128) >> 8)) < 255 else 255
                                for p, a in zip(seg[c::ch], fixed)])
        self.px[o:end] = seg

    def light_flat(self, y, x0, amounts, base, colour):
        """Light a span that is currently one flat colour, base.

        amounts is a bytes object (255 = add the full colour).  Since every
        pixel starts out the same, each channel is a single bytes.translate.
        RGB canvases only.
        """
        clipped = self._clip(y, x0, amounts)
        if clipped is None:
            return
        o, _, amounts = clipped
        top = max(amounts)
        seg = bytearray(len(amounts) * 3)
        for c in range(3):
            b, v = base[c], colour[c]
            table = bytes([q if (q := b + (v * a + 127) // 255) < 255 else 255
                           for a in range(top + 1)])
            seg[c::3] = amounts.translate(table + bytes(255 - top))
        self.px[o:o + len(seg)] = seg

    def scale_span(self, y, x0, factors, step=1):
        """Multiply each pixel's colour by factor / 256 (integer factors).

        Each factor covers step pixels.  RGB canvases only.  Smooth shading
        repeats the same factor over long runs, so each run goes through
        bytes.translate with a cached table.
        """
        if not 0 <= y < self.h:
            return
        px = self.px
        n = len(factors)
        base = (y * self.w + x0) * 3
        end = (y + 1) * self.w * 3
        cuts = [i for i in range(1, n) if factors[i] != factors[i - 1]]
        for s, e in zip([0] + cuts, cuts + [n]):
            a = max(base + s * step * 3, y * self.w * 3)
            b = min(base + e * step * 3, end)
            if b > a:
                px[a:b] = px[a:b].translate(_scale_table(factors[s]))


_SCALE_TABLES = {}


def _scale_table(factor):
    table = _SCALE_TABLES.get(factor)
    if table is None:
        table = bytes([min(255, (p * factor + 128) >> 8) for p in range(256)])
        _SCALE_TABLES[factor] = table
    return table


# --------------------------------------------------------------------------
# Shapes as signed distances (negative inside), evaluated a row at a time.
# Distances are in pixels; painting turns them into coverage with a soft
# ramp, which gives every edge the same few pixels of anti-aliasing.

EDGE = 2.5      # width of the anti-aliased ramp, in pixels
FAR = 1.0e6     # distance reported well outside a shape's bounding box


class Shape:
    bbox = (0, 0, 0, 0)   # x0, y0, x1, y1 (pixels, end exclusive)

    def row(self, y, xs):
        """Distances along a row of contiguous pixel centres xs."""
        x0, y0, x1, y1 = self.bbox
        n = len(xs)
        if y < y0 or y >= y1:
            return [FAR] * n
        first = int(xs[0])
        i0 = x0 - first if x0 > first else 0
        i1 = x1 - first if x1 - first < n else n
        if i1 <= i0:
            return [FAR] * n
        if i0 == 0 and i1 == n:
            return self.dist(y, xs)
        return [FAR] * i0 + self.dist(y, xs[i0:i1]) + [FAR] * (n - i1)

    def dist(self, y, xs):
        raise NotImplementedError


class Circle(Shape):
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r
        self.bbox = (int(cx - r - 3), int(cy - r - 3),
                     int(cx + r + 4), int(cy + r + 4))

    def dist(self, y, xs):
        cx, r = self.cx, self.r
        dy2 = (y - self.cy) ** 2
        sqrt = math.sqrt
        return [sqrt((x - cx) * (x - cx) + dy2) - r for x in xs]


class Ellipse(Shape):
    def __init__(self, cx, cy, rx, ry):
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, ry
        self.bbox = (int(cx - rx - 3), int(cy - ry - 3),
                     int(cx + rx + 4), int(cy + ry + 4))
        self._cols = {}

    def dist(self, y, xs):
        # First-order distance (k - 1) / |grad k|, with k the ellipse norm
        # sqrt(nx^2 + ny^2); the column terms are cached per span.
        key = (xs[0], len(xs))
        cols = self._cols.get(key)
        if cols is None:
            nx2 = [((x - self.cx) / self.rx) ** 2 for x in xs]
            cols = (nx2, [v / (self.rx * self.rx) for v in nx2])
            self._cols[key] = cols
        ny = (y - self.cy) / self.ry
        ny2 = ny * ny
        gy2 = ny2 / (self.ry * self.ry)
        sqrt = math.sqrt
        inner = -min(self.rx, self.ry)
        return [(k - 1.0) * k / sqrt(g + gy2) if k > 1e-9 else inner
                for k, g in zip([sqrt(a + ny2) for a in cols[0]], cols[1])]


class Trapezoid(Shape):
    """Horizontal top and bottom edges; left/right edges run linearly."""

    def __init__(self, top, bottom, top_l, top_r, bot_l, bot_r):
        self.top, self.bottom = top, bottom
        self.tl, self.tr, self.bl, self.br = top_l, top_r, bot_l, bot_r
        self.bbox = (int(min(top_l, bot_l) - 3), int(top - 3),
                     int(max(top_r, bot_r) + 4), int(bottom + 4))

    def dist(self, y, xs):
        t = clamp01((y - self.top) / (self.bottom - self.top))
        xl = self.tl + (self.bl - self.tl) * t
        xr = self.tr + (self.br - self.tr) * t
        dv = max(self.top - y, y - self.bottom)
        out = [xl - x if xl - x > x - xr else x - xr for x in xs]
        return [d if d > dv else dv for d in out]


class Below(Shape):
    """Everything below a curve y = f(x) given per pixel column."""

    def __init__(self, heights, bbox):
        self.heights = heights
        self.bbox = bbox

    def dist(self, y, xs):
        first = int(xs[0])
        return [h - y for h in self.heights[first:first + len(xs)]]


class Union(Shape):
    def __init__(self, *shapes):
        self.shapes = shapes
        boxes = [s.bbox for s in shapes]
        self.bbox = (min(b[0] for b in boxes), min(b[1] for b in boxes),
                     max(b[2] for b in boxes), max(b[3] for b in boxes))

    def dist(self, y, xs):
        n = len(xs)
        first = int(xs[0])
        result = [FAR] * n
        for s in self.shapes:
            x0, y0, x1, y1 = s.bbox
            if y < y0 or y >= y1:
                continue
            i0 = x0 - first if x0 > first else 0
            i1 = x1 - first if x1 - first < n else n
            if i1 <= i0:
                continue
            d = s.dist(y, xs[i0:i1])
            result[i0:i1] = [a if a < b else b for a, b in zip(result[i0:i1], d)]
        return result


class Intersect(Shape):
    def __init__(self, *shapes):
        self.shapes = shapes
        boxes = [s.bbox for s in shapes]
        self.bbox = (max(b[0] for b in boxes), max(b[1] for b in boxes),
                     min(b[2] for b in boxes), min(b[3] for b in boxes))

    def dist(self, y, xs):
        result = None
        for s in self.shapes:
            d = s.row(y, xs)
            result = d if result is None else [a if a > b else b
                                               for a, b in zip(result, d)]
        return result


class Subtract(Shape):
    def __init__(self, shape, hole):
        self.shape, self.hole = shape, hole
        self.bbox = shape.bbox

    def dist(self, y, xs):
        return [a if a > -b else -b
                for a, b in zip(self.shape.row(y, xs), self.hole.row(y, xs))]


def paint(cv, shape, colour, alpha=1.0):
    """Blend colour into the canvas wherever the shape covers it.

    colour may also be a function of x, for paint shaded across the shape.
    """
    x0, y0, x1, y1 = shape.bbox
    x0, y0 = max(0, x0), max(0, y0)
    x1, y1 = min(cv.w, x1), min(cv.h, y1)
    if x1 <= x0:
        return
    xs = [x + 0.5 for x in range(x0, x1)]
    k = -1.0 / EDGE
    if callable(colour):
        colour = b"".join(bytes(colour(x)) for x in xs)
    # Coverage goes straight to bytes; only edge pixels need a conversion.
    full = int(alpha * 255.0 + 0.5)
    scale = alpha * 255.0
    for y in range(y0, y1):
        cover = bytes([0 if c <= 0.0 else full if c >= 1.0 else int(c * scale + 0.5)
                       for c in [0.5 + d * k for d in shape.dist(y + 0.5, xs)]])
        cv.blend_cover(y, x0, cover, colour)


# --------------------------------------------------------------------------
# bg_sky: an evening landscape

def below_cover(heights, y):
    """Coverage of pixel row y by the region below a curve (exact per column)."""
    return bytes([0 if (c := y + 1.0 - h) <= 0.0 else 255 if c >= 1.0
                  else int(c * 255.0 + 0.5) for h in heights])


def make_sky():
    W, H = 800, 600
    cv = Canvas(W, H, 3)
    shore = 446                       # where the far hills meet the water
    stops = [(0, (14, 20, 58)), (150, (44, 48, 114)), (255, (126, 76, 126)),
             (330, (212, 112, 96)), (395, (248, 160, 86)), (shore, (255, 198, 118))]
    sky = [gradient(stops, y + 0.5) for y in range(shore)]
    for y in range(shore):
        cv.fill_span(y, 0, W, sky[y])

    # Warm glow around the sun, which is setting behind the far hills.
    sx, sy, sr = 540, 376, 38
    glow_r = 240
    inv = 1.0 / glow_r
    sqrt = math.sqrt
    # Strength by squared distance (in steps of 32), so no roots per pixel.
    falloff = [int(255 * 0.55 * max(0.0, 1.0 - sqrt(i * 32) * inv) ** 2)
               for i in range(glow_r * glow_r // 32 + 1)]
    for y in range(max(0, sy - glow_r), shore):
        dy2 = (y - sy) ** 2
        half = int(sqrt(glow_r * glow_r - dy2))
        gx0, gx1 = max(0, sx - half), min(W, sx + half + 1)
        amounts = bytes([falloff[((x - sx) ** 2 + dy2) >> 5] for x in range(gx0, gx1)])
        cv.light_flat(y, gx0, amounts, sky[y], (255, 168, 92))

    # A scatter of stars, fading out towards the warm part of the sky.
    for k in range(70):
        x = int(hash01(k, 1, 11) * W)
        y = int(hash01(k, 2, 11) ** 1.5 * 240)
        a = (1.0 - y / 250.0) * (0.35 + 0.65 * hash01(k, 3, 11))
        cv.blend_span(y, x, [a], (255, 250, 235))
        if hash01(k, 4, 11) > 0.8:
            for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1)):
                cv.blend_span(y + dy, x + dx, [a * 0.4], (255, 250, 235))

    # The sun itself.
    paint(cv, Circle(sx, sy, sr), (255, 240, 196))
    paint(cv, Circle(sx, sy, sr - 10), (255, 250, 228), 0.6)

    # Long soft evening clouds: noisy ellipses, lit from below.  The noise
    # can push a cloud past its ellipse, so density is also tapered towards
    # the edges of the box it is drawn in.
    octaves = [ValueNoise(40, 3, 0.7), ValueNoise(12, 4, 0.3)]
    clouds = [(170, 118, 160, 24), (430, 178, 200, 20), (690, 92, 130, 18),
              (290, 268, 170, 15), (660, 250, 120, 12), (70, 214, 110, 14)]
    margin = 40
    for cx, cy, rx, ry in clouds:
        x0, x1 = max(0, cx - rx - margin), min(W, cx + rx + margin)
        nxs = [((x + 0.5 - cx) / rx) ** 2 for x in range(x0, x1)]
        taper = [smoothstep(0, margin, min(x - (cx - rx - margin), cx + rx + margin - x))
                 for x in range(x0, x1)]
        y0, y1 = int(cy - ry * 1.8), int(cy + ry * 1.3)
        for y in range(y0, y1):
            v = (y + 0.5 - cy) / ry
            if v > 0:
                v *= 1.6          # flatter underside
            ny2 = v * v
            fade = 0.82 * smoothstep(0, 6, min(y - y0, y1 - 1 - y))
            n = fbm_row(octaves, y, x0, x1)
            dens = [1.35 - sqrt(e + ny2) + (m - 0.5) * 1.1 for e, m in zip(nxs, n)]
            alpha = [0.0 if d <= 0.0 else (t * fade if d >= 0.5 else
                     t * fade * (d * 2) * (d * 2) * (3 - 4 * d))
                     for d, t in zip(dens, taper)]
            lit = smoothstep(-0.9, 0.8, (y + 0.5 - cy) / ry)
            cv.blend_span(y, x0, alpha, mix((104, 78, 128), (252, 176, 140), lit))

    # Far hills, hazy blue-green, sitting on the shoreline.
    far = [392 + 13 * math.sin(x * 0.011 + 0.5) + 9 * math.sin(x * 0.027 + 1.3)
           + 4 * math.sin(x * 0.063 + 2.0) for x in range(W)]
    top = int(min(far))
    exp = math.exp
    for y in range(top, shore):
        colour = mix((52, 76, 74), (36, 62, 56), (y - top) / (shore - top))
        cv.blend_cover(y, 0, below_cover(far, y), colour)
        rim = [0.45 * exp(-d / 2.0) if 0.0 < (d := y + 0.5 - h) < 12.0 else 0.0
               for h in far]
        cv.blend_span(y, 0, rim, (196, 140, 96))

    # The water: the sky mirrored and darkened, with a broken sun path.  The
    # path is a Gaussian across each row, looked up by (dx / width)^2 in
    # steps of 1/32.
    gauss = [math.exp(-i / 32.0) for i in range(200)]
    for y in range(shore, H):
        depth = (y - shore) / (H - shore)
        ry = max(0, shore - 1 - int((y - shore) * 1.7))
        colour = mix(sky[ry], (22, 30, 58), 0.3 + 0.45 * depth)
        if hash01(y, 0, 21) > 0.82:
            colour = mix(colour, (255, 214, 160), 0.12)
        cv.fill_span(y, 0, W, colour)
        width = 18 + (y - shore) * 0.9
        strength = (0.25 + 0.75 * hash01(y, 1, 21)) * (1.0 - 0.7 * depth) * 0.8
        centre = int(sx + (hash01(y, 2, 21) - 0.5) * width * 0.6)
        x0, x1 = int(centre - 2.2 * width), int(centre + 2.2 * width) + 1
        k = int(4096 * 32 / (width * width))
        path = [int(255 * strength * g) for g in gauss]
        amounts = bytes([path[((x - centre) ** 2 * k) >> 12] for x in range(x0, x1)])
        cv.light_flat(y, x0, amounts, colour, (255, 190, 110))

    # Near hills: dark green, rolling, with a warm rim where the sun catches them.
    near = [522 + 40 * math.sin(x * 0.0068 + 2.75) + 16 * math.sin(x * 0.019 + 0.3)
            + 6 * math.sin(x * 0.051 + 1.1) for x in range(W)]
    top = int(min(near))
    for y in range(top, H):
        colour = mix((30, 62, 36), (10, 28, 16), (y - top) / (H - top))
        cv.blend_cover(y, 0, below_cover(near, y), colour)
        rim = [0.5 * exp(-d / 2.5) if 0.0 < (d := y + 0.5 - h) < 14.0 else 0.0
               for h in near]
        cv.blend_span(y, 0, rim, (170, 132, 74))

    # A few pines standing on the ridge of the near hills.
    trees = [(62, 64), (88, 46), (118, 56), (706, 70), (738, 50), (768, 60)]
    for tx, th in trees:
        base = near[tx] + 6
        tip = base - th
        hw = th * 0.26
        tree = Union(Trapezoid(tip, base, tx, tx + 1, tx - hw, tx + hw),
                     Trapezoid(tip + th * 0.3, base, tx - 1, tx + 1, tx - hw * 1.2,
                               tx + hw * 1.2))
        paint(cv, tree, (12, 30, 20))
    return cv


# --------------------------------------------------------------------------
# bg_room: a warm, quiet interior

def make_room():
    W, H = 800, 600
    cv = Canvas(W, H, 3)
    wall_bottom, floor_top = 426, 444

    # Wallpaper: a vertical tone gradient with soft stripes.
    for y in range(wall_bottom):
        base = gradient([(0, (176, 136, 104)), (wall_bottom, (222, 188, 150))], y + 0.5)
        stripe = mix(base, (150, 112, 86), 0.12)
        row = (bytes(base) * 26 + bytes(stripe) * 4 + bytes(base) * 6
               + bytes(stripe) * 4) * (W // 40)
        o = y * W * 3
        cv.px[o:o + W * 3] = row
    # Skirting board.
    cv.fill_rect(0, wall_bottom, W, floor_top, (96, 62, 42))
    cv.fill_rect(0, wall_bottom, W, wall_bottom + 3, (128, 88, 60))

    # Floor boards, wider towards the viewer, with staggered joints.
    edges = [floor_top + int(156 * (k / 9.0) ** 1.35) for k in range(10)]
    edges[-1] = H
    for k in range(9):
        y0, y1 = edges[k], edges[k + 1]
        tone = 0.85 + 0.2 * hash01(k, 0, 31)
        board = tuple(int(c * tone) for c in (134, 88, 56))
        cv.fill_rect(0, y0, W, y1, board)
        cv.fill_rect(0, y0, W, y0 + 1, (70, 44, 30))
        cv.fill_rect(0, y0 + 1, W, y0 + 2, mix(board, (190, 140, 96), 0.35))
        offset = int(hash01(k, 1, 31) * 260)
        for jx in range(offset, W, 260):
            cv.fill_rect(jx, y0 + 1, jx + 2, y1, (76, 48, 32))

    # Window: frame, daytime sky with a cloud, distant hill, mullions.
    wx0, wy0, wx1, wy1 = 110, 70, 370, 330
    cv.fill_rect(wx0, wy0, wx1, wy1, (108, 72, 46))
    gx0, gy0, gx1, gy1 = wx0 + 14, wy0 + 14, wx1 - 14, wy1 - 14
    for y in range(gy0, gy1):
        cv.fill_span(y, gx0, gx1, gradient([(gy0, (112, 168, 226)),
                                            (gy1, (206, 228, 244))], y + 0.5))
    glass = Trapezoid(gy0, gy1, gx0, gx1, gx0, gx1)
    cloud = Intersect(glass, Union(Circle(190, 150, 22), Circle(218, 140, 28),
                                   Circle(248, 152, 20), Ellipse(218, 162, 52, 12)))
    paint(cv, cloud, (250, 252, 255), 0.9)
    hills = [gy1 - 34 - 14 * math.sin(x * 0.02 + 0.8) for x in range(W)]
    paint(cv, Intersect(glass, Below(hills, (gx0, gy1 - 60, gx1, gy1))),
          (112, 164, 104))
    cv.fill_rect(gx0, gy1 - 3, gx1, gy1, (82, 52, 34))       # inner shadow
    cv.fill_rect(gx0, gy0, gx1, gy0 + 4, (82, 52, 34))
    mx, my = (wx0 + wx1) // 2, (wy0 + wy1) // 2
    cv.fill_rect(mx - 5, gy0, mx + 5, gy1, (118, 80, 52))
    cv.fill_rect(gx0, my - 5, gx1, my + 5, (118, 80, 52))
    cv.fill_rect(mx - 5, gy0, mx - 3, gy1, (146, 104, 70))
    # Sill with a shadow below it.
    cv.fill_rect(wx0 - 16, wy1, wx1 + 16, wy1 + 12, (150, 108, 72))
    cv.fill_rect(wx0 - 16, wy1 + 12, wx1 + 16, wy1 + 15, (104, 70, 46))
    for y in range(wy1 + 15, wy1 + 30):
        a = 0.3 * (1.0 - (y - wy1 - 15) / 15.0)
        cv.blend_span(y, wx0 - 16, [a] * (wx1 - wx0 + 32), (96, 64, 48))

    # Curtains hanging either side of the window, with soft folds.
    cv.fill_rect(wx0 - 50, 48, wx1 + 50, 54, (70, 46, 34))      # rod
    for cx0 in (wx0 - 48, wx1 + 8):
        width = 40
        folds = [int(256 * (0.82 + 0.18 * math.cos((x - cx0) * 2 * math.pi / 13.0)))
                 for x in range(cx0, cx0 + width)]
        for y in range(54, wy1 + 60):
            flare = int((y - 54) * 0.05)
            x0 = cx0 - flare if cx0 < wx0 else cx0
            cv.fill_span(y, x0, cx0 + width + (flare if cx0 > wx0 else 0),
                         (168, 60, 62))
            cv.scale_span(y, cx0, folds)

    # Shelf with books and a small plant pot.
    sx0, sx1, sy = 486, 756, 196
    cv.fill_rect(sx0, sy, sx1, sy + 12, (112, 74, 48))
    cv.fill_rect(sx0, sy, sx1, sy + 2, (150, 104, 70))
    for bx in (sx0 + 24, sx1 - 34):
        cv.fill_rect(bx, sy + 12, bx + 10, sy + 34, (96, 62, 40))
    for y in range(sy + 12, sy + 22):
        cv.blend_span(y, sx0, [0.28 * (1.0 - (y - sy - 12) / 10.0)] * (sx1 - sx0),
                      (90, 60, 46))
    book_colours = [(62, 86, 140), (150, 54, 50), (204, 168, 90), (70, 120, 86),
                    (120, 70, 120), (180, 110, 60), (56, 60, 78)]
    x = sx0 + 10
    for k in range(14):
        bw = 12 + int(hash01(k, 0, 41) * 10)
        bh = 46 + int(hash01(k, 1, 41) * 30)
        colour = book_colours[int(hash01(k, 2, 41) * len(book_colours))]
        cv.fill_rect(x, sy - bh, x + bw, sy, colour)
        cv.fill_rect(x, sy - bh, x + 2, sy, mix(colour, (255, 255, 255), 0.25))
        cv.fill_rect(x + bw - 2, sy - bh, x + bw, sy, mix(colour, (0, 0, 0), 0.3))
        cv.fill_rect(x + 2, sy - bh + 10, x + bw - 2, sy - bh + 13,
                     mix(colour, (240, 220, 160), 0.5))
        x += bw + 1
        if x > sx0 + 190:
            break
    pot_x = sx1 - 44
    paint(cv, Trapezoid(sy - 30, sy, pot_x - 16, pot_x + 16, pot_x - 11, pot_x + 11),
          (176, 96, 66))
    leaves = Union(Ellipse(pot_x - 12, sy - 44, 7, 16), Ellipse(pot_x, sy - 52, 7, 20),
                   Ellipse(pot_x + 12, sy - 44, 7, 16))
    paint(cv, leaves, (76, 130, 70))

    # Table with a vase and a pile of books.
    tx0, tx1, ty = 470, 764, 380
    paint(cv, Ellipse((tx0 + tx1) / 2, 568, 176, 12), (60, 36, 24), 0.45)
    for lx in (tx0 + 16, tx1 - 32):
        cv.fill_rect(lx, ty + 16, lx + 16, 566, (92, 58, 36))
        cv.fill_rect(lx + 11, ty + 16, lx + 16, 566, (70, 44, 28))
    cv.fill_rect(tx0 + 16, ty + 16, tx1 - 16, ty + 30, (84, 52, 32))
    cv.fill_rect(tx0, ty, tx1, ty + 16, (118, 76, 46))
    cv.fill_rect(tx0, ty, tx1, ty + 3, (160, 112, 72))
    vase = Union(Ellipse(548, ty - 30, 22, 30), Trapezoid(ty - 78, ty - 50, 541, 555, 539, 557))
    paint(cv, vase, (58, 92, 152))
    paint(cv, Ellipse(540, ty - 38, 5, 14), (150, 180, 225), 0.6)
    for k, (fx, fy) in enumerate(((532, 296), (548, 284), (566, 294), (541, 276), (559, 274))):
        paint(cv, Trapezoid(fy, ty - 76, fx, fx + 2, 547, 549), (70, 120, 62))
        paint(cv, Circle(fx + 1, fy, 8), ((238, 226, 120), (240, 140, 150),
                                          (250, 250, 240))[k % 3])
        paint(cv, Circle(fx + 1, fy, 3), (200, 120, 60))
    for k, (bw, colour) in enumerate(((92, (150, 54, 50)), (84, (62, 86, 140)),
                                      (96, (204, 168, 90)))):
        by = ty - 12 * (k + 1)
        bx = 640 + k * 4
        cv.fill_rect(bx, by, bx + bw, by + 12, colour)
        cv.fill_rect(bx + 2, by + 2, bx + bw - 4, by + 10, (236, 226, 204))
        cv.fill_rect(bx + 2, by + 10, bx + bw, by + 12, mix(colour, (0, 0, 0), 0.25))

    # Daylight from the window falling onto the floor.
    soft = [smoothstep(0, 30, i + 0.5) for i in range(30)]
    for y in range(floor_top + 2, H):
        t = y - floor_top
        x0 = int(wx0 + 30 + t * 0.9)
        x1 = int(wx1 + 30 + t * 1.4)
        k = 0.18 * (1.0 - t / 220.0)
        span = [k * s for s in soft + [1.0] * (x1 - x0 - 60) + soft[::-1]]
        cv.add_span(y, x0, span, (255, 236, 190))

    # Overall light: brighter near the window, falling off into the corners.
    # The factor is 0.74 + 0.36 * gx * gy with Gaussian gx and gy, in fixed
    # point (256 = unchanged).  It changes slowly, so one factor per 4
    # pixels is plenty.
    colf = [int(1024 * math.exp(-((x + 2 - 250) / 360.0) ** 2)) for x in range(0, W, 4)]
    for y in range(H):
        rowf = int(92 * 1024 * math.exp(-((y - 230) / 330.0) ** 2))
        cv.scale_span(y, 0, [189 + ((c * rowf) >> 20) for c in colf], step=4)
    return cv


# --------------------------------------------------------------------------
# Characters: stylised standing figures on a transparent background

def make_character(look):
    W, H = 300, 500
    cv = Canvas(W, H, 4)           # premultiplied while painting
    cx = 150
    skin = (250, 222, 202, 255)
    hair = look["hair"] + (255,)
    robe = look["robe"] + (255,)
    trim = look["trim"] + (255,)
    dark = tuple(int(c * 0.55) for c in look["robe"]) + (255,)

    def band(top, bottom):
        return Trapezoid(top, bottom, 0, W, 0, W)

    # Hair that falls behind the body.
    if look["long_hair"]:
        back = Union(Ellipse(cx, 104, 66, 70),
                     Trapezoid(110, 330, cx - 66, cx + 66, cx - 84, cx + 84),
                     Ellipse(cx, 330, 84, 20))
    else:
        back = Union(Ellipse(cx, 102, 64, 66),
                     Trapezoid(100, 172, cx - 64, cx + 64, cx - 70, cx + 70),
                     Circle(cx + 34, 44, 24))                  # a bun on top
    paint(cv, back, hair)

    # The robe, rounded at the shoulders and shaded towards its sides.
    body = Union(Trapezoid(190, 500, cx - 58, cx + 58, cx - 104, cx + 104),
                 Circle(cx - 52, 210, 22), Circle(cx + 52, 210, 22))
    paint(cv, body, lambda x: mix(robe, dark, 0.5 * smoothstep(25.0, 104.0, abs(x - cx))))
    paint(cv, Intersect(body, band(484, 492)), trim)

    # Collar: trim band around a V-shaped opening at the neck.
    paint(cv, Trapezoid(182, 268, cx - 34, cx + 34, cx - 2, cx + 2), trim)
    paint(cv, Trapezoid(180, 246, cx - 22, cx + 22, cx - 1, cx + 1), skin)
    paint(cv, Trapezoid(128, 196, cx - 13, cx + 13, cx - 15, cx + 15), skin)
    paint(cv, Ellipse(cx, 156, 16, 7), (214, 170, 156, 255), 0.5)    # under the chin

    # Sash across the waist with a knot.
    paint(cv, Intersect(body, band(296, 330)), look["sash"] + (255,))
    paint(cv, Intersect(body, band(312, 315)), trim, 0.8)
    paint(cv, Ellipse(cx + 30, 313, 12, 9), look["sash"] + (255,))
    paint(cv, Ellipse(cx + 30, 313, 12, 9), (0, 0, 0, 255), 0.15)

    # Wide sleeves hanging in front of the robe, hands just showing below.
    for side in (-1, 1):
        inner, outer = cx + side * 44, cx + side * 80
        low_in, low_out = cx + side * 58, cx + side * 116
        sleeve = Union(Trapezoid(204, 388, min(inner, outer), max(inner, outer),
                                 min(low_in, low_out), max(low_in, low_out)),
                       Circle(cx + side * 62, 214, 20))
        paint(cv, Ellipse(cx + side * 86, 392, 11, 13), skin)
        outline = Trapezoid(206, 390, min(inner, outer) - 2, max(inner, outer) + 2,
                            min(low_in, low_out) - 2, max(low_in, low_out) + 2)
        paint(cv, Subtract(outline, sleeve), dark, 0.6)
        paint(cv, sleeve, lambda x, side=side:
              mix(robe, dark, 0.4 * smoothstep(60.0, 116.0, side * (x - cx))))
        paint(cv, Intersect(sleeve, band(378, 388)), trim)

    # Head and face.
    paint(cv, Circle(cx, 104, 52), skin)
    for ex in (cx - 21, cx + 21):
        paint(cv, Ellipse(ex, 112, 7.5, 10), look["eyes"] + (255,))
        paint(cv, Ellipse(ex, 115, 4.5, 5), tuple(int(c * 0.4) for c in look["eyes"]) + (255,))
        paint(cv, Circle(ex + 2.5, 107, 2.6), (255, 255, 255, 255))
        paint(cv, Ellipse(ex, 124, 9, 4), (236, 140, 140, 255), 0.3)
    paint(cv, Ellipse(cx, 138, 5, 2.2), (196, 96, 96, 255))

    # Fringe: the upper part of a slightly larger circle with a scalloped edge.
    fringe = [84 + 12 * abs(math.sin((x + 0.5 - cx) * 0.085 + look["fringe_phase"]))
              for x in range(W)]
    bangs = Intersect(Circle(cx, 102, 57), Subtract(Circle(cx, 102, 90),
                                                     Below(fringe, (0, 0, W, H))))
    paint(cv, bangs, hair)
    paint(cv, Ellipse(cx - 52, 132, 11, 40), hair)
    paint(cv, Ellipse(cx + 52, 132, 11, 40), hair)
    # A thin crescent of sheen across the crown.
    sheen = Intersect(Subtract(Circle(cx, 100, 50), Circle(cx + 4, 106, 47)), band(0, 84))
    paint(cv, sheen, (255, 255, 255, 255), 0.2)
    if look["ornament"]:
        paint(cv, Circle(cx + 40, 62, 9), trim)
        paint(cv, Circle(cx + 40, 62, 4), look["robe"] + (255,))
    else:
        paint(cv, Circle(cx + 27, 56, 7), trim)             # tie for the bun

    # Back from premultiplied to straight alpha.  Only the anti-aliased rim
    # needs dividing; clear pixels are forced to all zeroes.
    px = cv.px
    alpha = bytes(px[3::4])
    for m in re.finditer(rb"\x00+", alpha):
        s, e = m.span()
        px[s * 4:e * 4] = bytes((e - s) * 4)
    for m in re.finditer(rb"[\x01-\xfe]", alpha):
        i = m.start() * 4
        a = alpha[m.start()]
        for c in range(3):
            px[i + c] = min(255, (px[i + c] * 255 + a // 2) // a)
    return cv


LOOK_A = {"hair": (72, 42, 38), "robe": (156, 40, 54), "trim": (226, 184, 86),
          "sash": (232, 196, 104), "eyes": (120, 70, 46), "long_hair": True,
          "fringe_phase": 0.4, "ornament": True}
LOOK_B = {"hair": (176, 196, 226), "robe": (36, 112, 118), "trim": (238, 240, 236),
          "sash": (44, 48, 72), "eyes": (60, 110, 170), "long_hair": False,
          "fringe_phase": 1.7, "ornament": False}


# --------------------------------------------------------------------------
# rule_wipe: a greyscale transition rule

def make_rule():
    W, H = 800, 600
    # The rule is smooth everywhere, so it is worked out on every second
    # pixel in both directions (x = 0, 2, ..., W and y = 0, 2, ..., H) and the
    # pixels in between are averaged from their neighbours.
    #
    # The base diagonal b runs from 0 at the top left to 1 at the bottom
    # right.  The modulation m, within [-0.5, 0.5], is tapered by 4b(1-b):
    #     v = b + 4 b (1 - b) * amount * m
    # so the corners stay at the ends of the range and v never leaves 0..1
    # as long as amount <= 0.5.  (The extra samples at x = W and y = H reach
    # just past b = 1, hence the clamp below.)
    sw, sh = W // 2 + 1, H // 2 + 1
    # Cloudy noise with amplitudes adding up to 0.7, centred on zero below
    # (the noise lattices are in sample units: 60, 24 and 10 samples).
    octaves = [ValueNoise(60, 51, 0.42), ValueNoise(24, 52, 0.2),
               ValueNoise(10, 53, 0.08)]
    # A slanted wave of amplitude 0.15: sin(a x - b y) split into
    # per-column and per-row terms.
    sin_c = [0.15 * math.sin(i * 0.05) for i in range(sw)]
    cos_c = [0.15 * math.cos(i * 0.05) for i in range(sw)]
    bx = [i / (W - 1.0) for i in range(sw)]
    k = 4.0 * 0.34
    samples = []
    for j in range(sh):
        by = j / (H - 1.0)
        sy, cy = math.sin(j * 0.04), math.cos(j * 0.04)
        n = fbm_row(octaves, j, 0, sw)
        # Values in 0..1020 (4 x 255), so the averages below stay integral.
        row = [(b + b * (1.0 - b) * k * (v - 0.35 + s * cy - c * sy)) * 1020.0 + 0.5
               for b, v, s, c in zip([b + by for b in bx], n, sin_c, cos_c)]
        samples.append([0 if v < 0.0 else 1020 if v >= 1020.0 else int(v) for v in row])
    # Widen each sample row to full width, at 8 x 255 scale.
    wide = []
    for s in samples:
        r = [0] * W
        r[0::2] = [2 * v for v in s[:W // 2]]
        r[1::2] = [a + b for a, b in zip(s, s[1:])]
        wide.append(r)
    px = bytearray(W * H)
    for y in range(H):
        j, odd = divmod(y, 2)
        if odd:
            out = bytes([(a + b + 8) >> 4 for a, b in zip(wide[j], wide[j + 1])])
        else:
            out = bytes([(a + 4) >> 3 for a in wide[j]])
        px[y * W:(y + 1) * W] = out
    return px


# --------------------------------------------------------------------------
# glow: a soft round light for additive sprites

def make_glow():
    S = 128
    px = bytearray(S * S * 4)
    c = S / 2.0
    R = S / 2.0 - 1.0
    for y in range(S):
        dy2 = (y + 0.5 - c) ** 2
        for x in range(S):
            t = math.sqrt((x + 0.5 - c) ** 2 + dy2) / R
            if t >= 1.0:
                continue
            fall = (1.0 - t) ** 2
            a = int(255.0 * fall * (0.6 + 0.4 * (1.0 - smoothstep(0.0, 0.25, t))) + 0.5)
            if a == 0:
                continue                       # clear pixels stay all zero
            r, g, b = mix((255, 255, 246), (255, 212, 110), smoothstep(0.0, 0.8, t))
            i = (y * S + x) * 4
            px[i:i + 4] = bytes((r, g, b, a))
    return px


# --------------------------------------------------------------------------
# frame: the message window panel

def make_frame():
    W, H = 800, 160
    R, border = 18.0, 2.0
    band = int(R) + 3            # pixels from the edge that need real work
    px = bytearray(W * H * 4)
    hx, hy = W / 2.0, H / 2.0
    edge = (168, 196, 240)
    sqrt = math.sqrt

    def pixels(y, xs, fill):
        # Signed distance to a rounded rectangle, then coverage and how much
        # of the lighter border colour each pixel takes.
        qy = abs(y + 0.5 - hy) - (hy - R)
        qx = [abs(x + 0.5 - hx) - (hx - R) for x in xs]
        if qy > 0.0:
            d = [sqrt(q * q + qy * qy) - R if q > 0.0 else qy - R for q in qx]
        else:
            d = [(q if q > qy else qy) - R for q in qx]
        cover = clamp_list([0.5 - v for v in d])
        rim = clamp_list([v + border + 0.5 for v in d])
        alpha = [int(a * (190 + 50 * b) + 0.5) for a, b in zip(cover, rim)]
        out = bytearray(len(xs) * 4)
        for c in range(3):
            f, e = fill[c], edge[c]
            out[c::4] = bytes([int(f + (e - f) * b + 0.5) if a else 0
                               for a, b in zip(alpha, rim)])
        out[3::4] = bytes(alpha)
        return out

    for y in range(H):
        fill = gradient([(0, (34, 48, 100)), (H, (14, 22, 58))], y + 0.5)
        o = y * W * 4
        if y < band or y >= H - band:
            px[o:o + W * 4] = pixels(y, range(W), fill)
        else:
            px[o:o + W * 4] = bytes(fill + (190,)) * W
            px[o:o + band * 4] = pixels(y, range(band), fill)
            px[o + (W - band) * 4:o + W * 4] = pixels(y, range(W - band, W), fill)
    return px


# --------------------------------------------------------------------------
# emblem: a ring with an eight-pointed star, one point marked, for rotation

def make_emblem():
    S = 96
    px = bytearray(S * S * 4)
    c = S / 2.0
    for y in range(S):
        for x in range(S):
            dx, dy = x + 0.5 - c, y + 0.5 - c
            r = math.sqrt(dx * dx + dy * dy)
            ang = math.atan2(dy, dx)
            # The star's radius swings between 14 and 40 pixels over eight points.
            star = 27.0 + 13.0 * math.cos(8.0 * ang)
            ring = clamp01(2.5 - abs(r - 43.0))
            inside = clamp01(star - r + 0.5)
            a = max(ring, inside)
            if a <= 0.0:
                continue
            # The point at the top is gold, the others silver-blue; the ring is gold.
            top = clamp01(1.0 - abs(ang + math.pi / 2.0) * 4.0) if inside > 0.0 else 0.0
            col = mix((176, 196, 232), (250, 214, 120), max(top, ring if ring > inside else 0.0))
            shade = 0.75 + 0.25 * clamp01(1.0 - r / 44.0)
            i = (y * S + x) * 4
            px[i:i + 4] = bytes((int(col[0] * shade), int(col[1] * shade), int(col[2] * shade),
                                 int(a * 255.0 + 0.5)))
    return px


# --------------------------------------------------------------------------
# candle: eight frames of a flickering flame over a short candle

CANDLE_FRAMES = 8


def make_candle(frame):
    W, H = 48, 64
    px = bytearray(W * H * 4)
    sway = 2.0 * math.sin(frame * 2.0 * math.pi / CANDLE_FRAMES)
    tall = 18.0 + 3.0 * math.cos(frame * 4.0 * math.pi / CANDLE_FRAMES)
    for y in range(H):
        for x in range(W):
            i = (y * W + x) * 4
            fx, fy = x + 0.5, y + 0.5
            if 36 <= fy < 62 and 16 <= fx < 32:            # the candle
                shade = 200 + int(40 * (1.0 - abs(fx - 24.0) / 8.0))
                px[i:i + 4] = bytes((shade, shade - 10, shade - 40, 255))
                continue
            # The flame: a teardrop above the wick, leaning with the sway.
            t = (36.0 - fy) / tall
            if t <= 0.0 or t >= 1.0:
                continue
            half = 6.0 * math.sin(math.pi * (1.0 - t) ** 0.7) * (1.0 - t * 0.3)
            d = abs(fx - 24.0 - sway * t)
            a = clamp01(half - d + 0.5)
            if a <= 0.0:
                continue
            col = mix((255, 250, 220), (255, 150, 40), clamp01(d / max(half, 0.1) + t * 0.5))
            px[i:i + 4] = bytes((col[0], col[1], col[2], int(a * 255.0 + 0.5)))
    return px


# --------------------------------------------------------------------------

# Every picture: file name, size, PNG colour type and how to draw it.
PICTURES = [
    ("bg_sky.png", 800, 600, 2, lambda: make_sky().px),
    ("bg_room.png", 800, 600, 2, lambda: make_room().px),
    ("chara_a.png", 300, 500, 6, lambda: make_character(LOOK_A).px),
    ("chara_b.png", 300, 500, 6, lambda: make_character(LOOK_B).px),
    ("rule_wipe.png", 800, 600, 0, make_rule),
    ("glow.png", 128, 128, 6, make_glow),
    ("frame.png", 800, 160, 6, make_frame),
    ("emblem.png", 96, 96, 6, make_emblem),
]
# The frames of the candle animation go to the frame folder, from which zvanim makes the
# animation file.
FRAMES = [("candle%02d.png" % k, 48, 64, 6, (lambda k=k: make_candle(k))) for k in range(CANDLE_FRAMES)]

# The intro movie: the camera glides over the evening landscape, which fades in from black and
# out again. Frames of 400x300 cut from the 800x600 picture; zvmovie encodes them at 30 a second.
INTRO_FRAMES = 45
INTRO_W, INTRO_H = 400, 300
INTRO_FADE = 12


def make_intro(out):
    os.makedirs(out, exist_ok=True)
    sky = make_sky().px
    stride = 800 * 3
    for k in range(INTRO_FRAMES):
        t = k / (INTRO_FRAMES - 1)
        x = int(round(40 + 300 * t))           # left to right, sinking towards the water
        y = int(round(120 + 140 * t))
        px = bytearray()
        for row in range(y, y + INTRO_H):
            start = row * stride + x * 3
            px += sky[start:start + INTRO_W * 3]
        light = min(1.0, (k + 1) / INTRO_FADE, (INTRO_FRAMES - k) / INTRO_FADE)
        if light < 1.0:
            px = px.translate(bytes(int(v * light + 0.5) for v in range(256)))
        write_png(os.path.join(out, "intro%d.png" % (100 + k)), INTRO_W, INTRO_H, 2, px)


def render(index, out, frames):
    if index == len(PICTURES) + len(FRAMES):
        make_intro(os.path.join(frames, "intro"))
        return "intro"
    if index < len(PICTURES):
        name, width, height, colour_type, draw = PICTURES[index]
    else:
        name, width, height, colour_type, draw = FRAMES[index - len(PICTURES)]
        out = frames
    write_png(os.path.join(out, name), width, height, colour_type, draw())
    return name


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_art.py OUTDIR FRAMEDIR\n")
        return 2
    out = os.path.join(argv[1], "cg")
    frames = argv[2]
    os.makedirs(out, exist_ok=True)
    os.makedirs(frames, exist_ok=True)

    # The pictures are independent, so use the spare cores when there are
    # any.  Each file is the same whichever process draws it.  Where worker
    # processes are not available, everything is simply drawn here.
    count = len(PICTURES) + len(FRAMES) + 1  # the last job: the intro's frames
    jobs = range(count)
    workers = min(count, os.cpu_count() or 1)
    if workers > 1:
        try:
            from concurrent.futures import BrokenExecutor, ProcessPoolExecutor
            with ProcessPoolExecutor(max_workers=workers) as pool:
                list(pool.map(render, jobs, [out] * count, [frames] * count))
            return 0
        except (ImportError, OSError, NotImplementedError, BrokenExecutor):
            pass
    for i in jobs:
        render(i, out, frames)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
