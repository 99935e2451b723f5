// The picture command's pixel arithmetic: fills, alpha ramps, the merges, cross-fades, the
// keep-differing / keep-equal comparisons, trimming, margins and rectangle copies. Expected
// pixels are worked out here from each rule, one pixel at a time, on pictures of varied bytes
// with placements that hang over every edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "graphics/layer.h"
#include "graphics/picture_merges.h"
#include "graphics/resample.h"

namespace zv {
namespace {

constexpr uint32_t SPARE = 0xDEADBEEFu;

// A picture with the layer buffer layout (a spare row and word after the pixels). The pixels get
// varied bytes from a seed; the spare words hold SPARE so a write past the picture shows.
struct Picture {
    int w, h;
    std::vector<uint32_t> px;
    Picture(int width, int height, uint32_t seed) : w(width), h(height) {
        px.assign(size_t(w) * size_t(h + 1) + 1, SPARE);
        uint32_t s = seed * 2654435761u + 977u;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            s = s * 1103515245u + 12345u;
            px[i] = (s >> 5) ^ (s << 11);
        }
    }
    uint32_t& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    PixelView view() const { return {px.data(), w, h}; }
    PixelSpan span() { return {px.data(), w, h}; }
    bool spare_untouched() const {
        return std::all_of(px.begin() + ptrdiff_t(w) * h, px.end(), [](uint32_t v) { return v == SPARE; });
    }
};

int64_t byte_at(uint32_t p, int b) { return int64_t((p >> (8 * b)) & 0xFF); }
uint32_t pack(const int64_t c[4]) {
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}
int64_t clamp255(int64_t v) { return std::min<int64_t>(255, std::max<int64_t>(0, v)); }
// Mathematical floor of n / d (d > 0), through the non-negative remainder.
int64_t floor_of(int64_t n, int64_t d) {
    const int64_t rem = ((n % d) + d) % d;
    return (n - rem) / d;
}
bool inside(int64_t x, int64_t y, int64_t w, int64_t h) { return x >= 0 && y >= 0 && x < w && y < h; }

// Every pixel of `got` against expected(x, y), then the spare words.
template <class Expected>
void expect_pixels(const Picture& got, Expected expected, const std::string& what) {
    for (int y = 0; y < got.h; ++y)
        for (int x = 0; x < got.w; ++x) ASSERT_EQ(got.at(x, y), expected(x, y)) << what << " at " << x << "," << y;
    EXPECT_TRUE(got.spare_untouched()) << what;
}

std::string at_text(int64_t x, int64_t y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

// ---- fills --------------------------------------------------------------------------------------

enum class FillKind { opaque, alpha, value };

struct FillCase {
    FillKind kind;
    Rect r;
    uint32_t a;
};

TEST(PictureMerges, FillsChangeOnlyTheRectangle) {
    const FillCase cases[] = {
        {FillKind::opaque, {2, 1, 5, 3}, 0x12345678u},   // the alpha byte of the value is ignored
        {FillKind::alpha, {0, 2, 6, 2}, 0xABCDEF40u},    // only the low byte counts
        {FillKind::value, {3, 0, 3, 4}, 0x00FF0080u},    // one column, every byte as given
        {FillKind::value, {-3, -2, 1, 1}, 0xCAFEF00Du},  // reaching out of the picture
        {FillKind::opaque, {5, 3, 40, 9}, 0x00000000u},
        {FillKind::alpha, {4, 1, 2, 3}, 0x11u},  // empty rectangle: nothing changes
    };
    for (const FillCase& c : cases) {
        const Picture before(7, 5, 3);
        Picture p = before;
        switch (c.kind) {
            case FillKind::opaque: fill_opaque(p.span(), c.r, c.a); break;
            case FillKind::alpha: fill_alpha(p.span(), c.r, c.a); break;
            case FillKind::value: fill_value(p.span(), c.r, c.a); break;
        }
        expect_pixels(
            p,
            [&](int x, int y) {
                const uint32_t old = before.at(x, y);
                if (x < c.r.left || x > c.r.right || y < c.r.top || y > c.r.bottom) return old;
                switch (c.kind) {
                    case FillKind::opaque: return 0xFF000000u | (c.a & 0xFFFFFFu);
                    case FillKind::alpha: return (old & 0xFFFFFFu) | (c.a & 0xFFu) << 24;
                    case FillKind::value: break;
                }
                return c.a;
            },
            "fill " + std::to_string(int(c.kind)) + " " + at_text(c.r.left, c.r.top));
    }
}

// ---- alpha ramp ---------------------------------------------------------------------------------

struct RampCase {
    int64_t top, bottom, a, b;
};

// The ramp's alpha for column x, straight from the three cases.
int64_t ramp_reference(int64_t alpha, int64_t x, int64_t a, int64_t b) {
    if (a == b) return x > a ? 0 : alpha;
    if (a > b) {
        if (x < b) return 0;
        if (x > a) return alpha;
        return alpha * ((x - b) * 255 / (a - b)) / 255;  // all terms >= 0: truncation is floor
    }
    if (x > b) return 0;
    if (x < a) return alpha;
    return alpha * (255 - (x - a) * 255 / (b - a)) / 255;
}

TEST(PictureMerges, AlphaRampFollowsTheColumns) {
    const RampCase cases[] = {
        {1, 3, 4, 4},                           // a == b: right of column 4 cleared
        {0, 6, -1, -1},                         // a == b left of the picture: every column cleared
        {0, 6, 20, 20},                         // a == b right of the picture: nothing changes
        {2, 4, 9, 2},                           // a > b: rising ramp
        {0, 1, 3, 2},                           // a > b by one column
        {0, 6, 7, 1},                           // a > b: rising ramp over most of the width
        {1, 5, 1, 9},                           // a < b: falling ramp
        {3, 3, 5, 6},                           // a < b by one column, one row
        {0, 6, 30, -12},                        // rising ramp wider than the picture on both sides
        {0, 6, -8, 25},                         // falling ramp wider than the picture
        {0, 6, 4000000000000, -5000000000000},  // ends far outside the picture
        {-5, 2, 2, 8},                          // rows reaching above the picture
        {5, 40, 8, 2},                          // rows reaching below it
        {4, 2, 2, 8},                           // no rows
    };
    for (const RampCase& c : cases) {
        const Picture before(11, 7, 5);
        Picture p = before;
        // Only the rows come from the rectangle: the ramp covers every column of those rows.
        alpha_ramp(p.span(), {3, c.top, 5, c.bottom}, c.a, c.b);
        expect_pixels(
            p,
            [&](int x, int y) {
                const uint32_t old = before.at(x, y);
                if (y < c.top || y > c.bottom) return old;
                const int64_t alpha = ramp_reference(byte_at(old, 3), x, c.a, c.b);
                return (old & 0xFFFFFFu) | uint32_t(alpha) << 24;
            },
            "ramp a=" + std::to_string(c.a) + " b=" + std::to_string(c.b));
    }
}

TEST(PictureMerges, AlphaRampHandValues) {
    // Alpha 200 everywhere, rising ramp from column 0 (b) to column 4 (a): factors
    // 0, 63, 127, 191, 255 -> alpha 0, 49, 99, 149, 200; column 5 keeps 200.
    Picture p(6, 1, 1);
    for (int x = 0; x < 6; ++x) p.at(x, 0) = 0xC8102030u;
    alpha_ramp(p.span(), {0, 0, 5, 0}, 4, 0);
    const uint32_t expected[] = {0, 49, 99, 149, 200, 200};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(p.at(x, 0), (expected[x] << 24) | 0x102030u) << x;

    // Ends at the limits of 64 bits: the picture sits in the middle of the ramp, factor
    // floor(255 * (2^63 + x) / (2^64 - 1)) = 127 -> 200 * 127 / 255 = 99 rising, and
    // 200 * (255 - 127) / 255 = 100 falling.
    const int64_t hi = std::numeric_limits<int64_t>::max(), lo = std::numeric_limits<int64_t>::min();
    Picture rising = p, falling = p;
    for (Picture* q : {&rising, &falling})
        for (int x = 0; x < 6; ++x) q->at(x, 0) = 0xC8102030u;
    alpha_ramp(rising.span(), {0, 0, 5, 0}, hi, lo);
    alpha_ramp(falling.span(), {0, 0, 5, 0}, lo, hi);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(rising.at(x, 0), 0x63102030u) << x;
        EXPECT_EQ(falling.at(x, 0), 0x64102030u) << x;
    }
}

// ---- placement ----------------------------------------------------------------------------------

struct PlacementCase {
    int sw, sh;
    int64_t x, y;
    int dw, dh;
    Rect expected;
};

TEST(PictureMerges, ClipPlacementGivesTheCoveredDestinationArea) {
    const PlacementCase cases[] = {
        {4, 3, 1, 1, 6, 5, {1, 1, 4, 3}},     {4, 3, -2, -1, 6, 5, {0, 0, 1, 1}}, {4, 3, 4, 3, 6, 5, {4, 3, 5, 4}},
        {10, 10, -2, -3, 6, 5, {0, 0, 5, 4}}, {4, 3, 5, 4, 6, 5, {5, 4, 5, 4}},
    };
    for (const PlacementCase& c : cases) {
        const Rect r = clip_placement(c.sw, c.sh, c.x, c.y, c.dw, c.dh);
        EXPECT_EQ(r.left, c.expected.left) << at_text(c.x, c.y);
        EXPECT_EQ(r.top, c.expected.top) << at_text(c.x, c.y);
        EXPECT_EQ(r.right, c.expected.right) << at_text(c.x, c.y);
        EXPECT_EQ(r.bottom, c.expected.bottom) << at_text(c.x, c.y);
    }
    const int64_t far = std::numeric_limits<int64_t>::max(), near = std::numeric_limits<int64_t>::min();
    const int64_t misses[][2] = {{6, 0}, {0, 5}, {-4, 0}, {0, -3}, {far, far}, {near, near}, {far, 0}, {0, near}};
    for (const auto& m : misses) {
        const Rect r = clip_placement(4, 3, m[0], m[1], 6, 5);
        EXPECT_GT(r.left, r.right) << at_text(m[0], m[1]);
    }
    EXPECT_TRUE(rect_empty(clip_placement(0, 3, 0, 0, 6, 5)));
    EXPECT_TRUE(rect_empty(clip_placement(4, 3, 0, 0, 6, 0)));
}

// Placements of a 4 x 3 source on a 6 x 5 destination: inside, at the origin, over each corner,
// and missing it to the right and to the top-left.
const int64_t PLACEMENTS[][2] = {{1, 1}, {0, 0}, {-2, -1}, {4, 3}, {3, -2}, {-1, 4}, {6, 0}, {-4, -3}};

// Alpha bytes that matter most to the merges: the ends and the middle.
const uint32_t KEY_ALPHAS[] = {0, 128, 255};

// Sets the alpha of the source (x, y) to KEY_ALPHAS[x % 3] and of the destination to
// KEY_ALPHAS[y % 3], so that a placement at (0, 0) meets every pair; other pixels keep their
// varied alpha.
void key_alphas(Picture* src, Picture* dst) {
    for (int y = 0; y < 3 && y < src->h; ++y)
        for (int x = 0; x < 3 && x < src->w; ++x) {
            src->at(x, y) = (src->at(x, y) & 0xFFFFFFu) | KEY_ALPHAS[x % 3] << 24;
            dst->at(x, y) = (dst->at(x, y) & 0xFFFFFFu) | KEY_ALPHAS[y % 3] << 24;
        }
}

// Runs `apply` for every placement and checks every destination pixel: a covered one against
// `expected(d, s)`, the others unchanged.
template <class Apply, class Expected>
void check_placements(Apply apply, Expected expected, const std::string& what) {
    for (const auto& pl : PLACEMENTS) {
        Picture src(4, 3, 11), dst(6, 5, 12);
        key_alphas(&src, &dst);
        const Picture before = dst;
        apply(dst.span(), src.view(), pl[0], pl[1]);
        expect_pixels(
            dst,
            [&](int x, int y) {
                const int64_t sx = x - pl[0], sy = y - pl[1];
                const uint32_t d = before.at(x, y);
                return inside(sx, sy, src.w, src.h) ? expected(d, src.at(int(sx), int(sy))) : d;
            },
            what + " at " + at_text(pl[0], pl[1]));
    }
}

// ---- merge --------------------------------------------------------------------------------------

uint32_t merge_reference(uint32_t d, uint32_t s, int64_t a) {
    const int64_t da = byte_at(d, 3), sa = byte_at(s, 3);
    const int64_t nda = da + floor_of(a * (sa - floor_of(da * sa, 255)), 256);
    const int64_t w = nda == 0 ? 0 : a * floor_of(256 * sa, nda);
    int64_t c[4];
    for (int b = 0; b < 3; ++b) c[b] = clamp255(byte_at(d, b) + floor_of((byte_at(s, b) - byte_at(d, b)) * w, 65536));
    c[3] = clamp255(nda);
    return pack(c);
}

TEST(PictureMerges, MergeAtEachOpacity) {
    for (int a : {1, 77, 128, 255, 256}) {
        check_placements([a](PixelSpan d, PixelView s, int64_t x, int64_t y) { merge(d, s, x, y, a); },
                         [a](uint32_t d, uint32_t s) { return merge_reference(d, s, a); },
                         "merge " + std::to_string(a));
    }
    // Opacity 0 or below changes nothing; above 256 counts as 256.
    for (int a : {0, -40}) {
        check_placements([a](PixelSpan d, PixelView s, int64_t x, int64_t y) { merge(d, s, x, y, a); },
                         [](uint32_t d, uint32_t) { return d; }, "merge " + std::to_string(a));
    }
    check_placements([](PixelSpan d, PixelView s, int64_t x, int64_t y) { merge(d, s, x, y, 1000); },
                     [](uint32_t d, uint32_t s) { return merge_reference(d, s, 256); }, "merge 1000");
}

TEST(PictureMerges, MergeHandValues) {
    Picture dst(3, 1, 1), src(3, 1, 2);
    // An opaque source at full opacity replaces the pixel.
    dst.at(0, 0) = 0x40102030u;
    src.at(0, 0) = 0xFFA0B0C0u;
    // A transparent source changes nothing.
    dst.at(1, 0) = 0x80102030u;
    src.at(1, 0) = 0x00FFFFFFu;
    // Onto a transparent pixel: alpha 255 at opacity 256 gives alpha 255 and the source colour.
    dst.at(2, 0) = 0x00FFFFFFu;
    src.at(2, 0) = 0xFF000000u;
    merge(dst.span(), src.view(), 0, 0, 256);
    EXPECT_EQ(dst.at(0, 0), 0xFFA0B0C0u);
    EXPECT_EQ(dst.at(1, 0), 0x80102030u);
    EXPECT_EQ(dst.at(2, 0), 0xFF000000u);

    // Opacity 128, source alpha 255 over a transparent white pixel: alpha 127,
    // w = 128 * floor(65280 / 127) = 65792, so 255 + floor(-255 * 65792 / 65536) = -1, clamped to 0.
    Picture d1(1, 1, 3), s1(1, 1, 4);
    d1.at(0, 0) = 0x00FFFFFFu;
    s1.at(0, 0) = 0xFF000000u;
    merge(d1.span(), s1.view(), 0, 0, 128);
    EXPECT_EQ(d1.at(0, 0), 0x7F000000u);
}

// ---- merge with opacities -----------------------------------------------------------------------

uint32_t merge_opacities_reference(uint32_t d, uint32_t s, int64_t a, int64_t b) {
    const int64_t da = floor_of(a * byte_at(d, 3), 256), sa = byte_at(s, 3);
    const int64_t nda = da + floor_of(b * (sa - floor_of(da * (sa + 1), 256)), 256);
    int64_t c[4];
    for (int k = 0; k < 3; ++k) {
        const int64_t dc = byte_at(d, k), sc = byte_at(s, k);
        c[k] = clamp255(dc + floor_of(floor_of((sc - dc) * b, 256) * sa, nda + 1));
    }
    c[3] = clamp255(nda);
    return pack(c);
}

TEST(PictureMerges, MergeWithOpacities) {
    const int pairs[][2] = {{256, 256}, {128, 128}, {256, 128}, {0, 256}, {256, 0},
                            {128, 0},   {0, 0},     {37, 201},  {256, 1}};
    for (const auto& p : pairs) {
        const int a = p[0], b = p[1];
        check_placements(
            [a, b](PixelSpan d, PixelView s, int64_t x, int64_t y) { merge_with_opacities(d, s, x, y, a, b); },
            [a, b](uint32_t d, uint32_t s) { return merge_opacities_reference(d, s, a, b); },
            "merge_with_opacities " + std::to_string(a) + "," + std::to_string(b));
    }
    // Opacities outside 0..256 are clamped.
    check_placements([](PixelSpan d, PixelView s, int64_t x, int64_t y) { merge_with_opacities(d, s, x, y, 999, -3); },
                     [](uint32_t d, uint32_t s) { return merge_opacities_reference(d, s, 256, 0); },
                     "merge_with_opacities 999,-3");
}

TEST(PictureMerges, MergeWithOpacitiesHandValues) {
    // Destination opacity 128 halves the alpha (200 -> 100); source opacity 0 keeps the colour.
    Picture d(2, 1, 1), s(2, 1, 2);
    d.at(0, 0) = 0xC8102030u;
    s.at(0, 0) = 0xFFFFFFFFu;
    // Both opacities 256, opaque white over transparent black: alpha 0 + 256 * 255 / 256 = 255,
    // colour 0 + floor(255 * 256 / 256) * 255 / (255 + 1) = 254 per channel.
    d.at(1, 0) = 0x00000000u;
    s.at(1, 0) = 0xFFFFFFFFu;
    merge_with_opacities({d.px.data(), 1, 1}, {s.px.data(), 1, 1}, 0, 0, 128, 0);
    EXPECT_EQ(d.at(0, 0), 0x64102030u);
    merge_with_opacities(d.span(), s.view(), 0, 0, 256, 256);
    EXPECT_EQ(d.at(1, 0), 0xFFFEFEFEu);

    // Source opacity 1, opaque black over transparent blue 1: alpha stays 0, so the blue step is
    // floor(-1 / 256) * 255 / 1 = -255 and 1 - 255 is clamped to 0.
    Picture d1(1, 1, 3), s1(1, 1, 4);
    d1.at(0, 0) = 0x00000001u;
    s1.at(0, 0) = 0xFF000000u;
    merge_with_opacities(d1.span(), s1.view(), 0, 0, 256, 1);
    EXPECT_EQ(d1.at(0, 0), 0x00000000u);
}

// ---- cross-fade ---------------------------------------------------------------------------------

uint32_t fade_reference(uint32_t s, uint32_t f, int64_t a) {
    const int64_t w = std::min<int64_t>(256, std::max<int64_t>(0, a + 1));
    int64_t c[4];
    for (int b = 0; b < 4; ++b) c[b] = byte_at(s, b) + floor_of((byte_at(f, b) - byte_at(s, b)) * w, 256);
    return pack(c);
}

TEST(PictureMerges, CrossFadeWeighsTheTwoPictures) {
    struct FirstSize {
        int w, h;
    };
    // The first picture as large as the source, smaller in both directions, and narrower only.
    const FirstSize firsts[] = {{4, 3}, {2, 2}, {3, 3}};
    for (int a : {0, 127, 255, 300, -1, -9}) {
        for (const FirstSize& fs : firsts) {
            for (const auto& pl : PLACEMENTS) {
                const Picture src(4, 3, 21), first(fs.w, fs.h, 22), before(6, 5, 23);
                Picture out = before;
                cross_fade(out.span(), src.view(), first.view(), pl[0], pl[1], a);
                expect_pixels(
                    out,
                    [&](int x, int y) {
                        const int64_t sx = x - pl[0], sy = y - pl[1];
                        if (!inside(sx, sy, src.w, src.h)) return before.at(x, y);
                        const uint32_t s = src.at(int(sx), int(sy));
                        // Where the first picture has no pixel the source stands in for it.
                        const uint32_t f = inside(sx, sy, first.w, first.h) ? first.at(int(sx), int(sy)) : s;
                        return fade_reference(s, f, a);
                    },
                    "cross_fade a=" + std::to_string(a) + " first " + std::to_string(fs.w) + "x" +
                        std::to_string(fs.h) + " at " + at_text(pl[0], pl[1]));
            }
        }
    }
}

TEST(PictureMerges, CrossFadeEnds) {
    // a = 255 (weight 256) gives the first picture, a = -1 (weight 0) the source.
    const Picture src(4, 3, 31), first(4, 3, 32);
    Picture out(4, 3, 33);
    cross_fade(out.span(), src.view(), first.view(), 0, 0, 255);
    EXPECT_EQ(out.px, first.px);
    cross_fade(out.span(), src.view(), first.view(), 0, 0, -1);
    EXPECT_EQ(out.px, src.px);
}

// ---- comparisons --------------------------------------------------------------------------------

// A destination where some covered pixels equal the source's: at placement (1, 1) of a 4 x 3
// source, every other pixel is copied over; one differs only in its alpha byte.
struct ComparePictures {
    Picture src{4, 3, 41}, dst{6, 5, 42};
    ComparePictures() {
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x)
                if ((x + y) % 2 == 0) dst.at(x + 1, y + 1) = src.at(x, y);
        dst.at(2, 1) = src.at(1, 0) ^ 0x01000000u;
    }
};

