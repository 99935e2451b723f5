// Resampling and rotation arithmetic (see resample.h for the rules).
#include "graphics/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/worker_pool.h"

namespace zv {
namespace {

inline int clamp_byte(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); }

inline size_t buffer_words(const PixelView& s) { return size_t(s.width) * size_t(s.height + 1) + 1; }

// ---- bicubic ------------------------------------------------------------------------------------

// trunc(256 * k(t / 256)) for t = 0..512, in exact integer arithmetic:
// 256 * k = (16777216 - 512 t^2 + t^3) / 65536 up to t = 256, and
// (67108864 - 524288 t + 1280 t^2 - t^3) / 65536 beyond.
const std::array<int32_t, 513>& bicubic_kernel() {
    static const std::array<int32_t, 513> table = [] {
        std::array<int32_t, 513> k{};
        for (int64_t t = 0; t <= 512; ++t) {
            const int64_t num =
                t <= 256 ? 16777216 - 512 * t * t + t * t * t : 67108864 - 524288 * t + 1280 * t * t - t * t * t;
            k[size_t(t)] = int32_t(num / 65536);
        }
        return k;
    }();
    return table;
}

// Tap distances in 1/256 pixel for fraction f: taps at whole - 1, whole, whole + 1, whole + 2.
const std::array<std::array<int16_t, 4>, 256>& bicubic_distances() {
    static const std::array<std::array<int16_t, 4>, 256> table = [] {
        std::array<std::array<int16_t, 4>, 256> d{};
        for (int f = 0; f < 256; ++f) d[size_t(f)] = {int16_t(256 + f), int16_t(f), int16_t(256 - f), int16_t(512 - f)};
        return d;
    }();
    return table;
}

// Source position (8.8, from the rectangle's start) of target index i of n over a span of e.
inline int64_t bicubic_position(int64_t i, int64_t n, int64_t e) { return (i * 65536 / n) * e / 256; }

// ---- four-sample bilinear ------------------------------------------------------------------------

struct FourSampleJob {
    const PixelView* src;
    uint32_t* out;
    int out_w;
    const int64_t* col_pos;  // per target column: two 8.8 positions (x, x + 1/2), absolute columns
    const int64_t* row_pos;  // per target row: two 8.8 positions (y, y + 1/2), absolute rows
    const uint8_t* col_in;   // the column's position lies inside the picture
    int first_row, end_row;  // rows first_row..end_row - 1 lie inside
    int bands;
};

inline uint32_t read_or_zero(const PixelView& s, int64_t offset) {
    return offset >= 0 && size_t(offset) < buffer_words(s) ? s.px[offset] : 0u;
}

// One bilinear sample at absolute 8.8 position (cx, cy), all four bytes.
uint32_t bilinear_sample(const PixelView& s, int64_t cx, int64_t cy) {
    const int64_t col = cx >> 8, row = cy >> 8;
    const uint32_t fx = uint32_t(cx & 255), fy = uint32_t(cy & 255);
    const int64_t o = row * s.width + col;
    const uint32_t p00 = read_or_zero(s, o), p01 = read_or_zero(s, o + 1);
    const uint32_t p10 = read_or_zero(s, o + s.width), p11 = read_or_zero(s, o + s.width + 1);
    uint32_t r = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        const uint32_t a = (p00 >> sh) & 255, b = (p01 >> sh) & 255, c = (p10 >> sh) & 255, d = (p11 >> sh) & 255;
        const uint32_t top = (a * (256 - fx) + b * fx) >> 8;
        const uint32_t bottom = (c * (256 - fx) + d * fx) >> 8;
        r |= ((top * (256 - fy) + bottom * fy) >> 8) << sh;
    }
    return r;
}

inline uint32_t average_bytes(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    for (int sh = 0; sh < 32; sh += 8) r |= ((((a >> sh) & 255) + ((b >> sh) & 255) + 1) >> 1) << sh;
    return r;
}

