// The pixel filters of the picture command (see picture_filters.h for the rules of each).
#include "graphics/picture_filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zv {
namespace {

constexpr uint32_t ALPHA_MASK = 0xFF000000u;
constexpr uint32_t COLOUR_MASK = 0x00FFFFFFu;

// ---- pixels and rectangles ----------------------------------------------------------------------

inline uint32_t byte_at(uint32_t p, int i) { return (p >> (8 * i)) & 255u; }
inline uint32_t pack(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha) {
    return blue | green << 8 | red << 16 | alpha << 24;
}

bool picture_ok(const uint32_t* px, int width, int height) {
    return px != nullptr && width >= 1 && height >= 1 && width <= LAYER_MAX_WIDTH && height <= LAYER_MAX_WIDTH;
}
bool rect_inside(const Rect& r, int width, int height) {
    return r.left >= 0 && r.left <= r.right && r.right < width && r.top >= 0 && r.top <= r.bottom && r.bottom < height;
}
// The filters write nothing unless the picture, the rectangle and the output are all usable.
bool usable(const PixelView& src, const Rect& r, const uint32_t* out) {
    return out != nullptr && picture_ok(src.px, src.width, src.height) && rect_inside(r, src.width, src.height);
}

// A w x h block of pixels with its own stride: the rectangle inside a picture or a scratch picture.
struct Region {
    const uint32_t* px;  // top-left pixel
    size_t stride;
    int w, h;
    const uint32_t* row(int y) const { return px + size_t(y) * stride; }
};
Region region_of(const PixelView& src, const Rect& r) {
    return {src.px + size_t(r.top) * size_t(src.width) + size_t(r.left), size_t(src.width), int(r.right - r.left + 1),
            int(r.bottom - r.top + 1)};
}
Region whole(const std::vector<uint32_t>& px, int w, int h) { return {px.data(), size_t(w), w, h}; }

inline uint32_t* out_row(uint32_t* out, int w, int y) { return out + size_t(y) * size_t(w); }

// out(x, y) = fn(source pixel (x, y)) over the rectangle.
template <class PixelFn>
void map_pixels(const PixelView& src, const Rect& r, uint32_t* out, PixelFn fn) {
    if (!usable(src, r, out)) return;
    const Region in = region_of(src, r);
    for (int y = 0; y < in.h; ++y) {
        const uint32_t* s = in.row(y);
        uint32_t* d = out_row(out, in.w, y);
        for (int x = 0; x < in.w; ++x) d[x] = fn(s[x]);
    }
}

// ---- box blur -----------------------------------------------------------------------------------

// Radius a (a <= 0 counts as 1) along a line of n pixels. A window never reaches past the line's
// end, so radii beyond n - 1 behave as n - 1.
inline int box_radius(int a, int n) { return std::min(std::max(a, 1), n - 1); }

inline void add_pixel(uint32_t* sum, uint32_t p) {
    for (int i = 0; i < 4; ++i) sum[i] += byte_at(p, i);
}
inline void sub_pixel(uint32_t* sum, uint32_t p) {
    for (int i = 0; i < 4; ++i) sum[i] -= byte_at(p, i);
}
inline uint32_t mean(const uint32_t* sum, uint32_t count) {
    return pack(sum[0] / count, sum[1] / count, sum[2] / count, sum[3] / count);
}

// Each pixel becomes the mean of x..x + a of its row, from one running sum per channel.
void box_rows(const Region& in, int a, uint32_t* out) {
    const int w = in.w, rad = box_radius(a, w);
    for (int y = 0; y < in.h; ++y) {
        const uint32_t* s = in.row(y);
        uint32_t* d = out_row(out, w, y);
        uint32_t sum[4] = {};
        for (int x = 0; x <= rad; ++x) add_pixel(sum, s[x]);
        for (int x = 0; x < w; ++x) {
            d[x] = mean(sum, uint32_t(std::min(rad, w - 1 - x) + 1));
            sub_pixel(sum, s[x]);
            if (x + rad + 1 < w) add_pixel(sum, s[x + rad + 1]);
        }
    }
}

// Each pixel becomes the mean of y..y + a of its column. The sums are kept per column and channel
// and the pass walks the rows in memory order: a row of means, then the row leaving the window is
// taken out and the row entering it added.
void box_columns(const Region& in, int a, uint32_t* out) {
    const int w = in.w, h = in.h, rad = box_radius(a, h);
    std::vector<uint32_t> sums(size_t(w) * 4, 0);
    for (int y = 0; y <= rad; ++y) {
        const uint32_t* s = in.row(y);
        for (int x = 0; x < w; ++x) add_pixel(&sums[size_t(x) * 4], s[x]);
    }
    for (int y = 0; y < h; ++y) {
        const uint32_t count = uint32_t(std::min(rad, h - 1 - y) + 1);
        uint32_t* d = out_row(out, w, y);
        for (int x = 0; x < w; ++x) d[x] = mean(&sums[size_t(x) * 4], count);
        const uint32_t* leaving = in.row(y);
        for (int x = 0; x < w; ++x) sub_pixel(&sums[size_t(x) * 4], leaving[x]);
        if (y + rad + 1 < h) {
            const uint32_t* entering = in.row(y + rad + 1);
            for (int x = 0; x < w; ++x) add_pixel(&sums[size_t(x) * 4], entering[x]);
        }
    }
}

// Both passes over the rectangle, the horizontal one into a scratch picture.
void box_both(const Region& in, int a, uint32_t* out) {
    std::vector<uint32_t> tmp(size_t(in.w) * size_t(in.h));
    box_rows(in, a, tmp.data());
    box_columns(whole(tmp, in.w, in.h), a, out);
}

// box_blur into `out`, then every pixel keeps the blurred alpha and takes colour(source pixel).
template <class ColourFn>
void recolour_blurred_alpha(const PixelView& src, const Rect& r, uint32_t* out, int a, ColourFn colour) {
    if (!usable(src, r, out)) return;
    const Region in = region_of(src, r);
    box_both(in, a, out);
    for (int y = 0; y < in.h; ++y) {
        const uint32_t* s = in.row(y);
        uint32_t* d = out_row(out, in.w, y);
        for (int x = 0; x < in.w; ++x) d[x] = (d[x] & ALPHA_MASK) | (colour(s[x]) & COLOUR_MASK);
    }
}

// ---- weighted blur ------------------------------------------------------------------------------

// The weights of radius r': 512 for |o| <= q = r' / 4, then 512 >> k at |o| = q + k. Shifts of 10
// and more give 0, so only the flat part and up to nine steps on each side count.
struct WeightedKernel {
    int64_t flat;  // q
    int tails;     // steps q + 1..q + tails inside the radius with a weight above 0
};
WeightedKernel weighted_kernel(int a) {
    const int64_t radius = std::max(a, 1);
    const int64_t q = radius / 4;
    return {q, int(std::min<int64_t>(9, radius - q))};
}

// One line of n pixels, `in_step` words apart, through the weighted window into `out` (pixels
// `out_step` apart). The flat part comes from per-channel prefix sums (`prefix` holds 4 (n + 1)
// words), so the cost per pixel does not grow with the radius. The centre's weight is always
// inside the window, so the weight sum is at least 512. With n <= LAYER_MAX_WIDTH every sum stays
// below 512 * 255 * n < 2^32.
void weighted_line(const uint32_t* in, ptrdiff_t in_step, int n, const WeightedKernel& k, uint32_t* prefix,
                   uint32_t* out, ptrdiff_t out_step) {
    for (int i = 0; i < 4; ++i) prefix[i] = 0;
    for (int x = 0; x < n; ++x) {
        const uint32_t p = in[x * in_step];
        for (int i = 0; i < 4; ++i) prefix[size_t(x + 1) * 4 + i] = prefix[size_t(x) * 4 + i] + byte_at(p, i);
    }
    for (int64_t x = 0; x < n; ++x) {
        const int64_t lo = std::max<int64_t>(0, x - k.flat), hi = std::min<int64_t>(n - 1, x + k.flat);
        const uint32_t* first = &prefix[size_t(lo) * 4];
        const uint32_t* past = &prefix[size_t(hi + 1) * 4];
        uint32_t acc[4];
        for (int i = 0; i < 4; ++i) acc[i] = 512 * (past[i] - first[i]);
        uint32_t weights = 512 * uint32_t(hi - lo + 1);
        // The tail pixels q + step away on either side, where they lie on the line.
        auto add_tail = [&](int64_t at, uint32_t w) {
            if (at < 0 || at >= n) return;
            const uint32_t p = in[at * in_step];
            for (int i = 0; i < 4; ++i) acc[i] += w * byte_at(p, i);
            weights += w;
        };
        for (int step = 1; step <= k.tails; ++step) {
            add_tail(x - k.flat - step, 512u >> step);
            add_tail(x + k.flat + step, 512u >> step);
        }
        out[x * out_step] = pack(acc[0] / weights, acc[1] / weights, acc[2] / weights, acc[3] / weights);
    }
}

// ---- mosaic -------------------------------------------------------------------------------------

inline int64_t floor_mod(int64_t v, int64_t m) { return ((v % m) + m) % m; }

// The first position of every block along one axis from lo to hi: lo itself, then each grid
// boundary inside, the boundaries being the positions congruent to `anchor` modulo s.
std::vector<int64_t> block_starts(int64_t lo, int64_t hi, int64_t anchor, int64_t s) {
    std::vector<int64_t> starts{lo};
    for (int64_t b = lo + 1 + floor_mod(anchor - lo - 1, s); b <= hi; b += s) starts.push_back(b);
    return starts;
}

// Fills rows y0..y1 - 1 and columns x0..x1 - 1 of `out` (stride w) with the per-channel mean of
// the same block of `in`.
void fill_block_mean(const Region& in, int x0, int x1, int y0, int y1, uint32_t* out) {
    uint64_t sum[4] = {};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int i = 0; i < 4; ++i) sum[i] += byte_at(in.row(y)[x], i);
    const uint64_t count = uint64_t(x1 - x0) * uint64_t(y1 - y0);
    const uint32_t m =
        pack(uint32_t(sum[0] / count), uint32_t(sum[1] / count), uint32_t(sum[2] / count), uint32_t(sum[3] / count));
    for (int y = y0; y < y1; ++y) std::fill(out_row(out, in.w, y) + x0, out_row(out, in.w, y) + x1, m);
}

