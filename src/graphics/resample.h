// The geometric transforms of LAYEROP: resampling a picture (or a rectangle of it) to a target
// size and turning a whole picture about its centre. Pure arithmetic on 32-bit pixels
// (0xAARRGGBB in a uint32_t, rows of `width` pixels, top-down); which layer receives the result,
// its alpha flag, its invalidation and the error reports belong to the caller.
//
// Every source buffer is laid out as allocate_pixel_buffer makes it: width x height pixels, then
// a spare row and a spare word (width x (height + 1) + 1 words). Reads that this module lets run
// past the last row (the four-sample method's next row, the bicubic taps below the picture) stay
// inside that allocation; a read outside it counts as skipped (bicubic) or 0 (four-sample).
// Destinations need width x height words at least; the spare row and word are never written.
// A destination must not overlap its source.
//
// Bicubic (method 26), on a rectangle in whole pixels (left, top, right, bottom inclusive):
//   kernel K(t) = trunc(256 * k(t / 256)) for t = 0..512, k(x) = 1 - 2x^2 + |x|^3 (|x| <= 1),
//   4 - 8|x| + 5x^2 - |x|^3 (1 < |x| <= 2). Target row i samples the 8.8 position
//   floor(i * 65536 / n) * e / 256 below the rectangle's top (n target height, e rectangle height),
//   columns alike. The 4 x 4 taps from one before to two after the whole part weigh
//   trunc(K(dy) * K(dx) / 256) with distances 256 + f, f, 256 - f, 512 - f; a tap whose offset
//   (row * width + column, rows as one run) falls outside the buffer is skipped. Each byte is
//   sum(w * v) / sum(w) (a zero sum counts as 1, division toward zero) clamped to 0..255. Target
//   rows and columns whose whole source position lies outside the picture are 0.
//
// Four-sample bilinear (method 27), on a rectangle and a target size in hundredths of a pixel:
//   per axis, S = right - left (bottom - top) and T = target - 100 (100 for a one-pixel target);
//   a target coordinate q in 1/256 target pixels maps to the 8.8 source position q * S / T from
//   the rectangle's whole-pixel left (top). Target pixel (x, y) averages four bilinear samples at
//   x, x + 1/2 and y, y + 1/2: avg(avg(s(x, y), s(x, y + 1/2)), avg(s(x + 1/2, y), s(x + 1/2, y + 1/2)))
//   with avg(a, b) = (a + b + 1) >> 1 per byte; a y + 1/2 whose row lies past the last source row
//   uses y's row and fraction. A sample at fractions fx, fy is, per byte,
//   top = (P00 (256 - fx) + P01 fx) >> 8, bottom = (P10 (256 - fx) + P11 fx) >> 8,
//   (top (256 - fy) + bottom fy) >> 8, the neighbours read as one run of rows. Target rows and
//   columns whose position (at x, y) lies outside the picture are 0. The rows inside are split
//   into contiguous bands over the worker pool; the result does not depend on the worker count.
//
// Lanczos-2 (method 28), on the whole picture, rows first into a temporary picture of target
//   width x source height, then columns. See resample.cpp for the weights.
//
// Rotation (methods 1, 2, 3) about (floor(w / 2), floor(h / 2)); positive angles turn the
//   picture counter-clockwise on screen. See rotate_picture below.
#pragma once
#include <cstdint>

#include "graphics/layer.h"

namespace zv {

// A source picture: `px` points at a buffer of width x (height + 1) + 1 words.
struct PixelView {
    const uint32_t* px;
    int width, height;
};
// A picture that an operation writes: `px` holds width x height words at least.
struct PixelSpan {
    uint32_t* px;
    int width, height;
};

// Bicubic resampling of the rectangle `r` (whole pixels, inclusive) to out_w x out_h.
// Returns 0, or -1 (nothing written) when a size is below 1 or above LAYER_MAX_WIDTH or the
// rectangle is empty.
int resample_bicubic(const PixelView& src, const Rect& r, uint32_t* out, int out_w, int out_h);

// Four-sample bilinear resampling of the rectangle `r100` (hundredths, inclusive) to a target of
// target_w100 x target_h100 hundredths; the result is (target_w100 / 100) x (target_h100 / 100)
// pixels. The rows are split over `workers` pool workers (clamped to the running pool; with no
// pool or workers <= 1 everything runs on the calling thread). Returns 0, or -1 (nothing
// written) when a whole target size is below 1 or above LAYER_MAX_WIDTH.
int resample_four_sample(const PixelView& src, const Rect& r100, int64_t target_w100, int64_t target_h100,
                         uint32_t* out, int workers);

// Lanczos-2 resampling of the whole picture to out_w x out_h, each pass's rows split over up to
// `workers` pool workers (the result does not depend on their number). Returns 0, -1 when a size
// is below 1 or above LAYER_MAX_WIDTH, or -2 when the temporary buffers cannot be allocated
// (nothing written in either case).
int resample_lanczos2(const PixelView& src, uint32_t* out, int out_w, int out_h, int workers);

// The angle reduced to -359..359: A - 360 * trunc(A / 360).
inline int64_t reduced_angle(int64_t angle) { return angle - 360 * (angle / 360); }

// Turns the whole picture by `angle` degrees with method 1 (nearest), 2 (nearest, keeping what
// `out` held where no source pixel lands) or 3 (four-pixel interpolation). The result has the
// source's size and goes to `out` (width x height words at least).
//   reduced angle 0: a copy; 180: out(x, y) = src(w - 1 - x, h - 1 - y) exactly.
//   otherwise: theta = a * 3.1415926535 / 180, C = trunc(cos theta * 65536),
//     S = trunc(sin theta * 65536); output (x, y) maps to the 16.16 source point
//     X = cx * 65536 + C (x - cx) - S (y - cy), Y = cy * 65536 + S (x - cx) + C (y - cy).
//     Method 1, and methods 2 and 3 at 90 and 270: the pixel (X >> 16, Y >> 16) when inside,
//     else 0. Method 2 at other angles: only the pixels that land inside are written.
//     Method 3 at other angles: interpolated between columns X >> 16 and Xp >> 16 and rows
//     Y >> 16 and Yp >> 16, where Xp (Yp) is the X (Y) of the horizontal neighbour whose X (Y)
//     is larger, with fractions (X >> 8) & 255 and (Y >> 8) & 255, each step
//     a + floor((b - a) * f / 256); 0 unless all four lie inside.
// A negative reduced angle is turned into the same rotation in 1..359 (-90 is 270), so
// negative angles turn the picture clockwise.
// Returns 0, or -1 (nothing written) for another method or an empty picture.
int rotate_picture(const PixelView& src, int64_t angle, int method, uint32_t* out);

}  // namespace zv
