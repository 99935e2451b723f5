// The picture decoders. BMP and GIF are read here, JPEG through libjpeg, PNG and WebP through
// the companion libraries; .zcg pictures are unpacked in two halves (on two workers of the pool
// when there are two). Every read of the file bytes is bounds-checked: a file that is shorter
// than its headers say, or whose sizes do not agree, is reported as damaged and never read
// past its end.
#include "storage/picture.h"

#include <cstddef>
#include <cstdio>
// libjpeg's headers need size_t and FILE declared first, and its error codes follow it.
#include <jpeglib.h>

#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/worker_pool.h"
#include "formats/bytes.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "storage/companions.h"

namespace zv {

namespace {

// File kind codes handled here (the file access layer's codes).
enum : uint8_t {
    KIND_OTHER = 0,
    KIND_BMP = 1,
    KIND_PNG = 2,
    KIND_JPEG = 3,
    KIND_GIF = 4,
    KIND_PSD = 7,
    KIND_ZCG = 8,
    KIND_EMOTE = 9,
    KIND_WEBP = 10,
};

constexpr uint32_t NEUTRAL_TRANSPARENT = 0x00808080u;
constexpr uint32_t OPAQUE = 0xFF000000u;

void raise_named(uint32_t number, const char* name) {
    error_positioned_formatted(number, 1, {name != nullptr ? name : ""});
}

bool too_large(int64_t width, int64_t height) { return width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE; }

// ---- BMP ---------------------------------------------------------------------------------

constexpr size_t BMP_HEADERS = 14 + 40;

int decode_bmp(const char* name, const uint8_t* data, size_t size, Picture* out) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') {
        raise_named(ERR_BMP_NOT_BMP, name);
        return DECODE_FAILED;
    }
    if (size < BMP_HEADERS) return DECODE_DAMAGED;
    ByteReader r(data, size);
    r.seek(10);
    const uint32_t offset = r.u32();
    if (offset <= 10) {
        raise_named(ERR_BMP_BAD_OFFSET, name);
        return DECODE_FAILED;
    }
    r.seek(18);
    const int32_t width = r.s32();
    const int32_t height = r.s32();
    r.u16();  // planes
    const uint16_t bits = r.u16();
    const uint32_t compression = r.u32();
    r.seek(46);
    const uint32_t used = r.u32();
    if (!r.ok()) return DECODE_DAMAGED;

    // The palette always follows the 40-byte information header. Only 1-, 4- and 8-bit files
    // index it; an index beyond the colours stored reads opaque black.
    uint32_t palette[256];
    for (uint32_t& c : palette) c = OPAQUE;
    if (bits == 1 || bits == 4 || bits == 8) {
        uint32_t count = used != 0 ? used : (1u << bits);
        if (count > 256) count = 256;
        r.seek(BMP_HEADERS);
        for (uint32_t i = 0; i < count; ++i) palette[i] = (r.u32() & 0x00FFFFFFu) | OPAQUE;
        if (!r.ok()) return DECODE_DAMAGED;
    }

    if (too_large(width, height)) return DECODE_TOO_LARGE;
    if (height < 0) {
        raise_named(ERR_BMP_TOP_DOWN, name);
        return DECODE_FAILED;
    }
    if (width <= 0 || height == 0) return DECODE_DAMAGED;
    if ((bits == 4 || bits == 8) && compression != 0) {
        raise_named(ERR_BMP_COMPRESSED_PALETTE, name);
        return DECODE_FAILED;
    }

    const bool known = bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
    const uint64_t row_bytes = (uint64_t(width) * bits + 7) / 8;
    const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    // Every stored row must be inside the file (the last one without its padding).
    if (known && (offset > size || uint64_t(height - 1) * stride + row_bytes > size - offset)) return DECODE_DAMAGED;

    if (allocate_pixels(out, width, height, name) != 0) return DECODE_FAILED;
    out->has_alpha = 0;
    uint32_t* pixels = out->pixels.data();
    if (!known) {
        // Other depths decode nothing: the picture stays transparent black.
        std::memset(pixels, 0, size_t(width) * size_t(height) * 4);
        return DECODE_OK;
    }

    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = data + offset + uint64_t(y) * stride;
        uint32_t* dst = pixels + size_t(height - 1 - y) * size_t(width);  // bottom row first
        switch (bits) {
            case 1:
                for (int32_t x = 0; x < width; ++x) dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                for (int32_t x = 0; x < width; ++x)
                    dst[x] = palette[(x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)];
                break;
            case 8:
                for (int32_t x = 0; x < width; ++x) dst[x] = palette[src[x]];
                break;
            case 24:
                for (int32_t x = 0; x < width; ++x, src += 3)
                    dst[x] = OPAQUE | (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
                break;
            case 32: std::memcpy(dst, src, size_t(width) * 4); break;
        }
    }
    if (bits == 32) out->has_alpha = 1;
    return DECODE_OK;
}

