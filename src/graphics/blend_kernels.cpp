// The scalar reference kernels (the definition of every blend), the kernel-set selection and the
// colour adjustment rows.
#include "graphics/blend_kernels.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "graphics/blend_kernels_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zv {

namespace {

// d + floor((b - d) * w / 256); >> on a negative int rounds toward minus infinity.
inline int mix(int d, int b, int w) { return d + (((b - d) * w) >> 8); }

template <int M>
inline int blend(int s, int d) {
    return g_blend_table[M][s * 256 + d];
}

// Plain table, opacity below 256: every byte, w = opacity. Normal at 128 averages, with the
// rounding of set S.
template <int M, KernelSet S>
void plain_partial(uint8_t* dst, const uint8_t* src, int opacity, int pixels) {
    const int n = pixels * 4;
    if constexpr (M == BLEND_NORMAL) {
        if (opacity == 128) {
            if constexpr (S == KernelSet::ACCELERATED) {
                for (int i = 0; i < n; ++i) dst[i] = uint8_t((src[i] + dst[i] + 1) >> 1);
            } else {
                for (int i = 0; i < n; ++i) dst[i] = uint8_t((src[i] >> 1) + (dst[i] >> 1));
            }
            return;
        }
    }
    for (int i = 0; i < n; ++i) {
        const int s = src[i], d = dst[i];
        int r;
        if constexpr (M == BLEND_ADD)
            r = std::min(255, d + ((s * opacity) >> 8));
        else if constexpr (M == BLEND_DIFFERENCE)
            r = d + g_scaled_difference_a[opacity][blend<M>(s, d) - d + 255];  // toward zero
        else
            r = mix(d, blend<M>(s, d), opacity);
        dst[i] = uint8_t(r);
    }
}

// Plain table, full opacity: every byte becomes B(s, d).
template <int M>
void plain_full(uint8_t* dst, const uint8_t* src, int, int pixels) {
    const int n = pixels * 4;
    if constexpr (M == BLEND_NORMAL) {
        std::memcpy(dst, src, size_t(n));
        return;
    }
    for (int i = 0; i < n; ++i) {
        const int s = src[i], d = dst[i];
        int r;
        if constexpr (M == BLEND_MULTIPLY)
            r = (d * (s + 1)) >> 8;
        else if constexpr (M == BLEND_SCREEN)
            r = d + s - ((d * (s + 1)) >> 8);
        else
            r = blend<M>(s, d);
        dst[i] = uint8_t(r);
    }
}

// Blue, green and red of one pixel at weight w.
template <int M>
inline void mix_colour(uint8_t* d, const uint8_t* s, int w) {
    for (int c = 0; c < 3; ++c) d[c] = uint8_t(mix(d[c], blend<M>(s[c], d[c]), w));
}

// Alpha table, full opacity: w = a + 1. Normal blends pairs of pixels on all four bytes: the
// baseline set with one rounding, (d * (256 - a) + s * (a + 1)) / 256; the accelerated set rounds
// the two products down separately and adds them, saturating.
template <int M, KernelSet S>
void alpha_full(uint8_t* dst, const uint8_t* src, int, int pixels) {
    const int pairs = M == BLEND_NORMAL ? pixels & ~1 : 0;
    for (int p = 0; p < pixels; ++p) {
        uint8_t* d = dst + p * 4;
        const uint8_t* s = src + p * 4;
        const int a = s[3];
        if (p < pairs) {
            for (int c = 0; c < 4; ++c) {
                if constexpr (S == KernelSet::ACCELERATED)
                    d[c] = uint8_t(std::min(255, ((d[c] * (256 - a)) >> 8) + ((s[c] * (a + 1)) >> 8)));
                else
                    d[c] = uint8_t((d[c] * (256 - a) + s[c] * (a + 1)) >> 8);
            }
        } else {
            mix_colour<M>(d, s, a + 1);
        }
    }
}

// Alpha table, opacity below 256: w = floor(opacity * (a + 1) / 256). Normal works with
// f = floor(opacity * a / 256): pairs on all four bytes with one rounding, a last odd pixel on
// blue, green and red with the two products rounded separately.
template <int M>
void alpha_partial(uint8_t* dst, const uint8_t* src, int opacity, int pixels) {
    const int pairs = pixels & ~1;
    for (int p = 0; p < pixels; ++p) {
        uint8_t* d = dst + p * 4;
        const uint8_t* s = src + p * 4;
        const int a = s[3];
        if constexpr (M == BLEND_NORMAL) {
            const int f = (opacity * a) >> 8;
            if (p < pairs) {
                for (int c = 0; c < 4; ++c) d[c] = uint8_t((d[c] * (256 - f) + s[c] * (f + 1)) >> 8);
            } else {
                for (int c = 0; c < 3; ++c) d[c] = uint8_t(((d[c] * (256 - f)) >> 8) + (((f + 1) * s[c]) >> 8));
            }
        } else {
            mix_colour<M>(d, s, (opacity * (a + 1)) >> 8);
        }
    }
}

// Masked table: w from the mask weight table; pixels with w <= 1 stay. The second normal entry
// (the full-opacity one) rounds pairs the other way: d - floor(w * (d - s) / 256).
template <int M, bool SECOND>
void masked(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const int32_t* weights, int pixels) {
    const int pairs = SECOND ? pixels & ~1 : 0;
    for (int p = 0; p < pixels; ++p) {
        const int w = weights[mask[p * 4]];
        if (w <= 1) continue;
        uint8_t* d = dst + p * 4;
        const uint8_t* s = src + p * 4;
        if (p < pairs) {
            for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] - ((w * (d[c] - s[c])) >> 8));
        } else {
            mix_colour<M>(d, s, w);
        }
    }
}