void four_sample_rows(const FourSampleJob& j, int y0, int y1) {
    const PixelView& s = *j.src;
    const int64_t last_row = s.height - 1;
    for (int y = y0; y < y1; ++y) {
        const int64_t ry0 = j.row_pos[2 * y];
        int64_t ry1 = j.row_pos[2 * y + 1];
        if ((ry1 >> 8) > last_row) ry1 = ry0;
        uint32_t* o = j.out + size_t(y) * size_t(j.out_w);
        for (int x = 0; x < j.out_w; ++x) {
            if (!j.col_in[x]) {
                o[x] = 0;
                continue;
            }
            const int64_t cx0 = j.col_pos[2 * x], cx1 = j.col_pos[2 * x + 1];
            const uint32_t left = average_bytes(bilinear_sample(s, cx0, ry0), bilinear_sample(s, cx0, ry1));
            const uint32_t right = average_bytes(bilinear_sample(s, cx1, ry0), bilinear_sample(s, cx1, ry1));
            o[x] = average_bytes(left, right);
        }
    }
}

void four_sample_band(int index, void* ctx) {
    const FourSampleJob& j = *static_cast<const FourSampleJob*>(ctx);
    const int64_t t = j.first_row, n = j.end_row - j.first_row;
    four_sample_rows(j, int(t + index * n / j.bands), int(t + (index + 1) * n / j.bands));
}

// ---- Lanczos-2 -----------------------------------------------------------------------------------

constexpr double LANCZOS_PI = 3.1415927410125732;

double lanczos_sinc(double x) {
    if (x == 0) return 1.0;
    const double px = LANCZOS_PI * x;
    return std::sin(px) / px;
}

double lanczos_kernel(double x) { return std::fabs(x) < 2 ? lanczos_sinc(x) * lanczos_sinc(x * 0.5) : 0.0; }

// A tap index outside 0..size-1 is mirrored: below 0 to -j, at or past the size to
// 2 * size - j - 1. A tap far outside a small picture can land outside again after one mirror
// (a strong reduction reaches up to two target spacings past either edge); it is mirrored again
// until it lies inside.
int64_t mirror_tap(int64_t j, int64_t size) {
    while (j < 0 || j >= size) j = j < 0 ? -j : 2 * size - j - 1;
    return j;
}

// Division toward zero by a fixed divisor through a multiply and a shift, exact for every
// numerator of magnitude below 2^31: with l = ceil(log2 |d|), k = 31 + l and m = ceil(2^k / |d|),
// floor(n * m / 2^k) = floor(n / |d|) for 0 <= n < 2^31 (m * |d| - 2^k < |d| <= 2^(k - 31)).
struct Divider {
    uint64_t m = 1;
    int k = 0;
    bool negative = false;

    explicit Divider(int64_t d = 1) {
        negative = d < 0;
        const uint64_t a = uint64_t(negative ? -d : d);
        int l = 0;
        while ((uint64_t(1) << l) < a) ++l;
        k = 31 + l;
        m = ((uint64_t(1) << k) + a - 1) / a;
    }
    int32_t operator()(int32_t n) const {
        const uint32_t magnitude = n < 0 ? uint32_t(-int64_t(n)) : uint32_t(n);
        const int32_t q = int32_t((uint64_t(magnitude) * m) >> k);
        return (n < 0) != negative ? -q : q;
    }
};

// The taps of one direction: target index i uses entries start[i]..start[i] + count[i] - 1 (already
// mirrored into index[]) with weights weight[], and divides its sums by divide[i].
//
// Sums fit 32 bits: at most 4 / s + 3 taps of a kernel no larger than 1, scaled by s <= 1, weigh
// at most 65536 * (4 + 3 s) <= 458752 together, and 255 times that is far below 2^31.
struct LanczosAxis {
    std::vector<int32_t> start;  // offset of target i's taps in index/weight
    std::vector<int32_t> count;
    std::vector<int32_t> index;   // mirrored source indices
    std::vector<int32_t> weight;  // 16.16 weights
    std::vector<Divider> divide;  // sum of the weights + 1 (a sum of -1 divides by 1)
};