// ---- GIF ---------------------------------------------------------------------------------

constexpr int LZW_MAX_CODES = 4096;

// Reads a colour table of `count` entries (red, green, blue) as opaque pixels.
bool read_colour_table(ByteReader& r, uint32_t* table, int count) {
    const uint8_t* p = r.bytes(size_t(count) * 3);
    if (p == nullptr) return false;
    for (int i = 0; i < 256; ++i) table[i] = OPAQUE;
    for (int i = 0; i < count; ++i, p += 3) table[i] = OPAQUE | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    return true;
}

// Steps over a chain of data sub-blocks up to its zero-length terminator.
bool skip_sub_blocks(ByteReader& r) {
    for (;;) {
        if (!r.has(1)) return false;
        uint8_t n = r.u8();
        if (n == 0) return true;
        if (!r.skip(n)) return false;
    }
}

// Collects a chain of data sub-blocks into one run of bytes.
bool gather_sub_blocks(ByteReader& r, std::vector<uint8_t>* out) {
    for (;;) {
        if (!r.has(1)) return false;
        uint8_t n = r.u8();
        if (n == 0) return true;
        const uint8_t* p = r.bytes(n);
        if (p == nullptr) return false;
        out->insert(out->end(), p, p + n);
    }
}

struct GifImage {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    const uint32_t* colours = nullptr;
    bool transparent = false;
    int transparent_index = 0;
};

// Where decoded indices of one image go: row order (plain or the four interlace passes),
// clipped to the picture.
class GifOutput {
public:
    GifOutput(Picture* pic, const GifImage& img) : mPic(pic), mImg(img) {}
    bool full() const { return mDone; }
    void put(uint8_t index) {
        if (mDone) return;
        const int px = mImg.left + mX;
        const int py = mImg.top + mY;
        if (px < mPic->width && py < mPic->height) {
            uint32_t c = mImg.colours[index];
            if (mImg.transparent && index == mImg.transparent_index) c &= 0x00FFFFFFu;
            mPic->pixels[size_t(py) * size_t(mPic->width) + size_t(px)] = c;
        }
        if (++mX < mImg.width) return;
        mX = 0;
        if (!mImg.interlaced) {
            if (++mY >= mImg.height) mDone = true;
            return;
        }
        static constexpr int START[4] = {0, 4, 2, 1};
        static constexpr int STEP[4] = {8, 8, 4, 2};
        mY += STEP[mPass];
        while (mY >= mImg.height) {
            if (++mPass >= 4) {
                mDone = true;
                return;
            }
            mY = START[mPass];
        }
    }

private:
    Picture* mPic;
    const GifImage& mImg;
    int mX = 0, mY = 0, mPass = 0;
    bool mDone = false;
};

