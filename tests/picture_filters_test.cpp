// The picture command's pixel filters against references written here straight from their rules,
// pixel by pixel and without the shortcuts of the filters themselves (no running sums, no prefix
// sums, no precomputed tables). Pictures are random with a fixed seed and odd sizes; rectangles
// cover the whole picture and sub-rectangles away from the origin. The source buffers hold exactly
// width x height words, so the address sanitizer catches any read outside the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "graphics/picture_filters.h"

namespace zv {
namespace {

struct Picture {
    int w, h;
    std::vector<uint32_t> px;
    Picture(int width, int height, uint32_t seed) : w(width), h(height), px(size_t(width) * size_t(height)) {
        std::mt19937 rng(seed);
        for (uint32_t& p : px) p = uint32_t(rng());
    }
    PixelView view() const { return {px.data(), w, h}; }
    uint32_t at(int64_t x, int64_t y) const { return px[size_t(y * w + x)]; }
};

int ch(uint32_t p, int i) { return int((p >> (8 * i)) & 0xFF); }
uint32_t pack(const int64_t c[4]) {
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}
int64_t width_of(const Rect& r) { return r.right - r.left + 1; }
int64_t height_of(const Rect& r) { return r.bottom - r.top + 1; }
std::string describe(const Rect& r, int a) {
    return "rect " + std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + " a=" + std::to_string(a);
}

// A W x H output buffer filled with a marker, so unwritten pixels show up.
std::vector<uint32_t> output_for(const Rect& r) {
    return std::vector<uint32_t>(size_t(width_of(r) * height_of(r)), 0x5A5A5A5Au);
}

// Every pixel of a w x h result against expected(x, y) (rectangle coordinates).
template <class Expected>
void expect_every_pixel(const std::vector<uint32_t>& out, int64_t w, int64_t h, Expected expected,
                        const std::string& what) {
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            ASSERT_EQ(out[size_t(y * w + x)], expected(x, y)) << what << " at " << x << "," << y;
}

// ---- colour filters -----------------------------------------------------------------------------

// A picture with the extreme bytes 0 and 255 mixed into the random ones.
Picture extreme_picture() {
    Picture p(13, 9, 11);
    for (size_t i = 0; i < p.px.size(); i += 3) p.px[i] = i % 2 ? 0x80FFFFFFu : 0x7F000000u;
    p.px[1] = 0x12FF00FFu;
    return p;
}

TEST(PictureFilters, BrightnessAddsAMinus128AndClamps) {
    const Picture pic = extreme_picture();
    const struct {
        int a;
        Rect r;
    } cases[] = {{128, {0, 0, 12, 8}}, {0, {0, 0, 12, 8}},   {256, {0, 0, 12, 8}},
                 {100, {3, 2, 9, 7}},  {-300, {1, 1, 5, 5}}, {1000, {0, 4, 12, 4}}};
    for (const auto& c : cases) {
        std::vector<uint32_t> out = output_for(c.r);
        brightness(pic.view(), c.r, out.data(), c.a);
        expect_every_pixel(
            out, width_of(c.r), height_of(c.r),
            [&](int64_t x, int64_t y) {
                const uint32_t s = pic.at(c.r.left + x, c.r.top + y);
                int64_t v[4] = {0, 0, 0, ch(s, 3)};
                for (int i = 0; i < 3; ++i) v[i] = std::clamp<int64_t>(ch(s, i) + int64_t(c.a) - 128, 0, 255);
                return pack(v);
            },
            "brightness " + describe(c.r, c.a));
        if (c.a == 128)
            expect_every_pixel(
                out, width_of(c.r), height_of(c.r),
                [&](int64_t x, int64_t y) { return pic.at(c.r.left + x, c.r.top + y); }, "unchanged");
    }
}

TEST(PictureFilters, ThresholdSwitchesAtThreeTimesA) {
    // blue + green + red against 3a, right at the boundary and one step either side.
    const struct {
        uint32_t pixel;
        int a;
        uint32_t expected;
    } cases[] = {
        {0x11102030u, 32, 0x11FFFFFFu},   // 16 + 32 + 48 = 96 = 3 * 32
        {0x2210202Fu, 32, 0x22000000u},   // 95
        {0x33102031u, 32, 0x33FFFFFFu},   // 97
        {0x00000000u, 0, 0x00FFFFFFu},    // 0 >= 0
        {0xFFFFFFFFu, 255, 0xFFFFFFFFu},  // 765 = 3 * 255
        {0xFFFFFFFEu, 255, 0xFF000000u},  // 764
        {0x80FFFFFFu, 256, 0x80000000u},  // 765 < 768
        {0x40000000u, -5, 0x40FFFFFFu},
    };
    for (const auto& c : cases) {
        // The pixel fills a 5 x 4 picture; only the inner rectangle changes.
        std::vector<uint32_t> px(20, c.pixel);
        const Rect r{1, 1, 3, 2};
        threshold_in_place(px.data(), 5, 4, r, c.a);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
                ASSERT_EQ(px[size_t(y * 5 + x)], inside ? c.expected : c.pixel)
                    << std::hex << c.pixel << " at " << x << "," << y;
            }
    }
}

// The sepia tone of one pixel, the divisions truncating toward zero.
uint32_t sepia_reference(uint32_t p) {
    const int64_t l = 117 * int64_t(ch(p, 0)) + 601 * int64_t(ch(p, 1)) + 306 * int64_t(ch(p, 2));
    auto trunc_div = [](int64_t n) { return int64_t(std::trunc(double(n) / 1048576.0)); };
    const int64_t v[4] = {std::max<int64_t>(0, trunc_div(l * 1024 - 46347025)),
                          std::max<int64_t>(0, trunc_div(l * 1024 - 287585)),
                          std::min<int64_t>(255, trunc_div(l * 1024 + 18748416)), ch(p, 3)};
    return pack(v);
}

TEST(PictureFilters, SepiaTonesKnownPixels) {
    // Worked out by hand: black has negative blue and green numerators (0 after the max), white
    // gives (1024 * 261120 - 46347025) / 2^20 = 210 blue, 254 green and red capped at 255.
    const struct {
        uint32_t pixel, expected;
    } cases[] = {
        {0xFF000000u, 0xFF110000u},  // red 18748416 / 2^20 = 17.9
        {0x7FFFFFFFu, 0x7FFFFED2u},
        {0x00010101u, 0x00120000u},  // green (1048576 - 287585) / 2^20 = 0.7
        {0x40808080u, 0x40917F53u},  // 83.8, 127.7, 145.9
    };
    for (const auto& c : cases) {
        Picture pic(3, 2, 5);
        pic.px[4] = c.pixel;
        std::vector<uint32_t> out(1);
        sepia(pic.view(), {1, 1, 1, 1}, out.data());
        EXPECT_EQ(out[0], sepia_reference(c.pixel)) << std::hex << c.pixel;
        EXPECT_EQ(out[0], c.expected) << std::hex << c.pixel;
    }
}

TEST(PictureFilters, SepiaAndNegativeOnRandomPixels) {
    const Picture pic(17, 11, 3);
    for (const Rect& r : {Rect{0, 0, 16, 10}, Rect{4, 3, 12, 9}}) {
        std::vector<uint32_t> out = output_for(r);
        sepia(pic.view(), r, out.data());
        expect_every_pixel(
            out, width_of(r), height_of(r),
            [&](int64_t x, int64_t y) { return sepia_reference(pic.at(r.left + x, r.top + y)); }, "sepia");
        negative(pic.view(), r, out.data());
        expect_every_pixel(
            out, width_of(r), height_of(r),
            [&](int64_t x, int64_t y) {
                const uint32_t s = pic.at(r.left + x, r.top + y);
                const int64_t v[4] = {255 - ch(s, 0), 255 - ch(s, 1), 255 - ch(s, 2), ch(s, 3)};
                return pack(v);
            },
            "negative");
    }
}

// ---- flips --------------------------------------------------------------------------------------

TEST(PictureFilters, FlipAndMirrorSubRectangles) {
    const Picture pic(11, 8, 7);
    for (const Rect& r : {Rect{0, 0, 10, 7}, Rect{2, 1, 6, 5}, Rect{7, 3, 10, 3}, Rect{0, 2, 0, 7}}) {
        std::vector<uint32_t> out = output_for(r);
        flip_vertical(pic.view(), r, out.data());
        expect_every_pixel(
            out, width_of(r), height_of(r), [&](int64_t x, int64_t y) { return pic.at(r.left + x, r.bottom - y); },
            "flip " + describe(r, 0));
        mirror(pic.view(), r, out.data());
        expect_every_pixel(
            out, width_of(r), height_of(r),
            [&](int64_t x, int64_t y) { return pic.at(pic.w - 1 - (r.left + x), r.top + y); },
            "mirror " + describe(r, 0));
    }
}

// ---- box blurs ----------------------------------------------------------------------------------

// The rectangle copied into a W x H picture of its own.
std::vector<uint32_t> cut(const Picture& pic, const Rect& r) {
    std::vector<uint32_t> v;
    for (int64_t y = r.top; y <= r.bottom; ++y)
        for (int64_t x = r.left; x <= r.right; ++x) v.push_back(pic.at(x, y));
    return v;
}

// The one-sided box mean of a w x h picture along rows (dx = 1) or columns (dy = 1), summing the
// whole window afresh for every pixel.
std::vector<uint32_t> naive_box(const std::vector<uint32_t>& in, int64_t w, int64_t h, int a, int dx, int dy) {
    const int64_t radius = a <= 0 ? 1 : a;
    std::vector<uint32_t> out(in.size());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            int64_t sum[4] = {}, count = 0;
            for (int64_t o = 0; o <= radius; ++o) {
                const int64_t sx = x + o * dx, sy = y + o * dy;
                if (sx >= w || sy >= h) break;
                for (int i = 0; i < 4; ++i) sum[i] += ch(in[size_t(sy * w + sx)], i);
                ++count;
            }
            for (int64_t& s : sum) s /= count;
            out[size_t(y * w + x)] = pack(sum);
        }
    return out;
}

