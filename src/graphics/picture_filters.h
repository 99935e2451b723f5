// The pixel filters of the picture command: colour changes (brightness, threshold, sepia,
// negative), flips, blurs, mosaic, scatter, waves and swirl over a rectangle of a picture. Pure
// arithmetic; which layer is read and written, its invalidation and the error reports belong to
// the caller.
//
// Pixels are 32-bit words 0xAARRGGBB (bytes blue, green, red, alpha in memory), rows of `width`
// words, top-down. The rectangle `r` (inclusive) has already been clamped into the picture by the
// caller: 0 <= left <= right < width, 0 <= top <= bottom < height. W = right - left + 1 and
// H = bottom - top + 1. Only the width x height pixels of a source are read (never its spare row).
// Unless said otherwise a filter writes a W x H result to `out` (stride W), which must not
// overlap the source. "Each channel" means all four bytes; divisions are integer divisions.
//
// Bad input is left alone: a null buffer, a picture below 1 or above LAYER_MAX_WIDTH pixels on a
// side, or a rectangle that is not inside the picture makes a filter write nothing.
#pragma once
#include <cstdint>

#include "graphics/resample.h"

namespace zv {

// Blue, green and red become clamp(v + a - 128, 0, 255), so a = 128 keeps the picture; alpha is
// copied.
void brightness(PixelView src, Rect r, uint32_t* out, int a);

// In place inside `r`: a pixel whose blue + green + red >= 3a turns white (0x..FFFFFF), any other
// black (0x..000000); the alpha byte stays.
void threshold_in_place(uint32_t* px, int width, int height, Rect r, int a);

// L = 117 blue + 601 green + 306 red; blue = max(0, (1024 L - 46347025) / 2^20), green =
// max(0, (1024 L - 287585) / 2^20), red = min(255, (1024 L + 18748416) / 2^20), each division
// rounding toward zero; alpha is copied.
void sepia(PixelView src, Rect r, uint32_t* out);

// Blue, green and red become 255 - v; alpha is copied.
void negative(PixelView src, Rect r, uint32_t* out);

// The rectangle upside down: out row i is source row bottom - i.
void flip_vertical(PixelView src, Rect r, uint32_t* out);

// The rectangle mirrored across the whole picture's width: out(c - left, y - top) is
// src(width - 1 - c, y) for the columns c = left..right.
void mirror(PixelView src, Rect r, uint32_t* out);

// One-sided box means inside the rectangle (windows clipped to it), radius a (a <= 0 counts as
// 1), each channel: box_blur_h averages x..x + a of the row, box_blur_v y..y + a of the column,
// box_blur applies the horizontal pass and then the vertical pass to its result. O(1) per pixel.
void box_blur_h(PixelView src, Rect r, uint32_t* out, int a);
void box_blur_v(PixelView src, Rect r, uint32_t* out, int a);
void box_blur(PixelView src, Rect r, uint32_t* out, int a);

// Colour b (0xRRGGBB) everywhere, with the alpha of box_blur(src, r, radius a).
void silhouette(PixelView src, Rect r, uint32_t* out, int a, uint32_t b);

// The source colours with the alpha of box_blur(src, r, radius a).
void alpha_blur(PixelView src, Rect r, uint32_t* out, int a);

// Weighted mean over x - a..x + a along the rows, then y - a..y + a along the columns of that
// (windows clipped to the rectangle; a <= 0 counts as 1), each channel. Offset o weighs
// 512 >> max(0, |o| - a / 4); the mean is sum(w v) / sum(w) over the offsets inside.
void weighted_blur(PixelView src, Rect r, uint32_t* out, int a);

// Blocks of s = a pixels (a <= 0 counts as 1) filled with their mean, each channel. The grid has
// boundaries on column (right + 1) / 2 and row (bottom + 1) / 2 (picture coordinates) and every
// s columns or rows from there either way; blocks are clipped to the rectangle.
void mosaic(PixelView src, Rect r, uint32_t* out, int a);

// A copy of the rectangle whose 2 x 2 blocks get their colours shuffled, a / 2 passes (none for
// a < 2); each block draws one number from next_random() that picks one of the 24 orders. The
// block order is described in picture_filters.cpp. Alpha bytes stay with their pixels.
void scatter(PixelView src, Rect r, uint32_t* out, int a, int (*next_random)());

// Waves with amplitude a and phase b in degrees. Output (x, y) (picture coordinates) reads
//   wave_h:  (x + trunc(a sin(b + y)), y)
//   wave_v:  (x, y + trunc(a cos(b + x)))
//   wave_hv: (x + trunc(a sin(b + y)), y + trunc(a cos(b + x)))
// with the source column clamped to 0..max(0, right - 1) and the row to top..bottom.
void wave_h(PixelView src, Rect r, uint32_t* out, int a, int b);
void wave_v(PixelView src, Rect r, uint32_t* out, int a, int b);
void wave_hv(PixelView src, Rect r, uint32_t* out, int a, int b);

// Turns the rectangle about its centre (W / 2, H / 2) by an angle that falls from a / 10 degrees
// at the centre to 0 towards the corners; see picture_filters.cpp for the exact mapping. Keeps a
// per-pixel distance table between calls (rebuilt when W or H changes), so it is for one thread.
void swirl(PixelView src, Rect r, uint32_t* out, int a);

}  // namespace zv
