// Blend tables and row kernels. The tests hold three things equal:
//  - the engine's lookup tables and the formulas that define them, evaluated here from scratch;
//  - each kernel set's scalar reference kernels and a straightforward per-pixel model of every
//    kernel rule, with that set's rounding;
//  - each set's SIMD forms and that set's reference kernels, byte for byte, on rows of many lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/blend_kernels.h"
#include "graphics/blend_tables.h"

namespace {

using namespace zv;

// ---------------------------------------------------------------------------------------------
// The model: every formula written out directly, with floor and trunc taken in double precision
// (exact for these magnitudes), independent of the engine's shifts and tables.

int fl(int64_t a, int64_t b) { return int(std::floor(double(a) / double(b))); }
int tr(int64_t a, int64_t b) { return int(std::trunc(double(a) / double(b))); }
int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

int model_soft_light(int s, int d) {
    const double root = std::sqrt(double(256 - d));
    if (s < 128) return clamp255(d + fl((s - 128) * int64_t(std::trunc(16384.0 - root)), 32768));
    if (d <= 32) return clamp255(d + fl((s - 128) * int64_t(std::trunc(16384.0 - root * (768 - 8 * d))), 32768));
    return clamp255(d + fl((s - 128) * int64_t(std::trunc(16384.0 - root)), 65536));
}

int model_overlay(int s, int d) {
    if (d < 128) return fl(2 * s * d, 255);
    if (d == 128) return s;
    return fl(s * (512 - 2 * d), 255) + 2 * d - 257;
}

int model_vivid_light(int s, int d) {
    if (s == 0) return 0;
    if (s <= 127) return d + 2 * s <= 255 ? 0 : fl(255 * (d + 2 * s - 255), 2 * s);
    if (s <= 254) return std::min(255, fl(255 * d, 510 - 2 * s));
    return 255;
}

struct ModeFormula {
    int mode;
    const char* name;
    int (*value)(int s, int d);
};

const ModeFormula MODE_FORMULAS[BLEND_MODE_COUNT] = {
    {BLEND_NORMAL, "normal", [](int s, int) { return s; }},
    {BLEND_ADD, "add", [](int s, int d) { return std::min(255, s + d); }},
    {BLEND_SUBTRACT, "subtract", [](int s, int d) { return std::max(0, s - d); }},
    {BLEND_MULTIPLY, "multiply", [](int s, int d) { return fl(s * d, 255); }},
    {BLEND_DIVIDE, "divide", [](int s, int d) { return d == 0 ? (s == 0 ? 0 : 255) : std::min(255, fl(255 * s, d)); }},
    {BLEND_SCREEN, "screen", [](int s, int d) { return s + d - fl(s * d, 255); }},
    {BLEND_LIGHTEN, "lighten", [](int s, int d) { return std::max(s, d); }},
    {BLEND_DARKEN, "darken", [](int s, int d) { return std::min(s, d); }},
    {BLEND_DIFFERENCE, "difference", [](int s, int d) { return std::abs(s - d); }},
    {BLEND_EXCLUSION, "exclusion", [](int s, int d) { return s + d - 2 * fl(s * d, 255); }},
    {BLEND_OVERLAY, "overlay", model_overlay},
    {BLEND_COLOR_DODGE, "colour dodge", [](int s, int d) { return std::min(255, fl(256 * d, 256 - s)); }},
    {BLEND_COLOR_BURN, "colour burn", [](int s, int d) { return std::max(0, 255 - fl(256 * (255 - d), s + 1)); }},
    {BLEND_LINEAR_BURN, "linear burn", [](int s, int d) { return clamp255(s + d - 255); }},
    {BLEND_HARD_LIGHT, "hard light", [](int s, int d) { return model_overlay(d, s); }},
    {BLEND_SOFT_LIGHT, "soft light", model_soft_light},
    {BLEND_VIVID_LIGHT, "vivid light", model_vivid_light},
    {BLEND_LINEAR_LIGHT, "linear light", [](int s, int d) { return clamp255(2 * s + d - 256); }},
    {BLEND_PIN_LIGHT, "pin light",
     [](int s, int d) { return s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255); }},
};

// B(s, d) of every mode, tabulated once from the formulas above.
struct ModelTables {
    std::vector<uint8_t> blend = std::vector<uint8_t>(size_t(BLEND_MODE_COUNT) * 65536);
    ModelTables() {
        for (const ModeFormula& f : MODE_FORMULAS)
            for (int s = 0; s < 256; ++s)
                for (int d = 0; d < 256; ++d) blend[size_t(f.mode) * 65536 + s * 256 + d] = uint8_t(f.value(s, d));
    }
    int b(int mode, int s, int d) const { return blend[size_t(mode) * 65536 + s * 256 + d]; }
};