struct BlurCase {
    Rect r;
    int a;
};
// A random 37 x 23 picture: the whole of it, a sub-rectangle, a single row and column, and radii
// from "counts as 1" to larger than the picture.
std::vector<BlurCase> blur_cases() {
    std::vector<BlurCase> cases;
    for (const Rect& r : {Rect{0, 0, 36, 22}, Rect{5, 4, 29, 19}, Rect{3, 7, 33, 7}, Rect{20, 0, 20, 22}})
        for (int a : {-2, 0, 1, 3, 8, 40}) cases.push_back({r, a});
    return cases;
}

TEST(PictureFilters, BoxBlursMatchWindowSums) {
    const Picture pic(37, 23, 2024);
    for (const BlurCase& c : blur_cases()) {
        const int64_t w = width_of(c.r), h = height_of(c.r);
        const std::vector<uint32_t> rect = cut(pic, c.r);
        const std::vector<uint32_t> horizontal = naive_box(rect, w, h, c.a, 1, 0);
        const std::vector<uint32_t> vertical = naive_box(rect, w, h, c.a, 0, 1);
        const std::vector<uint32_t> both = naive_box(horizontal, w, h, c.a, 0, 1);
        const std::string what = describe(c.r, c.a);
        std::vector<uint32_t> out = output_for(c.r);
        box_blur_h(pic.view(), c.r, out.data(), c.a);
        EXPECT_EQ(out, horizontal) << "horizontal " << what;
        box_blur_v(pic.view(), c.r, out.data(), c.a);
        EXPECT_EQ(out, vertical) << "vertical " << what;
        box_blur(pic.view(), c.r, out.data(), c.a);
        EXPECT_EQ(out, both) << "both " << what;

        silhouette(pic.view(), c.r, out.data(), c.a, 0xAB123456u);
        expect_every_pixel(
            out, w, h, [&](int64_t x, int64_t y) { return (both[size_t(y * w + x)] & 0xFF000000u) | 0x123456u; },
            "silhouette " + what);
        alpha_blur(pic.view(), c.r, out.data(), c.a);
        expect_every_pixel(
            out, w, h,
            [&](int64_t x, int64_t y) {
                return (both[size_t(y * w + x)] & 0xFF000000u) | (rect[size_t(y * w + x)] & 0xFFFFFFu);
            },
            "alpha blur " + what);
    }
}

