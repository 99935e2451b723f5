// Compositor speed on whole frames of a 1280 x 720 window, the engine's compose_window against
// pixman compositing the same pictures in the same process.
//
//   scene      an opaque background, six full-size character layers with an alpha channel
//              (a soft-edged figure on a transparent surround, each standing somewhere else) and
//              two half-size layers at opacity 128 without alpha. Every frame redraws the whole
//              window; timed with one worker and with two. pixman draws the same layers with
//              OVER on premultiplied a8r8g8b8 images (the half-size ones through a solid mask of
//              alpha 128) after a SRC copy of the background, on one thread.
//   copy       one opaque full-size layer at opacity 256, whole window dirty, against memcpy of
//              the same bytes.
//   move       the scene plus a 64 x 64 sprite on top that moves a few pixels per frame, nothing
//              else changing: its frame cost against the full recompose of the scene.
//
// Every time printed is the median of several repetitions of a fixed number of frames after a
// warm-up; the sides compared take turns within each repetition.
//
//   compose_bench [REPETITIONS]   (default 9)
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/host.h"
#include "core/run_state.h"
#include "core/worker_pool.h"
#include "display/presenter.h"
#include "display/window_records.h"
#include "graphics/blend_kernels.h"
#include "graphics/blend_tables.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "headless_window.h"
#include "platform/dialogs.h"
#include "platform/window.h"

namespace {

using Clock = std::chrono::steady_clock;
using Pixels = std::vector<uint32_t>;

constexpr int W = 1280;
constexpr int H = 720;
constexpr int FIGURES = 6;
constexpr int HALF_W = W / 2, HALF_H = H / 2;
constexpr int SPRITE = 64;

// Where the two half-size panels sit in the window.
constexpr int PANEL_X[2] = {96, 520};
constexpr int PANEL_Y[2] = {48, 330};

// Keeps the compiler from dropping work whose result is never read.
inline void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

struct Random {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    int noise(int span) { return int((next() >> 16) % uint32_t(2 * span + 1)) - span; }
};

inline uint32_t clamp8(int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint32_t pack(int r, int g, int b, int a) {
    return clamp8(b) | clamp8(g) << 8 | clamp8(r) << 16 | clamp8(a) << 24;
}

// Coverage 0..255 of a point at signed distance `d` (negative inside) from an edge `soft` pixels wide.
inline int edge_alpha(double d, double soft) {
    if (d <= -soft / 2) return 255;
    if (d >= soft / 2) return 0;
    return int(std::lround(255.0 * (soft / 2 - d) / soft));
}

// A painted background: a sky gradient, a horizon, a floor, all with a little noise.
Pixels make_background() {
    Pixels px(size_t(W) * H);
    Random rng{7};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int n = rng.noise(3);
            int r, g, b;
            if (y < 430) {
                r = 90 + y * 100 / 430 + n, g = 140 + y * 60 / 430 + n, b = 230 - y * 30 / 430 + n;
            } else {
                r = 120 + (x / 80 % 2) * 14 + n, g = 96 + (y - 430) / 12 + n, b = 70 + n;
            }
            px[size_t(y) * W + size_t(x)] = pack(r, g, b, 255);
        }
    return px;
}

// A standing figure, as a character picture is drawn: a body (an ellipse running off the bottom
// of the picture), a head and a translucent veil over one shoulder, soft anti-aliased outlines
// and a fully transparent surround (colour 0 there, as a decoder leaves it).
Pixels make_figure(int index) {
    Pixels px(size_t(W) * H, 0);
    Random rng{uint32_t(1000 + index)};
    const double cx = 150 + index * 196 + (index % 2) * 20;  // spread over the window
    const double body_cy = 600 + (index % 3) * 25, body_rx = 390, body_ry = 430;
    const double head_cy = body_cy - body_ry + 10, head_r = 115;
    const int tint = index * 23;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Signed distance (in pixels, roughly) to the body ellipse and the head circle.
            const double ex = (x - cx) / body_rx, ey = (y - body_cy) / body_ry;
            const double body_d = (std::sqrt(ex * ex + ey * ey) - 1.0) * std::min(body_rx, body_ry);
            const double head_d = std::hypot(x - cx, y - head_cy) - head_r;
            const int a_body = edge_alpha(body_d, 3.0), a_head = edge_alpha(head_d, 3.0);
            int a = std::max(a_body, a_head);
            // A veil: a translucent band beside the body on one side.
            const double vx = x - (cx + body_rx * 0.55), vy = y - (body_cy - 120);
            if (a < 255 && vx > -40 && vx < 230 && vy > -180 && vy < 260) a = std::max(a, 90 + int(vy + 180) / 4);
            if (a == 0) continue;
            const int n = rng.noise(4);
            int r, g, b;
            if (a_head > 0 && head_d < body_d) {
                r = 236 + n, g = 200 + n, b = 178 + n;  // face
            } else if (a_body == 255 || a_body >= a) {
                r = 60 + tint + (y * 80 / H) + n, g = 70 + (x * 40 / W) + n, b = 150 - tint / 2 + n;  // clothes
            } else {
                r = 240 + n, g = 240 + n, b = 255;  // veil
            }
            px[size_t(y) * W + size_t(x)] = pack(r, g, b, a);
        }
    return px;
}