// Standard GIF LZW (clear and end codes, code width growing to 12 bits). A code that is
// neither in the table nor the next one to be added is damage. A stream that ends early leaves
// the rest of the image as it was.
bool decode_lzw(int min_size, const std::vector<uint8_t>& bytes, GifOutput& out) {
    if (min_size < 1 || min_size > 11) return false;
    const int clear = 1 << min_size;
    const int end = clear + 1;
    static thread_local uint16_t prefix[LZW_MAX_CODES];
    static thread_local uint8_t suffix[LZW_MAX_CODES];
    static thread_local uint8_t first[LZW_MAX_CODES];
    static thread_local uint8_t stack[LZW_MAX_CODES + 1];
    for (int i = 0; i < clear; ++i) {
        prefix[i] = 0xFFFF;
        suffix[i] = uint8_t(i);
        first[i] = uint8_t(i);
    }
    int width = min_size + 1;
    int next = clear + 2;
    int prev = -1;
    uint32_t acc = 0;
    int bits = 0;
    size_t pos = 0;

    while (!out.full()) {
        while (bits < width && pos < bytes.size()) {
            acc |= uint32_t(bytes[pos++]) << bits;
            bits += 8;
        }
        if (bits < width) return true;  // the data ran out before the end code
        const int code = int(acc & ((1u << width) - 1));
        acc >>= width;
        bits -= width;

        if (code == clear) {
            width = min_size + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end) return true;
        if (prev < 0) {
            if (code >= clear) return false;
            out.put(uint8_t(code));
            prev = code;
            continue;
        }
        int emit;
        if (code < next) {
            if (next < LZW_MAX_CODES) {
                prefix[next] = uint16_t(prev);
                suffix[next] = first[code];
                first[next] = first[prev];
                ++next;
            }
            emit = code;
        } else if (code == next && next < LZW_MAX_CODES) {
            prefix[next] = uint16_t(prev);
            suffix[next] = first[prev];
            first[next] = first[prev];
            ++next;
            emit = code;
        } else {
            return false;
        }
        // Every entry points to an earlier one, so the chain ends at a literal.
        int depth = 0;
        for (int c = emit; c != 0xFFFF && depth <= LZW_MAX_CODES; c = prefix[c]) stack[depth++] = suffix[c];
        while (depth > 0) out.put(stack[--depth]);
        prev = code;
        if (next == (1 << width) && width < 12) ++width;
    }
    return true;
}

int decode_gif(const char* name, const uint8_t* data, size_t size, Picture* out) {
    if (size < 13 || std::memcmp(data, "GIF", 3) != 0) return DECODE_DAMAGED;
    ByteReader r(data, size);
    r.skip(6);
    const int width = r.u16();
    const int height = r.u16();
    const uint8_t flags = r.u8();
    r.u8();  // background index
    r.u8();  // aspect
    uint32_t global[256];
    for (uint32_t& c : global) c = OPAQUE;
    if ((flags & 0x80) && !read_colour_table(r, global, 2 << (flags & 7))) return DECODE_DAMAGED;
    if (too_large(width, height)) return DECODE_TOO_LARGE;
    if (width == 0 || height == 0) return DECODE_DAMAGED;

    if (allocate_pixels(out, width, height, name) != 0) return DECODE_FAILED;
    out->has_alpha = 0;
    // Pixels outside the first image stay transparent black.
    std::memset(out->pixels.data(), 0, size_t(width) * size_t(height) * 4);

    bool drawn = false;
    bool pending_transparent = false;  // graphic control of the next image
    int pending_index = 0;
    bool last_transparent = false;  // the last graphic control read
    uint32_t local[256];
    std::vector<uint8_t> lzw;

    // Blocks end with the trailer. A file cut short after its first image keeps that image (a
    // missing trailer is common); cut short before or inside it, the file is damaged.
    bool cut_short = false;
    while (!cut_short) {
        if (!r.has(1)) {
            cut_short = true;
            break;
        }
        const uint8_t block = r.u8();
        if (block == ';') break;
        if (block == '!') {
            const uint8_t label = r.u8();
            if (r.ok() && label == 0xF9) {
                const uint8_t n = r.u8();
                const uint8_t* p = r.bytes(n);
                if (p != nullptr) {
                    pending_transparent = n >= 4 && (p[0] & 1) != 0;
                    pending_index = n >= 4 ? p[3] : 0;
                    last_transparent = pending_transparent;
                }
            }
            if (!r.ok() || !skip_sub_blocks(r)) cut_short = true;
            continue;
        }
        if (block != ',') return DECODE_DAMAGED;

        GifImage img;
        img.left = r.u16();
        img.top = r.u16();
        img.width = r.u16();
        img.height = r.u16();
        const uint8_t packed = r.u8();
        img.interlaced = (packed & 0x40) != 0;
        img.colours = global;
        if (r.ok() && (packed & 0x80)) {
            read_colour_table(r, local, 2 << (packed & 7));
            img.colours = local;
        }
        img.transparent = pending_transparent;
        img.transparent_index = pending_index;
        pending_transparent = false;
        const int min_size = r.u8();
        if (!r.ok()) {
            cut_short = true;
            break;
        }
        if (drawn) {
            if (!skip_sub_blocks(r)) cut_short = true;
            continue;
        }
        lzw.clear();
        if (!gather_sub_blocks(r, &lzw)) return DECODE_DAMAGED;
        if (img.width > 0 && img.height > 0) {
            GifOutput sink(out, img);
            if (!decode_lzw(min_size, lzw, sink)) return DECODE_DAMAGED;
        }
        drawn = true;
    }
    if (cut_short && !drawn) return DECODE_DAMAGED;
    out->has_alpha = last_transparent ? 1 : 0;
    return DECODE_OK;
}