TEST(PictureMerges, KeepDifferingAndKeepEqual) {
    for (const bool differing : {true, false}) {
        for (const auto& pl : PLACEMENTS) {
            ComparePictures c;
            const Picture before = c.dst;
            if (differing)
                keep_differing(c.dst.span(), c.src.view(), pl[0], pl[1]);
            else
                keep_equal(c.dst.span(), c.src.view(), pl[0], pl[1]);
            expect_pixels(
                c.dst,
                [&](int x, int y) {
                    const int64_t sx = x - pl[0], sy = y - pl[1];
                    const uint32_t d = before.at(x, y);
                    if (!inside(sx, sy, c.src.w, c.src.h)) return d;
                    const uint32_t s = c.src.at(int(sx), int(sy));
                    if (differing) return d == s ? 0u : s;
                    return d == s ? d : 0u;
                },
                std::string(differing ? "keep_differing" : "keep_equal") + " at " + at_text(pl[0], pl[1]));
        }
    }
    // At (1, 1) the copied pixels are the equal ones: (1, 1) is equal, (2, 1) differs in alpha.
    ComparePictures c;
    const uint32_t equal = c.dst.at(1, 1), alpha_only = c.src.at(1, 0);
    keep_differing(c.dst.span(), c.src.view(), 1, 1);
    EXPECT_EQ(c.dst.at(1, 1), 0u);
    EXPECT_EQ(c.dst.at(2, 1), alpha_only);
    ComparePictures e;
    keep_equal(e.dst.span(), e.src.view(), 1, 1);
    EXPECT_EQ(e.dst.at(1, 1), equal);
    EXPECT_EQ(e.dst.at(2, 1), 0u);
}

