// The resampling and rotation arithmetic: every method against values worked out here pixel by
// pixel from its rules, on small pictures with odd sizes, one-pixel targets and rectangles away
// from the origin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/worker_pool.h"
#include "graphics/layer.h"
#include "graphics/resample.h"

namespace zv {
namespace {

// A picture laid out like a layer buffer (spare row and word), every word filled with varied
// bytes, the spare ones included, so reads past the picture show up in the results.
struct Picture {
    int w, h;
    std::vector<uint32_t> px;
    Picture(int width, int height, uint32_t seed) : w(width), h(height) {
        px.resize(size_t(w) * size_t(h + 1) + 1);
        uint32_t s = seed * 2654435761u + 12345u;
        for (uint32_t& p : px) {
            s = s * 1103515245u + 12345u;
            p = (s >> 3) ^ (s << 13);
        }
    }
    PixelView view() const { return {px.data(), w, h}; }
    // The word at a flat offset, or `none` when it lies outside the buffer.
    bool word(int64_t off, uint32_t* v) const {
        if (off < 0 || off >= int64_t(px.size())) return false;
        *v = px[size_t(off)];
        return true;
    }
};

int channel(uint32_t p, int b) { return int((p >> (8 * b)) & 0xFF); }
uint32_t pack(const int c[4]) {
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}
int clamp255(int64_t v) { return int(std::min<int64_t>(255, std::max<int64_t>(0, v))); }
// floor(a / b) for b > 0, by remainder.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

// Every pixel of a w x h result against expected(x, y); the first difference fails the test with
// the case (`what`) and the pixel's position.
template <class Expected>
void expect_every_pixel(const std::vector<uint32_t>& out, int w, int h, Expected expected, const std::string& what) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(out[size_t(y * w + x)], expected(x, y)) << what << " at " << x << "," << y;
}

std::string sizes(int sw, int sh, int tw, int th) {
    return std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(tw) + "x" + std::to_string(th);
}

std::vector<uint32_t> output_buffer(int w, int h, uint32_t fill = 0xDEADBEEFu) {
    return std::vector<uint32_t>(size_t(w) * size_t(h + 1) + 1, fill);
}

// ---- bicubic ------------------------------------------------------------------------------------

double cubic(double x) {
    x = std::fabs(x);
    if (x <= 1) return 1 - 2 * x * x + x * x * x;
    if (x <= 2) return 4 - 8 * x + 5 * x * x - x * x * x;
    return 0;
}
int64_t cubic_weight(int64_t distance_256) { return int64_t(std::trunc(256 * cubic(double(distance_256) / 256))); }

uint32_t bicubic_expected(const Picture& s, const Rect& r, int tw, int th, int x, int y) {
    const int64_t py = (int64_t(y) * 65536 / th) * (r.bottom - r.top + 1) / 256;
    const int64_t px = (int64_t(x) * 65536 / tw) * (r.right - r.left + 1) / 256;
    const int64_t row = r.top + py / 256, col = r.left + px / 256;
    if (row < 0 || row >= s.h || col < 0 || col >= s.w) return 0;
    int64_t sums[4] = {0, 0, 0, 0}, wsum = 0;
    for (int dy = -1; dy <= 2; ++dy)
        for (int dx = -1; dx <= 2; ++dx) {
            uint32_t v;
            if (!s.word((row + dy) * s.w + col + dx, &v)) continue;
            const int64_t wt =
                cubic_weight(std::llabs(256 * dy - py % 256)) * cubic_weight(std::llabs(256 * dx - px % 256)) / 256;
            wsum += wt;
            for (int b = 0; b < 4; ++b) sums[b] += wt * channel(v, b);
        }
    if (wsum == 0) wsum = 1;
    int c[4];
    for (int b = 0; b < 4; ++b) c[b] = clamp255(sums[b] / wsum);
    return pack(c);
}

struct BicubicCase {
    int sw, sh;
    Rect r;
    int tw, th;
};

TEST(Resample, BicubicFollowsTheKernelPerPixel) {
    const BicubicCase cases[] = {
        {5, 4, {0, 0, 4, 3}, 7, 3},    // enlarge across, shrink down
        {3, 3, {0, 0, 2, 2}, 8, 8},    // strong enlargement of a tiny picture
        {9, 7, {2, 1, 7, 5}, 5, 9},    // rectangle away from the origin
        {7, 5, {1, 2, 5, 4}, 1, 1},    // one-pixel target
        {11, 6, {0, 0, 10, 5}, 3, 2},  // reduction
        {6, 5, {3, 2, 8, 6}, 5, 5},    // rectangle reaching past the picture: zero rows and columns
    };
    for (const BicubicCase& c : cases) {
        const Picture s(c.sw, c.sh, uint32_t(c.sw * 31 + c.tw));
        std::vector<uint32_t> out = output_buffer(c.tw, c.th);
        ASSERT_EQ(resample_bicubic(s.view(), c.r, out.data(), c.tw, c.th), 0);
        expect_every_pixel(
            out, c.tw, c.th, [&](int x, int y) { return bicubic_expected(s, c.r, c.tw, c.th, x, y); },
            sizes(c.sw, c.sh, c.tw, c.th));
        // The spare row and word of the result stay untouched.
        EXPECT_EQ(out.back(), 0xDEADBEEFu);
    }
}

TEST(Resample, BicubicKeepsAFlatPictureAndRefusesBadSizes) {
    // Weights are normalised by their sum, so a single colour stays that colour wherever the
    // positions fall inside the picture.
    Picture s(6, 5, 1);
    for (uint32_t& p : s.px) p = 0x80C01040u;
    std::vector<uint32_t> out = output_buffer(9, 4);
    ASSERT_EQ(resample_bicubic(s.view(), {0, 0, 5, 4}, out.data(), 9, 4), 0);
    for (int i = 0; i < 9 * 4; ++i) EXPECT_EQ(out[size_t(i)], 0x80C01040u) << i;
    EXPECT_EQ(resample_bicubic(s.view(), {0, 0, 5, 4}, out.data(), 0, 4), -1);
    EXPECT_EQ(resample_bicubic(s.view(), {0, 0, 5, 4}, out.data(), 9, LAYER_MAX_WIDTH + 1), -1);
}

// ---- four-sample bilinear ------------------------------------------------------------------------

uint32_t sample_expected(const Picture& s, int64_t pos_x, int64_t pos_y) {
    const int64_t col = floor_div(pos_x, 256), row = floor_div(pos_y, 256);
    const int fx = int(pos_x - col * 256), fy = int(pos_y - row * 256);
    uint32_t p[2][2];
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            if (!s.word((row + dy) * s.w + col + dx, &p[dy][dx])) p[dy][dx] = 0;
    int c[4];
    for (int b = 0; b < 4; ++b) {
        const int top = (channel(p[0][0], b) * (256 - fx) + channel(p[0][1], b) * fx) / 256;
        const int bottom = (channel(p[1][0], b) * (256 - fx) + channel(p[1][1], b) * fx) / 256;
        c[b] = (top * (256 - fy) + bottom * fy) / 256;
    }
    return pack(c);
}

uint32_t avg_expected(uint32_t a, uint32_t b) {
    int c[4];
    for (int k = 0; k < 4; ++k) c[k] = (channel(a, k) + channel(b, k) + 1) / 2;
    return pack(c);
}

uint32_t four_sample_expected(const Picture& s, const Rect& r, int64_t tw100, int64_t th100, int x, int y) {
    const int64_t span_x = r.right - r.left, span_y = r.bottom - r.top;
    const int64_t tx = tw100 / 100 == 1 ? 100 : tw100 - 100;
    const int64_t ty = th100 / 100 == 1 ? 100 : th100 - 100;
    // 1/256 source pixels, absolute.
    const int64_t x0 = 256 * (r.left / 100) + (256 * x) * span_x / tx;
    const int64_t x1 = 256 * (r.left / 100) + (256 * x + 128) * span_x / tx;
    const int64_t y0 = 256 * (r.top / 100) + (256 * y) * span_y / ty;
    int64_t y1 = 256 * (r.top / 100) + (256 * y + 128) * span_y / ty;
    if (floor_div(y0, 256) < 0 || floor_div(y0, 256) >= s.h) return 0;
    if (floor_div(x0, 256) < 0 || floor_div(x0, 256) >= s.w) return 0;
    if (floor_div(y1, 256) > s.h - 1) y1 = y0;
    return avg_expected(avg_expected(sample_expected(s, x0, y0), sample_expected(s, x0, y1)),
                        avg_expected(sample_expected(s, x1, y0), sample_expected(s, x1, y1)));
}

struct FourSampleCase {
    int sw, sh;
    Rect r;  // hundredths
    int64_t tw100, th100;
};

const FourSampleCase FOUR_SAMPLE_CASES[] = {
    {5, 4, {0, 0, 400, 300}, 700, 300},      // the whole picture, 5x4 -> 7x3
    {3, 3, {0, 0, 200, 200}, 800, 800},      // 3x3 -> 8x8
    {9, 7, {150, 50, 650, 525}, 450, 620},   // fractional rectangle away from the origin
    {7, 5, {100, 100, 500, 300}, 100, 199},  // one-pixel target both ways (T = 100)
    {11, 6, {0, 0, 1000, 500}, 300, 200},    // reduction: x + 1/2 runs into the next row
    {6, 5, {300, 200, 900, 700}, 500, 500},  // rectangle reaching past the picture
    {4, 4, {0, 0, 300, 300}, 400, 400},      // same size
};

TEST(Resample, FourSampleAveragesFourBilinearSamples) {
    for (const FourSampleCase& c : FOUR_SAMPLE_CASES) {
        const Picture s(c.sw, c.sh, uint32_t(c.sw * 7 + c.sh));
        const int tw = int(c.tw100 / 100), th = int(c.th100 / 100);
        std::vector<uint32_t> out = output_buffer(tw, th);
        ASSERT_EQ(resample_four_sample(s.view(), c.r, c.tw100, c.th100, out.data(), 1), 0);
        expect_every_pixel(
            out, tw, th, [&](int x, int y) { return four_sample_expected(s, c.r, c.tw100, c.th100, x, y); },
            sizes(c.sw, c.sh, tw, th));
        EXPECT_EQ(out.back(), 0xDEADBEEFu);
    }
    // Whole target sizes of 0 or above the limit are refused before anything is written.
    const Picture s(3, 3, 1);
    std::vector<uint32_t> out = output_buffer(2, 2, 7);
    EXPECT_EQ(resample_four_sample(s.view(), {0, 0, 200, 200}, 99, 200, out.data(), 1), -1);
    EXPECT_EQ(resample_four_sample(s.view(), {0, 0, 200, 200}, 200, 819300, out.data(), 1), -1);
    EXPECT_EQ(out, output_buffer(2, 2, 7));
}

TEST(Resample, FourSampleGivesTheSameBytesOnOneOrTwoWorkers) {
    const int before = host().worker_count;
    host_setup().worker_count = 2;
    ASSERT_EQ(start_worker_pool(), 0);
    ASSERT_EQ(worker_pool_size(), 2);
    for (const FourSampleCase& c : FOUR_SAMPLE_CASES) {
        const Picture s(c.sw, c.sh, uint32_t(c.sw + 99));
        const int tw = int(c.tw100 / 100), th = int(c.th100 / 100);
        std::vector<uint32_t> one = output_buffer(tw, th), two = output_buffer(tw, th);
        ASSERT_EQ(resample_four_sample(s.view(), c.r, c.tw100, c.th100, one.data(), 1), 0);
        ASSERT_EQ(resample_four_sample(s.view(), c.r, c.tw100, c.th100, two.data(), 2), 0);
        EXPECT_EQ(one, two) << c.sw << "x" << c.sh;
    }
    // A larger picture, so both bands hold many rows.
    const Picture big(40, 30, 5);
    std::vector<uint32_t> one = output_buffer(57, 43), two = output_buffer(57, 43);
    ASSERT_EQ(resample_four_sample(big.view(), {120, 80, 3850, 2790}, 5700, 4300, one.data(), 1), 0);
    ASSERT_EQ(resample_four_sample(big.view(), {120, 80, 3850, 2790}, 5700, 4300, two.data(), 2), 0);
    stop_worker_pool();
    host_setup().worker_count = before;
    EXPECT_EQ(one, two);
    EXPECT_EQ(one[size_t(42 * 57 + 56)], four_sample_expected(big, {120, 80, 3850, 2790}, 5700, 4300, 56, 42));
}

// ---- Lanczos-2 -----------------------------------------------------------------------------------

constexpr double PI_F = 3.1415927410125732;

double lanczos(double x) {
    if (!(std::fabs(x) < 2)) return 0;
    auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(PI_F * v) / (PI_F * v); };
    return sinc(x) * sinc(x * 0.5);
}

