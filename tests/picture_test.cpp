// The picture decoders, the compositing worker pool and the .zcg writer. Every fixture is built
// here: BMP and GIF bytes by hand (GIF data through a small LZW packer), JPEG with libjpeg's
// compressor, PNG with libpng, WebP with libwebp, .zcg with the tools' writer.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "core/worker_pool.h"
#include "formats/bytes.h"
#include "formats/zcg.h"
#include "storage/companions.h"
#include "storage/picture.h"
#include "test_support.h"

namespace zv {
namespace {

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint32_t>;

constexpr uint8_t BMP = 1, PNG = 2, JPEG = 3, GIF = 4, PSD = 7, ZCG = 8, EMOTE = 9, WEBP = 10;

using test::companion_dir;

// Packs four channels into one word with blue in the lowest byte and alpha in the highest, the
// layout every decoder result is compared against. For example, bgra(1, 2, 3) is 0xFF030201.
uint32_t bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
    return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}

// A picture with gradients, noise and a flat area, every alpha value present.
Pixels test_pixels(int w, int h, uint32_t seed, bool alpha) {
    // A fixed seed makes the same picture come back for the same arguments, so round trips can
    // compare pixel for pixel.
    std::mt19937 rng(seed);
    Pixels p(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Noise from 0 to 15 is mixed into each channel, so compressors see small
            // unpredictable changes as well as smooth gradients.
            uint8_t n = uint8_t(rng() & 15);
            // The left third keeps blue and green constant, but red still moves with position and
            // noise.
            bool flat = x < w / 3;
            // Blue runs from 0 in the first column to 255 in the last, XORed with noise. The
            // divisor falls back to 1 for a width of 1 to avoid dividing by zero. For example,
            // with w = 17 and x = 16, 16 * 255 / 16 = 255.
            uint8_t b = flat ? 40 : uint8_t(x * 255 / (w > 1 ? w - 1 : 1) ^ n);
            // Green follows the rows the same way. Adding the noise can pass 255 and wrap in the
            // uint8_t cast.
            uint8_t g = flat ? 90 : uint8_t(y * 255 / (h > 1 ? h - 1 : 1) + n);
            uint8_t r = uint8_t((x + y) * 7 + n);
            // rng is drawn from only when alpha is wanted, so an opaque and an alpha picture with
            // the same seed get different noise in their colours as well.
            uint8_t a = alpha ? uint8_t(rng()) : 255;
            p[size_t(y) * size_t(w) + size_t(x)] = bgra(b, g, r, a);
        }
    return p;
}

// The decoded picture's pixels, without the spare row.
Pixels visible(const Picture& p) { return Pixels(p.pixels.begin(), p.pixels.begin() + ptrdiff_t(p.width) * p.height); }

// Looks through every message recorded by platform::message_log for the given UTF-8 text as a
// substring, and stops at the first match.
bool log_has(const std::string& utf8) {
    for (const std::string& m : platform::message_log())
        if (m.find(utf8) != std::string::npos) return true;
    return false;
}

// ---- fixture builders ----------------------------------------------------------------------

struct BmpSpec {
    // Written to the info header at byte 18, as a signed value. Tests patch it there to try zero
    // and negative widths.
    int32_t width = 1;
    // Written at byte 22. A positive height means the rows are stored bottom-up, which is how
    // bmp_file writes them.
    int32_t height = 1;
    // The bits-per-pixel field at byte 28. It decides how bmp_file's callers must pack each row.
    uint16_t bits = 24;
    // The compression field at byte 30. Each helper leaves it at 0, and the fault cases patch it
    // to nonzero values.
    uint32_t compression = 0;
    // The colours-used field at byte 46, left at 0 unless a case sets it.
    uint32_t used = 0;
    std::vector<uint32_t> palette;  // stored as blue, green, red, 0
    uint32_t offset = 0;            // 0: right after the palette
};

// Rows are given top-down (as the picture shows them) and stored bottom-up with padding.
Bytes bmp_file(const BmpSpec& s, const std::vector<Bytes>& rows_top_down) {
    ByteWriter w;
    // The 14-byte file header plus the 40-byte info header give 54. Each palette entry adds 4
    // bytes, so a 4-entry palette puts the pixels at 70.
    const uint32_t offset = s.offset != 0 ? s.offset : uint32_t(54 + 4 * s.palette.size());
    w.bytes("BM", 2);
    // These four bytes and the next four stay zero.
    w.u32(0);  // file size, not read
    w.u32(0);
    w.u32(offset);
    // The size of the info header. Width, height and the other fields follow at fixed offsets from
    // here.
    w.u32(40);
    w.s32(s.width);
    w.s32(s.height);
    // The plane count, which is always 1.
    w.u16(1);
    w.u16(s.bits);
    w.u32(s.compression);
    // The image size field is left at 0. The two resolution fields follow.
    w.u32(0);
    w.u32(2835);
    w.u32(2835);
    w.u32(s.used);
    w.u32(0);
    // Each entry has its top byte cleared before it is stored.
    for (uint32_t c : s.palette) w.u32(c & 0x00FFFFFFu);
    while (w.size() < offset) w.u8(0);
    // Walks the rows from the last to the first, so the bottom row is stored first. The i-- > 0
    // form also stops cleanly when there are no rows.
    for (size_t i = rows_top_down.size(); i-- > 0;) {
        Bytes row = rows_top_down[i];
        while (row.size() % 4 != 0) row.push_back(0xEE);  // padding bytes are never read
        w.bytes(row.data(), row.size());
    }
    return w.buffer();
}

// Builds a 24-bit BMP from top-down BGRA pixels. Each pixel is stored as blue, green, red, and
// alpha is dropped.
Bytes bmp_24(int w, int h, const Pixels& px) {
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
        Bytes row;
        for (int x = 0; x < w; ++x) {
            uint32_t p = px[size_t(y * w + x)];
            row.push_back(uint8_t(p));
            row.push_back(uint8_t(p >> 8));
            row.push_back(uint8_t(p >> 16));
        }
        rows.push_back(row);
    }
    BmpSpec s;
    s.width = w;
    s.height = h;
    return bmp_file(s, rows);
}

// Packs palette indices of `bits` bits each, most significant first.
Bytes pack_indices(const std::vector<uint8_t>& idx, int bits) {
    // Rounds the bit count up to whole bytes. For example, 5 indices at 4 bits are 20 bits, which
    // take 3 bytes.
    Bytes out((idx.size() * size_t(bits) + 7) / 8, 0);
    for (size_t i = 0; i < idx.size(); ++i) {
        size_t bit = i * size_t(bits);
        // Shifts each index so that the first one sits in the top bits of its byte. For example,
        // with 1 bit per index, index 2 is at bit 2 and is shifted left by 8 - 1 - 2 = 5. The
        // caller keeps each index within `bits` bits.
        out[bit / 8] |= uint8_t(idx[i] << (8 - bits - int(bit % 8)));
    }
    return out;
}

// Collects variable-width codes with the least significant bit first, the order GIF's LZW data
// uses, and emits whole bytes as soon as they are complete.
class BitWriter {
public:
    void put(int code, int width) {
        // At most 7 bits are pending before a code of at most 12 bits is added, so 19 bits fit
        // easily in the 32-bit accumulator.
        mAcc |= uint32_t(code) << mBits;
        mBits += width;
        while (mBits >= 8) {
            mOut.push_back(uint8_t(mAcc));
            mAcc >>= 8;
            mBits -= 8;
        }
    }
    Bytes finish() {
        // Leftover bits go out in one last byte whose unused high bits are zero. The state is then
        // reset, but mOut keeps the bytes already written.
        if (mBits > 0) mOut.push_back(uint8_t(mAcc));
        mBits = 0;
        mAcc = 0;
        return mOut;
    }

private:
    Bytes mOut;
    uint32_t mAcc = 0;
    int mBits = 0;
};