// ---- trim ---------------------------------------------------------------------------------------

// The trimmed box by brute force: the bounding box of qualifying pixels on the chosen sides, or
// the first row / column on an axis with a trimmed side when nothing qualifies.
Rect trim_reference(const Picture& p, int sides, uint8_t limit) {
    int64_t l = p.w, t = p.h, r = -1, b = -1;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            if (byte_at(p.at(x, y), 3) > limit) {
                l = std::min<int64_t>(l, x), r = std::max<int64_t>(r, x);
                t = std::min<int64_t>(t, y), b = std::max<int64_t>(b, y);
            }
    Rect box{0, 0, p.w - 1, p.h - 1};
    if (r < 0) {
        if (sides & 12) box.bottom = 0;
        if (sides & 3) box.right = 0;
        return box;
    }
    if (sides & 8) box.top = t;
    if (sides & 4) box.bottom = b;
    if (sides & 2) box.left = l;
    if (sides & 1) box.right = r;
    return box;
}

// A 9 x 7 picture, alpha 0 except at the given pixels.
Picture sparse(std::initializer_list<std::array<int, 3>> pixels) {
    Picture p(9, 7, 51);
    for (uint32_t& v : p.px)
        if (v != SPARE) v &= 0xFFFFFFu;
    for (const auto& q : pixels) p.at(q[0], q[1]) = (p.at(q[0], q[1]) & 0xFFFFFFu) | uint32_t(q[2]) << 24;
    return p;
}