// Weights of one direction from `source` to `target` pixels.
//   r = (target - 1) / (source - 1), or target when source is 1.
//   Shrinking or keeping the size (r <= 1): target i has the centre c = i / r, taps from
//   floor(c - 2 / r) to ceil(c + 2 / r), w(j) = trunc(K((c - j) r) * r * 65536).
//   Enlargement (r > 1): the kernel keeps the support of two source pixels on either side of
//   the centre, that is the same rule with the scale min(r, 1) = 1: taps from floor(c - 2) to
//   ceil(c + 2), w(j) = trunc(K(c - j) * 65536). Taken literally the shrinking rule would narrow
//   the kernel to 2 / r source pixels, leaving target pixels between source pixels without any
//   weight (at r = 2 the halfway pixels would all become 0).
//   A one-pixel target from a larger source (r = 0): the pixel is centred on the picture,
//   c = (source - 1) / 2, with the shrinking rule at the scale 1 / source, so the whole picture
//   contributes.
void lanczos_axis(int source, int target, LanczosAxis* ax) {
    double r = source == 1 ? double(target) : double(target - 1) / double(source - 1);
    const bool single = target == 1 && source > 1;
    if (single) r = 1.0 / double(source);
    const double scale = std::min(r, 1.0);
    ax->start.assign(size_t(target), 0);
    ax->count.assign(size_t(target), 0);
    ax->divide.assign(size_t(target), Divider());
    ax->index.clear();
    ax->weight.clear();
    for (int i = 0; i < target; ++i) {
        const double c = single ? double(source - 1) / 2.0 : double(i) / r;
        const int64_t lo = int64_t(std::floor(c - 2.0 / scale));
        const int64_t hi = int64_t(std::ceil(c + 2.0 / scale));
        ax->start[size_t(i)] = int32_t(ax->index.size());
        int64_t sum = 0;
        for (int64_t j = lo; j <= hi; ++j) {
            const double w = lanczos_kernel((c - double(j)) * scale) * scale * 65536.0;
            ax->index.push_back(int32_t(mirror_tap(j, source)));
            ax->weight.push_back(int32_t(std::trunc(w)));
            sum += ax->weight.back();
        }
        ax->count[size_t(i)] = int32_t(hi - lo + 1);
        ax->divide[size_t(i)] = Divider(sum + 1 == 0 ? 1 : sum + 1);
    }
}

// The four bytes of a pixel as 32-bit lanes, so that one vector multiply weighs all of them.
typedef int32_t Lanes __attribute__((vector_size(16)));
typedef uint8_t PixelBytes __attribute__((vector_size(4)));

inline Lanes lanes_of(uint32_t p) {
#if defined(__SSE2__)
    // Two unpacks against zero widen the bytes to words and the words to double words.
    const __m128i zero = _mm_setzero_si128();
    return Lanes(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero));
#else
    PixelBytes b;
    std::memcpy(&b, &p, 4);
    return __builtin_convertvector(b, Lanes);
#endif
}

// A pixel from its weighted sums: each divided, clamped to 0..255, an alpha above 252 made 255.
inline uint32_t lanczos_result(Lanes sum, const Divider& divide) {
#if defined(__SSE2__)
    // The divider's multiply on all four lanes: magnitudes times m as 32 x 32 -> 64-bit products
    // (even lanes, then odd ones), shifted by k, the sign put back; saturating packs clamp.
    const __m128i v = __m128i(sum);
    const __m128i sign = _mm_srai_epi32(v, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
    const __m128i m = _mm_set1_epi32(int32_t(uint32_t(divide.m)));
    const __m128i k = _mm_cvtsi32_si128(divide.k);
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(magnitude, m), k);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(magnitude, 32), m), k);
    const __m128i q = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    const __m128i result_sign = divide.negative ? _mm_xor_si128(sign, _mm_set1_epi32(-1)) : sign;
    const __m128i quotient = _mm_sub_epi32(_mm_xor_si128(q, result_sign), result_sign);
    const __m128i words = _mm_packs_epi32(quotient, quotient);
    uint32_t r = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
    uint32_t r = 0;
    for (int b = 0; b < 4; ++b) r |= uint32_t(clamp_byte(divide(sum[b]))) << (8 * b);
#endif
    if ((r >> 24) > 252) r |= 0xFF000000u;
    return r;
}