// Masked alpha table: d + floor((B - d) * W * (a + 1) / 65536); normal uses W * a.
template <int M>
void masked_alpha(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const int32_t* weights, int pixels) {
    for (int p = 0; p < pixels; ++p) {
        const int w = weights[mask[p * 4]];
        if (w <= 1) continue;
        uint8_t* d = dst + p * 4;
        const uint8_t* s = src + p * 4;
        const int weight = w * (M == BLEND_NORMAL ? s[3] : s[3] + 1);
        for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] + (((blend<M>(s[c], d[c]) - d[c]) * weight) >> 16));
    }
}

// The kernels of set S: only normal's two fast paths depend on the set, every other entry is
// shared by both.
template <KernelSet S, int... M>
constexpr PixelKernels make_reference(std::integer_sequence<int, M...>) {
    PixelKernels k{};
    ((k.plain[M * 2] = plain_partial < M, M == BLEND_NORMAL ? S : KernelSet::BASELINE >,
      k.plain[M * 2 + 1] = plain_full<M>, k.alpha[M * 2] = alpha_partial<M>, k.alpha[M * 2 + 1] = alpha_full < M,
      M == BLEND_NORMAL ? S : KernelSet::BASELINE >, k.masked[M * 2] = masked<M, false>,
      k.masked[M * 2 + 1] = M == BLEND_NORMAL ? masked<M, true> : masked<M, false>,
      k.masked_alpha[M * 2] = masked_alpha<M>, k.masked_alpha[M * 2 + 1] = masked_alpha<M>),
     ...);
    return k;
}

constexpr auto MODES = std::make_integer_sequence<int, BLEND_MODE_COUNT>{};
constexpr PixelKernels REFERENCE_KERNELS[] = {make_reference<KernelSet::BASELINE>(MODES),
                                              make_reference<KernelSet::ACCELERATED>(MODES)};

KernelChoice g_installed{KernelSet::BASELINE, KernelIsa::SCALAR};

}  // namespace

PixelKernels g_pixel_kernels = REFERENCE_KERNELS[0];

