// ZVWBP: WebP pictures. Ordinal 1 gives the decoder version, 2 reads the size of a file,
// 3 decodes into an engine pixel buffer, 4 encodes one (lossy, or lossless for quality -1).
#include <webp/decode.h>
#include <webp/encode.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zv_companion_api.h"
#include "zv_export.h"

namespace {

int wbp_version() { return WebPGetDecoderVersion(); }

int wbp_info(const uint8_t* data, uint32_t size, int* width, int* height) {
    int w = 0;
    int h = 0;
    int ok = data != nullptr && WebPGetInfo(data, size, &w, &h);
    if (!ok) w = h = 0;
    if (width) *width = w;
    if (height) *height = h;
    return ok ? 0 : -1;
}

int wbp_decode(const uint8_t* data, uint8_t* pixels, uint32_t size, int width, int height) {
    if (data == nullptr || pixels == nullptr || width <= 0 || height <= 0) return -1;
    int w = 0;
    int h = 0;
    if (!WebPGetInfo(data, size, &w, &h)) return -1;
    // The stride is the caller's width, so the picture must be exactly that wide; it may be
    // shorter than the buffer (a part of a larger picture), never taller.
    if (w != width || h > height) return -1;
    size_t stride = static_cast<size_t>(width) * 4;
    size_t capacity = stride * static_cast<size_t>(height);
    if (stride > INT_MAX) return -1;
    uint8_t* done = WebPDecodeBGRAInto(data, size, pixels, capacity, static_cast<int>(stride));
    return done != nullptr ? 0 : -1;
}

int wbp_encode(const uint8_t* pixels, uint8_t* out, int width, int height, int method, float quality) {
    if (pixels == nullptr || out == nullptr) return 0;
    if (width <= 0 || height <= 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) return 0;

    WebPConfig config;
    if (!WebPConfigInit(&config)) return 0;
    config.method = method < 0 ? 0 : method > 6 ? 6 : method;
    if (quality < 0) {
        // Lossless keeps every byte, including the colour under fully transparent pixels.
        config.lossless = 1;
        config.exact = 1;
        config.quality = 75;
    } else {
        config.quality = quality > 100 ? 100 : quality;
    }
    if (!WebPValidateConfig(&config)) return 0;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return 0;
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    if (!WebPPictureImportBGRA(&picture, pixels, width * 4)) {
        WebPPictureFree(&picture);
        return 0;
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    int ok = WebPEncode(&config, &picture);
    WebPPictureFree(&picture);

    int written = 0;
    if (ok && writer.size > 0 && writer.size <= zv_wbp_output_capacity(width, height) && writer.size <= INT_MAX) {
        std::memcpy(out, writer.mem, writer.size);
        written = static_cast<int>(writer.size);
    }
    WebPMemoryWriterClear(&writer);
    return written;
}

static_assert(std::is_same_v<decltype(&wbp_version), ZvWbpVersionFn>);
static_assert(std::is_same_v<decltype(&wbp_info), ZvWbpInfoFn>);
static_assert(std::is_same_v<decltype(&wbp_decode), ZvWbpDecodeFn>);
static_assert(std::is_same_v<decltype(&wbp_encode), ZvWbpEncodeFn>);

}  // namespace

ZV_EXPORT void* zv_ordinal(unsigned n) {
    switch (n) {
        case ZVWBP_ORDINAL_VERSION: return reinterpret_cast<void*>(&wbp_version);
        case ZVWBP_ORDINAL_INFO: return reinterpret_cast<void*>(&wbp_info);
        case ZVWBP_ORDINAL_DECODE: return reinterpret_cast<void*>(&wbp_decode);
        case ZVWBP_ORDINAL_ENCODE: return reinterpret_cast<void*>(&wbp_encode);
        default: return nullptr;
    }
}
