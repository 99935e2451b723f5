#include "graphics/blend_tables.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

namespace zv {

uint8_t g_blend_table[BLEND_MODE_COUNT][BLEND_TABLE_SIZE];
uint8_t g_saturating_sum[511];
uint8_t g_clipped_difference[511];
int16_t g_scaled_difference_a[257][512];
int16_t g_scaled_difference_b[257][512];
uint16_t g_reciprocal[256][256];
uint8_t g_tone_table[256][256];
int16_t g_saturation_step[129][512];

namespace {

int clamp255(int v) { return std::clamp(v, 0, 255); }

// Soft light, row s and column d. The square roots are taken in double precision and the weight T
// truncated toward zero; the shifts are arithmetic (they round toward minus infinity).
int soft_light(int s, int d) {
    const double root = std::sqrt(double(256 - d));
    int value;
    if (s < 128) {
        const int t = int(16384.0 - root);
        value = d + (((s - 128) * t) >> 15);
    } else if (d <= 32) {
        const int t = int(16384.0 - root * double(768 - 8 * d));
        value = d + (((s - 128) * t) >> 15);
    } else {
        const int t = int(16384.0 - root);
        value = d + (((s - 128) * t) >> 16);
    }
    return clamp255(value);
}

int vivid_light(int s, int d) {
    if (s == 0) return 0;
    if (s <= 127) return d + 2 * s <= 255 ? 0 : 255 * (d + 2 * s - 255) / (2 * s);
    if (s <= 254) return std::min(255, 255 * d / (510 - 2 * s));
    return 255;
}

// Overlay with the layer value s over the canvas value d; hard light is the same with the two
// exchanged.
int overlay(int s, int d) {
    if (d < 128) return 2 * s * d / 255;
    if (d == 128) return s;
    return s * (512 - 2 * d) / 255 + 2 * d - 257;
}

int divide(int s, int d) {
    if (d == 0) return s == 0 ? 0 : 255;
    return std::min(255, 255 * s / d);
}

// B(s, d) of every mode. All operands are non-negative, so integer division is the floor.
int blend_formula(int mode, int s, int d) {
    switch (mode) {
        case BLEND_NORMAL: return s;
        case BLEND_ADD: return g_saturating_sum[d + s];
        case BLEND_SUBTRACT: return g_clipped_difference[s - d + 255];
        case BLEND_MULTIPLY: return s * d / 255;
        case BLEND_DIVIDE: return divide(s, d);
        case BLEND_SCREEN: return s + d - s * d / 255;
        case BLEND_LIGHTEN: return std::max(s, d);
        case BLEND_DARKEN: return std::min(s, d);
        case BLEND_DIFFERENCE: return std::abs(s - d);
        case BLEND_EXCLUSION: return s + d - 2 * (s * d / 255);
        case BLEND_OVERLAY: return overlay(s, d);
        case BLEND_COLOR_DODGE: return std::min(255, 256 * d / (256 - s));
        case BLEND_COLOR_BURN: return std::max(0, 255 - 256 * (255 - d) / (s + 1));
        case BLEND_LINEAR_BURN: return clamp255(s + d - 255);
        case BLEND_HARD_LIGHT: return overlay(d, s);
        case BLEND_SOFT_LIGHT: return soft_light(s, d);
        case BLEND_VIVID_LIGHT: return vivid_light(s, d);
        case BLEND_LINEAR_LIGHT: return clamp255(2 * s + d - 256);
        case BLEND_PIN_LIGHT: return s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255);
    }
    return s;
}

void build_tables() {
    for (int i = 0; i < 511; ++i) {
        g_saturating_sum[i] = uint8_t(std::min(i, 255));
        g_clipped_difference[i] = uint8_t(std::max(0, i - 255));
    }
    // The fade tables come first: the blend tables are free to use them.
    for (int c = 0; c <= 256; ++c) {
        for (int k = 0; k < 511; ++k) {
            // C++ division truncates toward zero, which is what these two tables want.
            g_scaled_difference_a[c][k] = int16_t(c * (k - 255) / 256);
            g_scaled_difference_b[c][k] = int16_t(c * (k - 255) / 255);
        }
        g_scaled_difference_a[c][511] = 0;
        g_scaled_difference_b[c][511] = 0;
    }
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 256; ++k) g_reciprocal[c][k] = c == 0 ? 0 : uint16_t(256 * k / c);

    for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode)
        for (int s = 0; s < 256; ++s)
            for (int d = 0; d < 256; ++d) g_blend_table[mode][s * 256 + d] = uint8_t(blend_formula(mode, s, d));

    for (int t = 0; t < 256; ++t) {
        const int up = t >= 128 ? t - 128 : 0;
        const int down = t <= 128 ? 128 - t : 0;
        for (int v = 0; v < 256; ++v) g_tone_table[t][v] = uint8_t(v + (255 - v) * up / 128 - v * down / 128);
    }
    for (int c = 0; c <= 128; ++c) {
        for (int k = 0; k < 511; ++k) g_saturation_step[c][k] = int16_t((c * (k - 255)) >> 7);
        g_saturation_step[c][511] = 0;
    }
}

}  // namespace

void init_blend_tables() {
    static std::once_flag once;
    std::call_once(once, build_tables);
}

void build_mask_weights(int32_t weights[256], int opacity, int16_t level, int16_t softness) {
    const int64_t c = level, b = softness;
    for (int m = 0; m < 256; ++m) {
        int64_t w;
        if (b == 256) {
            w = m >= 256 - c ? 256 : 0;
        } else {
            // b >> 1 and (m * b) >> 1 halve toward minus infinity, also for a negative softness.
            w = std::min<int64_t>(255, c + c * (b >> 1) - 128 * b + ((m * b) >> 1)) + 1;
        }
        // Opacities outside 0..256 are not valid; the clamp only keeps them defined.
        const int64_t scaled = (int64_t(opacity) * w) >> 8;
        weights[m] = int32_t(std::clamp<int64_t>(scaled, INT32_MIN, INT32_MAX));
    }
}

}  // namespace zv