TEST(PictureMerges, TrimBoxOnEverySideAndLimit) {
    const Picture pictures[] = {
        sparse({{2, 1, 0xC8}, {5, 4, 0x50}, {6, 2, 0x30}, {3, 5, 0x10}}),
        sparse({{8, 6, 0xFF}}),  // only the bottom-right corner
        sparse({{0, 0, 0x01}}),  // only the top-left corner
        sparse({{8, 0, 0x90}, {0, 6, 0x90}}),
        sparse({}),         // nothing visible
        Picture(9, 7, 52),  // varied alpha everywhere
    };
    int index = 0;
    for (const Picture& p : pictures) {
        for (int limit : {0, 0x0F, 0x10, 0x40, 0x8F, 0xC7, 0xC8, 0xFE, 0xFF}) {
            for (int sides = 0; sides < 16; ++sides) {
                const Rect got = trim_box(p.view(), sides, uint8_t(limit));
                const Rect want = trim_reference(p, sides, uint8_t(limit));
                const std::string what = "picture " + std::to_string(index) + " limit " + std::to_string(limit) +
                                         " sides " + std::to_string(sides);
                EXPECT_EQ(got.left, want.left) << what;
                EXPECT_EQ(got.top, want.top) << what;
                EXPECT_EQ(got.right, want.right) << what;
                EXPECT_EQ(got.bottom, want.bottom) << what;
                EXPECT_FALSE(rect_empty(got)) << what;
            }
        }
        ++index;
    }
}