// ---- weighted blur ------------------------------------------------------------------------------

// One weighted pass along rows (dx = 1) or columns (dy = 1) with the full table of 2r' + 1
// weights, 512 >> max(0, |o| - r' / 4), shifts of 32 and more giving 0.
std::vector<uint32_t> naive_weighted(const std::vector<uint32_t>& in, int64_t w, int64_t h, int a, int dx, int dy) {
    const int64_t radius = a <= 0 ? 1 : a, q = radius / 4;
    std::vector<int64_t> weight;
    for (int64_t o = -radius; o <= radius; ++o) {
        const int64_t shift = std::max<int64_t>(0, std::abs(o) - q);
        weight.push_back(shift >= 32 ? 0 : int64_t(512u >> shift));
    }
    std::vector<uint32_t> out(in.size());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            int64_t sum[4] = {}, total = 0;
            for (int64_t o = -radius; o <= radius; ++o) {
                const int64_t sx = x + o * dx, sy = y + o * dy;
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                const int64_t wt = weight[size_t(o + radius)];
                for (int i = 0; i < 4; ++i) sum[i] += wt * ch(in[size_t(sy * w + sx)], i);
                total += wt;
            }
            if (total == 0) {
                out[size_t(y * w + x)] = in[size_t(y * w + x)];
                continue;
            }
            for (int64_t& s : sum) s /= total;
            out[size_t(y * w + x)] = pack(sum);
        }
    return out;
}

