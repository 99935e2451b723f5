// The compositor's lookup tables: one 256 x 256 byte table per blend mode giving the blended
// value B(s, d), the fade tables (scaled differences and reciprocals), the tone and saturation
// tables of the colour adjustments, and the per-draw mask weight table. Every 256 x 256 byte table
// is indexed [s * 256 + d]: s is the value of the layer being drawn, d the value already in the
// canvas. The tables are filled once by init_blend_tables() at start-up and only read afterwards,
// so the compositing workers share them without locks.
#pragma once
#include <cstdint>

namespace zv {

// The layer record's blend mode byte.
enum BlendMode : uint8_t {
    BLEND_NORMAL = 0,
    BLEND_ADD = 1,
    BLEND_SUBTRACT = 2,
    BLEND_MULTIPLY = 3,
    BLEND_DIVIDE = 4,
    BLEND_SCREEN = 5,
    BLEND_LIGHTEN = 6,
    BLEND_DARKEN = 7,
    BLEND_DIFFERENCE = 8,
    BLEND_EXCLUSION = 9,
    BLEND_OVERLAY = 10,
    BLEND_COLOR_DODGE = 11,
    BLEND_COLOR_BURN = 12,
    BLEND_LINEAR_BURN = 13,
    BLEND_HARD_LIGHT = 14,
    BLEND_SOFT_LIGHT = 15,
    BLEND_VIVID_LIGHT = 16,
    BLEND_LINEAR_LIGHT = 17,
    BLEND_PIN_LIGHT = 18,
};
inline constexpr int BLEND_MODE_COUNT = 19;
inline constexpr int BLEND_TABLE_SIZE = 256 * 256;

// Neutral values of the colour adjustments.
inline constexpr uint32_t TONE_NEUTRAL = 0x808080;
inline constexpr int SATURATION_NEUTRAL = 128;

// B(s, d) for every blend mode, [mode][s * 256 + d]. Modes 0..2 are here too (s, the saturating
// sum and the clipped difference) so every kernel can read its mode's row the same way.
extern uint8_t g_blend_table[BLEND_MODE_COUNT][BLEND_TABLE_SIZE];

// min(i, 255) at i = d + s.
extern uint8_t g_saturating_sum[511];
// max(0, s - d) at i = s - d + 255.
extern uint8_t g_clipped_difference[511];

// Fade tables. [c][k] with k = difference + 255 (k = 0..510; entry 511 is 0):
// A: trunc(c * (k - 255) / 256), B: trunc(c * (k - 255) / 255), c = 0..256.
extern int16_t g_scaled_difference_a[257][512];
extern int16_t g_scaled_difference_b[257][512];
// floor(256 * k / c) for c = 1..255; row 0 is all 0. Used by the picture merges.
extern uint16_t g_reciprocal[256][256];

// Tone: [t][v] = v + floor((255 - v) * up / 128) - floor(v * down / 128), with up = t - 128 when
// t >= 128 (else 0) and down = 128 - t when t <= 128 (else 0); t is the tone colour's component.
extern uint8_t g_tone_table[256][256];
// Saturation steps: [c][k] = floor(c * (k - 255) / 128), c = 0..128, k = difference + 255
// (entry 511 is 0). Row c moves a channel c/128 of the way along a difference to or from gray.
extern int16_t g_saturation_step[129][512];

// Fills every table above. Called once at start-up before any drawing; later calls do nothing.
void init_blend_tables();

// B(s, d) of a mode (0..18).
inline int blend_value(int mode, int s, int d) { return g_blend_table[mode][s * 256 + d]; }

// The mask weight table of one masked draw: 256 weights on the 0..256 scale, one per mask value
// (the mask pixel's blue byte), for a layer of opacity `opacity` (0..256) with mask level `level`
// and mask softness `softness` (the layer record's signed 16-bit fields). Softness 256 is a hard
// edge at 256 - level; other softness values make a ramp, whose weights may be 0 or negative
// (nothing is drawn there). The result never exceeds 256 for opacities up to 256.
void build_mask_weights(int32_t weights[256], int opacity, int16_t level, int16_t softness);

}  // namespace zv
