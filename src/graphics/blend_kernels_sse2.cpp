// The SSE2 kernel set: 128-bit vectors, four pixels each.
#include <cstdint>
#include <cstring>
#include <utility>

#include "graphics/blend_kernels_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

namespace zv::detail {
namespace {

struct Isa {
    using V = __m128i;
    static constexpr int PIXELS = 4;

#define ZV_OP static inline __attribute__((always_inline))
    ZV_OP V load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    ZV_OP void store(void* p, V v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    ZV_OP V zero() { return _mm_setzero_si128(); }
    ZV_OP V set8(int v) { return _mm_set1_epi8(char(v)); }
    ZV_OP V set16(int v) { return _mm_set1_epi16(short(v)); }
    ZV_OP V set64(long long v) { return _mm_set1_epi64x(v); }
    // Bytes to words and back; the low half holds pixels 0 and 1, the high half 2 and 3.
    ZV_OP V lo8(V v) { return _mm_unpacklo_epi8(v, zero()); }
    ZV_OP V hi8(V v) { return _mm_unpackhi_epi8(v, zero()); }
    ZV_OP V pack(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
    // Per-pixel word groups (one 64-bit group per pixel) laid out like lo8 and hi8. Built from
    // registers: a 128-bit load of two fresh 64-bit stores would stall on store forwarding.
    ZV_OP V words_lo(const uint64_t* g) { return _mm_set_epi64x(g[1], g[0]); }
    ZV_OP V words_hi(const uint64_t* g) { return _mm_set_epi64x(g[3], g[2]); }
    // Each pixel's alpha word copied into its four words.
    ZV_OP V alpha16(V v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); }

    ZV_OP V add8(V a, V b) { return _mm_add_epi8(a, b); }
    ZV_OP V avg8(V a, V b) { return _mm_avg_epu8(a, b); }  // (a + b + 1) >> 1
    ZV_OP V adds8(V a, V b) { return _mm_adds_epu8(a, b); }
    ZV_OP V subs8(V a, V b) { return _mm_subs_epu8(a, b); }
    ZV_OP V maxu8(V a, V b) { return _mm_max_epu8(a, b); }
    ZV_OP V minu8(V a, V b) { return _mm_min_epu8(a, b); }
    ZV_OP V add16(V a, V b) { return _mm_add_epi16(a, b); }
    ZV_OP V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    ZV_OP V mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    ZV_OP V mulhi16(V a, V b) { return _mm_mulhi_epi16(a, b); }
    ZV_OP V mulhiu16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    ZV_OP V min16(V a, V b) { return _mm_min_epi16(a, b); }
    ZV_OP V max16(V a, V b) { return _mm_max_epi16(a, b); }
    ZV_OP V cmpgt16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    template <int K>
    ZV_OP V srli16(V v) {
        return _mm_srli_epi16(v, K);
    }
    template <int K>
    ZV_OP V srai16(V v) {
        return _mm_srai_epi16(v, K);
    }
    template <int K>
    ZV_OP V slli16(V v) {
        return _mm_slli_epi16(v, K);
    }
    ZV_OP V and_(V a, V b) { return _mm_and_si128(a, b); }
    ZV_OP V andnot(V a, V b) { return _mm_andnot_si128(a, b); }  // ~a & b
    ZV_OP V or_(V a, V b) { return _mm_or_si128(a, b); }
    ZV_OP V xor_(V a, V b) { return _mm_xor_si128(a, b); }
#undef ZV_OP
};

#include "graphics/blend_kernels_simd.inc"

}  // namespace
}  // namespace zv::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace zv::detail {
const PixelKernels* sse2_pixel_kernels(KernelSet set) {
    static const PixelKernels sets[] = {
        make_kernel_set<KernelSet::BASELINE>(std::make_integer_sequence<int, BLEND_MODE_COUNT>{}),
        make_kernel_set<KernelSet::ACCELERATED>(std::make_integer_sequence<int, BLEND_MODE_COUNT>{})};
    return &sets[int(set)];
}
}  // namespace zv::detail

#else
namespace zv::detail {
const PixelKernels* sse2_pixel_kernels(KernelSet) { return nullptr; }
}  // namespace zv::detail
#endif