TEST(PictureFilters, WeightedBlurMatchesFullWeightTable) {
    const Picture pic(37, 23, 99);
    for (const Rect& r : {Rect{0, 0, 36, 22}, Rect{6, 2, 30, 17}, Rect{0, 11, 36, 11}})
        for (int a : {-1, 1, 2, 3, 5, 13, 40, 150}) {
            const int64_t w = width_of(r), h = height_of(r);
            const std::vector<uint32_t> rows = naive_weighted(cut(pic, r), w, h, a, 1, 0);
            std::vector<uint32_t> out = output_for(r);
            weighted_blur(pic.view(), r, out.data(), a);
            EXPECT_EQ(out, naive_weighted(rows, w, h, a, 0, 1)) << describe(r, a);
        }
}

// ---- mosaic -------------------------------------------------------------------------------------

// floor(n / d) for d > 0.
int64_t floor_div(int64_t n, int64_t d) { return n / d - (n % d != 0 && n < 0 ? 1 : 0); }

// The mosaic by grid cell: boundaries at (right + 1) / 2 + k s (columns) and (bottom + 1) / 2 + k s
// (rows), so a pixel's cell is floor((x - anchor) / s); each cell's pixels inside the rectangle
// are averaged.
std::vector<uint32_t> naive_mosaic(const Picture& pic, const Rect& r, int a) {
    const int64_t s = a <= 0 ? 1 : a, ax = (r.right + 1) / 2, ay = (r.bottom + 1) / 2;
    const int64_t w = width_of(r), h = height_of(r);
    std::vector<uint32_t> out(size_t(w * h));
    for (int64_t y = r.top; y <= r.bottom; ++y)
        for (int64_t x = r.left; x <= r.right; ++x) {
            const int64_t cell_x = floor_div(x - ax, s), cell_y = floor_div(y - ay, s);
            int64_t sum[4] = {}, count = 0;
            for (int64_t yy = r.top; yy <= r.bottom; ++yy)
                for (int64_t xx = r.left; xx <= r.right; ++xx) {
                    if (floor_div(xx - ax, s) != cell_x || floor_div(yy - ay, s) != cell_y) continue;
                    for (int i = 0; i < 4; ++i) sum[i] += ch(pic.at(xx, yy), i);
                    ++count;
                }
            for (int64_t& v : sum) v /= count;
            out[size_t((y - r.top) * w + (x - r.left))] = pack(sum);
        }
    return out;
}

