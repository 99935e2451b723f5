// The presenter's arithmetic: the CPU scalers and the window geometry.
//  - both scalers against a per-pixel model written out here (fixed-point steps for nearest; the
//    corner-aligned position, a floating-point sharpening curve and byte-by-byte blends for
//    bilinear), plus hand-worked rows, corners, same-size copies and the worker bands;
//  - client sizes, aspect-keeping resizes and centring offsets against tables of worked cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/host.h"
#include "core/worker_pool.h"
#include "display/geometry.h"
#include "graphics/scalers.h"

namespace {

using namespace zv;

using Pixels = std::vector<uint32_t>;
// Fill value for every destination buffer; any pixel still holding it afterwards was never written
// by the scaler.
constexpr uint32_t SENTINEL = 0xDEADBEEFu;

// The picture depends only on the seed, so each size pair gets the same pixels on every run. All
// four bytes of each pixel are random, so every channel is exercised.
Pixels random_picture(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    Pixels p(size_t(w) * size_t(h));
    for (uint32_t& v : p) v = uint32_t(rng());
    return p;
}

using Scaler = void (*)(uint32_t*, int, int, const uint32_t*, int, int, int);

Pixels scaled(Scaler scaler, const Pixels& src, int src_w, int src_h, int dst_w, int dst_h, int workers) {
    // The destination is filled with SENTINEL first, so the tests can tell skipped pixels from
    // written ones. A `workers` of 0 gives the picture the pool tests treat as the calling
    // thread's.
    Pixels dst(size_t(dst_w) * size_t(dst_h), SENTINEL);
    scaler(dst.data(), dst_w, dst_h, src.data(), src_w, src_h, workers);
    return dst;
}

// ---------------------------------------------------------------------------------------------
// The model, one destination pixel at a time.

int model_nearest_index(int k, int src_extent, int dst_extent) {
    // The step is src/dst in 16.16 fixed point, truncated, and the index is k * step >> 16. For 3
    // -> 7 the step is 196608 / 7 = 28086, and k = 6 gives 168516 >> 16 = 2.
    const int64_t step = (int64_t(src_extent) << 16) / dst_extent;
    return int((int64_t(k) * step) >> 16);
}

uint32_t model_nearest(const Pixels& src, int src_w, int src_h, int dst_w, int dst_h, int x, int y) {
    // The row comes from y over the heights and the column from x over the widths, read from the
    // row-major source.
    return src[size_t(model_nearest_index(y, src_h, dst_h)) * size_t(src_w) +
               size_t(model_nearest_index(x, src_w, dst_w))];
}

// One axis of a bilinear sample. `next` is the neighbour, held at the last source pixel.
// `fraction` is the weight of `next` in 1/256.
struct Sample {
    int index, next, fraction;  // fraction already sharpened
};

Sample model_sample(int k, int src_extent, int dst_extent) {
    // The factor 100 appears in both numerator and denominator and cancels. A one-pixel
    // destination gets denominator 100, so k = 0 lands on position 0 instead of dividing by zero.
    const int64_t denominator = dst_extent == 1 ? 100 : int64_t(dst_extent - 1) * 100;
    // Corner-aligned position in 1/256 pixel: k * (src - 1) / (dst - 1). For 2 -> 5 at k = 1 it is
    // 25600 / 400 = 64, so index 0 with weight 64.
    const int64_t pos = int64_t(k) * 256 * (src_extent - 1) * 100 / denominator;
    const int index = int(pos / 256);
    const int w = int(pos % 256);
    // Sharpening pushes the weight away from the middle: 64 becomes trunc(-80 + 128) = 48. A
    // weight of 0 gives -32, which is clamped to 0, so exact source positions stay unblended.
    const int sharpened = std::clamp(int(std::trunc((w - 128) * 1.25 + 128)), 0, 255);
    // At k = dst - 1 the position is exactly 256 * (src - 1). Both index and next are then the
    // last pixel, and the last column or row copies the source.
    return {index, index + 1 < src_extent ? index + 1 : src_extent - 1, sharpened};
}

uint32_t model_bilinear(const Pixels& src, int src_w, int src_h, int dst_w, int dst_h, int x, int y) {
    const Sample sx = model_sample(x, src_w, dst_w);
    const Sample sy = model_sample(y, src_h, dst_h);
    // Row-major lookup. Sample indices are already inside the picture, so no bounds are checked
    // here.
    auto at = [&](int cx, int cy) { return src[size_t(cy) * size_t(src_w) + size_t(cx)]; };
    const uint32_t p00 = at(sx.index, sy.index), p01 = at(sx.next, sy.index);
    const uint32_t p10 = at(sx.index, sy.next), p11 = at(sx.next, sy.next);
    const int fx = sx.fraction, fy = sy.fraction;
    uint32_t out = 0;
    // Each of the four bytes is blended on its own, horizontally then vertically. Each stage
    // truncates its division, so a 0/255 pair at weight 48 gives 12240 / 256 = 47, not 48.
    for (int shift = 0; shift < 32; shift += 8) {
        auto byte = [shift](uint32_t p) { return int((p >> shift) & 0xFF); };
        const int top = (byte(p00) * (256 - fx) + byte(p01) * fx) / 256;
        const int bottom = (byte(p10) * (256 - fx) + byte(p11) * fx) / 256;
        const int value = (top * (256 - fy) + bottom * fy) / 256;
        // Each blended value is at most 255, so the shifted bytes never overlap.
        out |= uint32_t(value) << shift;
    }
    return out;
}

// 0, step, 2 * step, ... and always the last index n - 1.
std::vector<int> lattice(int n, int step) {
    std::vector<int> v;
    for (int i = 0; i < n; i += step) v.push_back(i);
    // With n = 10 and step 4 this gives 0, 4, 8, 9. With n = 9 it gives 0, 4, 8, since the last
    // index is already present.
    if (v.back() != n - 1) v.push_back(n - 1);
    return v;
}

struct SizePair {
    int src_w, src_h, dst_w, dst_h;
};

std::ostream& operator<<(std::ostream& os, const SizePair& s) {
    // Printed through SCOPED_TRACE so a failure names the size pair.
    return os << s.src_w << "x" << s.src_h << " -> " << s.dst_w << "x" << s.dst_h;
}

// ---------------------------------------------------------------------------------------------
// Scalers.

TEST(ScalerModel, BothScalersMatchThePerPixelModel) {
    // The pairs cover upscaling, downscaling, one-pixel targets, single rows and columns, and one
    // axis growing while the other shrinks.
    const SizePair pairs[] = {
        {1, 1, 1, 1}, {3, 2, 7, 5}, {800, 600, 1024, 768}, {1280, 720, 640, 360}, {5, 5, 1, 1},
        {2, 2, 1, 3}, {1, 4, 3, 2}, {4, 1, 9, 1},          {7, 3, 3, 7},          {33, 17, 100, 9},
    };
    struct Kind {
        const char* name;
        Scaler scaler;
        uint32_t (*model)(const Pixels&, int, int, int, int, int, int);
    };
    const Kind kinds[] = {{"nearest", scale_nearest, model_nearest}, {"bilinear", scale_bilinear, model_bilinear}};
    for (const SizePair& s : pairs) {
        // The seed mixes the source width with the destination height, so different pairs get
        // different pictures.
        const Pixels src = random_picture(s.src_w, s.src_h, uint32_t(s.src_w * 7919 + s.dst_h));
        // Large pictures are checked on a lattice of rows and columns that includes the last ones.
        const int row_step = std::max(1, s.dst_h / 48), col_step = std::max(1, s.dst_w / 64);
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(testing::Message() << kind.name << " " << s);
            const Pixels dst = scaled(kind.scaler, src, s.src_w, s.src_h, s.dst_w, s.dst_h, 0);
            int mismatches = 0;
            // For 1024x768 both steps are 16: rows 0, 16, ..., 752 and then 767 are checked, and
            // likewise for columns.
            for (int y : lattice(s.dst_h, row_step))
                for (int x : lattice(s.dst_w, col_step)) {
                    const uint32_t want = kind.model(src, s.src_w, s.src_h, s.dst_w, s.dst_h, x, y);
                    const uint32_t got = dst[size_t(y) * size_t(s.dst_w) + size_t(x)];
                    // Every mismatch is counted, but only the first five are reported singly to
                    // keep the output short. The count check below reports the total.
                    if (got != want && ++mismatches <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " != " << want;
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// Source row 0x00000000, 0xFFFFFFFF stretched to five pixels: the positions fall at 0, 1/4, 1/2,
// 3/4 and 1, and the sharpening curve moves 64 and 192 (out of 256) to 48 and 208, so every byte
// reads 255 * w' / 256: 0, 47, 127, 207, 255 (an unsharpened blend would give 63 and 191).
// The picture command scales a rectangle: nearest over whole pixels, bilinear over hundredths of a
// pixel, both held inside the picture where the rectangle reaches past it.
TEST(ScalerModel, AreasMatchThePerPixelModel) {
    struct Case {
        int src_w, src_h, dst_w, dst_h;
        ScaleArea area;  // whole pixels for nearest; the same times 100 plus `fine` for bilinear
        int64_t fine;
    };
    const Case cases[] = {
        {37, 23, 61, 29, {1, 0, 33, 22}, 50},  {37, 23, 10, 7, {5, 3, 20, 12}, -37},
        {16, 12, 40, 30, {-3, -2, 18, 15}, 0}, {9, 9, 1, 1, {2, 2, 6, 6}, 99},
        {9, 9, 5, 3, {8, 0, 8, 8}, 0},
    };
    // Floor division. C++ truncates toward zero, so when the remainder is nonzero and the signs
    // differ, one is subtracted: floor_div(-7, 2) is -3 - 1 = -4.
    auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src_w << "x" << c.src_h << " -> " << c.dst_w << "x" << c.dst_h);
        // Seeded from the destination size, which differs between every case.
        const Pixels src = random_picture(c.src_w, c.src_h, uint32_t(c.dst_w * 31 + c.dst_h));
        auto at = [&](int64_t x, int64_t y) { return src[size_t(y) * size_t(c.src_w) + size_t(x)]; };
        // Nearest: first + (k * ((extent << 16) / n) >> 16), held inside the picture.
        Pixels near(size_t(c.dst_w) * size_t(c.dst_h), SENTINEL);
        scale_nearest_area(near.data(), c.dst_w, c.dst_h, src.data(), c.src_w, c.src_h, c.area, 0);
        // The extent counts both ends, last - first + 1, and the result is clamped afterwards. For
        // the -3..18 area onto 40 columns the step is (22 << 16) / 40 = 36044. Column 0 reads -3,
        // held to 0, and column 39 reads -3 + 21 = 18, held to 15.
        auto near_index = [](int64_t first, int64_t last, int k, int n, int size) {
            const int64_t step = ((last - first + 1) << 16) / n;
            return std::clamp<int64_t>(first + ((k * step) >> 16), 0, size - 1);
        };
        // Bilinear: 1/256 position floor((first * 256 * (n - 1) + k * (last - first) * 256) /
        // (100 * (n - 1))), at least 0; the pixel and its neighbour held inside the picture.
        const ScaleArea a100{c.area.left * 100 + c.fine, c.area.top * 100 + c.fine, c.area.right * 100 - c.fine,
                             c.area.bottom * 100};
        Pixels bi(size_t(c.dst_w) * size_t(c.dst_h), SENTINEL);
        scale_bilinear_area(bi.data(), c.dst_w, c.dst_h, src.data(), c.src_w, c.src_h, a100, 0);
        auto sample = [&](int64_t first, int64_t last, int k, int n, int size) {
            // With one destination pixel, den is 1 and only k = 0 occurs. For the 9x9 -> 1x1 case,
            // left 299 gives floor(76544 / 100) = 765: index 2 with weight 253, which sharpens
            // past 255 and is clamped.
            const int64_t den = std::max(n - 1, 1);
            const int64_t pos =
                std::max<int64_t>(0, floor_div(first * 256 * den + k * (last - first) * 256, 100 * den));
            // When the index is held at size - 1, next is held there too. Both samples are then
            // the same pixel, so the weight no longer changes the result.
            const int64_t index = std::min<int64_t>(pos / 256, size - 1);
            const int w = int(pos % 256);
            return Sample{int(index), int(std::min<int64_t>(index + 1, size - 1)),
                          std::clamp(int(std::trunc((w - 128) * 1.25 + 128)), 0, 255)};
        };
        // These pictures are small, so every destination pixel is checked, not a lattice.
        for (int y = 0; y < c.dst_h; ++y)
            for (int x = 0; x < c.dst_w; ++x) {
                const size_t i = size_t(y) * size_t(c.dst_w) + size_t(x);
                // ASSERT_EQ ends the test at the first differing pixel and reports its
                // coordinates.
                ASSERT_EQ(near[i], at(near_index(c.area.left, c.area.right, x, c.dst_w, c.src_w),
                                      near_index(c.area.top, c.area.bottom, y, c.dst_h, c.src_h)))
                    << x << "," << y;
                const Sample sx = sample(a100.left, a100.right, x, c.dst_w, c.src_w);
                const Sample sy = sample(a100.top, a100.bottom, y, c.dst_h, c.src_h);
                uint32_t want = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    auto byte = [shift](uint32_t p) { return int((p >> shift) & 0xFF); };
                    const int top = (byte(at(sx.index, sy.index)) * (256 - sx.fraction) +
                                     byte(at(sx.next, sy.index)) * sx.fraction) /
                                    256;
                    const int bottom =
                        (byte(at(sx.index, sy.next)) * (256 - sx.fraction) + byte(at(sx.next, sy.next)) * sx.fraction) /
                        256;
                    want |= uint32_t((top * (256 - sy.fraction) + bottom * sy.fraction) / 256) << shift;
                }
                ASSERT_EQ(bi[i], want) << x << "," << y;
            }
    }
}

TEST(ScalerBilinear, SharpenedBlendBetweenBlackAndWhite) {
    const Pixels src = {0x00000000u, 0xFFFFFFFFu};
    const uint8_t bytes[] = {0, 47, 127, 207, 255};
    Pixels want;
    // Multiplying by 0x01010101 repeats the byte in all four channels.
    for (uint8_t b : bytes) want.push_back(uint32_t(b) * 0x01010101u);
    // The same two pixels as one row and as one column, so both axes must apply the same curve.
    EXPECT_EQ(scaled(scale_bilinear, src, 2, 1, 5, 1, 0), want) << "across";
    EXPECT_EQ(scaled(scale_bilinear, src, 1, 2, 1, 5, 0), want) << "down";
}

TEST(ScalerNearest, SourceColumnsFollowTheTruncatedStep) {
    struct Case {
        int src_w, dst_w;
        std::vector<int> columns;  // expected source column of each destination column (or a tail)
    };
    const Case cases[] = {
        {3, 7, {0, 0, 0, 1, 1, 2, 2}},
        {5, 2, {0, 2}},
        {4, 8, {0, 0, 1, 1, 2, 2, 3, 3}},
        {7, 3, {0, 2, 4}},
        // The step 65470 (1000 / 1001 in 16.16, truncated) falls short on the last column.
        {1000, 1001, {996, 997, 998}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src_w << " -> " << c.dst_w);
        Pixels src(size_t(c.src_w));
        // Each source pixel holds its own column number, so destination values read directly as
        // source columns.
        for (int i = 0; i < c.src_w; ++i) src[size_t(i)] = uint32_t(i);
        const Pixels dst = scaled(scale_nearest, src, c.src_w, 1, c.dst_w, 1, 0);
        // Only the last columns.size() destination pixels are compared. For the short cases that
        // is the whole row.
        const Pixels tail(dst.end() - std::ptrdiff_t(c.columns.size()), dst.end());
        // For 1000 -> 1001, column 998 gives 998 * 65470 = 65339060, just under 997 * 65536, so it
        // reads 996. Column 1000 reads 998, never 999.
        EXPECT_EQ(tail, Pixels(c.columns.begin(), c.columns.end()));
    }
}

TEST(ScalerCorners, BilinearKeepsAllFourCornersNearestTheTopLeft) {
    const SizePair pairs[] = {
        {3, 2, 7, 5},         {1, 1, 5, 4}, {800, 600, 1024, 768}, {640, 480, 1920, 1080}, {1000, 999, 1001, 1000},
        {1280, 720, 640, 360}};
    for (const SizePair& s : pairs) {
        SCOPED_TRACE(testing::Message() << s);
        const Pixels src = random_picture(s.src_w, s.src_h, 5);
        const Pixels bi = scaled(scale_bilinear, src, s.src_w, s.src_h, s.dst_w, s.dst_h, 0);
        const Pixels ne = scaled(scale_nearest, src, s.src_w, s.src_h, s.dst_w, s.dst_h, 0);
        auto src_at = [&](int x, int y) { return src[size_t(y) * size_t(s.src_w) + size_t(x)]; };
        auto dst_at = [&](const Pixels& d, int x, int y) { return d[size_t(y) * size_t(s.dst_w) + size_t(x)]; };
        // Bilinear's corner-aligned position puts the last column and row exactly on the source's,
        // with weight 0.
        EXPECT_EQ(dst_at(bi, 0, 0), src_at(0, 0));
        EXPECT_EQ(dst_at(bi, s.dst_w - 1, 0), src_at(s.src_w - 1, 0));
        EXPECT_EQ(dst_at(bi, 0, s.dst_h - 1), src_at(0, s.src_h - 1));
        EXPECT_EQ(dst_at(bi, s.dst_w - 1, s.dst_h - 1), src_at(s.src_w - 1, s.src_h - 1));
        // Nearest's truncated step only guarantees the first pixel; 1000 -> 1001 ends on column
        // 998.
        EXPECT_EQ(dst_at(ne, 0, 0), src_at(0, 0));
    }
    // Whole-number ratios land nearest's last column and row on the source's.
    const Pixels src = random_picture(640, 480, 6);
    // The step is exactly 32768 on both axes, so column 1279 gives 1279 * 32768 >> 16 = 639, and
    // row 959 gives 479.
    const Pixels ne = scaled(scale_nearest, src, 640, 480, 1280, 960, 0);
    EXPECT_EQ(ne[size_t(1280) * 960 - 1], src.back());
    EXPECT_EQ(ne[1279], src[639]);
}

TEST(ScalerIdentity, SameSizeIsAnExactCopy) {
    const SizePair sizes[] = {{1, 1, 1, 1}, {1, 9, 1, 9}, {9, 1, 9, 1}, {13, 7, 13, 7}, {640, 480, 640, 480}};
    for (const SizePair& s : sizes) {
        SCOPED_TRACE(testing::Message() << s);
        const Pixels src = random_picture(s.src_w, s.src_h, 11);
        // At equal sizes nearest's step is exactly 1 << 16. Bilinear's positions are whole pixels
        // with weight 0, and sharpening clamps that weight to 0, so no blending occurs.
        EXPECT_EQ(scaled(scale_nearest, src, s.src_w, s.src_h, s.dst_w, s.dst_h, 0), src);
        EXPECT_EQ(scaled(scale_bilinear, src, s.src_w, s.src_h, s.dst_w, s.dst_h, 0), src);
    }
    // One axis unchanged: the picture is only resampled along the other.
    const Pixels src = random_picture(6, 4, 12);
    // The width is unchanged, so columns map one to one. Rows 0 and 8 land on source rows 0 and 3
    // with weight 0. Row 4 lands on 384 (row 1, weight 128) and is blended, so it is not checked.
    const Pixels wide = scaled(scale_bilinear, src, 6, 4, 6, 9, 0);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(wide[size_t(x)], src[size_t(x)]);
        EXPECT_EQ(wide[size_t(8 * 6 + x)], src[size_t(3 * 6 + x)]);
    }
}

TEST(ScalerSizes, AnyExtentBelowOneLeavesTheDestinationAlone) {
    const Pixels src = random_picture(4, 4, 3);
    // A zero or negative extent on either side, source or destination, must leave all 16 pixels
    // untouched.
    const SizePair pairs[] = {{4, 4, 0, 4}, {4, 4, 4, 0}, {0, 4, 4, 4}, {4, -1, 4, 4}, {4, 4, -3, 2}};
    for (Scaler scaler : {scale_nearest, scale_bilinear})
        for (const SizePair& s : pairs) {
            SCOPED_TRACE(testing::Message() << s);
            Pixels dst(16, SENTINEL);
            scaler(dst.data(), s.dst_w, s.dst_h, src.data(), s.src_w, s.src_h, 0);
            EXPECT_EQ(dst, Pixels(16, SENTINEL));
        }
}

class ScalerPool : public testing::Test {
protected:
    // Any running pool is stopped first so that the new worker_count is used by start_worker_pool.
    // A return of 0 and a size of 2 are required before any test runs.
    void SetUp() override {
        stop_worker_pool();
        host_setup().worker_count = 2;
        ASSERT_EQ(start_worker_pool(), 0);
        ASSERT_EQ(worker_pool_size(), 2);
    }
    void TearDown() override {
        // The pool is stopped and worker_count is reset to 1, so tests outside this fixture do not
        // see two workers.
        stop_worker_pool();
        host_setup().worker_count = 1;
    }
};

// Bands of every split (including more workers than the pool or than destination rows) write the
// same pixels as the calling thread, and every row of the destination.
TEST_F(ScalerPool, BandsGiveTheSamePictureAsTheCallingThread) {
    const SizePair pairs[] = {
        {800, 600, 1024, 768}, {3, 2, 7, 5}, {5, 5, 9, 1}, {64, 48, 17, 3}, {1280, 720, 640, 360},
    };
    for (Scaler scaler : {scale_nearest, scale_bilinear})
        for (const SizePair& s : pairs) {
            const Pixels src = random_picture(s.src_w, s.src_h, 21);
            const Pixels alone = scaled(scaler, src, s.src_w, s.src_h, s.dst_w, s.dst_h, 0);
            // The single-thread picture must have written every pixel; otherwise sentinels could
            // match sentinels below.
            ASSERT_EQ(std::count(alone.begin(), alone.end(), SENTINEL), 0);
            // A negative count is included alongside the splits described above.
            for (int workers : {-1, 1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << s << ", " << workers << " workers");
                EXPECT_EQ(scaled(scaler, src, s.src_w, s.src_h, s.dst_w, s.dst_h, workers), alone);
            }
        }
}

TEST_F(ScalerPool, WithoutAPoolWorkersFallBackToTheCallingThread) {
    const Pixels src = random_picture(31, 17, 8);
    const Pixels alone = scaled(scale_bilinear, src, 31, 17, 50, 40, 0);
    // With the pool stopped, asking for 2 workers must still fill the whole picture with the same
    // pixels.
    stop_worker_pool();
    EXPECT_EQ(scaled(scale_bilinear, src, 31, 17, 50, 40, 2), alone);
    EXPECT_EQ(scaled(scale_nearest, src, 31, 17, 50, 40, 2), scaled(scale_nearest, src, 31, 17, 50, 40, 0));
}

// ---------------------------------------------------------------------------------------------
// Geometry.

TEST(GeometryFit, ClientSizeForEachSetting) {
    struct Case {
        int gw, gh, fw, fh, setting;
        bool maximised;
        int sw, sh;
        ClientFit want;
    };
    // For 800x600 over 1920x1080, 1080 * 800 / 600 = 1440 fits the height. Setting 2 takes the
    // other axis: 1920 * 600 / 800 = 1440 high. The maximised case truncates 1040 * 800 / 600 =
    // 1386.67 to 1386. Setting 1 over 2560x1440 first gives 1920x1440, then only the height is cut
    // to the screen, and the kind stays SCALE_FIT_HEIGHT. Setting 7 behaves like 0.
    const Case cases[] = {
        // A 4:3 game over a 16:9 screen.
        {800, 600, 1920, 1080, 1, false, 1920, 1080, {1440, 1080, SCALE_FIT_HEIGHT}},
        {800, 600, 1920, 1080, 3, false, 1920, 1080, {1920, 1080, SCALE_STRETCH}},
        {800, 600, 1920, 1080, 0, false, 1920, 1080, {800, 600, SCALE_NONE}},
        {800, 600, 1920, 1080, 2, false, 1920, 1080, {1920, 1440, SCALE_FIT_WIDTH}},
        {800, 600, 1920, 1080, 7, false, 1920, 1080, {800, 600, SCALE_NONE}},
        // A target taller than the game's aspect: width-bound.
        {800, 600, 1024, 1024, 1, false, 1024, 1024, {1024, 768, SCALE_FIT_WIDTH}},
        {800, 600, 1024, 1024, 2, false, 1024, 1024, {1365, 1024, SCALE_FIT_HEIGHT}},
        // The same aspect is height-bound (the bound is <=).
        {800, 600, 1600, 1200, 1, false, 1920, 1200, {1600, 1200, SCALE_FIT_HEIGHT}},
        {800, 600, 1600, 1200, 2, false, 1920, 1200, {1600, 1200, SCALE_FIT_WIDTH}},
        // A maximised window fits whatever the setting.
        {800, 600, 1920, 1040, 0, true, 1920, 1080, {1386, 1040, SCALE_FIT_HEIGHT}},
        {800, 600, 1920, 1040, 2, true, 1920, 1080, {1386, 1040, SCALE_FIT_HEIGHT}},
        {800, 600, 1920, 1040, 3, true, 1920, 1080, {1386, 1040, SCALE_FIT_HEIGHT}},
        // The screen cuts every client but a cover, one axis at a time.
        {2000, 1000, 1920, 1080, 0, false, 1920, 1080, {1920, 1000, SCALE_NONE}},
        {800, 600, 2560, 1440, 3, false, 1920, 1080, {1920, 1080, SCALE_STRETCH}},
        {800, 600, 2560, 1440, 1, false, 1920, 1080, {1920, 1080, SCALE_FIT_HEIGHT}},
        {800, 600, 2560, 1440, 2, false, 1920, 1080, {2560, 1920, SCALE_FIT_WIDTH}},
        // Products beyond 32 bits.
        {50000, 40000, 60000, 45000, 1, false, 100000, 100000, {56250, 45000, SCALE_FIT_HEIGHT}},
        // No game size.
        {0, 600, 1920, 1080, 1, false, 1920, 1080, {0, 600, SCALE_NONE}},
        {800, -1, 1920, 1080, 3, true, 1920, 1080, {800, -1, SCALE_NONE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gw << "x" << c.gh << " over " << c.fw << "x" << c.fh << ", setting "
                                        << c.setting << (c.maximised ? ", maximised" : "") << ", screen " << c.sw << "x"
                                        << c.sh);
        // When the game width or height is below one, the game size comes back unchanged as
        // SCALE_NONE, even when maximised.
        const ClientFit got = fit_client_size(c.gw, c.gh, c.fw, c.fh, c.setting, c.maximised, c.sw, c.sh);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
        EXPECT_EQ(got.kind, c.want.kind);
    }
}

TEST(GeometryKeepAspect, LargestClientOfTheGameAspect) {
    struct Case {
        int gw, gh, area_w, area_h, w, h;
    };
    // Unlike fit_client_size, this rounds to the nearest pixel: 1000 * 800 / 600 = 1333.3 gives
    // 1333, and 100 * 2 / 3 = 66.7 gives 67. With a zero game width, the area itself is returned.
    const Case cases[] = {
        {800, 600, 1000, 1000, 1000, 750},   // width wins
        {800, 600, 1920, 1000, 1333, 1000},  // height wins, 1333.3 rounds down
        {800, 600, 1600, 1200, 1600, 1200},  // same aspect
        {3, 2, 100, 1000, 100, 67},          // 66.7 rounds up
        {2, 3, 1000, 100, 67, 100},
        {16, 9, 1280, 1280, 1280, 720},
        {50000, 10000, 30000, 50000, 30000, 6000},  // cross products beyond 32 bits
        {0, 600, 640, 480, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gw << "x" << c.gh << " in " << c.area_w << "x" << c.area_h);
        // The outputs start at -1, so a call that leaves either of them unwritten fails.
        int w = -1, h = -1;
        keep_aspect(c.gw, c.gh, c.area_w, c.area_h, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST(GeometryCentre, OffsetsTruncateTowardZero) {
    struct Case {
        int aw, ah, cw, ch, x, y;
    };
    // The offset is (area - client) / 2: (1920 - 1440) / 2 = 240, (1366 - 1024) / 2 = 171, and
    // (768 - 767) / 2 truncates to 0.
    const Case cases[] = {
        {1920, 1080, 1440, 1080, 240, 0}, {801, 601, 800, 600, 0, 0},
        {800, 600, 801, 603, 0, -1},  // larger clients: -1 / 2 is 0, -3 / 2 is -1
        {100, 100, 0, 0, 50, 50},         {1366, 768, 1024, 767, 171, 0},
    };
    for (const Case& c : cases) {
        // The outputs start at 99, so an unwritten offset cannot pass by matching an expected
        // value.
        int x = 99, y = 99;
        centre_offset(c.aw, c.ah, c.cw, c.ch, &x, &y);
        EXPECT_EQ(x, c.x) << c.aw << "x" << c.ah << " around " << c.cw << "x" << c.ch;
        EXPECT_EQ(y, c.y) << c.aw << "x" << c.ah << " around " << c.cw << "x" << c.ch;
    }
}

}  // namespace