// ---- JPEG --------------------------------------------------------------------------------

// A progressive file may hold any number of scans; this many is far beyond any real picture
// and keeps a hostile file from spending minutes on one decode.
constexpr int JPEG_MAX_SCANS = 1000;
// The most memory one decode may ask of libjpeg (an 8192 x 8192 progressive picture fits).
constexpr long JPEG_MAX_MEMORY = 768L * 1024 * 1024;

struct JpegErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct JpegSource {
    jpeg_source_mgr pub;
    const uint8_t* data;
    size_t size;
    bool served;
};

struct JpegSession {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    JpegSource source;
    jpeg_progress_mgr progress;
};

void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}

void jpeg_source_init(j_decompress_ptr) {}

// The whole file is the one buffer; a second request means the data ended early.
boolean jpeg_source_fill(j_decompress_ptr c) {
    auto* s = reinterpret_cast<JpegSource*>(c->src);
    if (s->served) ERREXIT(c, JERR_INPUT_EOF);
    s->served = true;
    s->pub.next_input_byte = s->data;
    s->pub.bytes_in_buffer = s->size;
    return TRUE;
}

void jpeg_source_skip(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    auto* s = reinterpret_cast<JpegSource*>(c->src);
    size_t step = size_t(n);
    while (step > s->pub.bytes_in_buffer) {
        step -= s->pub.bytes_in_buffer;
        s->pub.next_input_byte += s->pub.bytes_in_buffer;
        s->pub.bytes_in_buffer = 0;
        jpeg_source_fill(c);
    }
    s->pub.next_input_byte += step;
    s->pub.bytes_in_buffer -= step;
}

void jpeg_source_term(j_decompress_ptr) {}

void jpeg_progress(j_common_ptr c) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > JPEG_MAX_SCANS) ERREXIT(c, JERR_NOT_COMPILED);
}

// The libjpeg calls. Nothing here owns a C++ object, so the error exit's jump skips no
// destructor; allocate_pixels returns before any jump can happen.
int decode_jpeg_guarded(const char* name, JpegSession* s, Picture* out) {
    j_decompress_ptr c = &s->cinfo;
    if (setjmp(s->errors.jump)) {
        jpeg_destroy_decompress(c);
        return DECODE_DAMAGED;
    }
    jpeg_create_decompress(c);
    c->src = &s->source.pub;
    c->progress = &s->progress;
    if (c->mem != nullptr) c->mem->max_memory_to_use = JPEG_MAX_MEMORY;
    jpeg_read_header(c, TRUE);
    if (too_large(c->image_width, c->image_height)) {
        jpeg_destroy_decompress(c);
        return DECODE_TOO_LARGE;
    }
    // libjpeg converts colour and grey pictures straight into the engine's layout (blue, green,
    // red, alpha 255), the same values as converting its RGB or grey output by hand.
    const bool direct =
        c->jpeg_color_space == JCS_YCbCr || c->jpeg_color_space == JCS_RGB || c->jpeg_color_space == JCS_GRAYSCALE;
    if (direct) c->out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(c);
    const int width = int(c->output_width);
    const int height = int(c->output_height);
    if (too_large(width, height)) {
        jpeg_destroy_decompress(c);
        return DECODE_TOO_LARGE;
    }
    if (allocate_pixels(out, width, height, name) != 0) {
        jpeg_destroy_decompress(c);
        return DECODE_FAILED;
    }
    out->has_alpha = 0;
    uint32_t* pixels = out->pixels.data();

    if (direct && c->output_components == 4) {
        JSAMPROW rows[16];
        while (c->output_scanline < c->output_height) {
            const JDIMENSION at = c->output_scanline;
            JDIMENSION n = c->output_height - at;
            if (n > 16) n = 16;
            for (JDIMENSION k = 0; k < n; ++k)
                rows[k] = reinterpret_cast<JSAMPROW>(pixels + size_t(at + k) * size_t(width));
            if (jpeg_read_scanlines(c, rows, n) == 0) ERREXIT(c, JERR_INPUT_EOF);
        }
    } else {
        // Other colour spaces (CMYK and the like): three components are red, green, blue;
        // otherwise each of the first `width` bytes of a line is a grey level.
        const JDIMENSION line = c->output_width * JDIMENSION(c->output_components);
        JSAMPARRAY buffer = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, line, 1);
        while (c->output_scanline < c->output_height) {
            uint32_t* dst = pixels + size_t(c->output_scanline) * size_t(width);
            if (jpeg_read_scanlines(c, buffer, 1) == 0) ERREXIT(c, JERR_INPUT_EOF);
            const uint8_t* src = buffer[0];
            if (c->output_components == 3) {
                for (int x = 0; x < width; ++x, src += 3)
                    dst[x] = OPAQUE | (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
            } else {
                for (int x = 0; x < width; ++x) dst[x] = OPAQUE | (uint32_t(src[x]) * 0x010101u);
            }
        }
    }
    jpeg_finish_decompress(c);
    jpeg_destroy_decompress(c);
    return DECODE_OK;
}