const ModelTables& model() {
    static const ModelTables tables;
    return tables;
}

std::vector<int32_t> model_mask_weights(int a, int c, int b) {
    std::vector<int32_t> w(256);
    for (int m = 0; m < 256; ++m) {
        int64_t v;
        if (b == 256)
            v = m >= 256 - c ? 256 : 0;
        else
            v = std::min<int64_t>(255, c + int64_t(c) * fl(b, 2) - 128 * b + fl(int64_t(m) * b, 2)) + 1;
        w[m] = int32_t(std::floor(double(a) * double(v) / 256.0));
    }
    return w;
}

enum TableKind { PLAIN, ALPHA, MASKED, MASKED_ALPHA };
const char* const TABLE_NAMES[] = {"plain", "alpha", "masked", "masked alpha"};

// One row through the kernel at `index` of table `kind` of kernel set `set`, pixel by pixel, as
// the rules read.
void model_row(KernelSet set, TableKind kind, int index, int opacity, const int32_t* weights, uint8_t* dst,
               const uint8_t* src, const uint8_t* mask, int pixels) {
    const bool accelerated = set == KernelSet::ACCELERATED;
    const ModelTables& t = model();
    const int mode = index / 2;
    const bool second = index % 2 == 1;
    const int pairs = pixels / 2 * 2;
    for (int p = 0; p < pixels; ++p) {
        uint8_t* d = dst + p * 4;
        const uint8_t* s = src + p * 4;
        const bool paired = p < pairs;
        const int a = s[3];
        const auto general = [&](int channels, int64_t w, int64_t scale) {
            for (int c = 0; c < channels; ++c) d[c] = uint8_t(d[c] + fl((t.b(mode, s[c], d[c]) - d[c]) * w, scale));
        };
        switch (kind) {
            case PLAIN:
                for (int c = 0; c < 4; ++c) {
                    const int sv = s[c], dv = d[c], b = t.b(mode, sv, dv);
                    int r;
                    if (second) {
                        if (mode == BLEND_MULTIPLY)
                            r = fl(dv * (sv + 1), 256);
                        else if (mode == BLEND_SCREEN)
                            r = dv + sv - fl(dv * (sv + 1), 256);
                        else
                            r = b;  // normal copies, the others are B itself
                    } else if (mode == BLEND_NORMAL && opacity == 128) {
                        r = accelerated ? fl(sv + dv + 1, 2) : fl(sv, 2) + fl(dv, 2);
                    } else if (mode == BLEND_NORMAL && opacity > 128) {
                        r = sv + fl((dv - sv) * (256 - opacity), 256);
                    } else if (mode == BLEND_ADD) {
                        r = std::min(255, dv + fl(sv * opacity, 256));
                    } else if (mode == BLEND_DIFFERENCE) {
                        r = dv + tr((b - dv) * opacity, 256);
                    } else {
                        r = dv + fl((b - dv) * opacity, 256);
                    }
                    d[c] = uint8_t(r);
                }
                break;
            case ALPHA:
                if (mode == BLEND_NORMAL) {
                    const int f = second ? a : fl(opacity * a, 256);
                    if (paired && second && accelerated) {
                        for (int c = 0; c < 4; ++c)
                            d[c] = uint8_t(std::min(255, fl(d[c] * (256 - a), 256) + fl(s[c] * (a + 1), 256)));
                    } else if (paired) {
                        for (int c = 0; c < 4; ++c) d[c] = uint8_t(fl(d[c] * (256 - f) + s[c] * (f + 1), 256));
                    } else if (second) {
                        general(3, a + 1, 256);
                    } else {
                        for (int c = 0; c < 3; ++c) d[c] = uint8_t(fl(d[c] * (256 - f), 256) + fl((f + 1) * s[c], 256));
                    }
                } else {
                    general(3, second ? a + 1 : fl(opacity * (a + 1), 256), 256);
                }
                break;
            case MASKED: {
                const int w = weights[mask[p * 4]];
                if (w <= 1) break;
                if (mode == BLEND_NORMAL && second && paired) {
                    for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] - fl(w * (d[c] - s[c]), 256));
                } else {
                    general(3, w, 256);
                }
                break;
            }
            case MASKED_ALPHA: {
                const int w = weights[mask[p * 4]];
                if (w <= 1) break;
                general(3, int64_t(w) * (mode == BLEND_NORMAL ? a : a + 1), 65536);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Rows and kernel calls.

void run_kernel(const PixelKernels& k, TableKind kind, int index, int opacity, const int32_t* weights, uint8_t* dst,
                const uint8_t* src, const uint8_t* mask, int pixels) {
    switch (kind) {
        case PLAIN: k.plain[index](dst, src, opacity, pixels); break;
        case ALPHA: k.alpha[index](dst, src, opacity, pixels); break;
        case MASKED: k.masked[index](dst, src, mask, weights, pixels); break;
        case MASKED_ALPHA: k.masked_alpha[index](dst, src, mask, weights, pixels); break;
    }
}

const int OPACITIES[] = {0, 1, 128, 255, 256};
const int ALPHAS[] = {0, 1, 254, 255};
// Channel values around every boundary the formulas have (0, 127/128, 255, the soft light knee
// at 32, powers of two), plus a few in between.
const int CHANNEL_SAMPLES[] = {0,   1,   2,   3,   4,   7,   8,   15,  16,  31,  32,  33,  63,  64,  65,  96,  100, 126,
                               127, 128, 129, 130, 159, 191, 192, 200, 223, 224, 240, 247, 251, 252, 253, 254, 255};
constexpr int SAMPLE_COUNT = int(std::size(CHANNEL_SAMPLES));
constexpr int PAIR_COUNT = SAMPLE_COUNT * SAMPLE_COUNT;

// Layer, canvas and mask rows in which every sampled (layer, canvas) channel pair meets every
// sampled layer alpha in each of the blue, green and red positions; `pixels` is odd so that the
// last pixel is a lone one.
struct SampleRows {
    int pixels = PAIR_COUNT * 4 + 1;
    std::vector<uint8_t> src, dst, mask;
    SampleRows() : src(size_t(pixels) * 4), dst(size_t(pixels) * 4), mask(size_t(pixels) * 4) {
        for (int p = 0; p < pixels; ++p) {
            for (int c = 0; c < 4; ++c) {
                const int pair = (p / 4 + c * 401) % PAIR_COUNT;
                src[p * 4 + c] = uint8_t(CHANNEL_SAMPLES[pair / SAMPLE_COUNT]);
                dst[p * 4 + c] = uint8_t(CHANNEL_SAMPLES[pair % SAMPLE_COUNT]);
                mask[p * 4 + c] = uint8_t(p * 37 + c);
            }
            src[p * 4 + 3] = uint8_t(ALPHAS[p % 4]);
        }
    }
};

// The weight tables a masked kernel is tried with at one opacity: a hard edge, two ramps, and a
// synthetic table that runs through -2..256 regardless of the opacity.
std::vector<std::vector<int32_t>> weight_tables(int opacity) {
    std::vector<int32_t> ramp(256);
    for (int m = 0; m < 256; ++m) ramp[m] = std::min(256, m * 258 / 255 - 2);
    return {model_mask_weights(opacity, 128, 256), model_mask_weights(opacity, 200, 64),
            model_mask_weights(opacity, 0, 255), ramp};
}

// The single, empty weight table of the unmasked kernels.
const std::vector<std::vector<int32_t>> NO_WEIGHTS{{}};

// Calls f(kind, index, opacity, weights, weight table number, pixels) for every kernel of every
// table at every sampled opacity (each mask weight table for the masked tables), on rows of each
// length; stops at the first fatal failure.
template <class F>
void each_kernel_case(const std::vector<int>& lengths, F f) {
    for (TableKind kind : {PLAIN, ALPHA, MASKED, MASKED_ALPHA}) {
        const bool masked = kind == MASKED || kind == MASKED_ALPHA;
        for (int index = 0; index < KERNEL_TABLE_SIZE; ++index)
            for (int opacity : OPACITIES) {
                const auto tables = masked ? weight_tables(opacity) : NO_WEIGHTS;
                for (size_t wi = 0; wi < tables.size(); ++wi)
                    for (int pixels : lengths) {
                        f(kind, index, opacity, tables[wi].data(), int(wi), pixels);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
            }
    }
}

std::string where(TableKind kind, int index, int opacity, int pixels, int weights) {
    return std::string(TABLE_NAMES[kind]) + " table, mode " + MODE_FORMULAS[index / 2].name +
           (index % 2 ? " (second entry)" : " (first entry)") + ", opacity " + std::to_string(opacity) + ", weights #" +
           std::to_string(weights) + ", " + std::to_string(pixels) + " pixels";
}

// Index of the first differing byte, or -1.
int first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : int(m.first - a.begin());
}

class Blend : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_blend_tables(); }
};