// A GIF LZW packer with a real dictionary (so the data holds multi-pixel codes, the code that
// is being defined, width changes and, for long inputs, clear codes when the table fills).
Bytes lzw_pack(const std::vector<uint8_t>& idx, int min_size) {
    // The clear code is 1 << min_size, the end code is one above it, and the first free dictionary
    // code comes after both. For min_size 2 these are 4, 5 and 6.
    const int clear = 1 << min_size;
    BitWriter bw;
    int width = min_size + 1;
    int next = clear + 2;
    // Maps a pair of (code of the current string, next index) to the code that stands for the
    // longer string.
    std::map<std::pair<int, int>, int> dict;
    bw.put(clear, width);
    // -1 means no string has been started yet. The first index simply becomes the current string.
    int cur = -1;
    for (uint8_t k : idx) {
        if (cur < 0) {
            cur = k;
            continue;
        }
        // Extends the current string while the dictionary already knows it, so repeated runs come
        // out as single multi-pixel codes.
        auto it = dict.find({cur, k});
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        // Emits the longest known string, then defines the string extended by k as the next code.
        bw.put(cur, width);
        dict[{cur, k}] = next++;
        // The width grows once the code just defined equals 1 << width, and stops at 12 bits. For
        // min_size 2, defining code 8 takes the width from 3 to 4.
        if (next - 1 == (1 << width) && width < 12) ++width;
        // At 4096 entries the table is full. A clear code is sent at the current width, and the
        // dictionary, width and next code start over.
        if (next == 4096) {
            bw.put(clear, width);
            dict.clear();
            width = min_size + 1;
            next = clear + 2;
        }
        cur = k;
    }
    // Flushes the last string, if any, before the end code. Empty input gives only a clear code
    // followed by the end code.
    if (cur >= 0) bw.put(cur, width);
    bw.put(clear + 1, width);
    return bw.finish();
}

// Splits data into GIF sub-blocks of at most 255 bytes, each led by its length, and ends with a
// zero-length block. For example, 300 bytes become blocks of 255 and 45, then 0. Empty data gives
// the terminator alone.
Bytes sub_blocks(const Bytes& data) {
    Bytes out;
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + ptrdiff_t(i), data.begin() + ptrdiff_t(i + n));
    }
    out.push_back(0);
    return out;
}

struct GifImageSpec {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<uint32_t> local;   // local colour table (0xRRGGBB), power of two entries
    std::vector<uint8_t> indices;  // in display order (interlace is applied here)
    // The LZW minimum code size byte written before the image data. The packer uses it to choose
    // the clear code and the starting width.
    int min_size = 2;
    // Adds a graphic control extension before the image. Its transparency flag and index come from
    // the next two fields.
    bool gce = false;
    bool transparent = false;
    uint8_t transparent_index = 0;
};

// Writes the header and the logical screen descriptor in the constructor. Each call then appends
// one block, and end() adds the trailer; unterminated() returns the bytes without it.
class GifBuilder {
public:
    GifBuilder(int w, int h, std::vector<uint32_t> global) {
        mW.bytes("GIF89a", 6);
        mW.u16(uint16_t(w));
        mW.u16(uint16_t(h));
        // The top bit marks a global colour table, and the low three bits give its size as a power
        // of two. A 4-entry table stores 1, and a 256-entry table stores 7.
        mW.u8(global.empty() ? 0 : uint8_t(0x80 | table_bits(global.size())));
        // The background colour index and the aspect ratio byte, both zero.
        mW.u8(0);
        mW.u8(0);
        for (uint32_t c : global) rgb(c);
    }
    // Writes a comment extension whose text is carried in sub-blocks, so a decoder must skip it to
    // reach the image.
    GifBuilder& comment(const std::string& text) {
        mW.u8('!');
        mW.u8(0xFE);
        Bytes b(text.begin(), text.end());
        Bytes s = sub_blocks(b);
        mW.bytes(s.data(), s.size());
        return *this;
    }
    GifBuilder& image(const GifImageSpec& img) {
        // A graphic control extension: introducer, label, block size 4, a flags byte whose bit 0
        // is transparency, a delay of 10, the transparent index and a zero terminator.
        if (img.gce) {
            mW.u8('!');
            mW.u8(0xF9);
            mW.u8(4);
            mW.u8(img.transparent ? 1 : 0);
            mW.u16(10);
            mW.u8(img.transparent_index);
            mW.u8(0);
        }
        // The image descriptor: separator, position, size, then a packed byte.
        mW.u8(',');
        mW.u16(uint16_t(img.left));
        mW.u16(uint16_t(img.top));
        mW.u16(uint16_t(img.width));
        mW.u16(uint16_t(img.height));
        // 0x40 marks the rows as interlaced. A local table adds the top bit and its size, the same
        // way as the global table.
        uint8_t packed = img.interlaced ? 0x40 : 0;
        if (!img.local.empty()) packed |= uint8_t(0x80 | table_bits(img.local.size()));
        mW.u8(packed);
        for (uint32_t c : img.local) rgb(c);
        mW.u8(uint8_t(img.min_size));
        std::vector<uint8_t> stored = img.indices;
        // Reorders the rows into the four interlace passes: every 8th row from 0, every 8th from
        // 4, every 4th from 2, and every 2nd from 1. A height of 5 is stored as rows 0, 4, 2, 1,
        // 3, and the decoder must put them back in place.
        if (img.interlaced) {
            stored.clear();
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < img.height; y += step[pass])
                    stored.insert(stored.end(), img.indices.begin() + y * img.width,
                                  img.indices.begin() + (y + 1) * img.width);
        }
        Bytes s = sub_blocks(lzw_pack(stored, img.min_size));
        mW.bytes(s.data(), s.size());
        return *this;
    }
    GifBuilder& raw(const Bytes& b) {
        mW.bytes(b.data(), b.size());
        return *this;
    }
    Bytes end() {
        mW.u8(';');
        return mW.buffer();
    }
    // Leaves out the trailer, so a decoder must cope with data that simply ends.
    Bytes unterminated() { return mW.buffer(); }

private:
    // Returns the smallest k with 2 << k at or above n. 2 entries give 0, and 3 or 4 entries give
    // 1. Tables that are not a power of two are therefore declared larger than the bytes written.
    static int table_bits(size_t n) {
        int bits = 0;
        while ((size_t(2) << bits) < n) ++bits;
        return bits;
    }
    // Colour tables are stored red, green, blue, taken from a 0xRRGGBB value.
    void rgb(uint32_t c) {
        mW.u8(uint8_t(c >> 16));
        mW.u8(uint8_t(c >> 8));
        mW.u8(uint8_t(c));
    }
    ByteWriter mW;
};

// Compresses a picture whose samples come from `at`, called for each x, y and channel. One
// component makes a grey JPEG, and any other count is treated as RGB.
Bytes jpeg_file(int w, int h, int components, const std::function<uint8_t(int x, int y, int c)>& at, int quality = 90) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // libjpeg's standard error handler ends the process on a fatal error, so this helper is only
    // given inputs that libjpeg can compress.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows `mem` while writing. It is copied out and released with free at
    // the end.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults depends on in_color_space, so the colour space must be set before it is
    // called.
    jpeg_set_defaults(&c);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * size_t(components));
    // Writes one scanline per call, building each row from `at` as it goes.
    while (c.next_scanline < c.image_height) {
        int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < components; ++k) row[size_t(x * components + k)] = at(x, y, k);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(mem, mem + size);
    std::free(mem);
    return out;
}

// libjpeg's own RGB output turned into pixels one by one: what the decoder must give.
Pixels jpeg_reference(const Bytes& file) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), (unsigned long)file.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    Pixels out;
    std::vector<uint8_t> row(size_t(c.output_width) * size_t(c.output_components));
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&c, &r, 1);
        for (JDIMENSION x = 0; x < c.output_width; ++x) {
            if (c.output_components == 3)
                out.push_back(bgra(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]));
            else
                out.push_back(bgra(row[x], row[x], row[x]));
        }
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

// Writes a PNG with libpng's simplified API, as 8-bit BGRA when alpha is wanted and as BGR
// otherwise.
Bytes png_file(int w, int h, const Pixels& px, bool alpha) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    // The BGRA format reads each uint32_t pixel as four bytes in memory order. This matches the
    // bgra layout on a little-endian host.
    image.format = PNG_FORMAT_BGRA;
    Pixels src = px;
    if (!alpha) {
        image.format = PNG_FORMAT_BGR;
    }
    std::vector<uint8_t> bgr;
    const void* buffer = src.data();
    // Without alpha, each pixel is repacked as three bytes, blue, green, red.
    if (!alpha) {
        for (uint32_t p : px) {
            bgr.push_back(uint8_t(p));
            bgr.push_back(uint8_t(p >> 8));
            bgr.push_back(uint8_t(p >> 16));
        }
        buffer = bgr.data();
    }
    png_alloc_size_t size = 0;
    // A call with a null buffer only reports the size needed. The second call writes into a buffer
    // of that size, and a failure is recorded as a test failure.
    png_image_write_to_memory(&image, nullptr, &size, 0, buffer, 0, nullptr);
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, buffer, 0, nullptr));
    out.resize(size);
    return out;
}