// ---- scatter ------------------------------------------------------------------------------------

// For each of the 24 orders: which pixel of the block before the change (0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right) gives its colour to the top-left, top-right, bottom-left and
// bottom-right pixel.
constexpr uint8_t SCATTER_ORDERS[24][4] = {
    {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0}, {3, 2, 0, 1}, {2, 3, 0, 1},
    {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1}, {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2},
    {1, 0, 3, 2}, {0, 1, 3, 2}, {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3}};

// Shuffles the colours of the 2 x 2 block whose top-left is (x, y) in `px` (stride w) by the
// order the next random number picks.
void scatter_block(uint32_t* px, int w, int64_t x, int64_t y, int (*next_random)()) {
    const int n = next_random();
    const uint8_t* order = SCATTER_ORDERS[((n % 24) + 24) % 24];
    uint32_t* top = px + size_t(y) * size_t(w) + size_t(x);
    uint32_t* bottom = top + w;
    uint32_t* cell[4] = {&top[0], &top[1], &bottom[0], &bottom[1]};
    const uint32_t before[4] = {*cell[0], *cell[1], *cell[2], *cell[3]};
    for (int i = 0; i < 4; ++i) *cell[i] = (before[i] & ALPHA_MASK) | (before[order[i]] & COLOUR_MASK);
}

