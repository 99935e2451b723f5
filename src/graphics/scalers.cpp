// The presenter's CPU scalers. Column lookups are built once per call; each band of destination
// rows then works from the tables with integer arithmetic only.
//
// The bilinear inner loop blends all four bytes of a pixel at once: the pixel is spread into four
// 16-bit lanes of a 64-bit word, so one multiply weights every channel. A lane never carries into
// its neighbour: a lane holds at most 255 * (256 - f) + 255 * f = 65280 before the shift.
#include "graphics/scalers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/worker_pool.h"

namespace zv {

namespace {

// ---- Band dispatch --------------------------------------------------------------------------

struct ScaleJob {
    // Scales destination rows y0 .. y1 - 1.
    void (*rows)(const ScaleJob& job, int y0, int y1);
    uint32_t* dst;
    int dst_w, dst_h;
    const uint32_t* src;
    int src_w, src_h;
    const void* columns;     // the scaler's column table
    const void* rows_table;  // the scaler's row table (one entry per destination row)
    int bands;
};

void band_job(int index, void* ctx) {
    const ScaleJob& job = *static_cast<const ScaleJob*>(ctx);
    const int y0 = int(int64_t(index) * job.dst_h / job.bands);
    const int y1 = int(int64_t(index + 1) * job.dst_h / job.bands);
    job.rows(job, y0, y1);
}

void run_bands(ScaleJob& job, int workers) {
    int bands = 0;
    if (workers > 0) bands = std::min({workers, worker_pool_size(), job.dst_h});
    if (bands > 0) {
        job.bands = bands;
        if (run_on_workers(bands, band_job, &job) == 0) return;
        // The pool stopped or shrank since it was asked for its size: nothing was run.
    }
    job.bands = 1;
    job.rows(job, 0, job.dst_h);
}

bool sizes_valid(int dst_w, int dst_h, int src_w, int src_h) {
    return dst_w >= 1 && dst_h >= 1 && src_w >= 1 && src_h >= 1;
}

// ---- Nearest --------------------------------------------------------------------------------

// (source extent << 16) / destination extent.
int64_t nearest_step(int64_t src_extent, int dst_extent) { return (src_extent << 16) / dst_extent; }

// Source index of each of n destination indices over first..last (inclusive), held inside 0..size-1.
std::vector<int32_t> nearest_table(int64_t first, int64_t last, int n, int size) {
    std::vector<int32_t> t(static_cast<size_t>(n), 0);
    const int64_t step = nearest_step(last - first + 1, n);
    for (int k = 0; k < n; ++k) t[size_t(k)] = int32_t(std::clamp<int64_t>(first + ((k * step) >> 16), 0, size - 1));
    return t;
}

void nearest_rows(const ScaleJob& job, int y0, int y1) {
    const int32_t* columns = static_cast<const int32_t*>(job.columns);
    const int32_t* rows = static_cast<const int32_t*>(job.rows_table);
    // The column table is k -> k when the whole width is copied at the same size.
    const bool straight = job.src_w == job.dst_w && columns[0] == 0 && columns[job.dst_w - 1] == job.dst_w - 1;
    for (int y = y0; y < y1; ++y) {
        const uint32_t* s = job.src + int64_t(rows[y]) * job.src_w;
        uint32_t* d = job.dst + int64_t(y) * job.dst_w;
        if (straight) {
            std::memcpy(d, s, size_t(job.dst_w) * sizeof(uint32_t));
            continue;
        }
        for (int x = 0; x < job.dst_w; ++x) d[x] = s[columns[x]];
    }
}

// ---- Bilinear -------------------------------------------------------------------------------

// trunc((w - 128) * 1.25 + 128) clamped to 0..255; (w - 128) * 1.25 + 128 is ((w - 128) * 5 + 512)
// / 4 exactly, and integer division truncates the same way.
constexpr std::array<uint8_t, 256> make_sharpen_table() {
    std::array<uint8_t, 256> t{};
    for (int w = 0; w < 256; ++w) t[size_t(w)] = uint8_t(std::clamp(((w - 128) * 5 + 512) / 4, 0, 255));
    return t;
}
constexpr std::array<uint8_t, 256> SHARPEN = make_sharpen_table();

struct Tap {
    int32_t i0, i1;  // left (upper) source index and its right (lower) neighbour, held at the edge
    uint32_t f;      // sharpened fraction 0..255, the weight of i1
};

// Corner-aligned samples of n destination indices over the span first..last, given in hundredths
// of a source pixel: index k samples 1/256 position floor((first * 256 * (n - 1) + k * (last - first)
// * 256) / (100 * (n - 1))), 0 for a single index, held inside the source's size pixels. Over a whole
// picture (first 0, last (size - 1) * 100) that is k * 256 * (size - 1) / (n - 1).
std::vector<Tap> bilinear_table(int64_t first, int64_t last, int n, int size) {
    std::vector<Tap> t(static_cast<size_t>(n));
    const int64_t den = n > 1 ? n - 1 : 1;
    for (int k = 0; k < n; ++k) {
        const int64_t num = first * 256 * den + int64_t(k) * (last - first) * 256;
        const int64_t pos =
            std::max<int64_t>(0, num >= 0 ? num / (100 * den) : -((-num + 100 * den - 1) / (100 * den)));
        const int32_t i0 = int32_t(std::min<int64_t>(pos >> 8, size - 1));
        t[size_t(k)] = Tap{i0, std::min(i0 + 1, size - 1), SHARPEN[size_t(pos & 255)]};
    }
    return t;
}

constexpr uint64_t LANES = 0x00FF00FF00FF00FFull;

// A pixel's bytes 0..3 in the 16-bit lanes 0..3 of a word, and back.
inline uint64_t spread(uint32_t p) {
    uint64_t v = p;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    return (v | (v << 8)) & LANES;
}
inline uint32_t gather(uint64_t e) {
    uint64_t v = e & LANES;
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    return uint32_t(v | (v >> 16));
}

// (a * (256 - f) + b * f) >> 8 in every lane; a and b hold one byte per lane.
inline uint64_t blend_lanes(uint64_t a, uint64_t b, uint32_t f) { return ((a * (256 - f) + b * f) >> 8) & LANES; }

// One source row blended across: every destination column's (p0 * (256 - fx) + p1 * fx) >> 8, kept
// in lanes for the blend down. With SSE2 two columns at a time: eight 16-bit lanes, whose
// products and sums stay below 65536 exactly as in the scalar form.
void blend_across(const Tap* columns, const uint32_t* s, int w, uint64_t* out) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256);
    for (; x + 2 <= w; x += 2) {
        const Tap c0 = columns[x], c1 = columns[x + 1];
        const __m128i a = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(s[c1.i0]), int(s[c0.i0])), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(s[c1.i1]), int(s[c0.i1])), zero);
        const __m128i fb = _mm_set_epi16(short(c1.f), short(c1.f), short(c1.f), short(c1.f), short(c0.f), short(c0.f),
                                         short(c0.f), short(c0.f));
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(full, fb)), _mm_mullo_epi16(b, fb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_srli_epi16(sum, 8));
    }