// Encodes lossless WebP straight from the pixel words, with a row stride of w * 4 bytes. It relies
// on the same little-endian byte order as png_file.
Bytes webp_file(int w, int h, const Pixels& px) {
    uint8_t* mem = nullptr;
    size_t n = WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(px.data()), w, h, w * 4, &mem);
    Bytes out(mem, mem + n);
    // The buffer was allocated by libwebp, so it is released with WebPFree.
    WebPFree(mem);
    return out;
}

// Writes a .zcg file with the tools' writer. first_rows is passed into the options unchanged, and
// any nonzero result from the writer is recorded as a test failure.
Bytes zcg_file(const Pixels& px, int w, int h, uint32_t method, int first_rows = -1) {
    ZcgOptions o;
    o.method = method;
    o.first_rows = first_rows;
    Bytes out;
    EXPECT_EQ(write_zcg(px.data(), uint32_t(w), uint32_t(h), o, &out), 0);
    return out;
}

// Stores v little-endian at byte `at`. It is used to patch header fields, and the caller keeps `at
// + 4` within the buffer.
void put_u32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// ---- fixture -------------------------------------------------------------------------------

class Pictures : public ::testing::Test {
protected:
    // Loads the companion libraries once for the whole suite. The messages they produce are
    // collected and then not used.
    static void SetUpTestSuite() {
        std::vector<std::string> messages;
        load_companions(companion_dir(), &messages);
        load_webp_companion(companion_dir());
    }
    static void TearDownTestSuite() { free_companions(); }
    // Each test starts from a fresh engine, with the zlib and Snappy entry points and WebP support
    // in place and a worker count of 1.
    void SetUp() override {
        test::fresh_engine();
        ASSERT_NE(g_companions.zlb_uncompress, nullptr) << "companions not found in " << companion_dir();
        ASSERT_NE(g_companions.snp_uncompress, nullptr);
        ASSERT_TRUE(g_companions.webp_available);
        host_setup().worker_count = 1;
    }
    // Stops any pool a test started and restores the two settings that tests change, so the next
    // test starts from the same state.
    void TearDown() override {
        stop_worker_pool();
        host_setup().worker_count = 1;
        g_companions.webp_available = true;
    }
    // Decodes under a fixed name into the fixture's picture. The same Picture is reused by each
    // call within a test.
    int decode(const Bytes& file, uint8_t kind) {
        return decode_picture("test\\pic", file.data(), file.size(), kind, &pic);
    }
    Picture pic;
};

// ---- allocation and the neutral colour -----------------------------------------------------

TEST_F(Pictures, AllocationHasASpareRowAndIsResizedInPlace) {
    // Asks for a 7 x 5 picture. The buffer is expected to hold one spare row plus one extra pixel:
    // 7 * 6 + 1 = 43 entries.
    ASSERT_EQ(allocate_pixels(&pic, 7, 5, "a"), 0);
    EXPECT_EQ(pic.width, 7);
    EXPECT_EQ(pic.height, 5);
    EXPECT_EQ(pic.pixels.size(), size_t(7 * 6 + 1));
    pic.pixels[0] = 0x12345678u;
    // Shrinking to 3 x 2 gives 3 * 3 + 1 = 10 entries. The first pixel survives, which shows the
    // buffer was resized rather than replaced.
    ASSERT_EQ(allocate_pixels(&pic, 3, 2, "a"), 0);
    EXPECT_EQ(pic.pixels.size(), size_t(3 * 3 + 1));
    EXPECT_EQ(pic.pixels[0], 0x12345678u);  // the same buffer, kept
    // 8192 is the largest width accepted, and a null name is allowed.
    ASSERT_EQ(allocate_pixels(&pic, 8192, 1, nullptr), 0);
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(Pictures, AllocationRefusesAWidthAbove8192) {
    // A width above the limit fails with -1, logs the size, records the error number and sets the
    // quit flag.
    EXPECT_EQ(allocate_pixels(&pic, 8193, 4, "big"), -1);
    EXPECT_TRUE(log_has("ＣＧサイズが大きすぎます。X=8193, Y=4"));
    EXPECT_EQ(error_state().last_number, 100010u);
    EXPECT_EQ(g_run.quit.load(), 1);
}

TEST_F(Pictures, NeutraliseGivesGreyUnderAlphaZeroOnly) {
    ASSERT_EQ(allocate_pixels(&pic, 4, 1, "n"), 0);
    // Only alpha exactly 0 is turned into grey 0x80 with alpha kept at 0. Alpha 1 and opaque
    // pixels keep their colours.
    pic.pixels[0] = 0x00FF0000u;
    pic.pixels[1] = 0x01FF0000u;
    pic.pixels[2] = 0x00000000u;
    pic.pixels[3] = 0xFF123456u;
    pic.pixels[4] = 0x00FFFFFFu;  // the spare row is not part of the picture
    neutralise_transparent(&pic);
    EXPECT_EQ(pic.pixels[0], 0x00808080u);
    EXPECT_EQ(pic.pixels[1], 0x01FF0000u);
    EXPECT_EQ(pic.pixels[2], 0x00808080u);
    EXPECT_EQ(pic.pixels[3], 0xFF123456u);
    EXPECT_EQ(pic.pixels[4], 0x00FFFFFFu);
}

// ---- BMP -----------------------------------------------------------------------------------

TEST_F(Pictures, Bmp24OfWidthThreeReadsPaddedRowsTopRowFirst) {
    const Pixels px = {bgra(1, 2, 3),    bgra(4, 5, 6),    bgra(7, 8, 9),
                       bgra(10, 11, 12), bgra(13, 14, 15), bgra(16, 17, 18)};
    // Each row is 3 pixels * 3 bytes = 9 bytes, padded to 12, so the file is 54 + 2 * 12 = 78
    // bytes.
    Bytes file = bmp_24(3, 2, px);
    ASSERT_EQ(file.size(), size_t(54 + 2 * 12));  // each stored row is 12 bytes
    ASSERT_EQ(decode(file, BMP), DECODE_OK);
    EXPECT_EQ(pic.width, 3);
    EXPECT_EQ(pic.height, 2);
    EXPECT_EQ(pic.has_alpha, 0);
    EXPECT_EQ(visible(pic), px);
}

TEST_F(Pictures, Bmp32KeepsAlphaAndItsTransparentPixelsTurnGrey) {
    const Pixels px = {bgra(10, 20, 30, 0), bgra(40, 50, 60, 128), bgra(70, 80, 90, 255), bgra(1, 2, 3, 0)};
    std::vector<Bytes> rows;
    for (int y = 0; y < 2; ++y) {
        Bytes row(8);
        // memcpy stores each pixel word as blue, green, red, alpha on a little-endian host, which
        // is the 32-bit BMP layout whose fourth byte the decoder keeps as alpha.
        std::memcpy(row.data(), &px[size_t(y * 2)], 8);
        rows.push_back(row);
    }
    BmpSpec s;
    s.width = 2;
    s.height = 2;
    s.bits = 32;
    ASSERT_EQ(decode(bmp_file(s, rows), BMP), DECODE_OK);
    EXPECT_EQ(pic.has_alpha, 1);
    EXPECT_EQ(visible(pic), px);
    neutralise_transparent(&pic);
    EXPECT_EQ(pic.pixels[0], bgra(128, 128, 128, 0));
    EXPECT_EQ(pic.pixels[1], px[1]);
    EXPECT_EQ(pic.pixels[3], bgra(128, 128, 128, 0));
}

TEST_F(Pictures, BmpPaletteDepths) {
    const std::vector<uint32_t> palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    struct Case {
        uint16_t bits;
        uint32_t used;
        std::vector<uint8_t> indices;  // 5 x 3, top-down
    };
    const Case cases[] = {
        {1, 0, {0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0}},
        {4, 4, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 3, 3, 2, 2, 1}},
        {8, 4, {3, 2, 1, 0, 1, 2, 3, 3, 0, 0, 1, 2, 3, 0, 2}},
        {8, 4, {9, 200, 1, 0, 1, 2, 3, 3, 0, 0, 1, 2, 3, 0, 255}},  // beyond the palette: black
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BmpSpec s;
        s.width = 5;
        s.height = 3;
        s.bits = c.bits;
        s.used = c.used;
        // The 1-bit case can only reach indices 0 and 1, so it gets the first two palette entries.
        s.palette = c.bits == 1 ? std::vector<uint32_t>(palette.begin(), palette.begin() + 2) : palette;
        std::vector<Bytes> rows;
        for (int y = 0; y < 3; ++y)
            rows.push_back(
                pack_indices(std::vector<uint8_t>(c.indices.begin() + y * 5, c.indices.begin() + y * 5 + 5), c.bits));
        ASSERT_EQ(decode(bmp_file(s, rows), BMP), DECODE_OK);
        EXPECT_EQ(pic.has_alpha, 0);
        for (size_t i = 0; i < c.indices.size(); ++i) {
            // Each expected colour is the palette entry made opaque. Indices at or past the
            // palette's end are expected as opaque black. The picture is 5 wide, so pixel i of the
            // list is pixel i of the buffer.
            uint32_t want = c.indices[i] < s.palette.size() ? (s.palette[c.indices[i]] | 0xFF000000u) : 0xFF000000u;
            EXPECT_EQ(pic.pixels[i], want) << "pixel " << i;
        }
    }
}

