// zvzcg: writes and inspects the engine's .zcg pictures.
//
//   zvzcg encode IN.png OUT.zcg [--method raw|zlib|snappy|webp] [--quality Q]
//   zvzcg info FILE.zcg
//
// encode reads any PNG (palette, grey, 16-bit and transparency are expanded to 8-bit blue,
// green, red, alpha) and stores it with the chosen method (snappy by default; webp is lossless
// unless --quality 0..100 is given). info prints the header and checks the sizes.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/zcg.h"

namespace {

// Exit code 2 marks bad arguments; the subcommands return 1 for read, pack or write failures and 0
// on success.
int usage() {
    std::fprintf(stderr,
                 "usage: zvzcg encode IN.png OUT.zcg [--method raw|zlib|snappy|webp] [--quality Q]\n"
                 "       zvzcg info FILE.zcg\n");
    return 2;
}

// Reads a PNG file as blue, green, red, alpha pixels (alpha not premultiplied).
bool read_png(const char* path, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    png_image image;
    // The simplified libpng API needs a zeroed png_image with its version set before
    // png_image_begin_read_from_file fills in the size and native format.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "zvzcg: %s: %s\n", path, image.message);
        return false;
    }
    // The format is set only after begin_read, which overwrote it with the file's own format;
    // png_image_finish_read then converts any input to 8-bit BGRA.
    image.format = PNG_FORMAT_BGRA;
    // The sides are checked before the buffer is allocated, so an oversized or empty picture fails
    // without any allocation.
    if (image.width == 0 || image.height == 0 || image.width > zv::ZCG_MAX_SIDE || image.height > zv::ZCG_MAX_SIDE) {
        std::fprintf(stderr, "zvzcg: %s: %ux%u is outside 1..8192\n", path, image.width, image.height);
        png_image_free(&image);
        return false;
    }
    // Each pixel takes one uint32_t holding four bytes; the size_t cast keeps the
    // width-times-height product from wrapping in 32 bits.
    pixels->assign(size_t(image.width) * image.height, 0);
    // Rows are packed tightly with a stride of width * 4 bytes, and the null background leaves
    // alpha untouched. On failure the image is freed here by hand.
    if (!png_image_finish_read(&image, nullptr, pixels->data(), int(image.width * 4), nullptr)) {
        std::fprintf(stderr, "zvzcg: %s: %s\n", path, image.message);
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    return true;
}

// argv[2] is the input PNG, argv[3] the output file, and options start at argv[4]. Options are
// parsed before the PNG is read, so a bad flag fails before any file is opened.
int encode(int argc, char** argv) {
    if (argc < 4) return usage();
    zv::ZcgOptions options;
    for (int i = 4; i < argc; ++i) {
        std::string a = argv[i];
        // The i + 1 < argc test sends a flag with no value to the final else, which prints the
        // usage text.
        if (a == "--method" && i + 1 < argc) {
            std::string m = argv[++i];
            if (m == "raw")
                options.method = zv::ZCG_METHOD_RAW;
            else if (m == "zlib")
                options.method = zv::ZCG_METHOD_ZLIB;
            else if (m == "snappy")
                options.method = zv::ZCG_METHOD_SNAPPY;
            else if (m == "webp")
                options.method = zv::ZCG_METHOD_WEBP;
            else
                return usage();
        } else if (a == "--quality" && i + 1 < argc) {
            // std::atoi returns 0 for text that is not a number, and the value reaches write_zcg
            // without a range check here.
            options.webp_quality = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    if (!read_png(argv[2], &pixels, &width, &height)) return 1;
    std::vector<uint8_t> out;
    if (zv::write_zcg(pixels.data(), width, height, options, &out) != 0) {
        std::fprintf(stderr, "zvzcg: %s: packing failed\n", argv[2]);
        return 1;
    }
    if (!zv::write_file_bytes(argv[3], out)) {
        std::fprintf(stderr, "zvzcg: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("%s: %ux%u %s, %zu bytes\n", argv[3], width, height, zv::zcg_method_name(options.method), out.size());
    return 0;
}

// read_zcg_header returns -1 when the bytes are not a .zcg file. Any other nonzero result still
// fills the header, so the fields are printed before the file is reported damaged.
int info(int argc, char** argv) {
    if (argc != 3) return usage();
    std::vector<uint8_t> bytes;
    if (!zv::read_file_bytes(argv[2], &bytes)) {
        std::fprintf(stderr, "zvzcg: cannot read %s\n", argv[2]);
        return 1;
    }
    zv::ZcgHeader h;
    int r = zv::read_zcg_header(bytes.data(), bytes.size(), &h);
    if (r == -1) {
        std::fprintf(stderr, "zvzcg: %s: not a .zcg file\n", argv[2]);
        return 1;
    }
    std::printf("file:    %s (%zu bytes)\n", argv[2], bytes.size());
    std::printf("size:    %u x %u\n", h.width, h.height);
    std::printf("method:  %u (%s)\n", h.method, zv::zcg_method_name(h.method));
    std::printf("part 1:  %u bytes unpacked, %u stored\n", h.unpacked[0], h.stored[0]);
    std::printf("part 2:  %u bytes unpacked, %u stored\n", h.unpacked[1], h.stored[1]);
    if (r != 0) {
        std::printf("status:  damaged (the part sizes do not fit the picture or the file)\n");
        return 1;
    }
    std::printf("status:  ok\n");
    return 0;
}

}  // namespace

// Dispatch uses only argv[1]; each subcommand checks its own argument count.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "encode") return encode(argc, argv);
    if (command == "info") return info(argc, argv);
    return usage();
}
