// zvanim: writes and inspects frame animation files.
//
//   zvanim [options] FOLDER OUTPUT   every PNG file of FOLDER (sorted by name) becomes a frame
//   zvanim --info FILE               prints the header and each frame's streams
//
// Each frame is stored as a colour JPEG and, when the animation has alpha, a greyscale JPEG of
// the alpha channel. Frames may differ in size. Our header values: A milliseconds per frame,
// B 1 when the animation loops, C free for the game (0 unless --value-c).
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "formats/anim_file.h"
#include "formats/ascii.h"
#include "formats/file_bytes.h"

namespace {

namespace fs = std::filesystem;

const char SYNOPSIS[] =
    "usage: zvanim [options] FOLDER OUTPUT\n"
    "       zvanim --info FILE\n";
const char OPTIONS[] =
    "Writes OUTPUT from the PNG files of FOLDER, one frame each, in name order.\n"
    "  --frame-ms N   milliseconds per frame, header value A (default 100)\n"
    "  --loop         the animation loops, header value B = 1 (default 0)\n"
    "  --value-c N    header value C, free for the game (default 0)\n"
    "  --quality Q    JPEG quality 1..100 (default 90)\n"
    "  --alpha        store an alpha stream for every frame\n"
    "  --no-alpha     store no alpha streams\n"
    "                 (default: alpha streams when any PNG has an alpha channel)\n"
    "  --info FILE    print the header and frames of FILE and check it\n"
    "  --help         print this text\n";

// A usage error: the synopsis on stderr, exit status 2.
int usage() {
    std::fputs(SYNOPSIS, stderr);
    std::fputs("(zvanim --help lists the options)\n", stderr);
    return 2;
}

enum class AlphaChoice { from_input, always, never };

struct Options {
    int32_t frame_ms = 100;
    int32_t loop = 0;
    int32_t value_c = 0;
    int quality = 90;
    AlphaChoice alpha = AlphaChoice::from_input;
};

// A whole decimal number within lo..hi, nothing else in the text.
bool parse_int(const char* text, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// ---- PNG input ---------------------------------------------------------------------------

bool is_png_name(const fs::path& p) { return zv::iequal_ascii(p.extension().string(), ".png"); }

// The PNG files directly in a folder, sorted by file name (byte order).
bool list_pngs(const char* folder, std::vector<std::string>* out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        std::fprintf(stderr, "zvanim: %s: cannot read the folder (%s)\n", folder, ec.message().c_str());
        return false;
    }
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : it) {
        std::error_code type_ec;
        if (e.is_regular_file(type_ec) && is_png_name(e.path())) found.push_back(e.path());
    }
    std::sort(found.begin(), found.end(),
              [](const fs::path& x, const fs::path& y) { return x.filename().string() < y.filename().string(); });
    out->clear();
    for (const fs::path& p : found) out->push_back(p.string());
    return true;
}

// True when the PNG has an alpha channel (transparency chunks count), from its header alone.
bool png_has_alpha(const std::string& path, bool* has_alpha) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        std::fprintf(stderr, "zvanim: %s: %s\n", path.c_str(), image.message);
        return false;
    }
    *has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png_image_free(&image);
    return true;
}

struct Rgba {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // red, green, blue, alpha; rows top-down, no padding
};

bool read_png(const std::string& path, Rgba* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        std::fprintf(stderr, "zvanim: %s: %s\n", path.c_str(), image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    const uint32_t side = 8192;  // the widest and tallest picture a layer holds
    if (image.width == 0 || image.height == 0 || image.width > side || image.height > side) {
        std::fprintf(stderr, "zvanim: %s: %ux%u is outside 1..%u\n", path.c_str(), image.width, image.height, side);
        png_image_free(&image);
        return false;
    }
    out->pixels.assign(size_t(image.width) * image.height * 4, 0);
    if (!png_image_finish_read(&image, nullptr, out->pixels.data(), int(image.width * 4), nullptr)) {
        std::fprintf(stderr, "zvanim: %s: %s\n", path.c_str(), image.message);
        png_image_free(&image);
        return false;
    }
    out->width = image.width;
    out->height = image.height;
    return true;
}

// ---- JPEG through libjpeg ----------------------------------------------------------------

// libjpeg reports errors by calling error_exit, which must not return: it keeps the message and
// jumps back to the guarded call.
struct JpegErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErrors*>(c->err);
    (*c->err->format_message)(c, e->message);
    longjmp(e->jump, 1);
}