// ---------------------------------------------------------------------------------------------
// Tables.

TEST_F(Blend, ModeTablesMatchTheirFormulas) {
    for (const ModeFormula& f : MODE_FORMULAS) {
        int wrong = 0;
        for (int s = 0; s < 256; ++s)
            for (int d = 0; d < 256; ++d)
                if (g_blend_table[f.mode][s * 256 + d] != f.value(s, d) && wrong++ < 3)
                    ADD_FAILURE() << f.name << " s=" << s << " d=" << d << ": table "
                                  << int(g_blend_table[f.mode][s * 256 + d]) << ", formula " << f.value(s, d);
        EXPECT_EQ(wrong, 0) << f.name;
    }
}

TEST_F(Blend, FadeAndAdjustmentTablesMatchTheirFormulas) {
    for (int i = 0; i < 511; ++i) {
        ASSERT_EQ(g_saturating_sum[i], std::min(i, 255)) << i;
        ASSERT_EQ(g_clipped_difference[i], std::max(0, i - 255)) << i;
    }
    for (int c = 0; c <= 256; ++c)
        for (int k = 0; k < 511; ++k) {
            ASSERT_EQ(g_scaled_difference_a[c][k], tr(c * (k - 255), 256)) << c << "," << k;
            ASSERT_EQ(g_scaled_difference_b[c][k], tr(c * (k - 255), 255)) << c << "," << k;
        }
    for (int k = 0; k < 256; ++k) ASSERT_EQ(g_reciprocal[0][k], 0);
    for (int c = 1; c < 256; ++c)
        for (int k = 0; k < 256; ++k) ASSERT_EQ(g_reciprocal[c][k], fl(256 * k, c)) << c << "," << k;
    for (int t = 0; t < 256; ++t) {
        const int up = t >= 128 ? t - 128 : 0, down = t <= 128 ? 128 - t : 0;
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(g_tone_table[t][v], v + fl((255 - v) * up, 128) - fl(v * down, 128)) << t << "," << v;
    }
    for (int c = 0; c <= 128; ++c)
        for (int k = 0; k < 511; ++k) ASSERT_EQ(g_saturation_step[c][k], fl(c * (k - 255), 128)) << c << "," << k;
    // Overlay, hard light and screen also come out of scaled difference B (the shape in which
    // the picture operations use them).
    for (int s = 0; s < 256; ++s)
        for (int d = 0; d < 256; ++d)
            ASSERT_EQ(g_blend_table[BLEND_SCREEN][s * 256 + d], s + d - g_scaled_difference_b[s][d + 255]);
}

