// Writing and inspecting .zcg pictures (the tools' side; the engine unpacks them through its
// companion libraries).
#include "formats/zcg.h"

#include <snappy-c.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>

#include "formats/bytes.h"

namespace zv {

namespace {

int pack_zlib(const uint8_t* in, size_t n, int level, std::vector<uint8_t>* out) {
    // The output is sized to the zlib bound first and shrunk to the length compress2 reports; any
    // zlib error becomes -2.
    uLongf len = compressBound(uLong(n));
    out->resize(len);
    if (compress2(out->data(), &len, in, uLong(n), level) != Z_OK) return -2;
    out->resize(len);
    return 0;
}

int pack_snappy(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
    // This follows the same pattern as pack_zlib, using snappy's maximum compressed length.
    size_t len = snappy_max_compressed_length(n);
    out->resize(len);
    if (snappy_compress(reinterpret_cast<const char*>(in), n, reinterpret_cast<char*>(out->data()), &len) != SNAPPY_OK)
        return -2;
    out->resize(len);
    return 0;
}

// One part as a complete WebP picture of `rows` rows.
int pack_webp(const uint8_t* in, uint32_t width, uint32_t rows, int quality, std::vector<uint8_t>* out) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return -2;
    config.method = 4;
    // A negative quality selects lossless coding; otherwise quality is capped at 100 and alpha is
    // kept at full quality.
    if (quality < 0) {
        // Lossless and exact: the colour under fully transparent pixels is kept too.
        config.lossless = 1;
        config.exact = 1;
        config.quality = 75;
    } else {
        config.quality = float(quality > 100 ? 100 : quality);
        config.alpha_quality = 100;
    }
    if (!WebPValidateConfig(&config)) return -2;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return -2;
    picture.use_argb = 1;
    picture.width = int(width);
    picture.height = int(rows);
    // Rows are imported as BGRA with a stride of width x 4 bytes.
    if (!WebPPictureImportBGRA(&picture, in, int(width * 4))) {
        WebPPictureFree(&picture);
        return -2;
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int ok = WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    int result = -2;
    // The size cap keeps the length representable in the header's 32-bit stored-size field; the
    // writer's memory is cleared on both paths.
    if (ok && writer.size > 0 && writer.size <= UINT32_MAX) {
        out->assign(writer.mem, writer.mem + writer.size);
        result = 0;
    }
    WebPMemoryWriterClear(&writer);
    return result;
}

}  // namespace

const char* zcg_method_name(uint32_t method) {
    switch (method) {
        case ZCG_METHOD_RAW: return "raw";
        case ZCG_METHOD_ZLIB: return "zlib";
        case ZCG_METHOD_SNAPPY: return "snappy";
        case ZCG_METHOD_WEBP: return "webp";
        default: return "unknown";
    }
}

int write_zcg(const uint32_t* pixels, uint32_t width, uint32_t height, const ZcgOptions& options,
              std::vector<uint8_t>* out) {
    // -1 rejects bad arguments, while -2, from the packers, reports a failed compression.
    if (pixels == nullptr || out == nullptr) return -1;
    if (width == 0 || height == 0 || width > ZCG_MAX_SIDE || height > ZCG_MAX_SIDE) return -1;
    if (options.method > ZCG_METHOD_WEBP) return -1;
    // A negative first_rows splits the picture at half its height rounded up: height 5 gives parts
    // of 3 and 2 rows, and height 1 gives 1 and 0.
    uint32_t rows1 = options.first_rows < 0 ? (height + 1) / 2 : uint32_t(options.first_rows);
    if (rows1 > height) return -1;
    const uint32_t rows[2] = {rows1, height - rows1};
    const uint32_t row_bytes = width * 4;
    const uint8_t* src[2] = {reinterpret_cast<const uint8_t*>(pixels),
                             reinterpret_cast<const uint8_t*>(pixels) + size_t(rows1) * row_bytes};

    std::vector<uint8_t> stored[2];
    for (int i = 0; i < 2; ++i) {
        const size_t n = size_t(rows[i]) * row_bytes;
        if (n == 0) continue;  // an empty part stores nothing
        int r = 0;
        switch (options.method) {
            case ZCG_METHOD_RAW: stored[i].assign(src[i], src[i] + n); break;
            case ZCG_METHOD_ZLIB: r = pack_zlib(src[i], n, options.zlib_level, &stored[i]); break;
            case ZCG_METHOD_SNAPPY: r = pack_snappy(src[i], n, &stored[i]); break;
            case ZCG_METHOD_WEBP: r = pack_webp(src[i], width, rows[i], options.webp_quality, &stored[i]); break;
        }
        if (r != 0) return r;
    }

    // The header is "ZCG\0" at 0, width at 4, height at 8, a zero word at 12, method at 16, zeros
    // to 32, the first part's unpacked and stored sizes at 32 and 36, zeros to 48, and the second
    // part's sizes at 48 and 52; the stored parts follow back to back.
    ByteWriter w;
    w.bytes("ZCG", 3);
    w.u8(0);
    w.u32(width);
    w.u32(height);
    w.u32(0);
    w.u32(options.method);
    w.zeros(12);
    w.u32(rows[0] * row_bytes);
    w.u32(uint32_t(stored[0].size()));
    w.zeros(8);
    w.u32(rows[1] * row_bytes);
    w.u32(uint32_t(stored[1].size()));
    w.bytes(stored[0].data(), stored[0].size());
    w.bytes(stored[1].data(), stored[1].size());
    *out = std::move(w.buffer());
    return 0;
}

int read_zcg_header(const uint8_t* data, size_t size, ZcgHeader* out) {
    if (data == nullptr || size < ZCG_HEADER_SIZE || std::memcmp(data, "ZCG\0", 4) != 0) return -1;
    ByteReader r(data, size);
    ZcgHeader h;
    r.seek(4);
    h.width = r.u32();
    h.height = r.u32();
    r.seek(16);
    h.method = r.u32();
    r.seek(32);
    h.unpacked[0] = r.u32();
    h.stored[0] = r.u32();
    r.seek(48);
    h.unpacked[1] = r.u32();
    h.stored[1] = r.u32();
    // out receives the parsed fields before the range checks, so a caller sees them even when the
    // result is -2.
    if (out != nullptr) *out = h;
    if (!r.ok()) return -1;
    if (h.width == 0 || h.height == 0 || h.width > ZCG_MAX_SIDE || h.height > ZCG_MAX_SIDE) return -2;
    if (h.method > ZCG_METHOD_WEBP) return -2;
    // The parts must unpack to exactly the pixel bytes: width 10 and height 5 need unpacked sizes
    // summing to 200.
    if (uint64_t(h.unpacked[0]) + h.unpacked[1] != uint64_t(h.width) * h.height * 4) return -2;
    // size is at least ZCG_HEADER_SIZE here, so the subtraction cannot wrap, and both stored parts
    // must fit in the bytes after the header.
    if (uint64_t(h.stored[0]) + h.stored[1] > size - ZCG_HEADER_SIZE) return -2;
    return 0;
}

}  // namespace zv