int64_t reflect(int64_t j, int64_t n) {
    for (;;) {
        if (j < 0)
            j = -j;
        else if (j >= n)
            j = 2 * n - j - 1;
        else
            return j;
    }
}

// One direction: target index i of `target` from `source` pixels read through get(j).
template <class Get>
uint32_t lanczos_expected(int source, int target, int i, Get get) {
    double r, c;
    if (target == 1 && source > 1) {  // one pixel: centred, the whole picture at scale 1/source
        r = 1.0 / source;
        c = (source - 1) / 2.0;
    } else {
        r = source == 1 ? double(target) : double(target - 1) / double(source - 1);
        c = i / r;
    }
    const double k = r > 1 ? 1.0 : r;  // enlargement keeps two source pixels of support
    int64_t sums[4] = {0, 0, 0, 0}, wsum = 0;
    for (int64_t j = int64_t(std::floor(c - 2 / k)); j <= int64_t(std::ceil(c + 2 / k)); ++j) {
        const int64_t wt = int64_t(std::trunc(lanczos((c - double(j)) * k) * k * 65536.0));
        const uint32_t v = get(reflect(j, source));
        wsum += wt;
        for (int b = 0; b < 4; ++b) sums[b] += wt * channel(v, b);
    }
    int out[4];
    for (int b = 0; b < 4; ++b) out[b] = clamp255(sums[b] / (wsum + 1));
    if (out[3] > 252) out[3] = 255;
    return pack(out);
}