TEST_F(Pictures, BmpAt8192LoadsAndAbove8192IsTooLarge) {
    // An 8192-pixel row at 24 bits is 24576 bytes, already a multiple of 4.
    ASSERT_EQ(decode(bmp_24(8192, 1, Pixels(8192, bgra(1, 2, 3))), BMP), DECODE_OK);
    EXPECT_EQ(pic.width, 8192);
    ASSERT_EQ(decode(bmp_24(1, 8192, Pixels(8192, bgra(1, 2, 3))), BMP), DECODE_OK);
    EXPECT_EQ(pic.height, 8192);
    EXPECT_EQ(decode(bmp_24(8193, 1, Pixels(8193, 0)), BMP), DECODE_TOO_LARGE);
    EXPECT_EQ(decode(bmp_24(1, 8193, Pixels(8193, 0)), BMP), DECODE_TOO_LARGE);
    EXPECT_EQ(error_state().reports, 0);  // the caller raises 100091 for DECODE_TOO_LARGE
}

TEST_F(Pictures, BmpFaultsAndHostileFiles) {
    // good is a 3 x 2 24-bit file of 78 bytes. good8 is a 4 x 2 8-bit file with a 2-entry palette:
    // pixels start at 62, and the file ends at 70.
    const Bytes good = bmp_24(3, 2, Pixels(6, bgra(1, 2, 3)));
    BmpSpec p8;
    p8.width = 4;
    p8.height = 2;
    p8.bits = 8;
    p8.used = 2;
    p8.palette = {0x010203, 0x040506};
    const Bytes good8 = bmp_file(p8, {Bytes(4, 1), Bytes(4, 0)});
    // Each fault is made by patching one 32-bit header field, or by cutting the file, so
    // everything else in it stays valid.
    auto with = [](Bytes b, size_t at, uint32_t v) {
        put_u32(b, at, v);
        return b;
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
        int result;
        uint32_t error;  // raised by the decoder itself (0: none)
    };
    const Case cases[] = {
        {"not BM", with(good, 0, 0x4D42 ^ 0x0101), DECODE_FAILED, 100070},
        {"empty", Bytes{}, DECODE_FAILED, 100070},
        {"pixel offset 10", with(good, 10, 10), DECODE_FAILED, 100080},
        {"pixel offset 0", with(good, 10, 0), DECODE_FAILED, 100080},
        {"negative height", with(good, 22, uint32_t(-2)), DECODE_FAILED, 100092},
        {"8-bit compressed", with(good8, 30, 1), DECODE_FAILED, 100090},
        {"4-bit compressed", with(with(good8, 28, 4), 30, 2), DECODE_FAILED, 100090},
        {"width 8193", with(good, 18, 8193), DECODE_TOO_LARGE, 0},
        {"height 8193", with(good, 22, 8193), DECODE_TOO_LARGE, 0},
        {"headers cut", cut(good, 30), DECODE_DAMAGED, 0},
        {"rows cut", cut(good, good.size() - 4), DECODE_DAMAGED, 0},
        {"rows missing", cut(good, 54), DECODE_DAMAGED, 0},
        {"palette cut", cut(good8, 56), DECODE_DAMAGED, 0},
        {"huge used count, palette cut", with(cut(good8, 70), 46, 0xFFFFFFFFu), DECODE_DAMAGED, 0},
        {"width 0", with(good, 18, 0), DECODE_DAMAGED, 0},
        {"negative width", with(good, 18, uint32_t(-3)), DECODE_DAMAGED, 0},
        {"height 0", with(good, 22, 0), DECODE_DAMAGED, 0},
        {"offset past the end", with(good, 10, 0x7FFFFFF0u), DECODE_DAMAGED, 0},
        {"rows claim far more than the file", with(with(good, 18, 8000), 22, 8000), DECODE_DAMAGED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine is reset for each case, so the error number and the quit flag checked below
        // come only from this decode.
        test::fresh_engine();
        EXPECT_EQ(decode(c.file, BMP), c.result);
        if (c.error != 0) {
            EXPECT_EQ(error_state().last_number, c.error);
            EXPECT_EQ(g_run.quit.load(), 1);
        } else {
            EXPECT_EQ(error_state().reports, 0);
        }
    }
}

TEST_F(Pictures, BmpOfAnotherDepthDecodesNothing) {
    BmpSpec s;
    s.width = 2;
    s.height = 2;
    s.bits = 16;
    // 16 bits per pixel is not decoded. The call still returns DECODE_OK, and the pixels stay as
    // allocated.
    ASSERT_EQ(decode(bmp_file(s, {Bytes(4, 0xFF), Bytes(4, 0xFF)}), BMP), DECODE_OK);
    EXPECT_EQ(visible(pic), Pixels(4, 0));
}

// ---- GIF -----------------------------------------------------------------------------------

// A 10 x 10 four-colour picture packed by hand (the classic example of the format's LZW data).
TEST_F(Pictures, GifKnownLzwData) {
    const Bytes lzw = {0x8C, 0x2D, 0x99, 0x87, 0x2A, 0x1C, 0xDC, 0x33, 0xA0, 0x02, 0x75,
                       0xEC, 0x95, 0xFA, 0xA8, 0xDE, 0x60, 0x8C, 0x04, 0x91, 0x4C, 0x01};
    ByteWriter w;
    w.bytes("GIF89a", 6);
    w.u16(10);
    w.u16(10);
    // The global table flag with a 4-entry table.
    w.u8(0x91);
    w.u8(0);
    w.u8(0);
    const uint8_t table[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00};
    w.bytes(table, sizeof table);
    // The descriptor gives position 0, 0, size 10 x 10, no local table, a minimum code size of 2,
    // and then the length of the single sub-block.
    const uint8_t head[] = {',', 0, 0, 0, 0, 10, 0, 10, 0, 0, 2, uint8_t(lzw.size())};
    w.bytes(head, sizeof head);
    w.bytes(lzw.data(), lzw.size());
    w.u8(0);
    w.u8(';');
    ASSERT_EQ(decode(w.buffer(), GIF), DECODE_OK);
    const char* rows[10] = {"1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                            "2220000111", "2220000111", "2222211111", "2222211111", "2222211111"};
    // Colour table entries 0, 1 and 2 turned into bgra, with red and blue swapped and full alpha.
    const uint32_t colour[3] = {bgra(0xFF, 0xFF, 0xFF), bgra(0, 0, 0xFF), bgra(0xFF, 0, 0)};
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(pic.pixels[size_t(y * 10 + x)], colour[rows[y][x] - '0']) << x << "," << y;
    EXPECT_EQ(pic.has_alpha, 0);
}

TEST_F(Pictures, GifManyColoursRoundTrip) {
    std::vector<uint32_t> table(256);
    // i * 0x010203 masked to 24 bits gives 256 distinct-looking colours without writing them out.
    for (int i = 0; i < 256; ++i) table[size_t(i)] = uint32_t(i * 0x010203u) & 0xFFFFFFu;
    std::mt19937 rng(7);
    GifImageSpec img;
    img.width = 200;
    img.height = 150;
    img.min_size = 8;
    for (int i = 0; i < 200 * 150; ++i)  // runs and noise: long codes and a full table
        img.indices.push_back(uint8_t((i / 37) % 3 == 0 ? (i / 200) : rng() % 256));
    ASSERT_EQ(decode(GifBuilder(200, 150, table).comment("made by the test").image(img).end(), GIF), DECODE_OK);
    // ASSERT stops at the first wrong pixel instead of reporting thousands of them.
    for (size_t i = 0; i < img.indices.size(); ++i) ASSERT_EQ(pic.pixels[i], table[img.indices[i]] | 0xFF000000u) << i;
}

TEST_F(Pictures, GifTransparentIndexGivesAlphaZero) {
    GifImageSpec img;
    img.width = 4;
    img.height = 3;
    img.indices = {0, 1, 2, 3, 1, 1, 0, 0, 3, 2, 1, 0};
    img.gce = true;
    img.transparent = true;
    img.transparent_index = 1;
    ASSERT_EQ(decode(GifBuilder(4, 3, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}).image(img).end(), GIF), DECODE_OK);
    EXPECT_EQ(pic.has_alpha, 1);
    // Index 1 is the transparent one, so alpha must be 0 exactly where the index list holds 1.
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(pic.pixels[i] >> 24, img.indices[i] == 1 ? 0u : 255u) << i;
    EXPECT_EQ(pic.pixels[1] & 0xFFFFFFu, 0xFF0000u);  // colour kept until neutralised
}

TEST_F(Pictures, GifInterlacedRowsLandInPlace) {
    // These heights include pictures where one or more interlace passes have no rows. For example,
    // a height of 1 has only pass one.
    for (int h : {1, 2, 3, 5, 8, 9, 10, 17}) {
        SCOPED_TRACE(h);
        GifImageSpec img;
        img.width = 3;
        img.height = h;
        img.interlaced = true;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 3; ++x) img.indices.push_back(uint8_t((y * 3 + x) % 4));
        std::vector<uint32_t> table = {0x111111, 0x222222, 0x333333, 0x444444};
        ASSERT_EQ(decode(GifBuilder(3, h, table).image(img).end(), GIF), DECODE_OK);
        for (size_t i = 0; i < img.indices.size(); ++i)
            EXPECT_EQ(pic.pixels[i], table[img.indices[i]] | 0xFF000000u) << i;
    }
}

