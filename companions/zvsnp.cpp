// ZVSNP: Snappy raw blocks for variable images in save data. Exported by name.
#include <snappy-c.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "zv_companion_api.h"
#include "zv_export.h"

// The status codes of Snappy and of this interface must match so that a Snappy status can be
// returned unchanged; ZVSNP_NO_MEMORY has no Snappy counterpart and comes only from the catch
// handlers below.
static_assert(SNAPPY_OK == ZVSNP_OK && SNAPPY_INVALID_INPUT == ZVSNP_INVALID_INPUT &&
              SNAPPY_BUFFER_TOO_SMALL == ZVSNP_BUFFER_TOO_SMALL);

ZV_EXPORT uint32_t ZVSnp_CompressedLength(uint32_t n) {
    // The Snappy bound is a size_t, so it can pass 32 bits; for n = 4,000,000,000 it is 32 + n + n
    // / 6 = 4,666,666,698, above UINT32_MAX, and 0 is returned.
    size_t bound = snappy_max_compressed_length(n);
    return bound > UINT32_MAX ? 0 : static_cast<uint32_t>(bound);
}

ZV_EXPORT int ZVSnp_Compress(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len) {
    // Unlike unpacking, packing needs an output buffer even for empty input; a null input is
    // accepted only with a length of 0.
    if (out_len == nullptr || out == nullptr || (in == nullptr && in_len != 0)) return ZVSNP_INVALID_INPUT;
    // Snappy refuses an output below its bound before touching it.
    try {
        // size carries the caller's capacity into Snappy and the packed length back out.
        size_t size = *out_len;
        snappy_status status =
            snappy_compress(reinterpret_cast<const char*>(in), in_len, reinterpret_cast<char*>(out), &size);
        if (status == SNAPPY_OK) {
            if (size > UINT32_MAX) return ZVSNP_BUFFER_TOO_SMALL;
            *out_len = static_cast<uint32_t>(size);
        }
        // The Snappy status is returned as it is, which relies on the equal codes checked above.
        return status;
    } catch (const std::bad_alloc&) {
        return ZVSNP_NO_MEMORY;
    } catch (...) {
        return ZVSNP_INVALID_INPUT;
    }
}

ZV_EXPORT int ZVSnp_UncompressedLength(const uint8_t* in, uint32_t in_len, uint32_t* result) {
    if (result == nullptr || (in == nullptr && in_len != 0)) return ZVSNP_INVALID_INPUT;
    size_t size = 0;
    snappy_status status = snappy_uncompressed_length(reinterpret_cast<const char*>(in), in_len, &size);
    if (status != SNAPPY_OK) return status;
    // A block that announces a size too large for 32 bits is reported as invalid, since *result
    // could not hold it.
    if (size > UINT32_MAX) return ZVSNP_INVALID_INPUT;
    *result = static_cast<uint32_t>(size);
    return ZVSNP_OK;
}

ZV_EXPORT int ZVSnp_Uncompress(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len) {
    // The short-circuit checks out_len before reading *out_len; the output may be null only when
    // its capacity is 0.
    if (out_len == nullptr || (out == nullptr && *out_len != 0) || (in == nullptr && in_len != 0))
        return ZVSNP_INVALID_INPUT;
    // Snappy checks the announced size against the output before writing and validates
    // every copy while unpacking, so a damaged block only gives an error.
    try {
        size_t size = *out_len;
        snappy_status status =
            snappy_uncompress(reinterpret_cast<const char*>(in), in_len, reinterpret_cast<char*>(out), &size);
        // On failure *out_len keeps the capacity the caller passed in.
        if (status == SNAPPY_OK) *out_len = static_cast<uint32_t>(size);
        return status;
    } catch (const std::bad_alloc&) {
        return ZVSNP_NO_MEMORY;
    } catch (...) {
        return ZVSNP_INVALID_INPUT;
    }
}

// These checks make sure the exported signatures match the types the engine casts its looked-up
// symbols to.
static_assert(std::is_same_v<decltype(&ZVSnp_CompressedLength), ZvSnpCompressedLengthFn>);
static_assert(std::is_same_v<decltype(&ZVSnp_Compress), ZvSnpCompressFn>);
static_assert(std::is_same_v<decltype(&ZVSnp_UncompressedLength), ZvSnpUncompressedLengthFn>);
static_assert(std::is_same_v<decltype(&ZVSnp_Uncompress), ZvSnpUncompressFn>);