TEST_F(Blend, MaskWeightsMatchTheirFormula) {
    const int levels[] = {-300, -1, 0, 1, 64, 127, 128, 129, 255, 256, 257, 1000};
    const int softnesses[] = {-32768, -257, -64, -1, 0, 1, 2, 7, 64, 128, 255, 256, 257, 1000, 32767};
    int32_t weights[256];
    for (int a : OPACITIES)
        for (int c : levels)
            for (int b : softnesses) {
                build_mask_weights(weights, a, int16_t(c), int16_t(b));
                const std::vector<int32_t> expected = model_mask_weights(a, c, b);
                for (int m = 0; m < 256; ++m)
                    ASSERT_EQ(weights[m], expected[m])
                        << "opacity " << a << " level " << c << " softness " << b << " mask " << m;
            }
}

TEST_F(Blend, MaskLevelsGateTheLayerAsDocumented) {
    int32_t w[256];
    build_mask_weights(w, 256, 0, 256);  // level 0 hides the layer
    EXPECT_TRUE(std::all_of(w, w + 256, [](int32_t v) { return v == 0; }));
    build_mask_weights(w, 256, 256, 256);  // level 256 with a hard edge shows it everywhere
    EXPECT_TRUE(std::all_of(w, w + 256, [](int32_t v) { return v == 256; }));
    build_mask_weights(w, 256, 128, 256);  // level 128: where the mask is at least 128
    EXPECT_EQ(w[127], 0);
    EXPECT_EQ(w[128], 256);
    build_mask_weights(w, 128, 128, 256);  // the opacity scales the weights
    EXPECT_EQ(w[255], 128);
    build_mask_weights(w, 256, 128, 0);  // softness 0: 128 + 1 for every mask value
    EXPECT_EQ(w[0], 129);
    EXPECT_EQ(w[255], 129);
}

// ---------------------------------------------------------------------------------------------
// Reference kernels against the model.

const KernelSet SETS[] = {KernelSet::BASELINE, KernelSet::ACCELERATED};