#endif
    for (; x < w; ++x) {
        const Tap c = columns[x];
        out[x] = blend_lanes(spread(s[c.i0]), spread(s[c.i1]), c.f);
    }
}

// A destination row from the rows blended across: (upper * (256 - fy) + lower * fy) >> 8.
void blend_down(const uint64_t* upper, const uint64_t* lower, uint32_t f, int w, uint32_t* d) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i fb = _mm_set1_epi16(short(f)), fa = _mm_set1_epi16(short(256 - f));
    for (; x + 2 <= w; x += 2) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + x));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + x));
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(u, fa), _mm_mullo_epi16(l, fb)), 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(v, v));
    }
#endif
    for (; x < w; ++x) d[x] = gather(blend_lanes(upper[x], lower[x], f));
}

// A destination row that lies on a source row: the row blended across, as pixels.
void copy_down(const uint64_t* upper, int w, uint32_t* d) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 2 <= w; x += 2) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + x));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(u, u));
    }
#endif
    for (; x < w; ++x) d[x] = gather(upper[x]);
}

// Each source row is blended across at most once per band: when the picture is enlarged,
// neighbouring destination rows sample the same pair of source rows, and the next pair usually
// starts with the previous lower row.
void bilinear_rows(const ScaleJob& job, int y0, int y1) {
    const Tap* columns = static_cast<const Tap*>(job.columns);
    const Tap* rows = static_cast<const Tap*>(job.rows_table);
    const int w = job.dst_w;
    std::vector<uint64_t> across(size_t(w) * 2);
    uint64_t* upper = across.data();
    uint64_t* lower = upper + w;
    int upper_row = -1, lower_row = -1;  // source rows held in upper and lower
    for (int y = y0; y < y1; ++y) {
        const Tap row = rows[y];
        if (upper_row != row.i0) {
            if (lower_row == row.i0) {
                std::swap(upper, lower);
                std::swap(upper_row, lower_row);
            } else {
                blend_across(columns, job.src + int64_t(row.i0) * job.src_w, w, upper);
                upper_row = row.i0;
            }
        }
        uint32_t* d = job.dst + int64_t(y) * w;
        if (row.f == 0) {
            // (top * 256) >> 8 is top: the lower row has no weight.
            copy_down(upper, w, d);
            continue;
        }
        if (lower_row != row.i1) {
            blend_across(columns, job.src + int64_t(row.i1) * job.src_w, w, lower);
            lower_row = row.i1;
        }
        blend_down(upper, lower, row.f, w, d);
    }
}

}  // namespace