// An opaque panel (a window of the user interface) with the alpha byte 255.
Pixels make_panel(int index) {
    Pixels px(size_t(HALF_W) * HALF_H);
    Random rng{uint32_t(50 + index)};
    for (int y = 0; y < HALF_H; ++y)
        for (int x = 0; x < HALF_W; ++x) {
            const int n = rng.noise(2);
            const bool frame = x < 6 || y < 6 || x >= HALF_W - 6 || y >= HALF_H - 6;
            px[size_t(y) * HALF_W + size_t(x)] =
                frame ? pack(230, 230, 240, 255) : pack(20 + index * 30 + n, 30 + y / 6 + n, 80 + x / 12 + n, 255);
        }
    return px;
}

// A small sprite: a disc with a soft edge, opaque inside.
Pixels make_sprite() {
    Pixels px(size_t(SPRITE) * SPRITE);
    for (int y = 0; y < SPRITE; ++y)
        for (int x = 0; x < SPRITE; ++x) {
            const double d = std::hypot(x - 31.5, y - 31.5) - 29.0;
            const int a = edge_alpha(d, 3.0);
            px[size_t(y) * SPRITE + size_t(x)] = a ? pack(255, 210 - y, 60 + x, a) : 0;
        }
    return px;
}

// The premultiplied form pixman composites.
Pixels premultiplied(const Pixels& in) {
    Pixels out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const uint32_t v = in[i], a = v >> 24;
        auto ch = [&](int shift) { return ((((v >> shift) & 0xFF) * a + 127) / 255) << shift; };
        out[i] = a << 24 | ch(16) | ch(8) | ch(0);
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median per-frame time in ms of `frames` calls of frame(), over `reps` repetitions.
template <class F>
double median_ms(F&& frame, int warmup, int reps, int frames) {
    for (int i = 0; i < warmup; ++i) frame();
    std::vector<double> per_frame;
    for (int r = 0; r < reps; ++r) {
        const auto t = Clock::now();
        for (int i = 0; i < frames; ++i) frame();
        per_frame.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count() / frames);
    }
    return median(per_frame);
}

void line(const char* name, double ours, double peer, const char* peer_name) {
    std::printf("compose/%s: ratio %.3f (ours %.3f ms, %s %.3f ms)\n", name, ours / peer, ours, peer_name, peer);
    std::fflush(stdout);
}

[[noreturn]] void fail(const char* what) { zv::bench::fail("compose_bench", what); }

zv::Node* add_picture(zv::Node* window, const char* name, int64_t key, const Pixels& px, int w, int h, int64_t x,
                      int64_t y, int opacity, bool alpha) {
    zv::Node* n = zv::create_child(window, name, key, zv::NODE_LEAF);
    if (!n) fail("cannot create a layer");
    zv::LayerRecord* r = zv::attach_new_record(n);
    if (!r || zv::allocate_layer_pixels(r, w, h, 0) != 0) fail("cannot allocate a layer");
    std::memcpy(r->base.data(), px.data(), px.size() * 4);
    r->width = r->base_width = w;
    r->height = r->base_height = h;
    r->x = x;
    r->y = y;
    r->opacity = int16_t(opacity);
    r->alpha = alpha ? 1 : 0;
    zv::invalidate_layer(n);
    return n;
}