TEST_F(Pictures, GifOnlyTheFirstImageIsDrawnAtItsPosition) {
    GifImageSpec first;
    first.left = 2;
    first.top = 1;
    first.width = 3;
    first.height = 2;
    // The first image uses its own local table instead of the global one.
    first.local = {0xAA0000, 0x00BB00};
    first.indices = {0, 1, 0, 1, 0, 1};
    first.gce = true;
    first.transparent = true;
    first.transparent_index = 1;
    GifImageSpec second;  // would cover everything; read past
    second.width = 6;
    second.height = 4;
    second.indices = std::vector<uint8_t>(24, 0);
    second.gce = true;
    second.transparent = false;
    ASSERT_EQ(decode(GifBuilder(6, 4, {0x123456, 0x654321}).image(first).image(second).end(), GIF), DECODE_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            uint32_t want = 0;  // outside the first image: transparent black
            if (x >= 2 && x < 5 && y >= 1 && y < 3) {
                uint8_t i = first.indices[size_t((y - 1) * 3 + x - 2)];
                // Index 1 is transparent, so it keeps the local colour 0x00BB00 with alpha 0.
                want = i == 0 ? bgra(0, 0, 0xAA) : bgra(0, 0xBB, 0, 0);
            }
            EXPECT_EQ(pic.pixels[size_t(y * 6 + x)], want) << x << "," << y;
        }
    // The last graphic control read had no transparency.
    EXPECT_EQ(pic.has_alpha, 0);
}

TEST_F(Pictures, GifImageBeyondTheScreenIsClipped) {
    GifImageSpec img;
    img.left = 3;
    img.top = 2;
    img.width = 4;
    img.height = 4;
    img.indices = std::vector<uint8_t>(16, 1);
    // A 4 x 4 image at (3, 2) on a 4 x 3 screen has only its top-left pixel on screen, at column
    // 3, row 2.
    ASSERT_EQ(decode(GifBuilder(4, 3, {0, 0xFFFFFF}).image(img).end(), GIF), DECODE_OK);
    // Pixel (3, 2) of a 4-wide picture is index 11, which is opaque white from index 1.
    EXPECT_EQ(pic.pixels[2 * 4 + 3], 0xFFFFFFFFu);
    EXPECT_EQ(pic.pixels[2 * 4 + 2], 0u);
    EXPECT_EQ(pic.pixels[3 * 4], 0u);  // the spare row is untouched by clipped pixels
}

TEST_F(Pictures, GifFaultsAndHostileFiles) {
    GifImageSpec img;
    img.width = 2;
    img.height = 2;
    img.indices = {0, 1, 1, 0};
    const Bytes good = GifBuilder(2, 2, {0, 0xFFFFFF}).image(img).end();
    // 6 signature bytes, 7 bytes of screen descriptor and 2 * 3 colour bytes.
    const size_t image_at = 13 + 6;  // after the header and a 2-entry colour table
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    // Rebuilds the file with a 2 x 2 image descriptor followed by a single sub-block of raw LZW
    // bytes, so each case controls the codes exactly.
    auto lzw_image = [&](std::initializer_list<uint8_t> data, uint8_t min_size = 2) {
        ByteWriter w;
        w.bytes(good.data(), image_at);
        const uint8_t head[] = {',', 0, 0, 0, 0, 2, 0, 2, 0, 0, min_size};
        w.bytes(head, sizeof head);
        w.u8(uint8_t(data.size()));
        w.bytes(std::data(data), data.size());
        w.u8(0);
        w.u8(';');
        return w.buffer();
    };
    Bytes wide = good;
    // The screen width is little-endian at byte 6, and 0x2001 is 8193. The same bytes at 8 set the
    // height.
    wide[6] = 0x01;
    wide[7] = 0x20;  // 8193
    Bytes tall = good;
    tall[8] = 0x01;
    tall[9] = 0x20;
    Bytes zero = good;
    zero[6] = zero[7] = 0;
    // The trailer is replaced by a byte that starts no known block.
    Bytes odd_block = cut(good, good.size() - 1);
    odd_block.push_back('x');
    struct Case {
        const char* what;
        Bytes file;
        int result;
    };
    const Case cases[] = {
        {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DECODE_DAMAGED},
        {"empty", Bytes{}, DECODE_DAMAGED},
        {"width 8193", wide, DECODE_TOO_LARGE},
        {"height 8193", tall, DECODE_TOO_LARGE},
        {"size 0", zero, DECODE_DAMAGED},
        {"colour table cut", cut(good, 15), DECODE_DAMAGED},
        {"image descriptor cut", cut(good, image_at + 5), DECODE_DAMAGED},
        {"image data cut", cut(good, good.size() - 3), DECODE_DAMAGED},
        {"unknown block", odd_block, DECODE_DAMAGED},
        // 3-bit codes, low bits first: clear (4), colour 1, then 7 (the next free code is 6)
        {"code out of range", lzw_image({0xCC, 0x01}), DECODE_DAMAGED},
        // clear, 6 as the first code: nothing to repeat yet
        {"first code not a colour", lzw_image({0x34, 0x00}), DECODE_DAMAGED},
        {"code size 0", lzw_image({0x00}, 0), DECODE_DAMAGED},
        {"code size 12", lzw_image({0x00}, 12), DECODE_DAMAGED},
        {"sub-block longer than the file",
         [&] {
             // Cut after the descriptor and the minimum code size byte. A sub-block then claims
             // 200 bytes but has only 1.
             Bytes b = cut(good, image_at + 11);
             b.push_back(200);
             b.push_back(1);
             return b;
         }(),
         DECODE_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.file, GIF), c.result);
    }
    // A file that ends after its first image (no trailer) keeps that image.
    ASSERT_EQ(decode(cut(good, good.size() - 1), GIF), DECODE_OK);
    EXPECT_EQ(pic.pixels[1], 0xFFFFFFFFu);
    // A stream that ends before the picture is full leaves the rest as allocated.
    ASSERT_EQ(decode(lzw_image({0x0C}), GIF), DECODE_OK);  // clear, colour 1, nothing more
    // Pixel 0 got colour 1. Pixel 3 was never reached, so it keeps its allocated 0.
    EXPECT_EQ(pic.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(pic.pixels[3], 0u);
    EXPECT_EQ(error_state().reports, 0);
}