TEST(PictureFilters, MosaicGridOnOddSizes) {
    const Picture pic(37, 23, 5);
    // Whole picture; sub-rectangles with odd and even right and bottom edges whose anchors lie
    // inside them; one whose anchors (15, 10) lie left of and above it; one column.
    for (const Rect& r :
         {Rect{0, 0, 36, 22}, Rect{3, 2, 29, 19}, Rect{2, 1, 30, 20}, Rect{20, 11, 30, 19}, Rect{9, 0, 9, 22}})
        for (int a : {0, 1, 2, 3, 5, 7, 100}) {
            std::vector<uint32_t> out = output_for(r);
            mosaic(pic.view(), r, out.data(), a);
            EXPECT_EQ(out, naive_mosaic(pic, r, a)) << describe(r, a);
        }
}

TEST(PictureFilters, MosaicBlocksOfAWorkedExample) {
    // 8 x 5, blocks of 3: the column boundary (7 + 1) / 2 = 4 steps back to 1, so the blocks are
    // 0, 1..3, 4..6 and 7; the row boundary (4 + 1) / 2 = 2 gives blocks 0..1 and 2..4.
    // Blue = 30 x and green = 50 y give block means 0, 60, 150, 210 and 25, 150.
    Picture pic(8, 5, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) pic.px[size_t(y * 8 + x)] = 0x80000000u | uint32_t(50 * y) << 8 | uint32_t(30 * x);
    std::vector<uint32_t> out(40);
    mosaic(pic.view(), {0, 0, 7, 4}, out.data(), 3);
    const uint32_t blue[8] = {0, 60, 60, 60, 150, 150, 150, 210};
    const uint32_t green[5] = {25, 25, 150, 150, 150};
    expect_every_pixel(
        out, 8, 5, [&](int64_t x, int64_t y) { return 0x80000000u | green[y] << 8 | blue[x]; }, "8 x 5 blocks of 3");
}

// ---- scatter ------------------------------------------------------------------------------------

// A fixed sequence of numbers, some negative, for next_random; `draws` counts the calls.
int random_state = 0;
int draws = 0;
int fixed_random() {
    ++draws;
    random_state = int((uint32_t(random_state) * 1103515245u + 12345u) & 0x7FFFFFFFu);
    return (random_state >> 4) % 1000 - 300;
}
void restart_random(int seed) {
    random_state = seed;
    draws = 0;
}

// The scatter written out directly: absolute coordinates, every pass of a / 2, the block sweeps
// with their bounds as stated, the orders read from their digit strings.
std::vector<uint32_t> naive_scatter(const Picture& pic, const Rect& r, int a, int (*next_random)()) {
    static const char* const orders[24] = {"3210", "2310", "3120", "1320", "2130", "1230", "3201", "2301",
                                           "3021", "0321", "2031", "0231", "3102", "1302", "3012", "0312",
                                           "1032", "0132", "2103", "1203", "2013", "0213", "1023", "0123"};
    const int64_t w = width_of(r), x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom;
    std::vector<uint32_t> out = cut(pic, r);
    auto pixel = [&](int64_t x, int64_t y) -> uint32_t& { return out[size_t((y - y0) * w + (x - x0))]; };
    auto block = [&](int64_t x, int64_t y) {
        const int n = ((next_random() % 24) + 24) % 24;
        if (x < x0 || y < y0 || x + 1 > x1 || y + 1 > y1) return;
        uint32_t* cells[4] = {&pixel(x, y), &pixel(x + 1, y), &pixel(x, y + 1), &pixel(x + 1, y + 1)};
        const uint32_t before[4] = {*cells[0], *cells[1], *cells[2], *cells[3]};
        for (int i = 0; i < 4; ++i) *cells[i] = (before[i] & 0xFF000000u) | (before[orders[n][i] - '0'] & 0xFFFFFFu);
    };
    for (int p = 0; p < (a < 2 ? 0 : a / 2); ++p) {
        int64_t columns = 0;
        for (int64_t k = 0; x0 + p + 2 * k < x1; ++k) columns = k + 1;
        for (int64_t y = y0 + p; y < y1; y += 2)
            for (int64_t k = 0; k < columns; ++k) block(x0 + p + 2 * k, y);
        for (int64_t y = y1 - 1; y >= y0 + p; y -= 2)
            for (int64_t k = 0; k < columns; ++k) block(x1 - 1 - p - 2 * k, y);
    }
    return out;
}