TEST(PictureMerges, TrimBoxHandValues) {
    const Picture p = sparse({{2, 1, 0xC8}, {5, 4, 0x50}, {6, 2, 0x30}, {3, 5, 0x10}});
    struct Case {
        int sides, limit;
        Rect want;
    };
    const Case cases[] = {
        {15, 0x20, {2, 1, 6, 4}},                           // all sides, the 0x10 pixel below the limit
        {15, 0x00, {2, 1, 6, 5}}, {8, 0x40, {0, 1, 8, 6}},  // top only
        {4, 0x40, {0, 0, 8, 4}},                            // bottom only
        {2, 0x40, {2, 0, 8, 6}},                            // left only
        {1, 0x40, {0, 0, 5, 6}},                            // right only
        {0, 0x40, {0, 0, 8, 6}},                            // nothing trimmed
        {15, 0xC8, {0, 0, 0, 0}},                           // nothing above the limit: one pixel
        {8, 0xFF, {0, 0, 8, 0}},                            // nothing qualifies, only rows trimmed: the first row
        {2, 0xFF, {0, 0, 0, 6}},                            // nothing qualifies, only columns trimmed: the first column
    };
    for (const Case& c : cases) {
        const Rect got = trim_box(p.view(), c.sides, uint8_t(c.limit));
        EXPECT_EQ(got.left, c.want.left) << c.sides << " " << c.limit;
        EXPECT_EQ(got.top, c.want.top) << c.sides << " " << c.limit;
        EXPECT_EQ(got.right, c.want.right) << c.sides << " " << c.limit;
        EXPECT_EQ(got.bottom, c.want.bottom) << c.sides << " " << c.limit;
    }
    EXPECT_TRUE(rect_empty(trim_box({nullptr, 0, 0}, 15, 0)));
}