int decode_jpeg(const char* name, const uint8_t* data, size_t size, Picture* out) {
    JpegSession* s = new (std::nothrow) JpegSession;
    if (s == nullptr) {
        raise_named(ERR_FILE_NO_MEMORY, name);
        return DECODE_FAILED;
    }
    std::memset(s, 0, sizeof *s);
    s->cinfo.err = jpeg_std_error(&s->errors.pub);
    s->errors.pub.error_exit = jpeg_fail;
    s->errors.pub.output_message = jpeg_quiet;
    s->source.pub.init_source = jpeg_source_init;
    s->source.pub.fill_input_buffer = jpeg_source_fill;
    s->source.pub.skip_input_data = jpeg_source_skip;
    s->source.pub.resync_to_restart = jpeg_resync_to_restart;
    s->source.pub.term_source = jpeg_source_term;
    s->source.data = data;
    s->source.size = size;
    s->progress.progress_monitor = jpeg_progress;
    const int result = decode_jpeg_guarded(name, s, out);
    delete s;
    return result;
}

// ---- PNG ---------------------------------------------------------------------------------

int decode_png(const char* name, const uint8_t* data, size_t size, Picture* out) {
    int width = 0;
    int height = 0;
    uint8_t opaque = 1;
    const int pre = png_preload(name, data, size, &width, &height, &opaque);
    if (pre == ZVPNG_ERR_TOO_LARGE) return DECODE_TOO_LARGE;
    if (pre == ZVPNG_ERR_FORMAT) return DECODE_DAMAGED;
    if (pre != 0) return DECODE_FAILED;
    if (width <= 0 || height <= 0) {
        png_end();
        return DECODE_DAMAGED;
    }
    if (too_large(width, height)) {
        png_end();
        return DECODE_TOO_LARGE;
    }
    if (allocate_pixels(out, width, height, name) != 0) {
        png_end();
        return DECODE_FAILED;
    }
    out->has_alpha = opaque == 0 ? 1 : 0;
    const int loaded = png_load(out->pixels.data(), height, width * 4);
    png_end();
    // Rows that cannot be read (a file cut short inside its image data) make the file damaged.
    return loaded == 0 ? DECODE_OK : DECODE_DAMAGED;
}

// ---- WebP --------------------------------------------------------------------------------

