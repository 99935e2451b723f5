// Row kernels of the compositor: one row of a layer blended into one row of a canvas.
//
// Four kernel tables, each indexed by blend mode x 2 + a second index:
//   plain         the layer has no alpha flag and no usable mask;
//   alpha         the layer has the alpha flag, no usable mask;
//   masked        no alpha flag, a usable mask;
//   masked_alpha  the alpha flag and a usable mask.
// In the plain and alpha tables the second index is 1 at full opacity (256) and 0 below it
// (opacity_kernel_index). The masked tables are always entered at mode x 2 (masked_kernel_index):
// their second entries repeat the first, except the masked normal pair, whose second entry is the
// full-opacity normal kernel with its own rounding (below).
//
// Pixels are 32-bit, bytes blue, green, red, alpha. Per channel, with B = B(s, d) from
// g_blend_table and a weight w on the 0..256 scale, every kernel computes
//     d' = d + floor((B - d) * w / 256)
// except for the fast paths listed below. The weights:
//   plain, opacity < 256     all four bytes, w = opacity
//   plain, opacity 256       all four bytes, d' = B
//   alpha, opacity 256       blue, green, red; w = a + 1, a the layer pixel's fourth byte
//   alpha, opacity < 256     blue, green, red; w = floor(opacity * (a + 1) / 256)
//   masked                   blue, green, red; w = weights[mask pixel's blue byte]; pixels with
//                            w <= 1 are left alone
//   masked_alpha             blue, green, red; d' = d + floor((B - d) * W * (a + 1) / 65536), W the
//                            mask weight (normal: W * a); pixels with W <= 1 are left alone
// Fast paths, whose rounding is part of the definition (pairs of pixels are the bulk of a row; a
// last odd pixel follows the general rule unless said otherwise). Two kernel sets exist, the
// baseline and the accelerated set; they round two fast paths differently (marked below) and
// agree everywhere else:
//   difference, plain, < 256  d + trunc((B - d) * opacity / 256) on every byte
//   normal, plain, < 256      opacity 128 on every byte: baseline floor(s / 2) + floor(d / 2),
//                             accelerated (s + d + 1) / 2; otherwise the general rule (equal to
//                             s + floor((d - s) * (256 - opacity) / 256))
//   normal, plain, 256        copy
//   normal, alpha, 256        pairs, on all four bytes: baseline (d * (256 - a) + s * (a + 1)) / 256,
//                             accelerated floor(d * (256 - a) / 256) + floor(s * (a + 1) / 256)
//   normal, alpha, < 256      f = floor(opacity * a / 256); pairs: (d * (256 - f) + s * (f + 1))
//                             / 256 on all four bytes; a last odd pixel: floor(d * (256 - f) / 256)
//                             + floor((f + 1) * s / 256) on blue, green and red
//   normal, masked, second    pairs: d - floor(w * (d - s) / 256)
//   add, plain, < 256         min(255, d + floor(s * opacity / 256)) on every byte
//   multiply, plain, 256      floor(d * (s + 1) / 256) on every byte
//   screen, plain, 256        d + s - floor(d * (s + 1) / 256) on every byte
// The fourth byte of a canvas pixel means nothing after composition; kernels that work on blue,
// green and red leave it as it was.
//
// Each kernel set has scalar reference kernels, its definition, and SIMD forms for the processor's
// vector instructions that compute exactly the same bytes as that set's reference (the tests
// compare them); modes without a SIMD twin use the reference kernel in every form.
#pragma once
#include <cstdint>

#include "graphics/blend_tables.h"

namespace zv {

inline constexpr int KERNEL_TABLE_SIZE = BLEND_MODE_COUNT * 2;

// Blends `pixels` pixels of `src` into `dst` at `opacity` (0..256).
using OpacityRowKernel = void (*)(uint8_t* dst, const uint8_t* src, int opacity, int pixels);
// Blends `pixels` pixels of `src` into `dst` through `mask` (a row of the mask layer, same width)
// and the draw's mask weight table (build_mask_weights; every weight at most 256).
using MaskedRowKernel = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const int32_t* weights,
                                 int pixels);

struct PixelKernels {
    OpacityRowKernel plain[KERNEL_TABLE_SIZE];
    OpacityRowKernel alpha[KERNEL_TABLE_SIZE];
    MaskedRowKernel masked[KERNEL_TABLE_SIZE];
    MaskedRowKernel masked_alpha[KERNEL_TABLE_SIZE];
};

// Index into the plain and alpha tables; opacity 0..256, mode 0..18.
constexpr int opacity_kernel_index(int mode, int opacity) { return mode * 2 + opacity / 256; }
// Index into the masked and masked_alpha tables.
constexpr int masked_kernel_index(int mode) { return mode * 2; }

// The two kernel sets, which differ only in the rounding of two fast paths.
enum class KernelSet : int { BASELINE = 0, ACCELERATED = 1 };
// The forms each set is compiled in.
enum class KernelIsa : int { SCALAR = 0, SSE2 = 1, AVX2 = 2 };

struct KernelChoice {
    KernelSet set;
    KernelIsa isa;
    bool operator==(const KernelChoice& o) const { return set == o.set && isa == o.isa; }
};

// The installed kernels; the compositor reads them for every row. Holds the scalar baseline
// kernels until install_pixel_kernels() runs.
extern PixelKernels g_pixel_kernels;

// The scalar reference kernels of a set: its definition.
const PixelKernels& reference_kernels(KernelSet set);

// A set in one form, or nullptr when this build or this processor lacks the form.
const PixelKernels* pixel_kernels(KernelSet set, KernelIsa isa);

// Start-up: the player's setting that allows SSE chooses the accelerated set (when the processor
// has SSE), else the baseline set; either is installed in the fastest form the processor runs.
KernelChoice install_pixel_kernels(bool allow_sse);
KernelChoice installed_kernels();
const char* kernel_set_name(KernelSet set);
const char* kernel_isa_name(KernelIsa isa);

// Processor features, read once with cpuid; kept for the environment report.
struct CpuFeatures {
    bool mmx, sse, sse2, sse3, ssse3, sse41, sse42, now3d, now3d_ext, sse4a, xop, avx2;
};
const CpuFeatures& cpu_features();

// Colour adjustments of a layer, one row at a time (dst and src may be the same row).
// Tone with colour 0xRRGGBB; the fourth byte is copied.
void tone_row(uint8_t* dst, const uint8_t* src, uint32_t tone, int pixels);
// Saturation 0..256 (128 unchanged, 0 gray; values outside are clamped); the fourth byte is copied.
void saturation_row(uint8_t* dst, const uint8_t* src, int saturation, int pixels);

}  // namespace zv