// ---- margins ------------------------------------------------------------------------------------

struct MarginCase {
    int sw, sh;
    int64_t left, top, right, bottom;
};

TEST(PictureMerges, MarginsPlaceTheSourceInGrey) {
    const int64_t big = std::numeric_limits<int64_t>::max(), small = std::numeric_limits<int64_t>::min();
    const MarginCase cases[] = {
        {20, 20, -5, -5, -5, -5},      // cut 5 from each edge
        {5, 4, 3, 2, 1, 4},            // grey all round
        {6, 5, -2, 3, 4, -1},          // cut on the left and bottom, grey elsewhere
        {6, 5, 0, 0, 0, 0},            // a plain copy
        {6, 5, -5, -4, 0, 0},          // only the bottom-right pixel left
        {6, 5, 10, 0, -10, 0},         // source pushed out entirely: all grey
        {6, 5, big, 0, small + 1, 0},  // huge margins that cancel out
    };
    for (const MarginCase& c : cases) {
        const Picture src(c.sw, c.sh, 61);
        std::vector<uint32_t> out{1, 2, 3};
        int ow = 0, oh = 0;
        ASSERT_EQ(margins(src.view(), c.left, c.top, c.right, c.bottom, &out, &ow, &oh), 0);
        const int64_t want_w = int64_t(c.sw) + (c.left + c.right), want_h = int64_t(c.sh) + (c.top + c.bottom);
        ASSERT_EQ(ow, want_w);
        ASSERT_EQ(oh, want_h);
        ASSERT_EQ(out.size(), size_t(ow) * size_t(oh + 1) + 1);
        const std::string what = "margins " + std::to_string(c.left) + "," + std::to_string(c.top) + "," +
                                 std::to_string(c.right) + "," + std::to_string(c.bottom);
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                // Source pixel (x - left, y - top), done in 128 bits for the huge case.
                const __int128 sx = __int128(x) - c.left, sy = __int128(y) - c.top;
                const bool from_src = sx >= 0 && sy >= 0 && sx < c.sw && sy < c.sh;
                const uint32_t want = from_src ? src.at(int(sx), int(sy)) : 0x00808080u;
                ASSERT_EQ(out[size_t(y) * size_t(ow) + size_t(x)], want) << what << " at " << at_text(x, y);
            }
        for (size_t i = size_t(ow) * size_t(oh); i < out.size(); ++i) EXPECT_EQ(out[i], 0x00808080u) << what;
    }
}