bool is_webp(const uint8_t* data, size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

int decode_webp(const char* name, const uint8_t* data, size_t size, Picture* out) {
    if (!g_companions.webp_available) {
        text_box(EngineText::NO_WEBP);
        return DECODE_FAILED;
    }
    if (!is_webp(data, size)) {
        text_box(EngineText::PICTURE_CHECK_FAILED);
        return DECODE_FAILED;
    }
    if (size > UINT32_MAX) return DECODE_DAMAGED;
    int width = 0;
    int height = 0;
    if (webp_info(data, uint32_t(size), &width, &height) != 0) return DECODE_DAMAGED;
    if (too_large(width, height)) return DECODE_TOO_LARGE;
    if (width <= 0 || height <= 0) return DECODE_DAMAGED;
    if (allocate_pixels(out, width, height, name) != 0) return DECODE_FAILED;
    out->has_alpha = 1;
    if (webp_decode(data, reinterpret_cast<uint8_t*>(out->pixels.data()), uint32_t(size), width, height) != 0)
        return DECODE_DAMAGED;
    return DECODE_OK;
}

// ---- .zcg --------------------------------------------------------------------------------

constexpr size_t ZCG_HEADER = 56;
enum : uint32_t { ZCG_RAW = 0, ZCG_ZLIB = 1, ZCG_SNAPPY = 2, ZCG_WEBP = 3 };

// One picture's two parts: part i is unpacked from src[i] (stored size c[i]) into dst[i]
// (unpacked size u[i]). Part 0 and part 1 touch different bytes, so they can run at once.
struct ZcgJob {
    uint32_t method = 0;
    uint32_t width = 0;
    const uint8_t* src[2] = {nullptr, nullptr};
    uint32_t c[2] = {0, 0};
    uint8_t* dst[2] = {nullptr, nullptr};
    uint32_t u[2] = {0, 0};
    int status[2] = {0, 0};
};

int unpack_zcg_part(const ZcgJob& job, int part) {
    const uint32_t u = job.u[part];
    const uint32_t c = job.c[part];
    const uint8_t* src = job.src[part];
    uint8_t* dst = job.dst[part];
    if (u == 0) return 0;
    switch (job.method) {
        case ZCG_RAW: std::memcpy(dst, src, u); return 0;
        case ZCG_ZLIB: {
            uint32_t len = u;
            return zlib_uncompress(dst, &len, src, c) == 0 && len == u ? 0 : -1;
        }
        case ZCG_SNAPPY: {
            uint32_t len = u;
            return snappy_uncompress(src, c, dst, &len) == 0 && len == u ? 0 : -1;
        }
        case ZCG_WEBP: {
            // Each part is a WebP picture of the full width and exactly its share of the rows.
            const int rows = int(u / (job.width * 4));
            int w = 0;
            int h = 0;
            if (webp_info(src, c, &w, &h) != 0 || w != int(job.width) || h != rows) return -1;
            return webp_decode(src, dst, c, int(job.width), rows) == 0 ? 0 : -1;
        }
    }
    return -1;
}

void zcg_worker_job(int index, void* ctx) {
    auto* job = static_cast<ZcgJob*>(ctx);
    if (index < 2) job->status[index] = unpack_zcg_part(*job, index);
}

int decode_zcg(const char* name, const uint8_t* data, size_t size, Picture* out) {
    if (size < 4 || std::memcmp(data, "ZCG\0", 4) != 0) {
        text_box(EngineText::PICTURE_CHECK_FAILED);
        return DECODE_FAILED;
    }
    if (size < ZCG_HEADER) return DECODE_DAMAGED;
    ByteReader r(data, size);
    r.seek(4);
    const uint32_t width = r.u32();
    const uint32_t height = r.u32();
    r.seek(16);
    const uint32_t method = r.u32();
    r.seek(32);
    const uint32_t u1 = r.u32();
    const uint32_t c1 = r.u32();
    r.seek(48);
    const uint32_t u2 = r.u32();
    const uint32_t c2 = r.u32();
    if (!r.ok()) return DECODE_DAMAGED;
    if (too_large(width, height)) return DECODE_TOO_LARGE;
    if (width == 0 || height == 0 || method > ZCG_WEBP) return DECODE_DAMAGED;

    // The parts must fill the picture exactly and lie inside the file.
    const uint64_t total = uint64_t(width) * height * 4;
    if (uint64_t(u1) + u2 != total) return DECODE_DAMAGED;
    if (uint64_t(c1) + c2 > size - ZCG_HEADER) return DECODE_DAMAGED;
    if (method == ZCG_RAW && (c1 != u1 || c2 != u2)) return DECODE_DAMAGED;
    if (method == ZCG_WEBP) {
        if (u1 % (width * 4) != 0 || u2 % (width * 4) != 0) return DECODE_DAMAGED;
        if (!g_companions.webp_available) {
            text_box(EngineText::NO_WEBP);
            return DECODE_FAILED;
        }
    }

    if (allocate_pixels(out, int(width), int(height), name) != 0) return DECODE_FAILED;
    out->has_alpha = 1;
    uint8_t* pixels = reinterpret_cast<uint8_t*>(out->pixels.data());

    ZcgJob job;
    job.method = method;
    job.width = width;
    job.src[0] = data + ZCG_HEADER;
    job.src[1] = data + ZCG_HEADER + c1;
    job.c[0] = c1;
    job.c[1] = c2;
    job.dst[0] = pixels;
    job.dst[1] = pixels + u1;
    job.u[0] = u1;
    job.u[1] = u2;

    const bool parallel =
        host().worker_count >= 2 && worker_pool_size() >= 2 && run_on_workers(2, zcg_worker_job, &job) == 0;
    if (!parallel) {
        job.status[0] = unpack_zcg_part(job, 0);
        job.status[1] = job.status[0] == 0 ? unpack_zcg_part(job, 1) : -1;
    }
    if (job.status[0] != 0) {
        text_box(EngineText::UNCOMPRESS_STATUS, {1});
        return DECODE_FAILED;
    }
    if (job.status[1] != 0) {
        text_box(EngineText::UNCOMPRESS_STATUS, {2});
        return DECODE_FAILED;
    }
    return DECODE_OK;
}

// ---- E-mote data -------------------------------------------------------------------------

// The motion data needs the E-mote player, which draws on its own; the layer gets a 2 x 2
// transparent placeholder.
int decode_emote(const char* name, Picture* out) {
    if (allocate_pixels(out, 2, 2, name) != 0) return DECODE_FAILED;
    std::memset(out->pixels.data(), 0, 2 * 2 * 4);
    out->has_alpha = 1;
    return DECODE_OK;
}

}  // namespace