// ---- JPEG ----------------------------------------------------------------------------------

TEST_F(Pictures, GreyJpegGivesEqualChannels) {
    // The largest sample is 18 * 12 + 6 * 3 = 234, so no value wraps.
    Bytes file = jpeg_file(19, 7, 1, [](int x, int y, int) { return uint8_t(x * 12 + y * 3); });
    ASSERT_EQ(decode(file, JPEG), DECODE_OK);
    EXPECT_EQ(pic.width, 19);
    EXPECT_EQ(pic.height, 7);
    EXPECT_EQ(pic.has_alpha, 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 19; ++x) {
            uint32_t p = pic.pixels[size_t(y * 19 + x)];
            uint8_t b = uint8_t(p), g = uint8_t(p >> 8), r = uint8_t(p >> 16);
            EXPECT_EQ(b, g);
            EXPECT_EQ(g, r);
            EXPECT_EQ(p >> 24, 255u);
            // The JPEG is lossy, so each grey level is only expected within 4 of the source. The
            // exact check is against libjpeg's own output below.
            EXPECT_NEAR(int(b), x * 12 + y * 3, 4) << x << "," << y;
        }
    EXPECT_EQ(visible(pic), jpeg_reference(file));
}

TEST_F(Pictures, ColourJpegEqualsLibjpegRgbOutput) {
    // Widths from 1 to 37 include sizes that do and do not fill whole JPEG blocks, so partial
    // blocks at the right edge are covered.
    for (int w : {1, 3, 4, 16, 37}) {
        SCOPED_TRACE(w);
        Bytes file = jpeg_file(w, 11, 3, [](int x, int y, int c) {
            return uint8_t(c == 0 ? x * 9 : c == 1 ? y * 20 : (x * y) & 0xFF);
        });
        ASSERT_EQ(decode(file, JPEG), DECODE_OK);
        EXPECT_EQ(visible(pic), jpeg_reference(file));
    }
}

TEST_F(Pictures, JpegFaults) {
    const Bytes good = jpeg_file(32, 32, 3, [](int x, int y, int c) { return uint8_t(x * 7 + y * c); });
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    Bytes garbage(300);
    std::mt19937 rng(3);
    for (auto& b : garbage) b = uint8_t(rng());
    Bytes noisy = good;
    // Writes 0xFF every 7 bytes through the second half, but leaves the last two bytes, so the end
    // marker survives.
    for (size_t i = noisy.size() / 2; i < noisy.size() - 2; i += 7) noisy[i] = 0xFF;  // markers everywhere
    struct Case {
        const char* what;
        Bytes file;
        int result;
    };
    const Case cases[] = {
        {"empty", Bytes{}, DECODE_DAMAGED},
        {"garbage", garbage, DECODE_DAMAGED},
        {"only the start marker", cut(good, 2), DECODE_DAMAGED},
        {"headers cut", cut(good, 100), DECODE_DAMAGED},
        {"scan data cut", cut(good, good.size() / 2), DECODE_DAMAGED},
        {"end marker missing", cut(good, good.size() - 2), DECODE_DAMAGED},
        {"width 8193", jpeg_file(8193, 1, 1, [](int, int, int) { return uint8_t(9); }), DECODE_TOO_LARGE},
        {"height 8193", jpeg_file(1, 8193, 1, [](int, int, int) { return uint8_t(9); }), DECODE_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.file, JPEG), c.result);
    }
    // Damaged scan data decodes (libjpeg warns and goes on) without leaving the buffer.
    int r = decode(noisy, JPEG);
    // Either result is accepted. The call only needs to return without reporting an error.
    EXPECT_TRUE(r == DECODE_OK || r == DECODE_DAMAGED) << r;
    EXPECT_EQ(error_state().reports, 0);
}

// ---- PNG and WebP --------------------------------------------------------------------------

TEST_F(Pictures, PngWithAndWithoutAlpha) {
    const Pixels px = test_pixels(5, 4, 11, true);
    ASSERT_EQ(decode(png_file(5, 4, px, true), PNG), DECODE_OK);
    EXPECT_EQ(pic.has_alpha, 1);
    EXPECT_EQ(visible(pic), px);

    Pixels opaque = test_pixels(6, 3, 12, false);
    ASSERT_EQ(decode(png_file(6, 3, opaque, false), PNG), DECODE_OK);
    EXPECT_EQ(pic.has_alpha, 0);
    EXPECT_EQ(visible(pic), opaque);
}

TEST_F(Pictures, PngFaults) {
    const Bytes good = png_file(16, 16, test_pixels(16, 16, 5, true), true);
    Bytes cut = good;
    cut.resize(40);
    // 40 bytes hold the signature and the header chunk but cut off everything after them.
    EXPECT_EQ(decode(cut, PNG), DECODE_DAMAGED);  // the caller raises 100200
    EXPECT_EQ(decode(Bytes{1, 2, 3}, PNG), DECODE_DAMAGED);
    // An opaque 8193 x 1 picture is over the width limit.
    EXPECT_EQ(decode(png_file(8193, 1, Pixels(8193, 0xFF000000u), false), PNG), DECODE_TOO_LARGE);
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(Pictures, WebpDecodesAndSetsAlpha) {
    const Pixels px = test_pixels(6, 5, 21, true);
    ASSERT_EQ(decode(webp_file(6, 5, px), WEBP), DECODE_OK);
    EXPECT_EQ(pic.has_alpha, 1);
    // Lossless WebP may change the colour under alpha 0; compare the rest.
    for (size_t i = 0; i < px.size(); ++i)
        if ((px[i] >> 24) != 0) {
            EXPECT_EQ(pic.pixels[i], px[i]) << i;
        }
    // The size limit holds for WebP as well.
    EXPECT_EQ(decode(webp_file(8193, 1, Pixels(8193, 0xFF000000u)), WEBP), DECODE_TOO_LARGE);
}

TEST_F(Pictures, WebpFaults) {
    const Bytes good = webp_file(4, 4, test_pixels(4, 4, 2, false));
    // A RIFF-like header with the wrong tag fails outright and logs a message, unlike the cut file
    // below, which is reported as damaged.
    EXPECT_EQ(decode(Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, WEBP), DECODE_FAILED);
    EXPECT_TRUE(log_has("File Check Error."));
    Bytes cut = good;
    cut.resize(20);
    EXPECT_EQ(decode(cut, WEBP), DECODE_DAMAGED);
    // Clearing the log ensures the next message check sees only what this decode writes.
    platform::clear_message_log();
    // With WebP support switched off, a valid file is refused with its own message. TearDown turns
    // the flag back on.
    g_companions.webp_available = false;
    EXPECT_EQ(decode(good, WEBP), DECODE_FAILED);
    EXPECT_TRUE(log_has("WebP の読込に対応していません。"));
    EXPECT_EQ(error_state().reports, 0);
}

// ---- .zcg ----------------------------------------------------------------------------------

TEST_F(Pictures, ZcgEveryMethodRoundTripsWithOneAndTwoWorkers) {
    struct Size {
        int w, h;
    };
    for (int workers : {1, 2}) {
        // The pool is restarted for each worker count, so each decode runs with exactly that many
        // workers.
        stop_worker_pool();
        host_setup().worker_count = workers;
        ASSERT_EQ(start_worker_pool(), 0);
        for (uint32_t method = 0; method <= 3; ++method)
            for (Size s : {Size{17, 9}, Size{64, 40}, Size{5, 1}, Size{1, 2}}) {
                SCOPED_TRACE(testing::Message()
                             << workers << " workers, method " << method << ", " << s.w << "x" << s.h);
                const Pixels px = test_pixels(s.w, s.h, uint32_t(s.w * 100 + s.h), true);
                ASSERT_EQ(decode(zcg_file(px, s.w, s.h, method), ZCG), DECODE_OK);
                EXPECT_EQ(pic.width, s.w);
                EXPECT_EQ(pic.height, s.h);
                EXPECT_EQ(pic.has_alpha, 1);
                EXPECT_EQ(visible(pic), px);
            }
    }
    EXPECT_EQ(error_state().reports, 0);
    // A clean round trip leaves no messages in the log at all.
    EXPECT_TRUE(platform::message_log().empty());
}

TEST_F(Pictures, ZcgZlibGivesTheSamePixelsWithOneOrTwoWorkers) {
    const Pixels px = test_pixels(123, 77, 99, true);
    const Bytes file = zcg_file(px, 123, 77, ZCG_METHOD_ZLIB);
    ASSERT_EQ(decode(file, ZCG), DECODE_OK);
    const Pixels one = visible(pic);
    // The same file is decoded again after a two-worker pool has started. Both results must match
    // each other and the source pixels.
    host_setup().worker_count = 2;
    ASSERT_EQ(start_worker_pool(), 0);
    ASSERT_EQ(worker_pool_size(), 2);
    Picture two;
    ASSERT_EQ(decode_picture("p", file.data(), file.size(), ZCG, &two), DECODE_OK);
    EXPECT_EQ(visible(two), one);
    EXPECT_EQ(one, px);
}

TEST_F(Pictures, ZcgUnevenSplitsAndEmptyParts) {
    const Pixels px = test_pixels(9, 6, 4, true);
    for (uint32_t method = 0; method <= 3; ++method)
        for (int rows : {0, 1, 5, 6}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", first rows " << rows);
            ASSERT_EQ(decode(zcg_file(px, 9, 6, method, rows), ZCG), DECODE_OK);
            EXPECT_EQ(visible(pic), px);
        }
    // A split need not fall on a pixel: raw, zlib and Snappy parts are byte ranges.
    Bytes raw = zcg_file(px, 9, 6, ZCG_METHOD_RAW);
    put_u32(raw, 32, 37);
    put_u32(raw, 36, 37);
    put_u32(raw, 48, 9 * 6 * 4 - 37);
    put_u32(raw, 52, 9 * 6 * 4 - 37);
    ASSERT_EQ(decode(raw, ZCG), DECODE_OK);
    EXPECT_EQ(visible(pic), px);
}