void compose_frame() { zv::bench::compose_frame("compose_bench"); }

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
    zv::Node* window = zv::bench::open_headless_window("compose_bench", W, H);
    const zv::KernelChoice kernels = zv::installed_kernels();

    // ---- the pictures ----------------------------------------------------------------------
    const Pixels background = make_background();
    std::vector<Pixels> figures, panels;
    for (int i = 0; i < FIGURES; ++i) figures.push_back(make_figure(i));
    for (int i = 0; i < 2; ++i) panels.push_back(make_panel(i));
    size_t opaque = 0, partial = 0;
    for (const Pixels& f : figures)
        for (uint32_t v : f) {
            const uint32_t a = v >> 24;
            opaque += a == 255;
            partial += a != 0 && a != 255;
        }
    const double total = double(FIGURES) * W * H;
    std::printf(
        "# compose: %dx%d window, %s kernels (%s); figure layers %.1f%% opaque, %.1f%% translucent, "
        "%.1f%% transparent; median of %d repetitions\n",
        W, H, zv::kernel_set_name(kernels.set), zv::kernel_isa_name(kernels.isa), 100.0 * double(opaque) / total,
        100.0 * double(partial) / total, 100.0 * double(total - double(opaque) - double(partial)) / total, reps);
    std::fflush(stdout);

    zv::Node* bg = add_picture(window, "BG", 1, background, W, H, 0, 0, 256, false);
    for (int i = 0; i < FIGURES; ++i) {
        const std::string name = "CH" + std::to_string(i);
        add_picture(window, name.c_str(), 10 + i, figures[size_t(i)], W, H, 0, 0, 256, true);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string name = "PANEL" + std::to_string(i);
        add_picture(window, name.c_str(), 20 + i, panels[size_t(i)], HALF_W, HALF_H, PANEL_X[i], PANEL_Y[i], 128,
                    false);
    }
    compose_frame();

    // ---- the same layers through pixman ----------------------------------------------------
    Pixels pm_bg = premultiplied(background), pm_dst(size_t(W) * H);
    std::vector<Pixels> pm_figures, pm_panels;
    for (const Pixels& f : figures) pm_figures.push_back(premultiplied(f));
    for (const Pixels& p : panels) pm_panels.push_back(premultiplied(p));
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, pm_dst.data(), W * 4);
    pixman_image_t* src_bg = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, pm_bg.data(), W * 4);
    std::vector<pixman_image_t*> src_figures, src_panels;
    for (Pixels& f : pm_figures)
        src_figures.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, f.data(), W * 4));
    for (Pixels& p : pm_panels)
        src_panels.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, HALF_W, HALF_H, p.data(), HALF_W * 4));
    const pixman_color_t half{0, 0, 0, 0x8080};
    pixman_image_t* half_mask = pixman_image_create_solid_fill(&half);
    auto pixman_frame = [&] {
        pixman_image_composite32(PIXMAN_OP_SRC, src_bg, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
        for (pixman_image_t* f : src_figures)
            pixman_image_composite32(PIXMAN_OP_OVER, f, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
        for (int i = 0; i < 2; ++i)
            pixman_image_composite32(PIXMAN_OP_OVER, src_panels[size_t(i)], half_mask, dst, 0, 0, 0, 0, PANEL_X[i],
                                     PANEL_Y[i], HALF_W, HALF_H);
        keep(pm_dst.data());
    };

    // Both sides must have drawn the same picture (up to the rounding of each blend).
    pixman_frame();
    {
        const uint32_t* ours = zv::layer_of(window)->pixels();
        int worst = 0;
        double sum = 0;
        for (size_t i = 0; i < pm_dst.size(); ++i)
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = std::abs(int((ours[i] >> shift) & 0xFF) - int((pm_dst[i] >> shift) & 0xFF));
                worst = std::max(worst, d);
                sum += d;
            }
        std::printf("# compose/scene: engine and pixman frames differ by at most %d, on average %.3f per channel\n",
                    worst, sum / (3.0 * double(pm_dst.size())));
        if (worst > 16) fail("the engine's frame and pixman's frame do not match");
    }

    // The three take turns, one block of frames each per repetition, so a change in the load of
    // the machine during the run touches all of them alike.
    auto full_frame = [&] {
        zv::invalidate_layer(bg);
        compose_frame();
    };
    auto set_workers = [](int n) {
        zv::stop_worker_pool();
        zv::host_setup().worker_count = n;
        if (n > 1 && (zv::start_worker_pool() != 0 || zv::worker_pool_size() != n)) fail("cannot start the workers");
    };
    const int scene_frames = 10, scene_warmup = 5;
    std::vector<double> pixman_t, one_t, two_t;
    for (int r = 0; r < reps; ++r) {
        pixman_t.push_back(median_ms(pixman_frame, r == 0 ? scene_warmup : 1, 1, scene_frames));
        set_workers(1);
        one_t.push_back(median_ms(full_frame, r == 0 ? scene_warmup : 1, 1, scene_frames));
        set_workers(2);
        two_t.push_back(median_ms(full_frame, r == 0 ? scene_warmup : 1, 1, scene_frames));
        set_workers(1);
    }
    const double pixman_ms = median(pixman_t), one_ms = median(one_t), two_ms = median(two_t);
    line("scene_1_worker", one_ms, pixman_ms, "pixman");
    line("scene_2_workers", two_ms, pixman_ms, "pixman");

    // ---- an opaque full-window copy --------------------------------------------------------
    {
        zv::Node* copy = add_picture(window, "COPY", 100, background, W, H, 0, 0, 256, false);
        compose_frame();
        auto copy_frame = [&] {
            zv::invalidate_layer(copy);
            compose_frame();
        };
        Pixels to(size_t(W) * H);
        auto memcpy_frame = [&] {
            std::memcpy(to.data(), background.data(), size_t(W) * H * 4);
            keep(to.data());
        };
        std::vector<double> ours_t, peer_t;
        for (int r = 0; r < reps; ++r) {
            ours_t.push_back(median_ms(copy_frame, r == 0 ? 20 : 2, 1, 50));
            peer_t.push_back(median_ms(memcpy_frame, r == 0 ? 20 : 2, 1, 50));
        }
        const double ours = median(ours_t), peer = median(peer_t);
        if (std::memcmp(zv::layer_of(window)->pixels(), background.data(), size_t(W) * H * 4) != 0)
            fail("the copied frame is not the picture");
        zv::destroy_layer(copy);
        compose_frame();
        line("opaque_copy", ours, peer, "memcpy");
    }

    // ---- a 64 x 64 sprite moving over the scene --------------------------------------------
    {
        zv::Node* sprite_node = add_picture(window, "SPRITE", 200, make_sprite(), SPRITE, SPRITE, 600, 300, 256, true);
        zv::LayerRecord* sprite = zv::layer_of(sprite_node);
        compose_frame();
        int64_t dx = 3, dy = 2;
        const double ours = median_ms(
            [&] {
                zv::invalidate_layer(sprite_node);
                if (sprite->x + dx < 0 || sprite->x + dx > W - SPRITE) dx = -dx;
                if (sprite->y + dy < 0 || sprite->y + dy > H - SPRITE) dy = -dy;
                sprite->x += dx;
                sprite->y += dy;
                zv::invalidate_layer(sprite_node);
                compose_frame();
            },
            200, reps, 2000);
        line("move_64x64", ours, one_ms, "full_recompose");
    }

    pixman_image_unref(half_mask);
    for (pixman_image_t* i : src_panels) pixman_image_unref(i);
    for (pixman_image_t* i : src_figures) pixman_image_unref(i);
    pixman_image_unref(src_bg);
    pixman_image_unref(dst);
    zv::destroy_layer_tree();
    zv::g_windows[0].window.reset();
    return 0;
}