// Everything the guarded encoder touches lives here, outside its stack frame, so nothing is
// left indeterminate by the jump.
struct JpegEncoder {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// Encodes width x height samples of `components` bytes (3: red, green, blue; 1: grey) into the
// encoder's memory buffer. No C++ object lives in this frame, so the jump skips no destructor.
bool encode_jpeg_guarded(JpegEncoder* s, const uint8_t* samples, uint32_t width, uint32_t height, int components,
                         int quality) {
    j_compress_ptr c = &s->cinfo;
    c->err = jpeg_std_error(&s->errors.pub);
    s->errors.pub.error_exit = jpeg_fail;
    if (setjmp(s->errors.jump)) {
        jpeg_destroy_compress(c);
        return false;
    }
    jpeg_create_compress(c);
    jpeg_mem_dest(c, &s->buffer, &s->size);
    c->image_width = width;
    c->image_height = height;
    c->input_components = components;
    c->in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    jpeg_start_compress(c, TRUE);
    const size_t stride = size_t(width) * size_t(components);
    while (c->next_scanline < c->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples + size_t(c->next_scanline) * stride);
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    jpeg_destroy_compress(c);
    return true;
}

bool encode_jpeg(const std::string& name, const std::vector<uint8_t>& samples, uint32_t width, uint32_t height,
                 int components, int quality, std::vector<uint8_t>* out) {
    JpegEncoder s;
    const bool ok = encode_jpeg_guarded(&s, samples.data(), width, height, components, quality);
    if (ok) out->assign(s.buffer, s.buffer + s.size);
    std::free(s.buffer);
    if (!ok) std::fprintf(stderr, "zvanim: %s: JPEG encoding failed: %s\n", name.c_str(), s.errors.message);
    return ok;
}

// The picture a JPEG stream announces in its header.
struct JpegInfo {
    uint32_t width = 0, height = 0;
    int components = 0;
};

struct JpegReader {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
};

bool read_jpeg_header_guarded(JpegReader* s, const uint8_t* data, size_t size, JpegInfo* out) {
    j_decompress_ptr c = &s->cinfo;
    c->err = jpeg_std_error(&s->errors.pub);
    s->errors.pub.error_exit = jpeg_fail;
    s->errors.pub.output_message = [](j_common_ptr) {};  // warnings: not for the report
    if (setjmp(s->errors.jump)) {
        jpeg_destroy_decompress(c);
        return false;
    }
    jpeg_create_decompress(c);
    jpeg_mem_src(c, data, static_cast<unsigned long>(size));
    jpeg_read_header(c, TRUE);
    out->width = c->image_width;
    out->height = c->image_height;
    out->components = c->num_components;
    jpeg_destroy_decompress(c);
    return true;
}

bool read_jpeg_header(std::span<const uint8_t> stream, JpegInfo* out) {
    if (stream.empty() || stream.size() > std::numeric_limits<unsigned long>::max()) return false;
    JpegReader s;
    return read_jpeg_header_guarded(&s, stream.data(), stream.size(), out);
}

// ---- writing -----------------------------------------------------------------------------

// One PNG as the streams of a frame: its red, green and blue as a colour JPEG, and its alpha
// bytes as a greyscale JPEG when the animation has alpha.
bool make_frame(const std::string& path, const Options& options, bool with_alpha, zv::anim::FrameStreams* out) {
    Rgba png;
    if (!read_png(path, &png)) return false;
    const size_t count = size_t(png.width) * png.height;
    std::vector<uint8_t> rgb(count * 3), alpha;
    for (size_t i = 0; i < count; ++i) std::memcpy(&rgb[i * 3], &png.pixels[i * 4], 3);
    if (!encode_jpeg(path, rgb, png.width, png.height, 3, options.quality, &out->colour)) return false;
    if (!with_alpha) return true;
    alpha.resize(count);
    for (size_t i = 0; i < count; ++i) alpha[i] = png.pixels[i * 4 + 3];
    return encode_jpeg(path, alpha, png.width, png.height, 1, options.quality, &out->alpha);
}

int write_animation(const char* folder, const char* output, const Options& options) {
    std::vector<std::string> pngs;
    if (!list_pngs(folder, &pngs)) return 1;
    if (pngs.empty()) {
        std::fprintf(stderr, "zvanim: %s: no PNG files\n", folder);
        return 1;
    }
    if (pngs.size() > size_t(std::numeric_limits<int32_t>::max())) {
        std::fprintf(stderr, "zvanim: %s: too many PNG files\n", folder);
        return 1;
    }
    // The alpha choice covers every frame: the file has alpha streams for all frames or none.
    bool with_alpha = options.alpha == AlphaChoice::always;
    if (options.alpha == AlphaChoice::from_input) {
        for (const std::string& p : pngs) {
            bool has = false;
            if (!png_has_alpha(p, &has)) return 1;
            with_alpha = with_alpha || has;
        }
    }
    std::vector<zv::anim::FrameStreams> frames(pngs.size());
    for (size_t k = 0; k < pngs.size(); ++k)
        if (!make_frame(pngs[k], options, with_alpha, &frames[k])) return 1;

    const std::vector<uint8_t> file = zv::anim::write_anim(frames, options.frame_ms, options.loop, options.value_c);
    if (file.empty()) {
        std::fprintf(stderr, "zvanim: %s: the frames do not fit in a 4 GiB file\n", output);
        return 1;
    }
    if (!zv::write_file_bytes(output, file)) {
        std::fprintf(stderr, "zvanim: cannot write %s\n", output);
        return 1;
    }
    std::printf("%s: %zu frames%s, %d ms each%s, %zu bytes\n", output, frames.size(), with_alpha ? " with alpha" : "",
                options.frame_ms, options.loop ? ", looping" : "", file.size());
    return 0;
}

// ---- --info ------------------------------------------------------------------------------

// Prints one stream of a frame; false (with the reason in *problem) when it is not the JPEG it
// should be.
bool describe_stream(const char* what, std::span<const uint8_t> stream, int components, JpegInfo* info,
                     std::string* problem) {
    if (!read_jpeg_header(stream, info)) {
        std::printf(" %s %zu bytes, not a readable JPEG", what, stream.size());
        *problem = std::string(what) + " stream is not a readable JPEG file";
        return false;
    }
    std::printf(" %s %zu bytes, %ux%u, %d component%s", what, stream.size(), info->width, info->height,
                info->components, info->components == 1 ? "" : "s");
    if (info->components != components) {
        *problem = std::string(what) + " stream has " + std::to_string(info->components) + " components, not " +
                   std::to_string(components);
        return false;
    }
    return true;
}

int info(const char* path) {
    std::vector<uint8_t> bytes;
    if (!zv::read_file_bytes(path, &bytes)) {
        std::fprintf(stderr, "zvanim: cannot read %s\n", path);
        return 1;
    }
    const size_t size = bytes.size();
    zv::anim::AnimFile anim;
    const zv::anim::OpenResult r = zv::anim::open_anim(std::move(bytes), &anim);
    if (r != zv::anim::OpenResult::ok) {
        std::fprintf(stderr, "zvanim: %s: damaged: %s\n", path, zv::anim::open_result_text(r));
        return 1;
    }
    std::printf("file:    %s (%zu bytes)\n", path, size);
    std::printf("frames:  %d\n", anim.frames);
    std::printf("alpha:   %d\n", anim.alpha);
    std::printf("A:       %d (ms per frame)\n", anim.a);
    std::printf("B:       %d (loop flag)\n", anim.b);
    std::printf("C:       %d\n", anim.c);

    std::string first_problem;
    for (int k = 0; k < anim.frames; ++k) {
        std::string problem;
        JpegInfo colour, alpha;
        std::printf("frame %d:", k);
        bool good = describe_stream("colour", anim.colour(k), 3, &colour, &problem);
        const std::span<const uint8_t> alpha_bytes = anim.alpha_stream(k);
        if (alpha_bytes.empty()) {
            std::printf("; no alpha");
        } else {
            std::printf(";");
            std::string alpha_problem;
            bool alpha_good = describe_stream("alpha", alpha_bytes, 1, &alpha, &alpha_problem);
            // The alpha picture covers the colour picture pixel for pixel.
            if (alpha_good && good && (alpha.width != colour.width || alpha.height != colour.height)) {
                alpha_problem = "alpha stream size differs from the colour stream's";
                alpha_good = false;
            }
            if (!alpha_good && good) problem = alpha_problem;
            good = good && alpha_good;
        }
        std::printf("\n");
        if (!good && first_problem.empty()) first_problem = "frame " + std::to_string(k) + ": " + problem;
    }
    if (!first_problem.empty()) {
        std::printf("status:  damaged (%s)\n", first_problem.c_str());
        std::fprintf(stderr, "zvanim: %s: damaged: %s\n", path, first_problem.c_str());
        return 1;
    }
    std::printf("status:  ok\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::string(argv[1]) == "--info") return argc == 3 ? info(argv[2]) : usage();

    Options options;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        long v = 0;
        if (a == "--help") {
            std::fputs(SYNOPSIS, stdout);
            std::fputs(OPTIONS, stdout);
            return 0;
        } else if (a == "--frame-ms" && has_value &&
                   parse_int(argv[i + 1], 1, std::numeric_limits<int32_t>::max(), &v)) {
            options.frame_ms = int32_t(v);
            ++i;
        } else if (a == "--value-c" && has_value &&
                   parse_int(argv[i + 1], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                             &v)) {
            options.value_c = int32_t(v);
            ++i;
        } else if (a == "--quality" && has_value && parse_int(argv[i + 1], 1, 100, &v)) {
            options.quality = int(v);
            ++i;
        } else if (a == "--loop") {
            options.loop = 1;
        } else if (a == "--alpha") {
            options.alpha = AlphaChoice::always;
        } else if (a == "--no-alpha") {
            options.alpha = AlphaChoice::never;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "zvanim: bad option or value: %s\n", a.c_str());
            return usage();
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) return usage();
    return write_animation(paths[0], paths[1], options);
}