TEST(Resample, LanczosRunsRowsThenColumns) {
    struct Case {
        int sw, sh, tw, th;
    } cases[] = {
        {5, 4, 3, 3},  // shrinking
        {9, 6, 4, 2},  // strong shrinking: taps mirrored more than once
        {7, 5, 7, 5},  // same size
        {5, 4, 7, 3},  // enlarge across, shrink down
        {3, 3, 8, 8},  // enlargement
        {6, 5, 1, 1},  // one-pixel target
        {1, 4, 3, 4},  // one-pixel-wide source
    };
    for (const Case& c : cases) {
        const Picture s(c.sw, c.sh, uint32_t(c.sw * 13 + c.th));
        std::vector<uint32_t> mid(size_t(c.tw) * size_t(c.sh));
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.tw; ++x)
                mid[size_t(y * c.tw + x)] =
                    lanczos_expected(c.sw, c.tw, x, [&](int64_t j) { return s.px[size_t(y * c.sw + j)]; });
        std::vector<uint32_t> out = output_buffer(c.tw, c.th);
        ASSERT_EQ(resample_lanczos2(s.view(), out.data(), c.tw, c.th, 0), 0);
        expect_every_pixel(
            out, c.tw, c.th,
            [&](int x, int y) {
                return lanczos_expected(c.sh, c.th, y, [&](int64_t j) { return mid[size_t(j * c.tw + x)]; });
            },
            sizes(c.sw, c.sh, c.tw, c.th));
        EXPECT_EQ(out.back(), 0xDEADBEEFu);
    }
}