TEST(PictureMerges, MarginsRefuseBadSizes) {
    const Picture src(20, 20, 71);
    const int64_t bad[][4] = {
        {-10, 0, -10, 0},   // width 0
        {0, -15, 0, -5},    // height 0
        {-30, 0, 0, 0},     // width negative
        {8000, 0, 173, 0},  // width 8193
        {0, 0, 0, 8173},    // height 8193
        {std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<int64_t>::max(), 0},
        {std::numeric_limits<int64_t>::min(), 0, 0, 0},
    };
    for (const auto& m : bad) {
        std::vector<uint32_t> out{7, 8, 9};
        int ow = -3, oh = -4;
        EXPECT_EQ(margins(src.view(), m[0], m[1], m[2], m[3], &out, &ow, &oh), -1) << m[0] << " " << m[2];
        EXPECT_EQ(out, (std::vector<uint32_t>{7, 8, 9}));
        EXPECT_EQ(ow, -3);
        EXPECT_EQ(oh, -4);
    }
    // The largest size is accepted.
    std::vector<uint32_t> out;
    int ow = 0, oh = 0;
    EXPECT_EQ(margins(src.view(), 8172, 0, 0, -19, &out, &ow, &oh), 0);
    EXPECT_EQ(ow, 8192);
    EXPECT_EQ(oh, 1);
    EXPECT_EQ(margins(src.view(), 0, 0, 0, 0, nullptr, &ow, &oh), -1);
}