// One row across: every target pixel sums its taps of the source row.
__attribute__((target_clones("avx2", "default"))) void lanczos_across(const uint32_t* row, const LanczosAxis& ax,
                                                                      uint32_t* out, int out_w) {
    for (int x = 0; x < out_w; ++x) {
        const int32_t* index = ax.index.data() + ax.start[size_t(x)];
        const int32_t* weight = ax.weight.data() + ax.start[size_t(x)];
        Lanes sum = {0, 0, 0, 0};
        for (int k = 0, n = ax.count[size_t(x)]; k < n; ++k) sum += lanes_of(row[index[k]]) * weight[k];
        out[x] = lanczos_result(sum, ax.divide[size_t(x)]);
    }
}

// One row down: each pixel of the target row y sums its taps from the rows of the intermediate
// picture, which are read along memory side by side.
__attribute__((target_clones("avx2", "default"))) void lanczos_down(const uint32_t* mid, const LanczosAxis& ax, int y,
                                                                    uint32_t* out, int out_w) {
    const int32_t* index = ax.index.data() + ax.start[size_t(y)];
    const int32_t* weight = ax.weight.data() + ax.start[size_t(y)];
    const int n = ax.count[size_t(y)];
    const Divider& divide = ax.divide[size_t(y)];
    for (int x = 0; x < out_w; ++x) {
        Lanes sum = {0, 0, 0, 0};
        for (int k = 0; k < n; ++k) sum += lanes_of(mid[size_t(index[k]) * size_t(out_w) + size_t(x)]) * weight[k];
        out[x] = lanczos_result(sum, divide);
    }
}

// Runs rows(y0, y1) over the rows 0..count - 1 split into contiguous bands, one per pool worker
// (at most `workers`; the calling thread alone when fewer than two are available). Every row is
// done exactly once by the same code, so the result does not depend on the split.
template <class Rows>
void run_row_bands(int count, int workers, const Rows& rows) {
    const int n = std::min({workers, worker_pool_size(), count});
    if (n > 1) {
        struct Bands {
            const Rows* rows;
            int count, n;
        } bands{&rows, count, n};
        const WorkerJob job = [](int index, void* ctx) {
            const Bands& b = *static_cast<const Bands*>(ctx);
            (*b.rows)(int(int64_t(index) * b.count / b.n), int(int64_t(index + 1) * b.count / b.n));
        };
        if (run_on_workers(n, job, &bands) == 0) return;
    }
    rows(0, count);
}

// ---- rotation ------------------------------------------------------------------------------------

inline int byte_of(uint32_t p, int sh) { return int((p >> sh) & 255); }

}  // namespace

int resample_bicubic(const PixelView& src, const Rect& r, uint32_t* out, int out_w, int out_h) {
    if (out_w < 1 || out_h < 1 || out_w > LAYER_MAX_WIDTH || out_h > LAYER_MAX_WIDTH) return -1;
    if (rect_empty(r) || src.width < 1 || src.height < 1) return -1;
    const auto& kern = bicubic_kernel();
    const auto& dist = bicubic_distances();
    const int64_t w = src.width, h = src.height;
    const int64_t words = int64_t(buffer_words(src));
    const int64_t ew = r.right - r.left + 1, eh = r.bottom - r.top + 1;

    std::vector<int64_t> cols(static_cast<size_t>(out_w)), rows(static_cast<size_t>(out_h));
    for (int x = 0; x < out_w; ++x) cols[size_t(x)] = bicubic_position(x, out_w, ew);
    for (int y = 0; y < out_h; ++y) rows[size_t(y)] = bicubic_position(y, out_h, eh);

    for (int y = 0; y < out_h; ++y) {
        uint32_t* o = out + size_t(y) * size_t(out_w);
        const int64_t sy = r.top + (rows[size_t(y)] >> 8);
        const int fy = int(rows[size_t(y)] & 255);
        if (sy < 0 || sy >= h) {
            std::fill(o, o + out_w, 0u);
            continue;
        }
        for (int x = 0; x < out_w; ++x) {
            const int64_t sx = r.left + (cols[size_t(x)] >> 8);
            const int fx = int(cols[size_t(x)] & 255);
            if (sx < 0 || sx >= w) {
                o[x] = 0;
                continue;
            }
            int64_t sum[4] = {0, 0, 0, 0};
            int64_t wsum = 0;
            for (int ty = 0; ty < 4; ++ty) {
                const int32_t ky = kern[size_t(dist[size_t(fy)][size_t(ty)])];
                for (int tx = 0; tx < 4; ++tx) {
                    const int64_t off = (sy + ty - 1) * w + (sx + tx - 1);
                    if (off < 0 || off >= words) continue;
                    const int64_t wt = int64_t(ky) * kern[size_t(dist[size_t(fx)][size_t(tx)])] / 256;
                    const uint32_t p = src.px[off];
                    wsum += wt;
                    for (int b = 0; b < 4; ++b) sum[b] += wt * int64_t((p >> (8 * b)) & 255);
                }
            }
            if (wsum == 0) wsum = 1;
            uint32_t px = 0;
            for (int b = 0; b < 4; ++b) px |= uint32_t(clamp_byte(sum[b] / wsum)) << (8 * b);
            o[x] = px;
        }
    }
    return 0;
}

