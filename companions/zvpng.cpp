// ZVPNG: PNG reading for the picture decoder.
//
// A picture is read in three calls on one thread: the preload takes the file bytes and reads
// the header, the load decodes the rows straight into the engine's pixel buffer (blue, green,
// red, alpha; palette, grey and 16-bit pictures are expanded, an alpha of 255 is added to
// pictures without one, a transparency chunk becomes alpha), and the end releases the state.
// The state lives in a thread_local record, so two threads never mix their pictures.
//
// Every byte comes from a file the engine does not control. libpng reads through a callback
// that stops at the end of the data; its errors come back through setjmp/longjmp and become a
// result code. Functions that call setjmp hold no C++ objects, so nothing is skipped by the jump.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "zv_companion_api.h"
#include "zv_export.h"

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The largest chunk length a PNG may announce.
constexpr uint32_t PNG_MAX_CHUNK = 0x7FFFFFFFu;
// The preload without a byte count walks the chunks up to IEND, trusting the memory only up
// to this many bytes.
constexpr uint64_t UNSIZED_LIMIT = 512u * 1024u * 1024u;

uint32_t read_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct PngPreload {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;
    int width = 0;
    int height = 0;
    bool ready = false;  // header read, rows not yet read

    void reset() {
        if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
        png = nullptr;
        info = nullptr;
        data = nullptr;
        size = pos = 0;
        width = height = 0;
        ready = false;
    }
    ~PngPreload() { reset(); }
};

thread_local PngPreload g_preload;

void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void on_png_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, size_t count) {
    auto* state = static_cast<PngPreload*>(png_get_io_ptr(png));
    if (state == nullptr || count > state->size - state->pos) png_error(png, "truncated");
    std::memcpy(out, state->data + state->pos, count);
    state->pos += static_cast<uint32_t>(count);
}