// ---- waves --------------------------------------------------------------------------------------

// trunc(amplitude * f(degrees)) for f = sin or cos, degrees converted with M_PI.
int64_t wave_offset(int amplitude, int64_t degrees, bool use_sin) {
    const double rad = double(degrees) * M_PI / 180.0;
    return int64_t(std::trunc(double(amplitude) * (use_sin ? std::sin(rad) : std::cos(rad))));
}

// The three waves: rows shift sideways by a sin(b + y) when `rows_shift`, columns shift up or
// down by a cos(b + x) when `columns_shift`. The offsets are worked out once per row and column.
void wave(const PixelView& src, const Rect& r, uint32_t* out, int a, int b, bool rows_shift, bool columns_shift) {
    if (!usable(src, r, out)) return;
    const int w = int(r.right - r.left + 1), h = int(r.bottom - r.top + 1);
    std::vector<int64_t> dx(size_t(h), 0), dy(size_t(w), 0);
    if (rows_shift)
        for (int y = 0; y < h; ++y) dx[size_t(y)] = wave_offset(a, int64_t(b) + r.top + y, true);
    if (columns_shift)
        for (int x = 0; x < w; ++x) dy[size_t(x)] = wave_offset(a, int64_t(b) + r.left + x, false);
    const int64_t last_col = std::max<int64_t>(0, r.right - 1);
    for (int y = 0; y < h; ++y) {
        uint32_t* d = out_row(out, w, y);
        for (int x = 0; x < w; ++x) {
            const int64_t sx = std::clamp<int64_t>(r.left + x + dx[size_t(y)], 0, last_col);
            const int64_t sy = std::clamp<int64_t>(r.top + y + dy[size_t(x)], r.top, r.bottom);
            d[x] = src.px[size_t(sy) * size_t(src.width) + size_t(sx)];
        }
    }
}