TEST(Resample, LanczosEnlargementLeavesNoPixelEmpty) {
    // Doubling a flat opaque picture: every target pixel, those halfway between source pixels
    // included, keeps (nearly) the colour; the alpha rule lifts 254 to 255.
    Picture s(4, 3, 2);
    for (uint32_t& p : s.px) p = 0xFF808080u;
    std::vector<uint32_t> out = output_buffer(7, 5);
    ASSERT_EQ(resample_lanczos2(s.view(), out.data(), 7, 5, 0), 0);
    for (int i = 0; i < 7 * 5; ++i) {
        EXPECT_EQ(out[size_t(i)] >> 24, 0xFFu) << i;
        EXPECT_NEAR(double(out[size_t(i)] & 0xFF), 128.0, 2.0) << i;
    }
}

// ---- rotation ------------------------------------------------------------------------------------

std::vector<uint32_t> rotated(const Picture& s, int64_t angle, int method, uint32_t fill = 0xDEADBEEFu) {
    std::vector<uint32_t> out = output_buffer(s.w, s.h, fill);
    EXPECT_EQ(rotate_picture(s.view(), angle, method, out.data()), 0);
    out.resize(size_t(s.w * s.h));
    return out;
}

TEST(Rotate, ZeroAndFullTurnsCopyAndHalfTurnIsExact) {
    const Picture s(5, 3, 9);
    const std::vector<uint32_t> picture(s.px.begin(), s.px.begin() + 15);
    for (int method = 1; method <= 3; ++method) {
        for (int64_t a : {0, 360, 720, -360}) EXPECT_EQ(rotated(s, a, method), picture) << method << " " << a;
        for (int64_t a : {180, 540, -180}) {
            const std::vector<uint32_t> out = rotated(s, a, method);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                    EXPECT_EQ(out[size_t(y * 5 + x)], s.px[size_t((2 - y) * 5 + (4 - x))]) << method << " " << a;
        }
    }
}

TEST(Rotate, QuarterTurnOfFourByFour) {
    // Output (x, y) = source (4 - y, x) for rows 1..3; row 0 would read column 4 and is 0. The
    // same for all three methods (method 2 writes the zeros too at 90 and 270).
    const Picture s(4, 4, 4);
    for (int method = 1; method <= 3; ++method) {
        const std::vector<uint32_t> out = rotated(s, 90, method);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out[size_t(x)], 0u) << method;
        for (int y = 1; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(out[size_t(y * 4 + x)], s.px[size_t(x * 4 + (4 - y))]) << method;
        EXPECT_EQ(rotated(s, -90, method), rotated(s, 270, method)) << method;
    }
}

