// The pixel arithmetic of the picture command: filling rectangles, editing the alpha byte,
// merging one picture onto another, cross-fading, keeping the pixels that differ (or match),
// finding the trimmed box of a picture, adding margins and copying a rectangle out. Which
// layers take part, their invalidation and the error messages belong to the caller.
//
// Pixels are 32-bit words 0xAARRGGBB (bytes blue, green, red, alpha in memory), rows of `width`
// words, top-down. Nothing here reads or writes outside the width x height pixels of a buffer;
// a picture with a null buffer or a size below 1 is left alone. Rectangles are inclusive.
// "floor" below is the mathematical floor, also for negative quotients. A source must not
// overlap its destination unless it is the same picture placed at (0, 0).
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/resample.h"

namespace zv {

// Sets every pixel of `r` to 0xFF000000 | (a & 0xFFFFFF): an opaque colour.
void fill_opaque(PixelSpan p, Rect r, uint32_t a);
// Sets the alpha byte of every pixel of `r` to a & 0xFF; the colour bytes stay.
void fill_alpha(PixelSpan p, Rect r, uint32_t a);
// Sets every pixel of `r` to `a`, all four bytes. (The three fills clip `r` to the picture.)
void fill_value(PixelSpan p, Rect r, uint32_t a);

// A horizontal alpha ramp on the rows top..bottom of `r`; columns are the picture's own.
//   a == b: columns x > a get alpha 0.
//   a > b:  x < b alpha 0; b..a alpha * floor((x - b) * 255 / (a - b)) / 255 (floored); x > a kept.
//   a < b:  x < a kept; a..b alpha * (255 - floor((x - a) * 255 / (b - a))) / 255 (floored); x > b 0.
void alpha_ramp(PixelSpan p, Rect r, int64_t a, int64_t b);

// The part of a sw x sh source placed at (x, y) that lies inside a dw x dh destination, in
// destination coordinates; EMPTY_RECT (left > right) when nothing overlaps.
Rect clip_placement(int sw, int sh, int64_t x, int64_t y, int dw, int dh);

// Draws `src` onto `dst` at (x, y) with layer opacity a (0..256, larger counts as 256; a <= 0
// changes nothing). Per pixel: d_a' = d_a + floor(a * (s_a - floor(d_a * s_a / 255)) / 256),
// w = a * floor(256 * s_a / d_a') (0 when d_a' is 0), colour d' = d + floor((s - d) * w / 65536).
// Colours and alpha are clamped to 0..255 (the floors can step one past the range).
void merge(PixelSpan dst, PixelView src, int64_t x, int64_t y, int a);

// Merge where both pictures carry an opacity (each clamped to 0..256): d_a = floor(a_dst * d_a /
// 256) first, then d_a' = d_a + floor(b * (s_a - floor(d_a * (s_a + 1) / 256)) / 256) and
// d' = d + floor(floor((s - d) * b / 256) * s_a / (d_a' + 1)), clamped to 0..255.
void merge_with_opacities(PixelSpan dst, PixelView src, int64_t x, int64_t y, int a_dst, int b_src);

// Writes a blend of `src` and `first` into `out`, the source picture placed at (x, y) and
// clipped: per byte out = s + floor((f - s) * w / 256), w = a + 1 clamped to 0..256, s and f the
// pixels at the same source position. Where `first` is smaller and has no pixel there, f = s
// (the source shows through unchanged).
void cross_fade(PixelSpan out, PixelView src, PixelView first, int64_t x, int64_t y, int a);

// With the source placed at (x, y), clipped: a covered destination pixel equal to its source
// pixel (all four bytes) becomes 0, any other becomes the source pixel.
void keep_differing(PixelSpan dst, PixelView src, int64_t x, int64_t y);
// With the source placed at (x, y), clipped: a covered destination pixel equal to its source
// pixel stays, any other becomes 0.
void keep_equal(PixelSpan dst, PixelView src, int64_t x, int64_t y);

// Bits of `sides` for trim_box.
inline constexpr int TRIM_TOP = 8, TRIM_BOTTOM = 4, TRIM_LEFT = 2, TRIM_RIGHT = 1;
// The bounding box of the pixels whose alpha is above `alpha_limit`, only on the sides chosen
// by `sides`; the other sides stay at the picture's edges. When no pixel qualifies, an axis with
// a trimmed side shrinks to its first pixel (rows 0..0, columns 0..0), so the box is never
// empty. A picture without pixels gives EMPTY_RECT.
Rect trim_box(PixelView src, int sides, uint8_t alpha_limit);

// A copy of `src` with margins: new size (left + w + right) x (top + h + bottom), the source at
// (left, top), cut where it does not fit (negative margins cut), everything else 0x00808080.
// `out` gets the layer buffer layout, new_w x (new_h + 1) + 1 words, all of them written.
// Returns 0; -1 (nothing written) when a new size is below 1 or above LAYER_MAX_WIDTH or an
// argument is missing; -2 when the buffer cannot be allocated.
int margins(PixelView src, int64_t left, int64_t top, int64_t right, int64_t bottom, std::vector<uint32_t>* out,
            int* out_w, int* out_h);

// Copies the rectangle `r` (normally inside the picture) into `out`, a W x H buffer with W and H
// the rectangle's width and height. Pixels of `r` outside the picture are written as 0.
void copy_rect(PixelView src, Rect r, uint32_t* out);

}  // namespace zv