// ---- swirl --------------------------------------------------------------------------------------

// trunc(sqrt((x - w / 2)^2 + (y - h / 2)^2)) for every pixel of a w x h rectangle, capped at
// n - 1 so that it always indexes the angle tables. Kept between calls and rebuilt only when the
// size changes.
const std::vector<uint16_t>& swirl_distances(int w, int h, int n) {
    static std::vector<uint16_t> table;
    static int table_w = 0, table_h = 0;
    if (w != table_w || h != table_h) {
        table.assign(size_t(w) * size_t(h), 0);
        const int64_t cx = w / 2, cy = h / 2;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const int64_t d = int64_t(std::sqrt(double((x - cx) * (x - cx) + (y - cy) * (y - cy))));
                table[size_t(y * w + x)] = uint16_t(std::min<int64_t>(d, n - 1));
            }
        table_w = w;
        table_h = h;
    }
    return table;
}

}  // namespace

// ---- colour filters -----------------------------------------------------------------------------

void brightness(PixelView src, Rect r, uint32_t* out, int a) {
    const int64_t shift = int64_t(a) - 128;
    map_pixels(src, r, out, [shift](uint32_t p) {
        uint32_t c[3];
        for (int i = 0; i < 3; ++i) c[i] = uint32_t(std::clamp<int64_t>(byte_at(p, i) + shift, 0, 255));
        return pack(c[0], c[1], c[2], byte_at(p, 3));
    });
}

void threshold_in_place(uint32_t* px, int width, int height, Rect r, int a) {
    if (!picture_ok(px, width, height) || !rect_inside(r, width, height)) return;
    const int64_t limit = 3 * int64_t(a);
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        uint32_t* row = px + size_t(y) * size_t(width);
        for (int64_t x = r.left; x <= r.right; ++x) {
            const uint32_t p = row[x];
            const int64_t sum = byte_at(p, 0) + byte_at(p, 1) + byte_at(p, 2);
            row[x] = (p & ALPHA_MASK) | (sum >= limit ? COLOUR_MASK : 0u);
        }
    }
}

void sepia(PixelView src, Rect r, uint32_t* out) {
    map_pixels(src, r, out, [](uint32_t p) {
        // C++ division truncates toward zero, also for the negative numerators of dark pixels.
        const int64_t l =
            (117 * int64_t(byte_at(p, 0)) + 601 * int64_t(byte_at(p, 1)) + 306 * int64_t(byte_at(p, 2))) * 1024;
        const int64_t blue = std::max<int64_t>(0, (l - 46347025) / 1048576);
        const int64_t green = std::max<int64_t>(0, (l - 287585) / 1048576);
        const int64_t red = std::min<int64_t>(255, (l + 18748416) / 1048576);
        return pack(uint32_t(blue), uint32_t(green), uint32_t(red), byte_at(p, 3));
    });
}