TEST_F(Blend, ReferenceKernelsFollowTheRules) {
    const SampleRows rows;
    for (KernelSet set : SETS) {
        each_kernel_case({1, 2, 3, 17, rows.pixels}, [&](TableKind kind, int index, int opacity, const int32_t* weights,
                                                         int wi, int pixels) {
            std::vector<uint8_t> got(rows.dst.begin(), rows.dst.begin() + pixels * 4);
            std::vector<uint8_t> want = got;
            run_kernel(reference_kernels(set), kind, index, opacity, weights, got.data(), rows.src.data(),
                       rows.mask.data(), pixels);
            model_row(set, kind, index, opacity, weights, want.data(), rows.src.data(), rows.mask.data(), pixels);
            const int at = first_difference(got, want);
            ASSERT_EQ(at, -1) << kernel_set_name(set) << ", " << where(kind, index, opacity, pixels, wi) << ": byte "
                              << at << " (pixel " << at / 4 << ", s " << int(rows.src[at]) << ", d "
                              << int(rows.dst[at]) << ") is " << int(got[at]) << ", rule gives " << int(want[at]);
        });
        if (HasFatalFailure()) return;
    }
}

// A few results worked out by hand, so that a misreading shared by the model and the kernels
// still shows.
struct HandCase {
    KernelSet set;
    TableKind kind;
    int index;
    int opacity;
    uint8_t src[8], dst[8];  // two pixels
    int pixels;
    uint8_t want[8];
};

constexpr KernelSet B = KernelSet::BASELINE, A = KernelSet::ACCELERATED;

