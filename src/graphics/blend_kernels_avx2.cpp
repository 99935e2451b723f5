// The AVX2 kernel set: 256-bit vectors, eight pixels each. Only these functions use AVX2; the
// engine installs the set when the processor has it.
#include <cstdint>
#include <cstring>
#include <utility>

#include "graphics/blend_kernels_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace zv::detail {
namespace {

struct Isa {
    using V = __m256i;
    static constexpr int PIXELS = 8;

#define ZV_OP static inline __attribute__((always_inline))
    ZV_OP V load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    ZV_OP void store(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    ZV_OP V zero() { return _mm256_setzero_si256(); }
    ZV_OP V set8(int v) { return _mm256_set1_epi8(char(v)); }
    ZV_OP V set16(int v) { return _mm256_set1_epi16(short(v)); }
    ZV_OP V set64(long long v) { return _mm256_set1_epi64x(v); }
    // Bytes to words and back, within each 128-bit lane: the low half holds pixels 0, 1, 4 and 5,
    // the high half 2, 3, 6 and 7; the pack puts them back in order.
    ZV_OP V lo8(V v) { return _mm256_unpacklo_epi8(v, zero()); }
    ZV_OP V hi8(V v) { return _mm256_unpackhi_epi8(v, zero()); }
    ZV_OP V pack(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
    // Per-pixel word groups (one 64-bit group per pixel) laid out like lo8 and hi8.
    ZV_OP V words_lo(const uint64_t* g) { return _mm256_set_epi64x(g[5], g[4], g[1], g[0]); }
    ZV_OP V words_hi(const uint64_t* g) { return _mm256_set_epi64x(g[7], g[6], g[3], g[2]); }
    // Each pixel's alpha word copied into its four words.
    ZV_OP V alpha16(V v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF); }

    ZV_OP V add8(V a, V b) { return _mm256_add_epi8(a, b); }
    ZV_OP V avg8(V a, V b) { return _mm256_avg_epu8(a, b); }  // (a + b + 1) >> 1
    ZV_OP V adds8(V a, V b) { return _mm256_adds_epu8(a, b); }
    ZV_OP V subs8(V a, V b) { return _mm256_subs_epu8(a, b); }
    ZV_OP V maxu8(V a, V b) { return _mm256_max_epu8(a, b); }
    ZV_OP V minu8(V a, V b) { return _mm256_min_epu8(a, b); }
    ZV_OP V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    ZV_OP V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    ZV_OP V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    ZV_OP V mulhi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    ZV_OP V mulhiu16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    ZV_OP V min16(V a, V b) { return _mm256_min_epi16(a, b); }
    ZV_OP V max16(V a, V b) { return _mm256_max_epi16(a, b); }
    ZV_OP V cmpgt16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    template <int K>
    ZV_OP V srli16(V v) {
        return _mm256_srli_epi16(v, K);
    }
    template <int K>
    ZV_OP V srai16(V v) {
        return _mm256_srai_epi16(v, K);
    }
    template <int K>
    ZV_OP V slli16(V v) {
        return _mm256_slli_epi16(v, K);
    }
    ZV_OP V and_(V a, V b) { return _mm256_and_si256(a, b); }
    ZV_OP V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }  // ~a & b
    ZV_OP V or_(V a, V b) { return _mm256_or_si256(a, b); }
    ZV_OP V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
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
const PixelKernels* avx2_pixel_kernels(KernelSet set) {
    static const PixelKernels sets[] = {
        make_kernel_set<KernelSet::BASELINE>(std::make_integer_sequence<int, BLEND_MODE_COUNT>{}),
        make_kernel_set<KernelSet::ACCELERATED>(std::make_integer_sequence<int, BLEND_MODE_COUNT>{})};
    return &sets[int(set)];
}
}  // namespace zv::detail

#else
namespace zv::detail {
const PixelKernels* avx2_pixel_kernels(KernelSet) { return nullptr; }
}  // namespace zv::detail
#endif
