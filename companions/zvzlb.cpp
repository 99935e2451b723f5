// ZVZLB: zlib streams for packed entries, own-format pictures and save data.
// Ordinal 1 unpacks, ordinal 2 packs; both give zlib's result codes.
#include <zlib.h>

#include <cstdint>
#include <type_traits>

#include "zv_companion_api.h"
#include "zv_export.h"

namespace {

// zlib's result codes must equal the interface codes so that results pass through unchanged.
static_assert(Z_OK == ZVZLB_OK && Z_DATA_ERROR == ZVZLB_DATA_ERROR && Z_BUF_ERROR == ZVZLB_BUF_ERROR &&
              Z_MEM_ERROR == ZVZLB_MEM_ERROR && Z_STREAM_ERROR == ZVZLB_STREAM_ERROR);

int zlb_uncompress(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len) {
    // Bad pointers give Z_STREAM_ERROR, the code zlib itself uses for bad arguments; out may be
    // null only with a capacity of 0.
    if (out_len == nullptr || (out == nullptr && *out_len != 0) || (in == nullptr && in_len != 0))
        return Z_STREAM_ERROR;
    // The 32-bit length is widened to zlib's uLongf for the call and narrowed again afterwards.
    uLongf size = *out_len;
    // *out_len is written back whatever the result, so callers must check the return before using
    // it.
    int result = uncompress(out, &size, in, in_len);
    *out_len = static_cast<uint32_t>(size);
    return result;
}

int zlb_compress(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len, int level) {
    if (out_len == nullptr || (out == nullptr && *out_len != 0) || (in == nullptr && in_len != 0))
        return Z_STREAM_ERROR;
    uLongf size = *out_len;
    // level goes to zlib unchecked; zlib answers a level outside -1..9 with Z_STREAM_ERROR.
    int result = compress2(out, &size, in, in_len, level);
    *out_len = static_cast<uint32_t>(size);
    return result;
}

static_assert(std::is_same_v<decltype(&zlb_uncompress), ZvZlbUncompressFn>);
static_assert(std::is_same_v<decltype(&zlb_compress), ZvZlbCompressFn>);

}  // namespace

ZV_EXPORT void* zv_ordinal(unsigned n) {
    switch (n) {
        case ZVZLB_ORDINAL_UNCOMPRESS: return reinterpret_cast<void*>(&zlb_uncompress);
        case ZVZLB_ORDINAL_COMPRESS: return reinterpret_cast<void*>(&zlb_compress);
        // Any other ordinal gives NULL, so the engine can tell that an entry point is absent.
        default: return nullptr;
    }
}