const HandCase HAND_CASES[] = {
    // Normal at opacity 128 halves both sides first: 3 / 2 + 5 / 2 = 3, not 4.
    {B, PLAIN, 0, 128, {3, 5, 255, 0, 0, 0, 0, 0}, {5, 3, 255, 255, 0, 0, 0, 0}, 1, {3, 3, 254, 127}},
    // Opacity 200, normal: s + floor((d - s) * 56 / 256): 100 + floor(-5600 / 256) = 100 - 22.
    {B, PLAIN, 0, 200, {100, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 1, {78, 0, 0, 0}},
    // Subtract is layer minus canvas, floored at 0.
    {B, PLAIN, 5, 256, {200, 10, 0, 0, 0, 0, 0, 0}, {50, 20, 0, 0, 0, 0, 0, 0}, 1, {150, 0, 0, 0}},
    // Divide: a black canvas turns any non-black layer value white.
    {B, PLAIN, 9, 256, {1, 0, 128, 0, 0, 0, 0, 0}, {0, 0, 255, 0, 0, 0, 0, 0}, 1, {255, 0, 128, 0}},
    // Multiply at full opacity: floor(d * (s + 1) / 256), so white keeps the canvas.
    {B, PLAIN, 7, 256, {255, 128, 0, 0, 0, 0, 0, 0}, {200, 200, 200, 0, 0, 0, 0, 0}, 1, {200, 100, 0, 0}},
    // Difference below full opacity rounds toward zero: s 100 over d 150 gives B 50, and
    // 150 + trunc(-100 * 1 / 256) stays 150 (the general rule would give 149) ...
    {B, PLAIN, 16, 1, {100, 0, 0, 0, 0, 0, 0, 0}, {150, 0, 0, 0, 0, 0, 0, 0}, 1, {150, 0, 0, 0}},
    // ... and 200 + trunc(-100 * 255 / 256) = 101 (not 100).
    {B, PLAIN, 16, 255, {100, 0, 0, 0, 0, 0, 0, 0}, {200, 0, 0, 0, 0, 0, 0, 0}, 1, {101, 0, 0, 0}},
    // Alpha at full opacity, a pair: (d * (256 - a) + s * (a + 1)) >> 8 on all four bytes; with
    // alpha 0 that keeps 100 where the general rule gives 99 (next case).
    {B, ALPHA, 1, 256, {200, 0, 0, 255, 10, 0, 0, 0}, {100, 0, 0, 7, 100, 0, 0, 9}, 2, {200, 0, 0, 255, 100, 0, 0, 9}},
    // A lone last pixel at full opacity: d + floor((s - d) * (a + 1) / 256) on colour only.
    {B, ALPHA, 1, 256, {10, 0, 0, 0, 0, 0, 0, 0}, {100, 0, 0, 9, 0, 0, 0, 0}, 1, {99, 0, 0, 9}},
    // Alpha below full opacity, a lone pixel: f = floor(128 * 255 / 256) = 127,
    // floor(100 * 129 / 256) + floor(128 * 200 / 256) = 50 + 100.
    {B, ALPHA, 0, 128, {200, 0, 0, 255, 0, 0, 0, 0}, {100, 0, 0, 9, 0, 0, 0, 0}, 1, {150, 0, 0, 9}},
    // The accelerated set averages at opacity 128 rounding up: (3 + 5 + 1) / 2 = 4, (255 + 0 + 1) / 2.
    {A, PLAIN, 0, 128, {3, 5, 255, 0, 0, 0, 0, 0}, {5, 3, 0, 255, 0, 0, 0, 0}, 1, {4, 4, 128, 128}},
    // ... and rounds a pair through alpha at full opacity product by product: with a = 128,
    // floor(101 * 128 / 256) + floor(1 * 129 / 256) = 50 + 0, where one rounding gives
    // floor(13057 / 256) = 51 (next case).
    {A, ALPHA, 1, 256, {1, 0, 0, 128, 1, 0, 0, 128}, {101, 0, 0, 0, 101, 0, 0, 0}, 2, {50, 0, 0, 64, 50, 0, 0, 64}},
    {B, ALPHA, 1, 256, {1, 0, 0, 128, 1, 0, 0, 128}, {101, 0, 0, 0, 101, 0, 0, 0}, 2, {51, 0, 0, 64, 51, 0, 0, 64}},
};

TEST_F(Blend, HandWorkedResults) {
    for (const HandCase& h : HAND_CASES) {
        uint8_t dst[8];
        std::memcpy(dst, h.dst, 8);
        run_kernel(reference_kernels(h.set), h.kind, h.index, h.opacity, nullptr, dst, h.src, nullptr, h.pixels);
        for (int i = 0; i < h.pixels * 4; ++i)
            EXPECT_EQ(int(dst[i]), int(h.want[i]))
                << kernel_set_name(h.set) << ", " << where(h.kind, h.index, h.opacity, h.pixels, 0) << ", byte " << i;
    }
}

TEST_F(Blend, KernelIndexUsesTheSecondEntryOnlyAtFullOpacity) {
    EXPECT_EQ(opacity_kernel_index(BLEND_SCREEN, 256), BLEND_SCREEN * 2 + 1);
    EXPECT_EQ(opacity_kernel_index(BLEND_SCREEN, 255), BLEND_SCREEN * 2);
    EXPECT_EQ(opacity_kernel_index(BLEND_SCREEN, 0), BLEND_SCREEN * 2);
    EXPECT_EQ(masked_kernel_index(BLEND_SCREEN), BLEND_SCREEN * 2);
    // The masked tables repeat each kernel in both entries, except the normal pair.
    const PixelKernels& ref = reference_kernels(KernelSet::BASELINE);
    for (int m = 1; m < BLEND_MODE_COUNT; ++m) {
        EXPECT_EQ(ref.masked[m * 2], ref.masked[m * 2 + 1]) << m;
        EXPECT_EQ(ref.masked_alpha[m * 2], ref.masked_alpha[m * 2 + 1]) << m;
    }
    EXPECT_NE(ref.masked[0], ref.masked[1]);
}

// ---------------------------------------------------------------------------------------------
// SIMD forms against their set's reference.

std::vector<KernelIsa> simd_forms() {
    std::vector<KernelIsa> forms;
    for (KernelIsa isa : {KernelIsa::SSE2, KernelIsa::AVX2})
        if (pixel_kernels(KernelSet::BASELINE, isa)) forms.push_back(isa);
    return forms;
}

TEST_F(Blend, SimdKernelsEqualTheirSetsReference) {
    const std::vector<KernelIsa> forms = simd_forms();
    if (forms.empty()) GTEST_SKIP() << "no SIMD kernel form on this processor";
    // Random rows with the sampled alphas and channel values mixed in; the canvas row starts one
    // pixel into its buffer so the vector loads are not aligned.
    constexpr int MAX_PIXELS = 1280;
    std::mt19937 rng(20240611);
    std::vector<uint8_t> src(MAX_PIXELS * 4), dst(MAX_PIXELS * 4 + 4), mask(MAX_PIXELS * 4);
    for (int i = 0; i < MAX_PIXELS * 4; ++i) {
        src[i] = uint8_t(rng() % 4 == 0 ? CHANNEL_SAMPLES[rng() % SAMPLE_COUNT] : rng());
        dst[i + 4] = uint8_t(rng() % 4 == 0 ? CHANNEL_SAMPLES[rng() % SAMPLE_COUNT] : rng());
        mask[i] = uint8_t(rng());
    }
    for (int p = 0; p < MAX_PIXELS; ++p)
        if (p % 3 != 2) src[p * 4 + 3] = uint8_t(ALPHAS[(p / 3) % 4]);
    // The second half has runs of 16 fully transparent and 16 opaque pixels between mixed ones,
    // the vectors some kernels skip or copy whole.
    for (int p = MAX_PIXELS / 2; p < MAX_PIXELS; ++p)
        if ((p / 16) % 3 != 2) src[p * 4 + 3] = (p / 16) % 3 == 0 ? 0 : 255;
    const std::vector<int> lengths = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, MAX_PIXELS - 1, MAX_PIXELS};

    for (KernelSet set : SETS)
        for (KernelIsa isa : forms) {
            const PixelKernels& simd = *pixel_kernels(set, isa);
            each_kernel_case(
                lengths, [&](TableKind kind, int index, int opacity, const int32_t* weights, int wi, int pixels) {
                    std::vector<uint8_t> got(dst.begin(), dst.begin() + pixels * 4 + 4);
                    std::vector<uint8_t> want = got;
                    run_kernel(simd, kind, index, opacity, weights, got.data() + 4, src.data(), mask.data(), pixels);
                    run_kernel(reference_kernels(set), kind, index, opacity, weights, want.data() + 4, src.data(),
                               mask.data(), pixels);
                    const int at = first_difference(got, want);
                    ASSERT_EQ(at, -1) << kernel_set_name(set) << " " << kernel_isa_name(isa) << ", "
                                      << where(kind, index, opacity, pixels, wi) << ": byte " << at - 4 << " is "
                                      << int(got[at]) << ", reference " << int(want[at]);
                });
            if (HasFatalFailure()) return;
        }
}