void negative(PixelView src, Rect r, uint32_t* out) {
    map_pixels(src, r, out, [](uint32_t p) { return p ^ COLOUR_MASK; });
}

// ---- flips --------------------------------------------------------------------------------------

void flip_vertical(PixelView src, Rect r, uint32_t* out) {
    if (!usable(src, r, out)) return;
    const Region in = region_of(src, r);
    for (int y = 0; y < in.h; ++y) std::copy_n(in.row(in.h - 1 - y), in.w, out_row(out, in.w, y));
}

void mirror(PixelView src, Rect r, uint32_t* out) {
    if (!usable(src, r, out)) return;
    const int w = int(r.right - r.left + 1), h = int(r.bottom - r.top + 1);
    for (int y = 0; y < h; ++y) {
        const uint32_t* s = src.px + size_t(r.top + y) * size_t(src.width);
        uint32_t* d = out_row(out, w, y);
        for (int x = 0; x < w; ++x) d[x] = s[src.width - 1 - (r.left + x)];
    }
}

// ---- blurs --------------------------------------------------------------------------------------

void box_blur_h(PixelView src, Rect r, uint32_t* out, int a) {
    if (usable(src, r, out)) box_rows(region_of(src, r), a, out);
}

void box_blur_v(PixelView src, Rect r, uint32_t* out, int a) {
    if (usable(src, r, out)) box_columns(region_of(src, r), a, out);
}

void box_blur(PixelView src, Rect r, uint32_t* out, int a) {
    if (usable(src, r, out)) box_both(region_of(src, r), a, out);
}

void silhouette(PixelView src, Rect r, uint32_t* out, int a, uint32_t b) {
    recolour_blurred_alpha(src, r, out, a, [b](uint32_t) { return b; });
}

void alpha_blur(PixelView src, Rect r, uint32_t* out, int a) {
    recolour_blurred_alpha(src, r, out, a, [](uint32_t p) { return p; });
}

void weighted_blur(PixelView src, Rect r, uint32_t* out, int a) {
    if (!usable(src, r, out)) return;
    const Region in = region_of(src, r);
    const WeightedKernel k = weighted_kernel(a);
    std::vector<uint32_t> tmp(size_t(in.w) * size_t(in.h));
    std::vector<uint32_t> prefix((size_t(std::max(in.w, in.h)) + 1) * 4);
    for (int y = 0; y < in.h; ++y) weighted_line(in.row(y), 1, in.w, k, prefix.data(), out_row(tmp.data(), in.w, y), 1);
    for (int x = 0; x < in.w; ++x) weighted_line(tmp.data() + x, in.w, in.h, k, prefix.data(), out + x, in.w);
}

// ---- mosaic -------------------------------------------------------------------------------------

void mosaic(PixelView src, Rect r, uint32_t* out, int a) {
    if (!usable(src, r, out)) return;
    const int64_t s = std::max(a, 1);
    const Region in = region_of(src, r);
    // Block starts in picture coordinates, closed by the column (row) past the rectangle.
    std::vector<int64_t> cols = block_starts(r.left, r.right, (r.right + 1) / 2, s);
    std::vector<int64_t> rows = block_starts(r.top, r.bottom, (r.bottom + 1) / 2, s);
    cols.push_back(r.right + 1);
    rows.push_back(r.bottom + 1);
    for (size_t j = 0; j + 1 < rows.size(); ++j)
        for (size_t i = 0; i + 1 < cols.size(); ++i)
            fill_block_mean(in, int(cols[i] - r.left), int(cols[i + 1] - r.left), int(rows[j] - r.top),
                            int(rows[j + 1] - r.top), out);
}

// ---- scatter ------------------------------------------------------------------------------------

