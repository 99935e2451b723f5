// The floor of the sprite benchmark: the layer changes of bench.py's 500-sprite script (every
// sprite moved and faded every frame), made by a C++ loop through the engine's layer functions
// directly, with the layers at hand. Each frame is then composed and presented as the engine
// does, untimed. Prints the median ms of the changes per frame; bench.py sets it against the
// script's own time per frame, which the engine reports with --frame-report.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "headless_window.h"

namespace {

constexpr int W = 640, H = 480, SPRITES = 500, SIDE = 16;

[[noreturn]] void fail(const char* what) { zv::bench::fail("sprite_bench", what); }

// What the script's LAYER command changes for sprite i (1..500) in frame f (0..), as the script
// computes it.
struct Change {
    int64_t x, y;
    int16_t opacity;
};
Change change(int64_t i, int64_t f) {
    return {(i * 7 + f) % 624, (i * 13 + f * 2) % 464, int16_t(128 + (i + f) % 129)};
}

// The changes of LAYER's position and opacity arguments: each value that differs marks the layer's
// old rectangle changed before it is set; a changed layer is marked again at the end.
void apply(zv::Node* n, const Change& c) {
    zv::LayerRecord* r = zv::layer_of(n);
    bool changed = false;
    if (c.opacity != r->opacity) {
        zv::mark_layer_changed(n);
        r->opacity = c.opacity;
        changed = true;
    }
    if (c.x != r->x || c.y != r->y) {
        zv::mark_layer_changed(n);
        r->x = c.x;
        r->fine_x = c.x * 100;
        r->y = c.y;
        r->fine_y = c.y * 100;
        changed = true;
    }
    if (changed) zv::mark_layer_changed(n);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    zv::Node* window = zv::bench::open_headless_window("sprite_bench", W, H);

    std::vector<zv::Node*> sprites;
    for (int i = 1; i <= SPRITES; ++i) {
        zv::Node* n = zv::create_child(window, zv::numbered_name("spr", i), i, zv::NODE_LEAF);
        zv::LayerRecord* r = n ? zv::attach_new_record(n) : nullptr;
        if (!r || zv::allocate_layer_pixels(r, SIDE, SIDE, 0xFF3080C0u) != 0) fail("cannot create a sprite");
        r->width = r->base_width = SIDE;
        r->height = r->base_height = SIDE;
        zv::invalidate_layer(n);
        sprites.push_back(n);
    }

    std::vector<double> ms;
    for (int f = 0; f < frames; ++f) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= SPRITES; ++i) apply(sprites[size_t(i - 1)], change(i, f));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        zv::bench::compose_frame("sprite_bench");
    }
    std::sort(ms.begin(), ms.end());
    std::printf("sprite floor: %d sprites, %d frames, median %.4f ms per frame\n", SPRITES, frames, ms[ms.size() / 2]);
    return 0;
}