// The SIMD forms really carry their own kernels for the common modes (otherwise the comparison
// above would compare the reference with itself), and the two sets differ exactly in normal's two
// fast paths.
TEST_F(Blend, SimdFormsCarryTwinsForTheCommonModes) {
    const std::vector<KernelIsa> forms = simd_forms();
    if (forms.empty()) GTEST_SKIP() << "no SIMD kernel form on this processor";
    const int modes[] = {BLEND_NORMAL,  BLEND_ADD,         BLEND_SUBTRACT,    BLEND_MULTIPLY,
                         BLEND_SCREEN,  BLEND_LIGHTEN,     BLEND_DARKEN,      BLEND_DIFFERENCE,
                         BLEND_OVERLAY, BLEND_LINEAR_BURN, BLEND_LINEAR_LIGHT};
    for (KernelSet set : SETS)
        for (KernelIsa isa : forms) {
            const PixelKernels& k = *pixel_kernels(set, isa);
            const PixelKernels& ref = reference_kernels(set);
            for (int m : modes) {
                const int i = m * 2;
                SCOPED_TRACE(std::string(kernel_set_name(set)) + " " + kernel_isa_name(isa) + ", " +
                             MODE_FORMULAS[m].name);
                EXPECT_NE(k.plain[i], ref.plain[i]);
                if (m != BLEND_NORMAL) {  // normal at full opacity is a copy in every set
                    EXPECT_NE(k.plain[i + 1], ref.plain[i + 1]);
                }
                EXPECT_NE(k.alpha[i], ref.alpha[i]);
                EXPECT_NE(k.alpha[i + 1], ref.alpha[i + 1]);
                EXPECT_NE(k.masked[i], ref.masked[i]);
                EXPECT_NE(k.masked_alpha[i], ref.masked_alpha[i]);
            }
        }
}

TEST_F(Blend, TheSetsDifferOnlyInNormalsTwoFastPaths) {
    for (KernelIsa isa : {KernelIsa::SCALAR, KernelIsa::SSE2, KernelIsa::AVX2}) {
        const PixelKernels* base = pixel_kernels(KernelSet::BASELINE, isa);
        const PixelKernels* fast = pixel_kernels(KernelSet::ACCELERATED, isa);
        if (!base) continue;
        ASSERT_NE(fast, nullptr);
        SCOPED_TRACE(kernel_isa_name(isa));
        for (int i = 0; i < KERNEL_TABLE_SIZE; ++i) {
            const bool differs_plain = i == opacity_kernel_index(BLEND_NORMAL, 128);
            const bool differs_alpha = i == opacity_kernel_index(BLEND_NORMAL, 256);
            EXPECT_EQ(base->plain[i] != fast->plain[i], differs_plain) << i;
            EXPECT_EQ(base->alpha[i] != fast->alpha[i], differs_alpha) << i;
            EXPECT_EQ(base->masked[i], fast->masked[i]) << i;
            EXPECT_EQ(base->masked_alpha[i], fast->masked_alpha[i]) << i;
        }
    }
}

