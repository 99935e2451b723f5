/*
 * Saves presented frames as PNG files when the options ask for it. capture_wanted checks the
 * options' folder and tick list against the run's frame counter. capture_frame, called for a
 * wanted tick, makes the folder, names the file after that counter and hands the pixels to
 * write_png, which drops alpha and writes RGB rows.
 */
#include "display/capture.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/run_state.h"
#include "platform/folders.h"

namespace zv {

namespace {

// Writes a B,G,R,A picture as an RGB PNG.
bool write_png(const std::string& path, const uint32_t* bgra, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng jumps back here on any later error, so this branch also frees its structures and
    // closes the file.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, uint32_t(w), uint32_t(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 1 trades file size for writing speed.
    png_set_compression_level(png, 1);
    // Unfiltered rows: quicker to write, and any reader takes them.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        const uint32_t* src = bgra + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            // Red comes from bits 16-23, green from 8-15 and blue from 0-7; the top byte, alpha,
            // is dropped.
            uint32_t p = src[x];
            row[size_t(x) * 3 + 0] = uint8_t(p >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

}  // namespace

bool capture_wanted() {
    const EngineOptions& o = host().options;
    if (o.capture_dir.empty()) return false;
    // An empty tick list means every tick is captured.
    if (o.capture_ticks.empty()) return true;
    return std::find(o.capture_ticks.begin(), o.capture_ticks.end(), g_run.frame_counter) != o.capture_ticks.end();
}

bool capture_frame(const uint32_t* bgra, int w, int h) {
    const std::string& dir = host().options.capture_dir;
    if (dir.empty() || !bgra || w <= 0 || h <= 0) return false;
    static bool made = false;
    // The folder is tried again on each call until making it succeeds once.
    if (!made) made = platform::make_folders(dir);
    char name[64];
    // The tick is padded to six digits, so tick 42 gives /frame000042.png; larger ticks widen the
    // number.
    std::snprintf(name, sizeof name, "/frame%06llu.png", static_cast<unsigned long long>(g_run.frame_counter));
    return write_png(dir + name, bgra, w, h);
}

}  // namespace zv