TEST_F(Pictures, ZcgFaultsAndHostileFiles) {
    const Pixels px = test_pixels(8, 4, 8, true);
    const Bytes raw = zcg_file(px, 8, 4, ZCG_METHOD_RAW);
    const Bytes zlib = zcg_file(px, 8, 4, ZCG_METHOD_ZLIB);
    const Bytes snappy = zcg_file(px, 8, 4, ZCG_METHOD_SNAPPY);
    const Bytes webp = zcg_file(px, 8, 4, ZCG_METHOD_WEBP);
    auto with = [](Bytes b, size_t at, uint32_t v) {
        put_u32(b, at, v);
        return b;
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    auto damage = [](Bytes b, size_t at) {
        for (size_t i = at; i < at + 6 && i < b.size(); ++i) b[i] ^= 0x5A;
        return b;
    };
    // The low two bytes of part 1's stored size, enough for these small files. They locate part 2,
    // which starts at 56 + c1z.
    const uint32_t c1z = zlib[36] | uint32_t(zlib[37]) << 8;
    const uint32_t c1s = snappy[36] | uint32_t(snappy[37]) << 8;
    struct Case {
        const char* what;
        Bytes file;
        int result;
        const char* message;  // message box shown (nullptr: none)
    };
    const Case cases[] = {
        {"bad magic", with(raw, 0, 0x00474358), DECODE_FAILED, "File Check Error."},
        {"empty", Bytes{}, DECODE_FAILED, "File Check Error."},
        {"header cut", cut(raw, 40), DECODE_DAMAGED, nullptr},
        {"width 8193", with(raw, 4, 8193), DECODE_TOO_LARGE, nullptr},
        {"height 8193", with(raw, 8, 8193), DECODE_TOO_LARGE, nullptr},
        {"width 0", with(raw, 4, 0), DECODE_DAMAGED, nullptr},
        {"method 4", with(raw, 16, 4), DECODE_DAMAGED, nullptr},
        {"method -1", with(raw, 16, 0xFFFFFFFFu), DECODE_DAMAGED, nullptr},
        {"parts smaller than the picture", with(raw, 48, 60), DECODE_DAMAGED, nullptr},
        {"parts larger than the picture", with(raw, 32, 1000), DECODE_DAMAGED, nullptr},
        {"parts overflow 32 bits", with(with(raw, 32, 0x80000000u), 48, 0x80000080u), DECODE_DAMAGED, nullptr},
        {"stored part past the end", with(zlib, 52, 100000), DECODE_DAMAGED, nullptr},
        {"stored sizes overflow", with(with(zlib, 36, 0xFFFFFFF0u), 52, 0x20u), DECODE_DAMAGED, nullptr},
        {"file cut inside part 2", cut(raw, raw.size() - 1), DECODE_DAMAGED, nullptr},
        {"raw stored size differs", with(with(raw, 36, 60), 52, 68), DECODE_DAMAGED, nullptr},
        {"width larger than the parts", with(raw, 4, 9), DECODE_DAMAGED, nullptr},
        {"webp part not whole rows", with(with(webp, 32, 60), 48, 68), DECODE_DAMAGED, nullptr},
        {"zlib part 1 damaged", damage(zlib, 56 + 2), DECODE_FAILED, "Uncompress Status Error 1."},
        {"zlib part 2 damaged", damage(zlib, 56 + c1z + 2), DECODE_FAILED, "Uncompress Status Error 2."},
        {"snappy part 1 damaged", damage(snappy, 56), DECODE_FAILED, "Uncompress Status Error 1."},
        {"snappy part 2 damaged", damage(snappy, 56 + c1s), DECODE_FAILED, "Uncompress Status Error 2."},
        {"snappy part 1 larger than its share", with(with(snappy, 32, 60), 48, 68), DECODE_FAILED,
         "Uncompress Status Error 1."},
        {"webp part 1 damaged", damage(webp, 56 + 20), DECODE_FAILED, "Uncompress Status Error 1."},
    };
    for (int workers : {1, 2}) {
        stop_worker_pool();
        host_setup().worker_count = workers;
        ASSERT_EQ(start_worker_pool(), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << workers << " workers");
            test::fresh_engine();
            EXPECT_EQ(decode(c.file, ZCG), c.result);
            if (c.message != nullptr) {
                EXPECT_TRUE(log_has(c.message));
            } else {
                EXPECT_TRUE(platform::message_log().empty());
            }
            // These failures only add messages to the log. The cases expect no error reports.
            EXPECT_EQ(error_state().reports, 0);
        }
    }
}

TEST_F(Pictures, ZcgWebpWithoutTheLibrary) {
    const Pixels px = test_pixels(4, 4, 1, true);
    g_companions.webp_available = false;
    EXPECT_EQ(decode(zcg_file(px, 4, 4, ZCG_METHOD_WEBP), ZCG), DECODE_FAILED);
    EXPECT_TRUE(log_has("WebP の読込に対応していません。"));
}

TEST_F(Pictures, ZcgHeaderReader) {
    const Pixels px = test_pixels(10, 3, 1, false);
    const Bytes file = zcg_file(px, 10, 3, ZCG_METHOD_SNAPPY);
    ZcgHeader h;
    ASSERT_EQ(read_zcg_header(file.data(), file.size(), &h), 0);
    EXPECT_EQ(h.width, 10u);
    EXPECT_EQ(h.height, 3u);
    EXPECT_EQ(h.method, uint32_t(ZCG_METHOD_SNAPPY));
    // Both parts hold 10 * 4 = 40 bytes per row. With 3 rows, part 1 takes 2 rows (80 bytes) and
    // part 2 takes 1 row (40 bytes).
    EXPECT_EQ(h.unpacked[0], 2u * 10 * 4);  // the extra row of an odd height goes to part 1
    EXPECT_EQ(h.unpacked[1], 1u * 10 * 4);
    // The 56-byte header is followed directly by the two stored parts, with nothing after them.
    EXPECT_EQ(size_t(56) + h.stored[0] + h.stored[1], file.size());
    // 20 bytes are too few for the header. Sizes that do not add up, as when part 2 is patched to
    // 1 byte, give -2.
    EXPECT_EQ(read_zcg_header(file.data(), 20, &h), -1);
    Bytes bad = file;
    put_u32(bad, 48, 1);
    EXPECT_EQ(read_zcg_header(bad.data(), bad.size(), &h), -2);
    Bytes out;
    ZcgOptions o;
    // The writer applies the same 8192 limit and refuses a method of 4.
    EXPECT_EQ(write_zcg(px.data(), 8193, 1, o, &out), -1);
    o.method = 4;
    EXPECT_EQ(write_zcg(px.data(), 10, 3, o, &out), -1);
}