// Checks the signature, the IHDR chunk that must follow it, and that the chunks up to the
// image data lie inside the file, so that a damaged file is refused before any pixels are
// allocated. A file cut short after its image data (a missing IEND or a trailing ancillary
// chunk) is accepted, as viewers do.
int check_structure(const uint8_t* bytes, uint32_t size) {
    if (size < 8 + 25 || std::memcmp(bytes, PNG_SIGNATURE, 8) != 0) return ZVPNG_ERR_FORMAT;
    if (read_be32(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return ZVPNG_ERR_FORMAT;
    uint32_t width = read_be32(bytes + 16);
    uint32_t height = read_be32(bytes + 20);
    if (width == 0 || height == 0 || width > PNG_MAX_CHUNK || height > PNG_MAX_CHUNK) return ZVPNG_ERR_FORMAT;
    if (width > ZVPNG_MAX_SIDE || height > ZVPNG_MAX_SIDE) return ZVPNG_ERR_TOO_LARGE;

    uint64_t pos = 8;
    bool seen_idat = false;
    while (pos + 8 <= size) {
        uint32_t length = read_be32(bytes + pos);
        const uint8_t* type = bytes + pos + 4;
        if (length > PNG_MAX_CHUNK) return ZVPNG_ERR_FORMAT;
        bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
        uint64_t end = pos + 12 + uint64_t(length);
        if (end > size) return (seen_idat && !is_idat) ? ZVPNG_OK : ZVPNG_ERR_FORMAT;
        if (is_idat) seen_idat = true;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        pos = end;
    }
    // Data that stops before any image data is damaged. Data cut at a chunk boundary inside
    // the IDAT run passes here; the load then fails when the rows run out.
    if (!seen_idat) return ZVPNG_ERR_FORMAT;
    return ZVPNG_OK;
}

struct HeaderInfo {
    png_uint_32 width;
    png_uint_32 height;
    int opaque;
};

// Reads the header and sets up the conversion to blue, green, red, alpha bytes.
// Returns 0, or 1 when libpng reported an error.
int read_header_guarded(png_structp png, png_infop info, HeaderInfo* out) {
    if (setjmp(png_jmpbuf(png))) return 1;
    png_set_user_limits(png, ZVPNG_MAX_SIDE, ZVPNG_MAX_SIDE);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
    bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (has_trns) png_set_tRNS_to_alpha(png);
    if (bit_depth == 16) png_set_scale_16(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    bool has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || has_trns;
    if (!has_alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    if (png_get_rowbytes(png, info) != size_t(width) * 4) return 1;
    out->width = width;
    out->height = height;
    out->opaque = has_alpha ? 0 : 1;
    return 0;
}

// Reads every row (all passes of an interlaced picture) into the row table.
int read_rows_guarded(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return 1;
    png_read_image(png, rows);
    return 0;
}

int png_preload_n(const char* name, const uint8_t* bytes, uint32_t size, int* width, int* height, uint8_t* opaque) {
    (void)name;  // the engine reports errors itself, with the name
    PngPreload& state = g_preload;
    state.reset();
    if (width) *width = 0;
    if (height) *height = 0;
    if (bytes == nullptr) return ZVPNG_ERR_FORMAT;

    int checked = check_structure(bytes, size);
    if (checked != ZVPNG_OK) return checked;

    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (state.png == nullptr) return ZVPNG_ERR_MEMORY;
    state.info = png_create_info_struct(state.png);
    if (state.info == nullptr) {
        state.reset();
        return ZVPNG_ERR_MEMORY;
    }
    state.data = bytes;
    state.size = size;
    state.pos = 0;
    png_set_read_fn(state.png, &state, read_from_memory);

    HeaderInfo header{};
    if (read_header_guarded(state.png, state.info, &header) != 0) {
        state.reset();
        return ZVPNG_ERR_FORMAT;
    }
    if (header.width > ZVPNG_MAX_SIDE || header.height > ZVPNG_MAX_SIDE) {
        state.reset();
        return ZVPNG_ERR_TOO_LARGE;
    }
    state.width = static_cast<int>(header.width);
    state.height = static_cast<int>(header.height);
    state.ready = true;
    if (width) *width = state.width;
    if (height) *height = state.height;
    if (opaque) *opaque = static_cast<uint8_t>(header.opaque);
    return ZVPNG_OK;
}

// The file ends with its IEND chunk; walk the chunk lengths to find it.
int png_preload(const char* name, const uint8_t* bytes, int* width, int* height, uint8_t* opaque) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (bytes == nullptr || std::memcmp(bytes, PNG_SIGNATURE, 8) != 0) return ZVPNG_ERR_FORMAT;
    uint64_t pos = 8;
    for (;;) {
        uint32_t length = read_be32(bytes + pos);
        if (length > PNG_MAX_CHUNK) return ZVPNG_ERR_FORMAT;
        bool is_iend = std::memcmp(bytes + pos + 4, "IEND", 4) == 0;
        pos += 12 + uint64_t(length);
        if (pos > UNSIZED_LIMIT) return ZVPNG_ERR_FORMAT;
        if (is_iend) break;
    }
    return png_preload_n(name, bytes, static_cast<uint32_t>(pos), width, height, opaque);
}

int png_load(uint32_t* pixels, int height, int pitch) {
    PngPreload& state = g_preload;
    if (!state.ready || pixels == nullptr || height < 0 || pitch < state.width * 4) return ZVPNG_ERR_STATE;
    state.ready = false;  // the rows can be read once

    std::vector<png_bytep> rows;
    std::vector<png_byte> spare;
    try {
        rows.resize(static_cast<size_t>(state.height));
        if (height < state.height) spare.resize(static_cast<size_t>(state.width) * 4);
    } catch (const std::bad_alloc&) {
        return ZVPNG_ERR_MEMORY;
    }
    auto* base = reinterpret_cast<png_bytep>(pixels);
    for (int y = 0; y < state.height; ++y)
        rows[y] = y < height ? base + static_cast<size_t>(y) * static_cast<size_t>(pitch) : spare.data();
    return read_rows_guarded(state.png, rows.data()) == 0 ? ZVPNG_OK : ZVPNG_ERR_FORMAT;
}

void png_end() { g_preload.reset(); }

static_assert(std::is_same_v<decltype(&png_preload), ZvPngPreloadFn>);
static_assert(std::is_same_v<decltype(&png_preload_n), ZvPngPreloadNFn>);
static_assert(std::is_same_v<decltype(&png_load), ZvPngLoadFn>);
static_assert(std::is_same_v<decltype(&png_end), ZvPngEndFn>);

}  // namespace

ZV_EXPORT void* zv_ordinal(unsigned n) {
    switch (n) {
        case ZVPNG_ORDINAL_PRELOAD: return reinterpret_cast<void*>(&png_preload);
        case ZVPNG_ORDINAL_LOAD: return reinterpret_cast<void*>(&png_load);
        case ZVPNG_ORDINAL_END: return reinterpret_cast<void*>(&png_end);
        case ZVPNG_ORDINAL_PRELOAD_N: return reinterpret_cast<void*>(&png_preload_n);
        default: return nullptr;
    }
}
