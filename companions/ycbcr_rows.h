#pragma once
// One row of a Y'CbCr picture to B, G, R, A bytes (studio-range BT.601, 8.8 fixed point).
// `convert_row_scalar` is the reference; `convert_row` gives the same bytes, sixteen pixels at a
// time with SSE2 where the processor has it.
#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv::ycbcr {

// 298 = 1.164 * 256, 409 = 1.596 * 256, 100 = 0.391 * 256, 208 = 0.813 * 256, 516 = 2.018 * 256.
inline void convert_pixel(int y, int cb, int cr, uint8_t* out) {
    const int c = 298 * (y - 16) + 128;
    const int d = cb - 128;
    const int e = cr - 128;
    out[0] = uint8_t(std::clamp((c + 516 * d) >> 8, 0, 255));
    out[1] = uint8_t(std::clamp((c - 100 * d - 208 * e) >> 8, 0, 255));
    out[2] = uint8_t(std::clamp((c + 409 * e) >> 8, 0, 255));
    out[3] = 255;
}

// Pixels x0 .. x0 + width - 1 of a row: `y` points at the luma of pixel x0, `cb` and `cr` at the
// row's first chroma sample; pixel x takes chroma sample x >> xdec (xdec 0 or 1).
inline void convert_row_scalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int x0, int xdec, int width,
                               uint8_t* out) {
    for (int i = 0; i < width; ++i) {
        const int xc = (x0 + i) >> xdec;
        convert_pixel(y[i], cb[xc], cr[xc], out + 4 * i);
    }
}

#if defined(__SSE2__)
namespace detail {

// 16-bit pairs for _mm_madd_epi16: (lo * a + hi * b) per 32-bit lane.
inline __m128i pair(int a, int b) { return _mm_set1_epi32(int32_t(uint32_t(uint16_t(b)) << 16 | uint16_t(a))); }

// Sixteen pixels from the 32-bit luma terms (four lanes each) and the chroma terms of the same
// pixels; each channel is (luma + chroma) >> 8, clamped to 0..255 by the saturating packs.
inline __m128i channel(const __m128i luma[4], const __m128i chroma[4]) {
    const __m128i a = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(luma[0], chroma[0]), 8),
                                      _mm_srai_epi32(_mm_add_epi32(luma[1], chroma[1]), 8));
    const __m128i b = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(luma[2], chroma[2]), 8),
                                      _mm_srai_epi32(_mm_add_epi32(luma[3], chroma[3]), 8));
    return _mm_packus_epi16(a, b);
}

// Chroma products of eight (d, e) pairs for pixels whose chroma is at full width: four lanes
// each for pixels 0-3 and 4-7 of the eight.
inline void chroma_terms(__m128i d, __m128i e, __m128i blue[2], __m128i green[2], __m128i red[2]) {
    const __m128i lo = _mm_unpacklo_epi16(d, e), hi = _mm_unpackhi_epi16(d, e);
    const __m128i kb = pair(516, 0), kg = pair(-100, -208), kr = pair(0, 409);
    blue[0] = _mm_madd_epi16(lo, kb), blue[1] = _mm_madd_epi16(hi, kb);
    green[0] = _mm_madd_epi16(lo, kg), green[1] = _mm_madd_epi16(hi, kg);
    red[0] = _mm_madd_epi16(lo, kr), red[1] = _mm_madd_epi16(hi, kr);
}

inline void store16(const __m128i luma[4], const __m128i blue[4], const __m128i green[4], const __m128i red[4],
                    uint8_t* out) {
    const __m128i b = channel(luma, blue), g = channel(luma, green), r = channel(luma, red);
    const __m128i a = _mm_set1_epi8(char(0xFF));
    const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
    const __m128i ra_lo = _mm_unpacklo_epi8(r, a), ra_hi = _mm_unpackhi_epi8(r, a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 0), _mm_unpacklo_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(bg_hi, ra_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(bg_hi, ra_hi));
}

}  // namespace detail
#endif

inline void convert_row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int x0, int xdec, int width,
                        uint8_t* out) {
    int i = 0;
#if defined(__SSE2__)
    using namespace detail;
    // Half-width chroma pairs pixels from an even x on: an odd first pixel goes alone.
    if (xdec == 1 && (x0 & 1) && width > 0) {
        convert_pixel(y[0], cb[x0 >> 1], cr[x0 >> 1], out);
        i = 1;
    }
    const __m128i zero = _mm_setzero_si128(), k128 = _mm_set1_epi16(128), k16 = _mm_set1_epi16(16);
    const __m128i ones = _mm_set1_epi16(1), ky = pair(298, 128);
    for (; i + 16 <= width; i += 16) {
        const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        const __m128i y_lo = _mm_sub_epi16(_mm_unpacklo_epi8(yv, zero), k16);
        const __m128i y_hi = _mm_sub_epi16(_mm_unpackhi_epi8(yv, zero), k16);
        // 298 * (y - 16) + 128 as (y - 16, 1) . (298, 128)
        const __m128i luma[4] = {
            _mm_madd_epi16(_mm_unpacklo_epi16(y_lo, ones), ky), _mm_madd_epi16(_mm_unpackhi_epi16(y_lo, ones), ky),
            _mm_madd_epi16(_mm_unpacklo_epi16(y_hi, ones), ky), _mm_madd_epi16(_mm_unpackhi_epi16(y_hi, ones), ky)};
        __m128i blue[4], green[4], red[4];
        const int xc = (x0 + i) >> xdec;
        if (xdec == 1) {
            // Eight chroma samples for sixteen pixels: each term serves two neighbours.
            const __m128i d = _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + xc)), zero), k128);
            const __m128i e = _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + xc)), zero), k128);
            __m128i b8[2], g8[2], r8[2];
            chroma_terms(d, e, b8, g8, r8);
            for (int h = 0; h < 2; ++h) {
                blue[2 * h] = _mm_unpacklo_epi32(b8[h], b8[h]), blue[2 * h + 1] = _mm_unpackhi_epi32(b8[h], b8[h]);
                green[2 * h] = _mm_unpacklo_epi32(g8[h], g8[h]), green[2 * h + 1] = _mm_unpackhi_epi32(g8[h], g8[h]);
                red[2 * h] = _mm_unpacklo_epi32(r8[h], r8[h]), red[2 * h + 1] = _mm_unpackhi_epi32(r8[h], r8[h]);
            }
        } else {
            const __m128i cbv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + xc));
            const __m128i crv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + xc));
            chroma_terms(_mm_sub_epi16(_mm_unpacklo_epi8(cbv, zero), k128),
                         _mm_sub_epi16(_mm_unpacklo_epi8(crv, zero), k128), blue, green, red);
            chroma_terms(_mm_sub_epi16(_mm_unpackhi_epi8(cbv, zero), k128),
                         _mm_sub_epi16(_mm_unpackhi_epi8(crv, zero), k128), blue + 2, green + 2, red + 2);
        }
        store16(luma, blue, green, red, out + 4 * i);
    }
#endif
    convert_row_scalar(y + i, cb, cr, x0 + i, xdec, width - i, out + 4 * i);
}

}  // namespace zv::ycbcr