void scale_nearest_area(uint32_t* dst, int dst_w, int dst_h, const uint32_t* src, int src_w, int src_h,
                        const ScaleArea& area, int workers) {
    if (!sizes_valid(dst_w, dst_h, src_w, src_h) || area.right < area.left || area.bottom < area.top) return;
    const std::vector<int32_t> columns = nearest_table(area.left, area.right, dst_w, src_w);
    const std::vector<int32_t> rows = nearest_table(area.top, area.bottom, dst_h, src_h);
    ScaleJob job{nearest_rows, dst, dst_w, dst_h, src, src_w, src_h, columns.data(), rows.data(), 1};
    run_bands(job, workers);
}

void scale_bilinear_area(uint32_t* dst, int dst_w, int dst_h, const uint32_t* src, int src_w, int src_h,
                         const ScaleArea& area100, int workers) {
    if (!sizes_valid(dst_w, dst_h, src_w, src_h)) return;
    const std::vector<Tap> columns = bilinear_table(area100.left, area100.right, dst_w, src_w);
    const std::vector<Tap> rows = bilinear_table(area100.top, area100.bottom, dst_h, src_h);
    ScaleJob job{bilinear_rows, dst, dst_w, dst_h, src, src_w, src_h, columns.data(), rows.data(), 1};
    run_bands(job, workers);
}

void scale_nearest(uint32_t* dst, int dst_w, int dst_h, const uint32_t* src, int src_w, int src_h, int workers) {
    scale_nearest_area(dst, dst_w, dst_h, src, src_w, src_h, {0, 0, src_w - 1, src_h - 1}, workers);
}

void scale_bilinear(uint32_t* dst, int dst_w, int dst_h, const uint32_t* src, int src_w, int src_h, int workers) {
    scale_bilinear_area(dst, dst_w, dst_h, src, src_w, src_h,
                        {0, 0, (int64_t(src_w) - 1) * 100, (int64_t(src_h) - 1) * 100}, workers);
}

}  // namespace zv