// ---- copy ---------------------------------------------------------------------------------------

TEST(PictureMerges, CopyRectCopiesRowByRow) {
    const Picture src(7, 5, 81);
    const Rect rects[] = {{2, 1, 5, 3}, {0, 0, 6, 4}, {6, 4, 6, 4}, {0, 3, 6, 3}, {-2, -1, 1, 1}, {5, 3, 9, 6}};
    for (const Rect& r : rects) {
        const int64_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
        std::vector<uint32_t> out(size_t(w * h) + 1, SPARE);
        copy_rect(src.view(), r, out.data());
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const int64_t sx = r.left + x, sy = r.top + y;
                // Pixels of a rectangle reaching out of the picture come out as 0.
                const uint32_t want = inside(sx, sy, src.w, src.h) ? src.at(int(sx), int(sy)) : 0u;
                ASSERT_EQ(out[size_t(y * w + x)], want) << at_text(r.left, r.top) << " at " << at_text(x, y);
            }
        EXPECT_EQ(out.back(), SPARE);
    }
}

// ---- pictures without pixels --------------------------------------------------------------------

TEST(PictureMerges, EmptyPicturesChangeNothing) {
    const Picture before(6, 5, 91);
    Picture dst = before;
    const PixelView none{nullptr, 4, 3}, flat{before.px.data(), 0, 3};
    const PixelSpan no_span{nullptr, 6, 5};
    merge(dst.span(), none, 0, 0, 256);
    merge_with_opacities(dst.span(), flat, 0, 0, 256, 256);
    cross_fade(dst.span(), none, before.view(), 0, 0, 100);
    keep_differing(dst.span(), flat, 0, 0);
    keep_equal(dst.span(), none, 0, 0);
    fill_value({dst.px.data(), 0, 5}, {0, 0, 5, 4}, 0);
    alpha_ramp({dst.px.data(), 6, -1}, {0, 0, 5, 4}, 1, 3);
    merge(no_span, before.view(), 0, 0, 256);
    fill_opaque(no_span, {0, 0, 5, 4}, 0);
    EXPECT_EQ(dst.px, before.px);
    std::vector<uint32_t> out{5};
    int ow = 0, oh = 0;
    EXPECT_EQ(margins(none, 1, 1, 1, 1, &out, &ow, &oh), -1);
    EXPECT_EQ(out, std::vector<uint32_t>{5});
}

}  // namespace
}  // namespace zv