int allocate_pixels(Picture* p, int width, int height, const char* name) {
    if (p == nullptr) return -1;
    if (width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE || width < 0 || height < 0) {
        text_box(EngineText::PICTURE_TOO_LARGE, {width, height});
        error_positioned(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    // One spare row and four spare bytes after the picture.
    const size_t words = size_t(width) * size_t(height + 1) + 1;
    try {
        p->pixels.resize(words);
    } catch (const std::bad_alloc&) {
        if (name != nullptr)
            raise_named(ERR_FILE_NO_MEMORY, name);
        else
            error_positioned(ERR_OUT_OF_MEMORY, 1);
        return -1;
    } catch (const std::length_error&) {
        error_positioned(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    p->width = width;
    p->height = height;
    return 0;
}

int decode_picture(const char* name, const uint8_t* data, size_t size, uint8_t kind, Picture* out) {
    if (out == nullptr) return DECODE_FAILED;
    if (data == nullptr) size = 0;
    static const uint8_t empty[1] = {0};
    if (size == 0) data = empty;
    switch (kind) {
        case KIND_BMP: return decode_bmp(name, data, size, out);
        case KIND_PNG: return decode_png(name, data, size, out);
        case KIND_JPEG: return decode_jpeg(name, data, size, out);
        case KIND_GIF: return decode_gif(name, data, size, out);
        case KIND_PSD: raise_named(ERR_PSD_UNSUPPORTED, name); return DECODE_FAILED;
        case KIND_ZCG: return decode_zcg(name, data, size, out);
        case KIND_EMOTE: return decode_emote(name, out);
        case KIND_WEBP: return decode_webp(name, data, size, out);
        case KIND_OTHER: {
            // A name whose extension says nothing (".jpeg", none at all): the bytes tell.
            const uint8_t sniffed = picture_kind_of_bytes(data, size);
            if (sniffed != KIND_OTHER) return decode_picture(name, data, size, sniffed, out);
            raise_named(ERR_PICTURE_FORMAT_UNKNOWN, name);
            return DECODE_FAILED;
        }
        default:
            // Sounds are not pictures: nothing is decoded.
            return DECODE_FAILED;
    }
}

uint8_t picture_kind_of_bytes(const uint8_t* data, size_t size) {
    auto starts = [&](const char* magic, size_t at = 0) {
        const size_t n = std::strlen(magic);
        return size >= at + n && std::memcmp(data + at, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return KIND_PNG;
    if (starts("\xff\xd8\xff")) return KIND_JPEG;
    if (starts("GIF87a") || starts("GIF89a")) return KIND_GIF;
    if (starts("RIFF") && starts("WEBP", 8)) return KIND_WEBP;
    if (starts("BM") && size >= BMP_HEADERS) return KIND_BMP;
    return KIND_OTHER;
}

void neutralise_transparent(Picture* p) {
    if (p == nullptr || p->width <= 0 || p->height <= 0) return;
    size_t n = size_t(p->width) * size_t(p->height);
    if (n > p->pixels.size()) n = p->pixels.size();
    uint32_t* px = p->pixels.data();
    for (size_t i = 0; i < n; ++i)
        if ((px[i] >> 24) == 0) px[i] = NEUTRAL_TRANSPARENT;
}

}  // namespace zv