// ---- the size limit, every format -----------------------------------------------------------

TEST_F(Pictures, EveryFormatLoads8192AndRefuses8193) {
    auto gif = [](int w, int h) {
        GifImageSpec img;
        img.width = w;
        img.height = h;
        // Every pixel uses index 1, so the LZW data is one long run.
        img.indices = std::vector<uint8_t>(size_t(w) * size_t(h), 1);
        return GifBuilder(w, h, {0, 0xFFFFFF}).image(img).end();
    };
    auto grey = [](int, int, int) { return uint8_t(77); };
    struct Case {
        const char* what;
        uint8_t kind;
        std::function<Bytes(int w, int h)> make;
    };
    const Case cases[] = {
        {"bmp", BMP, [](int w, int h) { return bmp_24(w, h, Pixels(size_t(w) * size_t(h), 0)); }},
        {"gif", GIF, gif},
        {"jpeg", JPEG, [&](int w, int h) { return jpeg_file(w, h, 1, grey); }},
        {"png", PNG, [](int w, int h) { return png_file(w, h, Pixels(size_t(w) * size_t(h), 0xFF000000u), false); }},
        {"webp", WEBP, [](int w, int h) { return webp_file(w, h, Pixels(size_t(w) * size_t(h), 0xFF000000u)); }},
        {"zcg", ZCG,
         [](int w, int h) {
             Pixels px(size_t(w) * size_t(h), 0xFF000000u);
             // The writer cannot produce an oversized file, so a valid 1 x 1 raw file gets its
             // width and height patched instead. Its parts then no longer match, but the size
             // check is expected to come first.
             if (w <= 8192 && h <= 8192) return zcg_file(px, w, h, ZCG_METHOD_SNAPPY);
             // the writer refuses the size itself: patch a valid file's header
             Bytes b = zcg_file(px, 1, 1, ZCG_METHOD_RAW);
             put_u32(b, 4, uint32_t(w));
             put_u32(b, 8, uint32_t(h));
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each format must accept 8192 in either direction and return DECODE_TOO_LARGE for 8193
        // without reporting an error itself.
        ASSERT_EQ(decode(c.make(8192, 1), c.kind), DECODE_OK);
        EXPECT_EQ(pic.width, 8192);
        ASSERT_EQ(decode(c.make(1, 8192), c.kind), DECODE_OK);
        EXPECT_EQ(pic.height, 8192);
        EXPECT_EQ(decode(c.make(8193, 1), c.kind), DECODE_TOO_LARGE);  // the caller raises 100091
        EXPECT_EQ(decode(c.make(1, 8193), c.kind), DECODE_TOO_LARGE);
    }
    EXPECT_EQ(error_state().reports, 0);
}

// ---- other kinds ---------------------------------------------------------------------------

TEST_F(Pictures, PsdIsRefusedAndEmoteDataIsAPlaceholder) {
    const Bytes psd = {'8', 'B', 'P', 'S', 0, 1};
    // PSD is refused with its own error number, even with a recognisable signature.
    EXPECT_EQ(decode(psd, PSD), DECODE_FAILED);
    EXPECT_EQ(error_state().last_number, 100220u);
    test::fresh_engine();
    // EMOTE data is not read. The result is a 2 x 2 picture of zeros, whatever the bytes hold.
    EXPECT_EQ(decode(Bytes{'P', 'S', 'B', 0}, EMOTE), DECODE_OK);
    EXPECT_EQ(pic.width, 2);
    EXPECT_EQ(pic.height, 2);
    EXPECT_EQ(visible(pic), Pixels(4, 0));
    // Kind 5 fails without raising an error report.
    EXPECT_EQ(decode(Bytes{1, 2, 3}, 5), DECODE_FAILED);  // a sound is not a picture
    EXPECT_EQ(error_state().reports, 0);
    // A name whose extension names no picture format ("photo.jpeg", "bg.dat"): the bytes tell.
    EXPECT_EQ(decode(test::bmp24(3, 2, 0x123456), 0), DECODE_OK);
    EXPECT_EQ(pic.width, 3);
    EXPECT_EQ(visible(pic)[0], 0xFF123456u);
    EXPECT_EQ(error_state().reports, 0);
    // Bytes that match no picture signature fail, and record 100221.
    EXPECT_EQ(decode(Bytes{'t', 'e', 'x', 't'}, 0), DECODE_FAILED);
    EXPECT_EQ(error_state().last_number, 100221u);
}

// ---- the worker pool -----------------------------------------------------------------------

struct PoolCounts {
    // One counter per worker index, up to WORKER_MAX. They are atomic because jobs run on
    // different threads at the same time.
    std::atomic<int> runs[WORKER_MAX];
    std::atomic<int> total{0};
};

// Counts one run for the worker index it was given and one in the total.
void count_job(int index, void* ctx) {
    auto* c = static_cast<PoolCounts*>(ctx);
    c->runs[index].fetch_add(1);
    c->total.fetch_add(1);
}

TEST_F(Pictures, WorkerPoolRunsEachWorkerOncePerPost) {
    // A request for 9 workers is capped at 4, both in the host settings and in the pool actually
    // started.
    host_setup().worker_count = 9;
    ASSERT_EQ(start_worker_pool(), 0);
    EXPECT_EQ(host().worker_count, 4);
    EXPECT_EQ(worker_pool_size(), 4);
    PoolCounts c;
    for (auto& r : c.runs) r = 0;
    for (int i = 0; i < 500; ++i) {
        // k cycles through 1 to 4, so each value is posted 125 times. Worker 0 runs in all 500
        // posts, worker 1 in 375, worker 2 in 250 and worker 3 in 125, for a total of 1250.
        const int k = 1 + i % 4;
        ASSERT_EQ(run_on_workers(k, count_job, &c), 0);
    }
    // The counts are read straight after the loop, so each post must have finished all k jobs
    // before it returned.
    EXPECT_EQ(c.runs[0].load(), 500);
    EXPECT_EQ(c.runs[1].load(), 375);
    EXPECT_EQ(c.runs[2].load(), 250);
    EXPECT_EQ(c.runs[3].load(), 125);
    EXPECT_EQ(c.total.load(), 1250);
    // More jobs than workers, or none at all, fails with -1 and runs nothing, as the unchanged
    // total shows.
    EXPECT_EQ(run_on_workers(5, count_job, &c), -1);
    EXPECT_EQ(run_on_workers(0, count_job, &c), -1);
    EXPECT_EQ(c.total.load(), 1250);
    EXPECT_TRUE(is_idle(Idle::Workers));
}

TEST_F(Pictures, WorkerPoolStopsAndStartsAgain) {
    PoolCounts c;
    for (auto& r : c.runs) r = 0;
    // With no pool started, posting work fails.
    EXPECT_EQ(run_on_workers(1, count_job, &c), -1);  // not started
    host_setup().worker_count = 0;
    // A worker count of 0 still starts a pool with one worker.
    ASSERT_EQ(start_worker_pool(), 0);
    EXPECT_EQ(worker_pool_size(), 1);
    EXPECT_EQ(start_worker_pool(), 0);  // already running: nothing changes
    EXPECT_EQ(worker_pool_size(), 1);
    ASSERT_EQ(run_on_workers(1, count_job, &c), 0);
    stop_worker_pool();
    EXPECT_EQ(worker_pool_size(), 0);
    EXPECT_EQ(run_on_workers(1, count_job, &c), -1);
    host_setup().worker_count = 2;
    ASSERT_EQ(start_worker_pool(), 0);
    // The quit flag does not end the workers: the pool serves until it is stopped.
    g_run.quit = 1;
    ASSERT_EQ(run_on_workers(2, count_job, &c), 0);
    g_run.quit = 0;
    ASSERT_EQ(run_on_workers(2, count_job, &c), 0);
    // 1 job before the stop, then two posts of 2 jobs each, make 5.
    EXPECT_EQ(c.total.load(), 5);
    stop_worker_pool();
    stop_worker_pool();  // twice is harmless
}

}  // namespace
}  // namespace zv
