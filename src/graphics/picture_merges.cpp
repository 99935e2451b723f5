// Fills, alpha edits, merges, comparisons, trimming and margins (see picture_merges.h for the
// rules).
#include "graphics/picture_merges.h"

#include <algorithm>
#include <new>

namespace zv {
namespace {

// Products of 64-bit script values (ramp ends, margins) are worked out in 128 bits so no value
// a script can pass overflows.
using wide = __int128;

bool has_pixels(const PixelSpan& p) { return p.px != nullptr && p.width > 0 && p.height > 0; }
bool has_pixels(const PixelView& p) { return p.px != nullptr && p.width > 0 && p.height > 0; }

inline int64_t clamp_byte(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int64_t byte_of(uint32_t p, int shift) { return int64_t((p >> shift) & 0xFF); }

// floor(n / d) for d > 0, also when n is negative (C++ division truncates toward zero).
inline int64_t floor_div(int64_t n, int64_t d) {
    const int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// `r` limited to the picture; may come out empty.
Rect clipped(const Rect& r, int width, int height) {
    return {std::max<int64_t>(r.left, 0), std::max<int64_t>(r.top, 0), std::min<int64_t>(r.right, width - 1),
            std::min<int64_t>(r.bottom, height - 1)};
}

// Calls f(pixel) for every pixel of `r` (clipped to the picture).
template <class F>
void for_each_in(PixelSpan p, const Rect& r, F f) {
    if (!has_pixels(p)) return;
    const Rect c = clipped(r, p.width, p.height);
    for (int64_t y = c.top; y <= c.bottom; ++y) {
        uint32_t* row = p.px + y * p.width;
        for (int64_t x = c.left; x <= c.right; ++x) f(row[x]);
    }
}

// Calls f(destination pixel, source pixel) for every destination pixel that the source placed
// at (x, y) covers.
template <class F>
void for_each_covered(PixelSpan dst, PixelView src, int64_t x, int64_t y, F f) {
    if (!has_pixels(dst) || !has_pixels(src)) return;
    const Rect c = clip_placement(src.width, src.height, x, y, dst.width, dst.height);
    for (int64_t dy = c.top; dy <= c.bottom; ++dy) {
        uint32_t* drow = dst.px + dy * dst.width;
        const uint32_t* srow = src.px + (dy - y) * src.width;
        for (int64_t dx = c.left; dx <= c.right; ++dx) f(drow[dx], srow[dx - x]);
    }
}

inline uint32_t with_alpha(uint32_t p, int64_t alpha) { return (p & 0x00FFFFFFu) | uint32_t(alpha) << 24; }

// floor(n * 255 / d) for 0 <= n <= d, d > 0, exact for any 64-bit ends.
inline int64_t ramp_step(wide n, wide d) { return int64_t(n * 255 / d); }

// The alpha a ramp gives column x of a row, from the pixel's alpha.
int64_t ramp_alpha(int64_t alpha, int64_t x, int64_t a, int64_t b) {
    if (a == b) return x > a ? 0 : alpha;
    if (a > b) {
        if (x < b) return 0;
        if (x > a) return alpha;
        return alpha * ramp_step(wide(x) - b, wide(a) - b) / 255;
    }
    if (x < a) return alpha;
    if (x > b) return 0;
    return alpha * (255 - ramp_step(wide(x) - a, wide(b) - a)) / 255;
}

// One destination pixel of merge(); opacity in 1..256.
uint32_t merged(uint32_t d, uint32_t s, int64_t opacity) {
    const int64_t da = byte_of(d, 24), sa = byte_of(s, 24);
    const int64_t na = clamp_byte(da + opacity * (sa - da * sa / 255) / 256);
    const int64_t w = na == 0 ? 0 : opacity * (256 * sa / na);
    uint32_t r = uint32_t(na) << 24;
    for (int sh = 0; sh < 24; sh += 8) {
        const int64_t dc = byte_of(d, sh), sc = byte_of(s, sh);
        r |= uint32_t(clamp_byte(dc + floor_div((sc - dc) * w, 65536))) << sh;
    }
    return r;
}

// One destination pixel of merge_with_opacities(); both opacities in 0..256.
uint32_t merged_with_opacities(uint32_t d, uint32_t s, int64_t a_dst, int64_t b_src) {
    const int64_t da = a_dst * byte_of(d, 24) / 256, sa = byte_of(s, 24);
    const int64_t na = clamp_byte(da + b_src * (sa - da * (sa + 1) / 256) / 256);
    uint32_t r = uint32_t(na) << 24;
    for (int sh = 0; sh < 24; sh += 8) {
        const int64_t dc = byte_of(d, sh), sc = byte_of(s, sh);
        const int64_t step = floor_div(floor_div((sc - dc) * b_src, 256) * sa, na + 1);
        r |= uint32_t(clamp_byte(dc + step)) << sh;
    }
    return r;
}

// s + floor((f - s) * w / 256) on all four bytes, w in 0..256.
uint32_t faded(uint32_t s, uint32_t f, int64_t w) {
    uint32_t r = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        const int64_t sc = byte_of(s, sh), fc = byte_of(f, sh);
        r |= uint32_t(sc + floor_div((fc - sc) * w, 256)) << sh;
    }
    return r;
}

// Whether any pixel of row y has alpha above the limit.
bool row_qualifies(const PixelView& s, int y, uint32_t limit) {
    const uint32_t* row = s.px + int64_t(y) * s.width;
    for (int x = 0; x < s.width; ++x)
        if ((row[x] >> 24) > limit) return true;
    return false;
}

}  // namespace

void fill_opaque(PixelSpan p, Rect r, uint32_t a) {
    const uint32_t v = 0xFF000000u | (a & 0x00FFFFFFu);
    for_each_in(p, r, [v](uint32_t& px) { px = v; });
}

void fill_alpha(PixelSpan p, Rect r, uint32_t a) {
    for_each_in(p, r, [a](uint32_t& px) { px = with_alpha(px, a & 0xFF); });
}

void fill_value(PixelSpan p, Rect r, uint32_t a) {
    for_each_in(p, r, [a](uint32_t& px) { px = a; });
}

void alpha_ramp(PixelSpan p, Rect r, int64_t a, int64_t b) {
    if (!has_pixels(p)) return;
    // Only the rows come from the rectangle; the ramp runs over the whole width.
    const Rect c = clipped({0, r.top, p.width - 1, r.bottom}, p.width, p.height);
    for (int64_t y = c.top; y <= c.bottom; ++y) {
        uint32_t* row = p.px + y * p.width;
        for (int64_t x = 0; x < p.width; ++x) row[x] = with_alpha(row[x], ramp_alpha(byte_of(row[x], 24), x, a, b));
    }
}

Rect clip_placement(int sw, int sh, int64_t x, int64_t y, int dw, int dh) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return EMPTY_RECT;
    // Rejecting placements at or past the far edge first keeps x + sw and y + sh from overflowing.
    if (x >= dw || y >= dh || x <= -int64_t(sw) || y <= -int64_t(sh)) return EMPTY_RECT;
    return {std::max<int64_t>(x, 0), std::max<int64_t>(y, 0), std::min<int64_t>(x + sw, dw) - 1,
            std::min<int64_t>(y + sh, dh) - 1};
}

void merge(PixelSpan dst, PixelView src, int64_t x, int64_t y, int a) {
    if (a <= 0) return;
    const int64_t opacity = std::min(a, 256);
    for_each_covered(dst, src, x, y, [opacity](uint32_t& d, uint32_t s) { d = merged(d, s, opacity); });
}

void merge_with_opacities(PixelSpan dst, PixelView src, int64_t x, int64_t y, int a_dst, int b_src) {
    const int64_t a = std::clamp(a_dst, 0, 256), b = std::clamp(b_src, 0, 256);
    for_each_covered(dst, src, x, y, [a, b](uint32_t& d, uint32_t s) { d = merged_with_opacities(d, s, a, b); });
}

void cross_fade(PixelSpan out, PixelView src, PixelView first, int64_t x, int64_t y, int a) {
    if (!has_pixels(out) || !has_pixels(src)) return;
    const int64_t w = std::clamp<int64_t>(int64_t(a) + 1, 0, 256);
    const bool have_first = has_pixels(first);
    const Rect c = clip_placement(src.width, src.height, x, y, out.width, out.height);
    for (int64_t oy = c.top; oy <= c.bottom; ++oy) {
        const int64_t sy = oy - y;
        uint32_t* orow = out.px + oy * out.width;
        const uint32_t* srow = src.px + sy * src.width;
        const uint32_t* frow = have_first && sy < first.height ? first.px + sy * first.width : nullptr;
        for (int64_t ox = c.left; ox <= c.right; ++ox) {
            const int64_t sx = ox - x;
            const uint32_t s = srow[sx];
            // Where the first picture has no pixel, the source stands in for it.
            const uint32_t f = frow != nullptr && sx < first.width ? frow[sx] : s;
            orow[ox] = faded(s, f, w);
        }
    }
}

void keep_differing(PixelSpan dst, PixelView src, int64_t x, int64_t y) {
    for_each_covered(dst, src, x, y, [](uint32_t& d, uint32_t s) { d = d == s ? 0u : s; });
}

void keep_equal(PixelSpan dst, PixelView src, int64_t x, int64_t y) {
    for_each_covered(dst, src, x, y, [](uint32_t& d, uint32_t s) { d = d == s ? d : 0u; });
}

Rect trim_box(PixelView src, int sides, uint8_t alpha_limit) {
    if (!has_pixels(src)) return EMPTY_RECT;
    const int w = src.width, h = src.height;
    const bool vertical = (sides & (TRIM_TOP | TRIM_BOTTOM)) != 0;
    const bool horizontal = (sides & (TRIM_LEFT | TRIM_RIGHT)) != 0;
    Rect box{0, 0, w - 1, h - 1};

    // Rows: from the top down to the first qualifying row, from the bottom up to the last one.
    int top = 0;
    while (top < h && !row_qualifies(src, top, alpha_limit)) ++top;
    if (top == h) {
        // Nothing qualifies: each trimmed axis shrinks to its first pixel.
        if (vertical) box.bottom = 0;
        if (horizontal) box.right = 0;
        return box;
    }
    int bottom = h - 1;
    while (!row_qualifies(src, bottom, alpha_limit)) --bottom;
    if (sides & TRIM_TOP) box.top = top;
    if (sides & TRIM_BOTTOM) box.bottom = bottom;
    if (!horizontal) return box;

    // Columns: only rows top..bottom can hold qualifying pixels, and each row is scanned only up
    // to the leftmost (rightmost) column found so far. `left` starts at w - 1: if no row moves
    // it, the only qualifying column is w - 1 itself (at least one pixel qualifies); `right`
    // starting at 0 likewise.
    int left = w - 1, right = 0;
    for (int y = top; y <= bottom; ++y) {
        const uint32_t* row = src.px + int64_t(y) * w;
        for (int x = 0; x < left; ++x)
            if ((row[x] >> 24) > alpha_limit) {
                left = x;
                break;
            }
        for (int x = w - 1; x > right; --x)
            if ((row[x] >> 24) > alpha_limit) {
                right = x;
                break;
            }
    }
    if (sides & TRIM_LEFT) box.left = left;
    if (sides & TRIM_RIGHT) box.right = right;
    return box;
}

int margins(PixelView src, int64_t left, int64_t top, int64_t right, int64_t bottom, std::vector<uint32_t>* out,
            int* out_w, int* out_h) {
    if (!has_pixels(src) || out == nullptr || out_w == nullptr || out_h == nullptr) return -1;
    const wide nw = wide(left) + src.width + right, nh = wide(top) + src.height + bottom;
    if (nw < 1 || nh < 1 || nw > LAYER_MAX_WIDTH || nh > LAYER_MAX_WIDTH) return -1;
    const int w = int(nw), h = int(nh);
    try {
        out->assign(size_t(w) * size_t(h + 1) + 1, 0x00808080u);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    // The source lands at (left, top); clip_placement rejects far-off placements before adding.
    const Rect c = clip_placement(src.width, src.height, left, top, w, h);
    for (int64_t y = c.top; y <= c.bottom; ++y)
        std::copy(src.px + (y - top) * src.width + (c.left - left),
                  src.px + (y - top) * src.width + (c.right - left) + 1, out->data() + y * w + c.left);
    *out_w = w;
    *out_h = h;
    return 0;
}

void copy_rect(PixelView src, Rect r, uint32_t* out) {
    if (out == nullptr || rect_empty(r)) return;
    const int64_t rw = r.right - r.left + 1;
    const bool readable = src.px != nullptr;
    for (int64_t y = r.top; y <= r.bottom; ++y)
        for (int64_t x = r.left; x <= r.right; ++x) {
            const bool inside = readable && x >= 0 && y >= 0 && x < src.width && y < src.height;
            out[(y - r.top) * rw + (x - r.left)] = inside ? src.px[y * src.width + x] : 0u;
        }
}

}  // namespace zv
