// The engine's own picture format, .zcg: a 56-byte header and the picture's pixels (blue, green,
// red, alpha, rows top-down, no padding) stored in two parts, raw or packed with zlib, Snappy or
// WebP, so the engine can unpack both halves at once straight into the final buffer.
//
//   0  "ZCG" 0          16 method (0 raw, 1 zlib, 2 Snappy, 3 WebP)
//   4  width            32 part 1 unpacked size, 36 part 1 stored size
//   8  height           48 part 2 unpacked size, 52 part 2 stored size
//   56 part 1 stored bytes, then part 2
// Fields at 12, 20..31 and 40..47 are written as 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

enum ZcgMethod : uint32_t { ZCG_METHOD_RAW = 0, ZCG_METHOD_ZLIB = 1, ZCG_METHOD_SNAPPY = 2, ZCG_METHOD_WEBP = 3 };

inline constexpr size_t ZCG_HEADER_SIZE = 56;
inline constexpr uint32_t ZCG_MAX_SIDE = 8192;

struct ZcgHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t method = 0;
    uint32_t unpacked[2] = {0, 0};
    uint32_t stored[2] = {0, 0};
};

struct ZcgOptions {
    uint32_t method = ZCG_METHOD_SNAPPY;
    int zlib_level = 6;     // 0..9
    int webp_quality = -1;  // -1 lossless (every byte kept), else 0..100 lossy
    // Rows in part 1; -1 splits at the middle row (part 1 takes the extra row of an odd height).
    int first_rows = -1;
};

// Writes a picture (width x height pixels, stride width * 4) as a .zcg file. Returns 0, or -1
// for a bad size or method, -2 when a packer failed.
int write_zcg(const uint32_t* pixels, uint32_t width, uint32_t height, const ZcgOptions& options,
              std::vector<uint8_t>* out);

// Reads the header of a .zcg file. Returns 0, -1 for a file that is not .zcg (magic or too
// short), -2 when the header's sizes disagree with the picture or the file.
int read_zcg_header(const uint8_t* data, size_t size, ZcgHeader* out);

const char* zcg_method_name(uint32_t method);

}  // namespace zv