const PixelKernels& reference_kernels(KernelSet set) { return REFERENCE_KERNELS[int(set)]; }

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = [] {
        CpuFeatures f{};
#if defined(__x86_64__) || defined(__i386__)
        unsigned a, b, c, d;
        if (__get_cpuid(1, &a, &b, &c, &d)) {
            f.mmx = d & (1u << 23);
            f.sse = d & (1u << 25);
            f.sse2 = d & (1u << 26);
            f.sse3 = c & (1u << 0);
            f.ssse3 = c & (1u << 9);
            f.sse41 = c & (1u << 19);
            f.sse42 = c & (1u << 20);
        }
        if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) {
            f.now3d = d & (1u << 31);
            f.now3d_ext = d & (1u << 30);
            f.sse4a = c & (1u << 6);
            f.xop = c & (1u << 11);
        }
        // AVX2 also needs the operating system to save the wide registers; the compiler's check
        // includes that.
        __builtin_cpu_init();
        f.avx2 = __builtin_cpu_supports("avx2");
#endif
        return f;
    }();
    return features;
}

const PixelKernels* pixel_kernels(KernelSet set, KernelIsa isa) {
    switch (isa) {
        case KernelIsa::SCALAR: return &reference_kernels(set);
#if defined(__x86_64__) || defined(__i386__)
        case KernelIsa::SSE2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("sse2") ? detail::sse2_pixel_kernels(set) : nullptr;
        case KernelIsa::AVX2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") ? detail::avx2_pixel_kernels(set) : nullptr;
#else
        default: break;
#endif
    }
    return nullptr;
}

KernelChoice install_pixel_kernels(bool allow_sse) {
    KernelChoice chosen{allow_sse && cpu_features().sse ? KernelSet::ACCELERATED : KernelSet::BASELINE,
                        KernelIsa::SCALAR};
    for (KernelIsa isa : {KernelIsa::AVX2, KernelIsa::SSE2}) {
        if (pixel_kernels(chosen.set, isa)) {
            chosen.isa = isa;
            break;
        }
    }
    g_pixel_kernels = *pixel_kernels(chosen.set, chosen.isa);
    g_installed = chosen;
    return chosen;
}

KernelChoice installed_kernels() { return g_installed; }

const char* kernel_set_name(KernelSet set) { return set == KernelSet::ACCELERATED ? "accelerated" : "baseline"; }

const char* kernel_isa_name(KernelIsa isa) {
    switch (isa) {
        case KernelIsa::SCALAR: return "scalar";
        case KernelIsa::SSE2: return "sse2";
        case KernelIsa::AVX2: return "avx2";
    }
    return "?";
}

void tone_row(uint8_t* dst, const uint8_t* src, uint32_t tone, int pixels) {
    const uint8_t* blue = g_tone_table[tone & 0xFF];
    const uint8_t* green = g_tone_table[(tone >> 8) & 0xFF];
    const uint8_t* red = g_tone_table[(tone >> 16) & 0xFF];
    for (int p = 0; p < pixels; ++p) {
        const uint8_t* s = src + p * 4;
        uint8_t* d = dst + p * 4;
        d[0] = blue[s[0]];
        d[1] = green[s[1]];
        d[2] = red[s[2]];
        d[3] = s[3];
    }
}

void saturation_row(uint8_t* dst, const uint8_t* src, int saturation, int pixels) {
    const int g = std::clamp(saturation, 0, 256);
    for (int p = 0; p < pixels; ++p) {
        const uint8_t* s = src + p * 4;
        uint8_t* d = dst + p * 4;
        const int gray = (s[0] + s[1] + s[2]) / 3;
        if (g <= 128) {
            // Toward gray by (128 - g) / 128.
            const int16_t* step = g_saturation_step[128 - g];
            for (int c = 0; c < 3; ++c) d[c] = uint8_t(s[c] + step[gray - s[c] + 255]);
        } else {
            // Away from gray by k / 128, k lowered so that no channel leaves 0..255.
            int k = g - 128;
            for (int c = 0; c < 3; ++c) {
                const int v = s[c], delta = v - gray;
                if (delta > 0)
                    k = std::min(k, (255 - v) * 128 / delta);
                else if (delta < 0)
                    k = std::min(k, v * 128 / -delta);
            }
            const int16_t* step = g_saturation_step[k];
            for (int c = 0; c < 3; ++c) d[c] = uint8_t(s[c] + step[s[c] - gray + 255]);
        }
        d[3] = s[3];
    }
}

}  // namespace zv