TEST_F(Blend, InstallChoosesTheSetTheSwitchAllows) {
    KernelIsa fastest = KernelIsa::SCALAR;
    for (KernelIsa isa : {KernelIsa::AVX2, KernelIsa::SSE2})
        if (pixel_kernels(KernelSet::BASELINE, isa)) {
            fastest = isa;
            break;
        }
    EXPECT_EQ(cpu_features().avx2, pixel_kernels(KernelSet::BASELINE, KernelIsa::AVX2) != nullptr);

    const KernelChoice off = install_pixel_kernels(false);
    EXPECT_EQ(off, (KernelChoice{KernelSet::BASELINE, fastest}));
    EXPECT_EQ(installed_kernels(), off);
    EXPECT_EQ(std::memcmp(&g_pixel_kernels, pixel_kernels(off.set, off.isa), sizeof(PixelKernels)), 0);

    const KernelChoice on = install_pixel_kernels(true);
    const KernelSet expected = cpu_features().sse ? KernelSet::ACCELERATED : KernelSet::BASELINE;
    EXPECT_EQ(on, (KernelChoice{expected, fastest}));
    EXPECT_EQ(std::memcmp(&g_pixel_kernels, pixel_kernels(on.set, on.isa), sizeof(PixelKernels)), 0);
    install_pixel_kernels(false);
}

// ---------------------------------------------------------------------------------------------
// Tone and saturation rows.

void model_tone(uint8_t* px, uint32_t tone) {
    for (int c = 0; c < 3; ++c) {
        const int t = int(tone >> (8 * c)) & 0xFF, v = px[c];
        const int up = t >= 128 ? t - 128 : 0, down = t <= 128 ? 128 - t : 0;
        px[c] = uint8_t(v + fl((255 - v) * up, 128) - fl(v * down, 128));
    }
}

void model_saturation(uint8_t* px, int g) {
    const int gray = fl(px[0] + px[1] + px[2], 3);
    if (g < 128) {
        for (int c = 0; c < 3; ++c) px[c] = uint8_t(px[c] + fl((gray - px[c]) * (128 - g), 128));
        return;
    }
    // The largest k <= g - 128 that keeps v + (v - gray) * k / 128 inside 0..255 for every
    // channel, found by trying each k from the top.
    int k = g - 128;
    const auto fits = [&](int kk) {
        for (int c = 0; c < 3; ++c) {
            const int scaled = 128 * px[c] + (px[c] - gray) * kk;  // 128 times the exact value
            if (scaled < 0 || scaled > 255 * 128) return false;
        }
        return true;
    };
    while (!fits(k)) --k;
    for (int c = 0; c < 3; ++c) px[c] = uint8_t(px[c] + fl((px[c] - gray) * k, 128));
}

TEST_F(Blend, ToneAndSaturationRowsFollowTheRules) {
    const SampleRows rows;
    const int pixels = rows.pixels;
    const uint32_t tones[] = {0x808080, 0x000000, 0xFFFFFF, 0x7F8081, 0x123456, 0xFF00FF, 0x01FE80};
    for (uint32_t tone : tones) {
        std::vector<uint8_t> got(rows.src.size()), want = rows.src;
        tone_row(got.data(), rows.src.data(), tone, pixels);
        for (int p = 0; p < pixels; ++p) model_tone(&want[p * 4], tone);
        const int at = first_difference(got, want);
        ASSERT_EQ(at, -1) << "tone " << std::hex << tone << std::dec << ", byte " << at;
    }
    const int saturations[] = {0, 1, 64, 127, 128, 129, 160, 200, 255, 256};
    for (int g : saturations) {
        std::vector<uint8_t> got = rows.dst, want = rows.dst;
        saturation_row(got.data(), got.data(), g, pixels);  // in place
        for (int p = 0; p < pixels; ++p) model_saturation(&want[p * 4], g);
        const int at = first_difference(got, want);
        ASSERT_EQ(at, -1) << "saturation " << g << ", byte " << at;
    }
    // Saturation 0 is gray; neutral values change nothing.
    uint8_t px[4] = {10, 20, 90, 77};
    saturation_row(px, px, 0, 1);
    EXPECT_EQ(px[0], 40);
    EXPECT_EQ(px[1], 40);
    EXPECT_EQ(px[2], 40);
    EXPECT_EQ(px[3], 77);
    const uint8_t original[4] = {10, 20, 90, 77};
    uint8_t same[4] = {10, 20, 90, 77};
    tone_row(same, same, TONE_NEUTRAL, 1);
    saturation_row(same, same, SATURATION_NEUTRAL, 1);
    EXPECT_EQ(std::memcmp(same, original, 4), 0);
}

}  // namespace
