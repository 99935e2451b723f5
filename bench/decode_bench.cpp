// Picture decoding speed: one 1280 x 720 picture (gradients, noise, flat areas and a soft
// transparent edge) stored as .zcg with each method and as PNG, JPEG and WebP, decoded by the
// engine's decoders (the median of several runs). Every .zcg method is compared with the PNG
// decode of the same picture, with one worker and with two; the JPEG decode is compared with
// libjpeg-turbo's djpeg on the same file (its process start and set-up, measured on an 8 x 8
// file, subtracted).
//
//   decode_bench [RUNS]
#include <cstddef>
#include <cstdio>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/host.h"
#include "core/worker_pool.h"
#include "formats/zcg.h"
#include "platform/dialogs.h"
#include "storage/companions.h"
#include "storage/picture.h"

// Handed to posix_spawnp in time_djpeg, so djpeg starts with this process's environment.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Every encoder here except jpeg_of works at this fixed size, so all the files hold the same
// frame; jpeg_of takes its size as arguments so that it can also write the 8 x 8 file.
constexpr int W = 1280;
constexpr int H = 720;

// The fixed seed makes every run encode identical pixels. Each pixel is packed with blue in the
// low byte, then green and red, and alpha in the high byte, the layout both the PNG and the WebP
// encoders below are told to read.
std::vector<uint32_t> make_picture() {
    std::mt19937 rng(2024);
    std::vector<uint32_t> px(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // rng() % 9 - 4 gives noise from -4 to 4.
            int n = int(rng() % 9) - 4;  // sensor-like noise
            int r, g, b, a = 255;
            if (x > 900 && y < 260) {
                r = 200, g = 210, b = 225;  // a flat panel
            } else if (y > 560) {
                r = 60 + (x / 160) * 20, g = 50, b = 40;  // flat bands of a floor
                r += n / 2;
            } else {
                r = x * 255 / W + n;
                g = y * 255 / H + n;
                b = (x + y) * 255 / (W + H) + n;
                // a soft-edged disc
                int dx = x - 480, dy = y - 330;
                int d2 = dx * dx + dy * dy;
                // Inside radius 150 the disc replaces the gradient and its noise: at the centre r
                // = 240 and g = 180, and at d2 = 22499 r = 240 - 112 = 128 and g = 180 - 74 = 106.
                if (d2 < 150 * 150) r = 240 - d2 / 200, g = 180 - d2 / 300, b = 90;
            }
            // transparent corner with a soft edge
            if (x < 160 && y < 120) a = std::min(255, (x + y) * 2);
            // Clamping stops the noise from wrapping a channel past 0 or 255 before it is shifted
            // into place.
            auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            px[size_t(y) * W + size_t(x)] = clamp(b) | clamp(g) << 8 | clamp(r) << 16 | uint32_t(a) << 24;
        }
    return px;
}

Bytes png_of(const std::vector<uint32_t>& px) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    // With no buffer this call only stores the needed byte count in size, which sizes out for the
    // real write that follows.
    png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr)) out.clear();
    out.resize(size);
    return out;
}

