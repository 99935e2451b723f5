// The CPU scalers: the presenter stretches the composed frame of a window to its client size when
// the picture is not shown at 1:1, and the picture command resamples layers with them.
//
// Pixels are 32-bit words, bytes blue, green, red, alpha in memory; rows run top-down. The source
// stride is the source width and the destination stride the destination width (in words). The
// destination must not overlap the source. A width or height below 1 on either side does nothing.
//
// Nearest: each axis steps through the source in 16.16 fixed point,
//     step = (source extent << 16) / destination extent,  index k -> (k * step) >> 16.
// Same size gives an exact copy. Upscaling keeps the top-left pixel; whether the last destination
// column (row) lands on the last source one depends on the step's truncation (1000 -> 1001 misses it).
//
// Bilinear, sharpened, corners aligned: destination column k samples the source at
//     pos = k * 256 * (src_w - 1) / (dst_w - 1)   (1/256ths of a column; pos = 0 when dst_w is 1),
// ix = pos >> 8, fraction w = pos & 255; rows likewise. The fraction goes through the sharpening
// curve w' = clamp(trunc((w - 128) * 1.25 + 128), 0, 255), which flattens the blend near the
// source pixels and steepens it half-way between them. With p00 = (ix, iy), p01 = (ix + 1, iy),
// p10 = (ix, iy + 1), p11 = (ix + 1, iy + 1) (ix + 1 and iy + 1 held at the last column and row),
// every byte, alpha included, is
//     top    = (p00 * (256 - fx) + p01 * fx) >> 8
//     bottom = (p10 * (256 - fx) + p11 * fx) >> 8
//     out    = (top * (256 - fy) + bottom * fy) >> 8.
// The four corners of the destination are the source's corners, and same size is an exact copy
// (every fraction is 0, which the curve keeps at 0).
//
// Workers: with workers <= 0, or no worker pool running, the scaler runs on the calling thread.
// Otherwise workers is clamped to worker_pool_size() and to dst_h, and the destination rows are
// split into that many contiguous bands (band i = rows i * H / N .. (i + 1) * H / N - 1), each run
// on a pool worker with run_on_workers(). The result does not depend on the number of workers.
#pragma once
#include <cstdint>

namespace zv {

// A source area, inclusive: whole pixels for nearest, hundredths of a pixel for bilinear. The
// picture command scales a rectangle of a layer; the presenter scales the whole frame.
struct ScaleArea {
    int64_t left, top, right, bottom;
};

// Nearest over an area: index k of an axis reads first + ((k * step) >> 16) with step = (extent
// << 16) / destination extent, held inside the picture.
void scale_nearest_area(uint32_t* dst, int dst_w, int dst_h, const uint32_t* src, int src_w, int src_h,
                        const ScaleArea& area, int workers);
// Bilinear over an area in hundredths: index k of an axis samples the 1/256 position
// floor((first * 256 * (n - 1) + k * (last - first) * 256) / (100 * (n - 1))) (0 for n = 1), held
// inside the picture; the whole picture, (0, 0)-((w - 1) * 100, (h - 1) * 100), gives the
// corner-aligned rule above.
void scale_bilinear_area(uint32_t* dst, int dst_w, int dst_h, const uint32_t* src, int src_w, int src_h,
                         const ScaleArea& area100, int workers);
// The whole picture.
void scale_nearest(uint32_t* dst, int dst_w, int dst_h, const uint32_t* src, int src_w, int src_h, int workers);
void scale_bilinear(uint32_t* dst, int dst_w, int dst_h, const uint32_t* src, int src_w, int src_h, int workers);

}  // namespace zv
