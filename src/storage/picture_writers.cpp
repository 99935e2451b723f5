/*
 * Writes a picture held as 32-bit words (blue in the low byte, then green, red, and alpha in the
 * top byte, rows top-down) to disk as BMP, PNG, JPEG or WebP, with save_picture choosing the
 * writer by format and picture_setting clamping its setting. Each writer refuses an unusable
 * picture, opens the file through a handle that closes it on any early return, converts each row
 * into the byte order its codec takes, and then closes the file itself so that a failing fclose
 * also fails the save. The PNG and JPEG helpers recover from codec errors with setjmp/longjmp, so
 * the row buffers they fill are owned by their callers. WebP is encoded into memory before its
 * file is opened.
 */
#include "storage/picture_writers.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h needs FILE declared before it.
#include <jpeglib.h>

#include "core/engine_texts.h"
#include "core/errors.h"
#include "core/run_state.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "storage/companions.h"

namespace zv {

namespace {

// The 14-byte file header followed by the 40-byte info header, so pixel rows start at offset 54.
constexpr uint32_t BMP_HEADER_SIZE = 54;
constexpr uint32_t BMP_INFO_SIZE = 40;
constexpr int PNG_DEFAULT_LEVEL = 5;
constexpr int JPEG_DEFAULT_QUALITY = 90;
constexpr int WEBP_DEFAULT_QUALITY = 90;
// One past the highest lossy quality; save_webp turns it into the encoder's -1, which selects
// lossless.
constexpr int WEBP_LOSSLESS = 101;
constexpr int WEBP_METHOD = 6;  // the encoder's slowest, smallest setting

// A null buffer or a side of zero or less fails the save with no message and no file created.
bool usable(const PictureToSave& pic) { return pic.pixels && pic.width > 0 && pic.height > 0; }

// Closes the file when the writer returns, whatever way it leaves.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Little-endian, as every BMP header field is stored.
void put_u16(uint8_t* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* at, uint32_t v) {
    for (int k = 0; k < 4; ++k) at[k] = uint8_t(v >> (8 * k));
}

// ---- PNG -----------------------------------------------------------------------------------------

// libpng reports through these: an error jumps back to the writer, warnings are dropped (the
// default handlers would print on stderr).
void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

// The libpng calls. `row` is sized by the caller, so nothing here owns an object that the error
// jump would skip.
bool write_png_rows(std::FILE* f, const PictureToSave& pic, int level, std::vector<uint8_t>& row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // A libpng error longjmps back here with a non-zero value, so both structs are freed before
    // reporting failure; this must follow their creation and come before any libpng call that can
    // fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const int channels = pic.has_alpha ? 4 : 3;
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(pic.width), png_uint_32(pic.height), 8,
                 pic.has_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    for (int y = 0; y < pic.height; ++y) {
        // The stride is exactly width words, with no padding between rows.
        const uint32_t* src = pic.pixels + size_t(y) * size_t(pic.width);
        uint8_t* out = row.data();
        for (int x = 0; x < pic.width; ++x, out += channels) {
            const uint32_t p = src[x];
            // Red sits in bits 16..23 of a word; for example 0x80FF2010 becomes R 0xFF, G 0x20, B
            // 0x10 and, with alpha, A 0x80.
            out[0] = uint8_t(p >> 16);
            out[1] = uint8_t(p >> 8);
            out[2] = uint8_t(p);
            if (channels == 4) out[3] = uint8_t(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- JPEG ----------------------------------------------------------------------------------------

struct JpegErrors {
    // pub must stay the first member: jpeg_fail casts the error-manager pointer that libjpeg holds
    // back to the whole struct to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg's error_exit must not return, so it jumps back into write_jpeg_rows; output_message is
// silenced so nothing is printed.
void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}

// The libjpeg calls, on a session and a row the caller owns (the error jump skips no destructor).
bool write_jpeg_rows(std::FILE* f, const PictureToSave& pic, int quality, jpeg_compress_struct* c, JpegErrors* errors,
                     std::vector<uint8_t>& row) {
    c->err = jpeg_std_error(&errors->pub);
    errors->pub.error_exit = jpeg_fail;
    errors->pub.output_message = jpeg_quiet;
    // After a jump the session is destroyed, but the bytes already written stay in the file.
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(c);
        return false;
    }
    jpeg_create_compress(c);
    jpeg_stdio_dest(c, f);
    c->image_width = JDIMENSION(pic.width);
    c->image_height = JDIMENSION(pic.height);
    // Alpha is dropped: JPEG gets three components even when the picture has alpha.
    c->input_components = 3;
    c->in_color_space = JCS_RGB;
    jpeg_set_defaults(c);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(c, quality, TRUE);
    jpeg_start_compress(c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which ends this loop.
    while (c->next_scanline < c->image_height) {
        const uint32_t* src = pic.pixels + size_t(c->next_scanline) * size_t(pic.width);
        for (int x = 0; x < pic.width; ++x) {
            const uint32_t p = src[x];
            row[size_t(x) * 3 + 0] = uint8_t(p >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(p);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(c, rows, 1);
    }
    jpeg_finish_compress(c);
    jpeg_destroy_compress(c);
    return true;
}

}  // namespace

std::string_view picture_extension(PictureFormat format) {
    switch (format) {
        case PictureFormat::bmp: return ".bmp";
        case PictureFormat::jpeg: return ".jpg";
        case PictureFormat::webp: return ".webp";
        default: return ".png";
    }
}

int picture_setting(PictureFormat format, std::optional<int64_t> given) {
    switch (format) {
        // An out-of-range value is clamped, and an absent one takes the default: given 12, PNG
        // gets 9; with none, it gets 5.
        case PictureFormat::png: return int(std::clamp<int64_t>(given.value_or(PNG_DEFAULT_LEVEL), 0, 9));
        case PictureFormat::jpeg: return int(std::clamp<int64_t>(given.value_or(JPEG_DEFAULT_QUALITY), 1, 100));
        case PictureFormat::webp:
            return int(std::clamp<int64_t>(given.value_or(WEBP_DEFAULT_QUALITY), 0, WEBP_LOSSLESS));
        default: return 0;
    }
}

bool save_bmp(const std::string& path, const PictureToSave& pic) {
    if (!usable(pic)) return false;
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        text_box(EngineText::FILE_CREATE_FAILED);
        return false;
    }
    // Each row is padded to a multiple of 4 bytes; for example, width 5 needs 15 bytes and is
    // stored as 16.
    const size_t row_bytes = (size_t(pic.width) * 3 + 3) & ~size_t(3);
    uint8_t header[BMP_HEADER_SIZE] = {'B', 'M'};
    put_u32(header + 2, uint32_t(BMP_HEADER_SIZE + row_bytes * size_t(pic.height)));
    put_u32(header + 10, BMP_HEADER_SIZE);
    put_u32(header + 14, BMP_INFO_SIZE);
    put_u32(header + 18, uint32_t(pic.width));
    // A positive height marks the rows as bottom-up, which is why the loop below starts at the
    // last row.
    put_u32(header + 22, uint32_t(pic.height));
    put_u16(header + 26, 1);
    put_u16(header + 28, 24);  // the six words after it (compression .. colours) stay 0
    bool ok = std::fwrite(header, 1, sizeof header, f.get()) == sizeof header;
    std::vector<uint8_t> row(row_bytes, 0);
    // The loop stops at the first short write, and ok carries that failure to the return.
    for (int y = pic.height - 1; ok && y >= 0; --y) {
        const uint32_t* src = pic.pixels + size_t(y) * size_t(pic.width);
        for (int x = 0; x < pic.width; ++x) {
            const uint32_t p = src[x];
            // BMP stores blue, green, red, which is the word's own low-to-high byte order without
            // alpha.
            row[size_t(x) * 3 + 0] = uint8_t(p);
            row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(p >> 16);
        }
        ok = std::fwrite(row.data(), 1, row_bytes, f.get()) == row_bytes;
    }
    // release hands the file over so the closer does not close it a second time, and the close
    // result counts toward success.
    return std::fclose(f.release()) == 0 && ok;
}

bool save_png(const std::string& path, const PictureToSave& pic, int level) {
    if (!usable(pic)) return false;
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        text_box(EngineText::PNG_CREATE_FAILED, {platform::utf8_to_cp932(path)});
        return false;
    }
    std::vector<uint8_t> row(size_t(pic.width) * (pic.has_alpha ? 4 : 3));
    const bool written = write_png_rows(f.get(), pic, std::clamp(level, 0, 9), row);
    const bool closed = std::fclose(f.release()) == 0;
    // A save also fails when the quit flag is set once the file has been written.
    return written && closed && !g_run.quit;
}

bool save_jpeg(const std::string& path, const PictureToSave& pic, int quality) {
    if (!usable(pic)) return false;
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        text_box(EngineText::FILE_CREATE_FAILED);
        return false;
    }
    std::vector<uint8_t> row(size_t(pic.width) * 3);
    jpeg_compress_struct session{};
    JpegErrors errors{};
    const bool written = write_jpeg_rows(f.get(), pic, std::clamp(quality, 1, 100), &session, &errors, row);
    const bool closed = std::fclose(f.release()) == 0;
    return written && closed;
}

bool save_webp(const std::string& path, const PictureToSave& pic, int quality) {
    if (!usable(pic)) return false;
    const uint64_t capacity = zv_wbp_output_capacity(pic.width, pic.height);
    // nothrow allocation turns a lack of memory into the message below rather than an exception.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[capacity]);
    if (!out) {
        text_box(EngineText::ENCODE_FAILED);
        // Returning true lets the command carry on as after a save, though no file is created.
        return true;  // nothing is written, and the command goes on as after a save
    }
    quality = std::clamp(quality, 0, WEBP_LOSSLESS);
    const int encoded = webp_encode(reinterpret_cast<const uint8_t*>(pic.pixels), out.get(), pic.width, pic.height,
                                    WEBP_METHOD, quality == WEBP_LOSSLESS ? -1 : quality);
    // The file is opened only after encoding, so a failed allocation never creates it.
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        text_box(EngineText::WEBP_CREATE_FAILED, {platform::utf8_to_cp932(path)});
        return false;
    }
    // A missing library or a failed encode leaves the file empty.
    const size_t size = encoded > 0 ? size_t(encoded) : 0;
    // A size of zero writes nothing and leaves an empty file, which still counts as success.
    const bool ok = size == 0 || std::fwrite(out.get(), 1, size, f.get()) == size;
    return std::fclose(f.release()) == 0 && ok;
}

bool save_picture(PictureFormat format, const std::string& path, const PictureToSave& pic, int setting) {
    switch (format) {
        case PictureFormat::bmp: return save_bmp(path, pic);
        case PictureFormat::jpeg: return save_jpeg(path, pic, setting);
        case PictureFormat::webp: return save_webp(path, pic, setting);
        // PNG is the default writer, just as it is the default in picture_extension.
        default: return save_png(path, pic, setting);
    }
}

}  // namespace zv