Bytes jpeg_of(const std::vector<uint32_t>& px, int w, int h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    // Alpha is dropped, since this JPEG gets three channels per pixel, taken from bits 16, 8 and 0
    // in the loop below.
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    // jpeg_write_scanlines advances next_scanline, so the loop ends after h rows.
    while (c.next_scanline < c.image_height) {
        const uint32_t* src = px.data() + size_t(c.next_scanline) * size_t(w);
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3] = uint8_t(src[x] >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(src[x] >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(src[x]);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The bytes are copied out of the buffer that jpeg_mem_dest allocated, and that buffer is then
    // released.
    Bytes out(mem, mem + size);
    std::free(mem);
    return out;
}

Bytes webp_of(const std::vector<uint32_t>& px) {
    uint8_t* mem = nullptr;
    // Lossy at quality 90, with a row stride of W * 4 bytes.
    size_t n = WebPEncodeBGRA(reinterpret_cast<const uint8_t*>(px.data()), W, H, W * 4, 90.0f, &mem);
    Bytes out(mem, mem + n);
    WebPFree(mem);
    return out;
}

// main passes methods 0 to 3 in the order of its names array.
Bytes zcg_of(const std::vector<uint32_t>& px, uint32_t method) {
    zv::ZcgOptions o;
    o.method = method;
    Bytes out;
    zv::write_zcg(px.data(), W, H, o, &out);
    return out;
}

// Takes a copy so that sorting leaves the caller's vector alone; with an even count it picks the
// upper middle, so four values give index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median milliseconds of one decode; -1 when the decode fails.
double time_decode(const Bytes& file, uint8_t kind, int runs) {
    zv::Picture pic;
    // This untimed first decode both checks that the file decodes and gets one decode done before
    // any timing.
    if (zv::decode_picture("bench", file.data(), file.size(), kind, &pic) != zv::DECODE_OK) return -1;
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        zv::decode_picture("bench", file.data(), file.size(), kind, &pic);
        // Each timed run covers the decode and this call together.
        zv::neutralise_transparent(&pic);
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    return median(t);
}

// Median milliseconds of `djpeg -outfile /dev/null FILE`, -1 when it cannot run.
double time_djpeg(const std::string& file, int runs) {
    std::vector<double> t;
    // Runs one extra time; the first run's time is not kept.
    for (int i = 0; i < runs + 1; ++i) {
        // posix_spawnp takes non-const char pointers, so the arguments are copied into writable
        // arrays and a string.
        char prog[] = "djpeg", o[] = "-outfile", dev[] = "/dev/null";
        std::string f = file;
        char* argv[] = {prog, o, dev, f.data(), nullptr};
        auto a = Clock::now();
        pid_t pid;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        // A djpeg that is killed or exits with non-zero status turns the whole measurement into
        // -1.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        if (i > 0) t.push_back(ms);  // the first run warms the file cache
    }
    return median(t);
}

bool write_file(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // The fclose result counts too, so a failed final flush also returns false.
    return std::fclose(f) == 0 && ok;
}

void line(const char* name, double ours, double peer, const char* peer_name) {
    std::printf("decode/%s: ratio %.3f (ours %.3f ms, %s %.3f ms)\n", name, ours / peer, ours, peer_name, peer);
}

// A set, non-empty ZV_COMPANION_DIR overrides the built-in default.
std::string companion_folder() {
    const char* v = std::getenv("ZV_COMPANION_DIR");
    if (v != nullptr && *v != 0) return v;
    return ZV_COMPANION_DIR_DEFAULT;
}

}  // namespace

int main(int argc, char** argv) {
    // At least three runs; a non-numeric argument reads as 0 and so becomes 3.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    zv::platform::set_headless(true);
    zv::init_error_texts();
    std::vector<std::string> messages;
    zv::load_companions(companion_folder(), &messages);
    zv::load_webp_companion(companion_folder());
    // The PNG loader and the WebP companion must both be present, or the benchmark exits with
    // status 1.
    if (zv::g_companions.png_load == nullptr || !zv::g_companions.webp_available) {
        std::fprintf(stderr, "decode_bench: companion libraries not found in %s\n", companion_folder().c_str());
        return 1;
    }

    const std::vector<uint32_t> px = make_picture();
    const Bytes png = png_of(px);
    const Bytes jpeg = jpeg_of(px, W, H);
    const Bytes webp = webp_of(px);
    const char* names[4] = {"zcg_raw", "zcg_zlib", "zcg_snappy", "zcg_webp"};
    Bytes zcg[4];
    for (uint32_t m = 0; m < 4; ++m) zcg[m] = zcg_of(px, m);
    std::printf(
        "# decode: %dx%d picture; png %zu bytes, jpeg %zu, webp %zu, zcg raw %zu, zlib %zu, "
        "snappy %zu, webp %zu; median of %d runs\n",
        W, H, png.size(), jpeg.size(), webp.size(), zcg[0].size(), zcg[1].size(), zcg[2].size(), zcg[3].size(), runs);
    std::fflush(stdout);

    // The first pass uses one worker; the pool is started only for the two-worker pass, then
    // stopped, and the count is set back to 1.
    zv::host_setup().worker_count = 1;
    const double png_ms = time_decode(png, 2, runs);
    double one[4];
    for (int m = 0; m < 4; ++m) one[m] = time_decode(zcg[m], 8, runs);
    zv::host_setup().worker_count = 2;
    zv::start_worker_pool();
    double two[4];
    for (int m = 0; m < 4; ++m) two[m] = time_decode(zcg[m], 8, runs);
    zv::stop_worker_pool();
    zv::host_setup().worker_count = 1;

    for (int m = 0; m < 4; ++m) {
        // Any -1 from time_decode ends the run before a ratio is printed, since a negative time
        // would give a meaningless ratio.
        if (one[m] < 0 || two[m] < 0 || png_ms < 0) {
            std::fprintf(stderr, "decode_bench: %s did not decode\n", names[m]);
            return 1;
        }
        line(names[m], one[m], png_ms, "png");
        line((std::string(names[m]) + "_2workers").c_str(), two[m], png_ms, "png");
    }
    // WebP only gets an informational line, not a ratio line.
    const double webp_ms = time_decode(webp, 10, runs);
    std::printf("# decode/webp (lossy, quality 90): ours %.3f ms, png %.3f ms\n", webp_ms, png_ms);

    const double jpeg_ms = time_decode(jpeg, 3, runs);
    char dir_template[] = "/tmp/zv-decode-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) return 1;
    const std::string big = std::string(dir) + "/picture.jpg";
    const std::string tiny = std::string(dir) + "/tiny.jpg";
    write_file(big, jpeg);
    write_file(tiny, jpeg_of(std::vector<uint32_t>(64, 0xFF808080u), 8, 8));
    const double djpeg_big = time_djpeg(big, runs);
    const double djpeg_tiny = time_djpeg(tiny, runs);
    std::remove(big.c_str());
    std::remove(tiny.c_str());
    rmdir(dir);
    // Without djpeg the engine's JPEG time is still printed and the program still exits with 0.
    if (djpeg_big < 0 || djpeg_tiny < 0) {
        std::printf("# decode/jpeg: ours %.3f ms; djpeg not available (libjpeg-turbo-progs)\n", jpeg_ms);
        return 0;
    }
    line("jpeg", jpeg_ms, djpeg_big - djpeg_tiny, "djpeg");
    return 0;
}