// Pass p (picture coordinates x0 = left, y0 = top, x1 = right, y1 = bottom):
//   forward: blocks at (x0 + p + 2k, y0 + p + 2m) for x0 + p + 2k < x1 and y0 + p + 2m < y1,
//            rows from the top, left to right;
//   reverse: blocks at (x1 - 1 - p - 2k, y1 - 1 - 2m) for the same k and for y1 - 1 - 2m >= y0 + p,
//            rows from the bottom, right to left.
// Every block of both sweeps lies inside the rectangle and draws exactly one random number, in
// sweep order. A pass from p = min(x1 - x0, y1 - y0) on has no blocks, so the passes stop there.
void scatter(PixelView src, Rect r, uint32_t* out, int a, int (*next_random)()) {
    if (!usable(src, r, out) || next_random == nullptr) return;
    const Region in = region_of(src, r);
    for (int y = 0; y < in.h; ++y) std::copy_n(in.row(y), in.w, out_row(out, in.w, y));
    const int64_t span_x = r.right - r.left, span_y = r.bottom - r.top;
    const int64_t passes = std::min<int64_t>(a < 2 ? 0 : a / 2, std::min(span_x, span_y));
    for (int64_t p = 0; p < passes; ++p) {
        const int64_t columns = (span_x - p + 1) / 2, rows = (span_y - p + 1) / 2;
        for (int64_t m = 0; m < rows; ++m)
            for (int64_t k = 0; k < columns; ++k) scatter_block(out, in.w, p + 2 * k, p + 2 * m, next_random);
        for (int64_t m = 0; m < rows; ++m)
            for (int64_t k = 0; k < columns; ++k)
                scatter_block(out, in.w, span_x - 1 - p - 2 * k, span_y - 1 - 2 * m, next_random);
    }
}

// ---- waves --------------------------------------------------------------------------------------

void wave_h(PixelView src, Rect r, uint32_t* out, int a, int b) { wave(src, r, out, a, b, true, false); }
void wave_v(PixelView src, Rect r, uint32_t* out, int a, int b) { wave(src, r, out, a, b, false, true); }
void wave_hv(PixelView src, Rect r, uint32_t* out, int a, int b) { wave(src, r, out, a, b, true, true); }

// ---- swirl --------------------------------------------------------------------------------------

// W x H rectangle, centre (cx, cy) = (W / 2, H / 2), n = floor((sqrt(W^2 + H^2) + 1) / 2) + 1 rings.
// Ring d turns by theta(d) = a / 10 - d a / (10 n) degrees, as 8-bit fixed point
// C = trunc(256 cos theta), S = trunc(256 sin theta). Output (x, y) on ring d (its distance from
// the centre, truncated, at most n - 1) takes the pixel at
//   (cx + (((cy - y) S + (x - cx) C) >> 8), cy + (((x - cx) S + (y - cy) C) >> 8))
// (arithmetic shifts), each coordinate clamped into the rectangle.
void swirl(PixelView src, Rect r, uint32_t* out, int a) {
    if (!usable(src, r, out)) return;
    const Region in = region_of(src, r);
    const int64_t w = in.w, h = in.h, cx = w / 2, cy = h / 2;
    const int n = int(std::floor((std::sqrt(double(w * w + h * h)) + 1) * 0.5)) + 1;
    std::vector<int64_t> cos256(static_cast<size_t>(n)), sin256(static_cast<size_t>(n));
    for (int d = 0; d < n; ++d) {
        const double theta = a / 10.0 - double(d) * a / (10.0 * n);
        const double rad = theta * M_PI / 180.0;
        cos256[size_t(d)] = int64_t(std::trunc(std::cos(rad) * 256));
        sin256[size_t(d)] = int64_t(std::trunc(std::sin(rad) * 256));
    }
    const std::vector<uint16_t>& ring = swirl_distances(in.w, in.h, n);
    for (int64_t y = 0; y < h; ++y) {
        uint32_t* dst = out_row(out, in.w, int(y));
        for (int64_t x = 0; x < w; ++x) {
            const size_t d = ring[size_t(y * w + x)];
            const int64_t sx = cx + (((cy - y) * sin256[d] + (x - cx) * cos256[d]) >> 8);
            const int64_t sy = cy + (((x - cx) * sin256[d] + (y - cy) * cos256[d]) >> 8);
            dst[x] = in.row(int(std::clamp<int64_t>(sy, 0, h - 1)))[std::clamp<int64_t>(sx, 0, w - 1)];
        }
    }
}

}  // namespace zv