int resample_four_sample(const PixelView& src, const Rect& r100, int64_t target_w100, int64_t target_h100,
                         uint32_t* out, int workers) {
    const int64_t tw = target_w100 / 100, th = target_h100 / 100;
    if (tw < 1 || th < 1 || tw > LAYER_MAX_WIDTH || th > LAYER_MAX_WIDTH) return -1;
    if (src.width < 1 || src.height < 1) return -1;
    const int out_w = int(tw), out_h = int(th);
    const int64_t sx_span = r100.right - r100.left, sy_span = r100.bottom - r100.top;
    const int64_t tx_span = tw == 1 ? 100 : target_w100 - 100;
    const int64_t ty_span = th == 1 ? 100 : target_h100 - 100;
    const int64_t left = r100.left / 100, top = r100.top / 100;

    std::vector<int64_t> col_pos(size_t(out_w) * 2), row_pos(size_t(out_h) * 2);
    std::vector<uint8_t> col_in(static_cast<size_t>(out_w));
    for (int x = 0; x < out_w; ++x) {
        for (int k = 0; k < 2; ++k) col_pos[size_t(2 * x + k)] = left * 256 + (256 * x + 128 * k) * sx_span / tx_span;
        const int64_t c = col_pos[size_t(2 * x)] >> 8;
        col_in[size_t(x)] = c >= 0 && c < src.width;
    }
    int first = -1, end = -1;
    for (int y = 0; y < out_h; ++y) {
        for (int k = 0; k < 2; ++k) row_pos[size_t(2 * y + k)] = top * 256 + (256 * y + 128 * k) * sy_span / ty_span;
        const int64_t rr = row_pos[size_t(2 * y)] >> 8;
        if (rr >= 0 && rr < src.height) {
            if (first < 0) first = y;
            end = y + 1;
        }
    }
    // Rows outside the picture are 0; with a non-decreasing mapping the inside rows are one run.
    for (int y = 0; y < out_h; ++y) {
        const int64_t rr = row_pos[size_t(2 * y)] >> 8;
        if (first < 0 || y < first || y >= end || rr < 0 || rr >= src.height)
            std::fill(out + size_t(y) * size_t(out_w), out + size_t(y + 1) * size_t(out_w), 0u);
    }
    if (first < 0) return 0;

    FourSampleJob job{&src, out, out_w, col_pos.data(), row_pos.data(), col_in.data(), first, end, 1};
    // A decreasing mapping (a rectangle given right to left) can leave outside rows inside the
    // run; those rows were zeroed above and are drawn only when inside.
    const bool monotonic = sy_span >= 0;
    int n = std::min({workers, worker_pool_size(), end - first});
    if (!monotonic || n <= 1) {
        for (int y = first; y < end; ++y) {
            const int64_t rr = row_pos[size_t(2 * y)] >> 8;
            if (rr >= 0 && rr < src.height) four_sample_rows(job, y, y + 1);
        }
        return 0;
    }
    job.bands = n;
    if (run_on_workers(n, four_sample_band, &job) != 0) {
        job.bands = 1;
        four_sample_rows(job, first, end);
    }
    return 0;
}