// The 16.16 source point of output (x, y).
struct Mapping {
    int64_t C, S, cx, cy;
    Mapping(const Picture& s, int64_t a) : cx(s.w / 2), cy(s.h / 2) {
        const double t = double(a) * 3.1415926535 / 180;
        C = int32_t(std::trunc(std::cos(t) * 65536));
        S = int32_t(std::trunc(std::sin(t) * 65536));
    }
    int64_t X(int64_t x, int64_t y) const { return cx * 65536 + C * (x - cx) - S * (y - cy); }
    int64_t Y(int64_t x, int64_t y) const { return cy * 65536 + S * (x - cx) + C * (y - cy); }
};

TEST(Rotate, NearestAndKeepingMethodsFollowTheMapping) {
    const Picture s(7, 5, 6);
    for (int64_t a : {30, 45, 91, 200, 333}) {
        const Mapping m(s, a);
        const std::vector<uint32_t> nearest = rotated(s, a, 1);
        const std::vector<uint32_t> kept = rotated(s, a, 2, 0x5A5A5A5Au);
        int outside = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const int64_t col = floor_div(m.X(x, y), 65536), row = floor_div(m.Y(x, y), 65536);
                const bool inside = col >= 0 && col < s.w && row >= 0 && row < s.h;
                outside += !inside;
                const uint32_t want = inside ? s.px[size_t(row * s.w + col)] : 0u;
                EXPECT_EQ(nearest[size_t(y * s.w + x)], want) << a << " at " << x << "," << y;
                EXPECT_EQ(kept[size_t(y * s.w + x)], inside ? want : 0x5A5A5A5Au) << a << " at " << x << "," << y;
            }
        EXPECT_GT(outside, 0) << a;  // the corners leave the picture at these angles
    }
}

TEST(Rotate, InterpolatingMethodBlendsFourPixels) {
    const Picture s(7, 6, 8);
    for (int64_t a : {30, 45, 135, 250, 300}) {
        const Mapping m(s, a);
        const std::vector<uint32_t> out = rotated(s, a, 3);
        int drawn = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const int64_t X = m.X(x, y), Y = m.Y(x, y);
                const int64_t Xp = m.C > 0 ? m.X(x + 1, y) : m.X(x - 1, y);
                const int64_t Yp = m.S > 0 ? m.Y(x + 1, y) : m.Y(x - 1, y);
                const int64_t c0 = floor_div(X, 65536), c1 = floor_div(Xp, 65536);
                const int64_t r0 = floor_div(Y, 65536), r1 = floor_div(Yp, 65536);
                uint32_t want = 0;
                if (c0 >= 0 && c1 >= 0 && c0 < s.w && c1 < s.w && r0 >= 0 && r1 >= 0 && r0 < s.h && r1 < s.h) {
                    ++drawn;
                    const int fx = int(floor_div(X, 256) % 256 + 256) % 256,
                              fy = int(floor_div(Y, 256) % 256 + 256) % 256;
                    auto P = [&](int64_t c, int64_t r, int b) {
                        return int64_t(channel(s.px[size_t(r * s.w + c)], b));
                    };
                    int ch[4];
                    for (int b = 0; b < 4; ++b) {
                        const int64_t top = P(c0, r0, b) + floor_div((P(c1, r0, b) - P(c0, r0, b)) * fx, 256);
                        const int64_t bottom = P(c0, r1, b) + floor_div((P(c1, r1, b) - P(c0, r1, b)) * fx, 256);
                        ch[b] = int(top + floor_div((bottom - top) * fy, 256));
                    }
                    want = pack(ch);
                }
                EXPECT_EQ(out[size_t(y * s.w + x)], want) << a << " at " << x << "," << y;
            }
        EXPECT_GT(drawn, 0) << a;
    }
}

TEST(Rotate, RefusesUnknownMethods) {
    const Picture s(3, 3, 1);
    std::vector<uint32_t> out = output_buffer(3, 3, 7);
    EXPECT_EQ(rotate_picture(s.view(), 30, 0, out.data()), -1);
    EXPECT_EQ(rotate_picture(s.view(), 30, 4, out.data()), -1);
    EXPECT_EQ(out, output_buffer(3, 3, 7));
}

}  // namespace
}  // namespace zv