TEST(PictureFilters, ScatterFollowsTheBlockSweeps) {
    const Picture pic(19, 14, 8);
    for (const Rect& r : {Rect{0, 0, 18, 13}, Rect{3, 2, 15, 12}, Rect{4, 5, 5, 12}, Rect{2, 6, 16, 6}})
        for (int a : {0, 1, 2, 3, 6, 9, 60}) {
            restart_random(77);
            const std::vector<uint32_t> expected = naive_scatter(pic, r, a, fixed_random);
            const int expected_draws = draws;
            restart_random(77);
            std::vector<uint32_t> out = output_for(r);
            scatter(pic.view(), r, out.data(), a, fixed_random);
            EXPECT_EQ(out, expected) << describe(r, a);
            EXPECT_EQ(draws, expected_draws) << describe(r, a);
        }
}

TEST(PictureFilters, ScatterRepeatsWithTheSameSequence) {
    const Picture pic(16, 12, 21);
    const Rect r{1, 1, 14, 10};
    std::vector<uint32_t> first = output_for(r), second = output_for(r), other = output_for(r);
    restart_random(5);
    scatter(pic.view(), r, first.data(), 8, fixed_random);
    restart_random(5);
    scatter(pic.view(), r, second.data(), 8, fixed_random);
    restart_random(6);
    scatter(pic.view(), r, other.data(), 8, fixed_random);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    // Colours only move inside the picture: the multiset of pixels without alpha is unchanged.
    std::vector<uint32_t> before = cut(pic, r), after = first;
    for (uint32_t& p : before) p &= 0xFFFFFFu;
    for (uint32_t& p : after) p &= 0xFFFFFFu;
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

// ---- waves --------------------------------------------------------------------------------------

double radians(int64_t degrees) { return double(degrees) * M_PI / 180.0; }

enum WaveKind { WAVE_H, WAVE_V, WAVE_HV };

// The source pixel of output (x, y) (rectangle coordinates), worked out per pixel.
uint32_t wave_reference(const Picture& pic, const Rect& r, WaveKind kind, int a, int b, int64_t x, int64_t y) {
    const int64_t ax = r.left + x, ay = r.top + y;
    int64_t sx = ax, sy = ay;
    if (kind != WAVE_V) sx += int64_t(std::trunc(double(a) * std::sin(radians(int64_t(b) + ay))));
    if (kind != WAVE_H) sy += int64_t(std::trunc(double(a) * std::cos(radians(int64_t(b) + ax))));
    sx = std::clamp<int64_t>(sx, 0, std::max<int64_t>(0, r.right - 1));
    sy = std::clamp<int64_t>(sy, r.top, r.bottom);
    return pic.at(sx, sy);
}

TEST(PictureFilters, WavesMatchPerPixelOffsets) {
    const Picture pic(21, 15, 13);
    const struct { int a, b; } params[] = {{0, 0}, {3, 0}, {5, 45}, {-4, 100}, {30, -370}, {7, 2000000000}};
    for (const Rect& r : {Rect{0, 0, 20, 14}, Rect{4, 3, 15, 11}, Rect{0, 2, 0, 9}})
        for (const auto& p : params)
            for (WaveKind kind : {WAVE_H, WAVE_V, WAVE_HV}) {
                std::vector<uint32_t> out = output_for(r);
                if (kind == WAVE_H) wave_h(pic.view(), r, out.data(), p.a, p.b);
                if (kind == WAVE_V) wave_v(pic.view(), r, out.data(), p.a, p.b);
                if (kind == WAVE_HV) wave_hv(pic.view(), r, out.data(), p.a, p.b);
                expect_every_pixel(
                    out, width_of(r), height_of(r),
                    [&](int64_t x, int64_t y) { return wave_reference(pic, r, kind, p.a, p.b, x, y); },
                    "wave " + std::to_string(kind) + " " + describe(r, p.a) + " b=" + std::to_string(p.b));
            }
}

// ---- swirl --------------------------------------------------------------------------------------

// The swirl of output (x, y) worked out per pixel: ring, angle, fixed-point turn, clamp.
uint32_t swirl_reference(const Picture& pic, const Rect& r, int a, int64_t x, int64_t y) {
    const int64_t w = width_of(r), h = height_of(r), cx = w / 2, cy = h / 2;
    const int64_t n = int64_t(std::floor((std::sqrt(double(w * w + h * h)) + 1) * 0.5)) + 1;
    const int64_t d = std::min<int64_t>(n - 1, int64_t(std::sqrt(double((x - cx) * (x - cx) + (y - cy) * (y - cy)))));
    const double theta = a / 10.0 - double(d) * a / (10.0 * double(n));
    const int64_t c = int64_t(std::trunc(std::cos(theta * M_PI / 180.0) * 256));
    const int64_t s = int64_t(std::trunc(std::sin(theta * M_PI / 180.0) * 256));
    // Arithmetic shift right by 8 is floor division by 256.
    const int64_t sx = cx + floor_div((cy - y) * s + (x - cx) * c, 256);
    const int64_t sy = cy + floor_div((x - cx) * s + (y - cy) * c, 256);
    return pic.at(r.left + std::clamp<int64_t>(sx, 0, w - 1), r.top + std::clamp<int64_t>(sy, 0, h - 1));
}

TEST(PictureFilters, SwirlMatchesPerPixelRings) {
    const Picture pic(23, 17, 31);
    // The sizes change from case to case and come back, so the kept distance table is rebuilt.
    for (const Rect& r :
         {Rect{0, 0, 22, 16}, Rect{3, 2, 14, 15}, Rect{0, 0, 22, 16}, Rect{5, 5, 5, 5}, Rect{1, 4, 21, 4}})
        for (int a : {0, 450, -900, 1800, 3600, 123457}) {
            std::vector<uint32_t> out = output_for(r);
            swirl(pic.view(), r, out.data(), a);
            expect_every_pixel(
                out, width_of(r), height_of(r), [&](int64_t x, int64_t y) { return swirl_reference(pic, r, a, x, y); },
                "swirl " + describe(r, a));
        }
}

// ---- bad input ----------------------------------------------------------------------------------

TEST(PictureFilters, BadInputWritesNothing) {
    const Picture pic(9, 7, 4);
    const struct {
        PixelView src;
        Rect r;
        const char* what;
    } cases[] = {
        {{nullptr, 9, 7}, {0, 0, 2, 2}, "no pixels"},
        {{pic.px.data(), 0, 7}, {0, 0, 0, 0}, "zero width"},
        {{pic.px.data(), 9, 7}, {-1, 0, 2, 2}, "left of the picture"},
        {{pic.px.data(), 9, 7}, {0, 0, 9, 2}, "right of the picture"},
        {{pic.px.data(), 9, 7}, {0, 3, 2, 7}, "below the picture"},
        {{pic.px.data(), 9, 7}, {3, 0, 2, 2}, "empty"},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> out(64, 0x5A5A5A5Au);
        const std::vector<uint32_t> untouched = out;
        brightness(c.src, c.r, out.data(), 10);
        sepia(c.src, c.r, out.data());
        negative(c.src, c.r, out.data());
        flip_vertical(c.src, c.r, out.data());
        mirror(c.src, c.r, out.data());
        box_blur(c.src, c.r, out.data(), 2);
        silhouette(c.src, c.r, out.data(), 2, 0);
        weighted_blur(c.src, c.r, out.data(), 2);
        mosaic(c.src, c.r, out.data(), 2);
        scatter(c.src, c.r, out.data(), 4, fixed_random);
        wave_hv(c.src, c.r, out.data(), 3, 0);
        swirl(c.src, c.r, out.data(), 300);
        EXPECT_EQ(out, untouched) << c.what;
        std::vector<uint32_t> px = pic.px;
        threshold_in_place(c.src.px ? px.data() : nullptr, c.src.width, c.src.height, c.r, 10);
        EXPECT_EQ(px, pic.px) << c.what;
    }
    // A missing output or random source is refused too.
    box_blur_h(pic.view(), {0, 0, 2, 2}, nullptr, 2);
    std::vector<uint32_t> out(9, 1);
    scatter(pic.view(), {0, 0, 2, 2}, out.data(), 4, nullptr);
    EXPECT_EQ(out, std::vector<uint32_t>(9, 1));
}

}  // namespace
}  // namespace zv