int resample_lanczos2(const PixelView& src, uint32_t* out, int out_w, int out_h, int workers) {
    if (out_w < 1 || out_h < 1 || out_w > LAYER_MAX_WIDTH || out_h > LAYER_MAX_WIDTH) return -1;
    if (src.width < 1 || src.height < 1) return -1;
    const int sw = src.width, sh = src.height;
    try {
        LanczosAxis across, down;
        lanczos_axis(sw, out_w, &across);
        lanczos_axis(sh, out_h, &down);
        std::vector<uint32_t> mid(size_t(out_w) * size_t(sh));
        run_row_bands(sh, workers, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                lanczos_across(src.px + size_t(y) * size_t(sw), across, &mid[size_t(y) * size_t(out_w)], out_w);
        });
        run_row_bands(out_h, workers, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) lanczos_down(mid.data(), down, y, out + size_t(y) * size_t(out_w), out_w);
        });
    } catch (const std::bad_alloc&) {
        return -2;
    }
    return 0;
}

int rotate_picture(const PixelView& src, int64_t angle, int method, uint32_t* out) {
    if (method < 1 || method > 3 || src.width < 1 || src.height < 1) return -1;
    const int64_t w = src.width, h = src.height;
    int64_t a = reduced_angle(angle);
    if (a < 0) a += 360;
    if (a == 0) {
        for (int64_t y = 0; y < h; ++y) std::copy(src.px + y * w, src.px + (y + 1) * w, out + y * w);
        return 0;
    }
    if (a == 180) {
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) out[y * w + x] = src.px[(h - 1 - y) * w + (w - 1 - x)];
        return 0;
    }
    const double theta = double(a) * 3.1415926535 / 180.0;
    const int64_t C = int32_t(std::trunc(std::cos(theta) * 65536.0));
    const int64_t S = int32_t(std::trunc(std::sin(theta) * 65536.0));
    const int64_t cx = w / 2, cy = h / 2;
    const bool quarter = a == 90 || a == 270;
    const bool interpolate = method == 3 && !quarter;
    const bool keep = method == 2 && !quarter;
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            const int64_t X = cx * 65536 + C * (x - cx) - S * (y - cy);
            const int64_t Y = cy * 65536 + S * (x - cx) + C * (y - cy);
            const int64_t c0 = X >> 16, r0 = Y >> 16;
            uint32_t& o = out[y * w + x];
            if (!interpolate) {
                if (c0 >= 0 && c0 < w && r0 >= 0 && r0 < h)
                    o = src.px[r0 * w + c0];
                else if (!keep)
                    o = 0;
                continue;
            }
            // The horizontal neighbour whose X (Y) is larger; a zero step keeps the pixel itself.
            const int64_t xp = x + (C > 0 ? 1 : C < 0 ? -1 : 0);
            const int64_t yp = x + (S > 0 ? 1 : S < 0 ? -1 : 0);
            const int64_t Xp = cx * 65536 + C * (xp - cx) - S * (y - cy);
            const int64_t Yp = cy * 65536 + S * (yp - cx) + C * (y - cy);
            const int64_t c1 = Xp >> 16, r1 = Yp >> 16;
            if (c0 < 0 || c0 >= w || c1 < 0 || c1 >= w || r0 < 0 || r0 >= h || r1 < 0 || r1 >= h) {
                o = 0;
                continue;
            }
            const int fx = int((X >> 8) & 255), fy = int((Y >> 8) & 255);
            const uint32_t p00 = src.px[r0 * w + c0], p01 = src.px[r0 * w + c1];
            const uint32_t p10 = src.px[r1 * w + c0], p11 = src.px[r1 * w + c1];
            uint32_t px = 0;
            for (int sh = 0; sh < 32; sh += 8) {
                // floor(d * f / 256) for a signed d is an arithmetic shift.
                const int top = byte_of(p00, sh) + ((byte_of(p01, sh) - byte_of(p00, sh)) * fx >> 8);
                const int bottom = byte_of(p10, sh) + ((byte_of(p11, sh) - byte_of(p10, sh)) * fx >> 8);
                px |= uint32_t(top + ((bottom - top) * fy >> 8)) << sh;
            }
            o = px;
        }
    }
    return 0;
}

}  // namespace zv
