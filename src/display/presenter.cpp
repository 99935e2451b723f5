#include "display/presenter.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/shell_messages.h"
#include "display/capture.h"
#include "display/geometry.h"
#include "display/menus.h"
#include "display/window_records.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "graphics/scalers.h"

namespace zv {

namespace {

// Frames waiting for the main thread in engine thread mode.
struct HandOver {
    std::mutex lock;
    std::vector<uint32_t> pixels[WINDOW_COUNT];
    int w[WINDOW_COUNT] = {}, h[WINDOW_COUNT] = {}, x[WINDOW_COUNT] = {}, y[WINDOW_COUNT] = {};
    bool pending[WINDOW_COUNT] = {};
};
HandOver g_handover;

// One frame ready for a window: pixels (stride w words), size and where it goes in the client area.
struct Frame {
    const uint32_t* px = nullptr;
    int w = 0, h = 0, x = 0, y = 0;
};

const uint32_t BLACK_PIXEL = 0xFF000000u;

// Worker count for the scalers: the pool when the player allows the accelerated paths.
int scaler_workers() { return g_engine_settings.sse ? host().worker_count : 0; }

}  // namespace

Placement picture_placement(int index, int picture_w, int picture_h) {
    const WindowRecord& w = g_windows[size_t(index)];
    int cw = 0, ch = 0;
    if (w.window) w.window->client_size(&cw, &ch);
    // A menu bar takes a strip at the top of the client area; the picture goes below it.
    const int strip = std::min(menu_bar_height(index), ch);
    ch -= strip;
    Placement p{0, strip, cw, ch};
    if (index == 0 && w.window && (w.window->maximized() || w.window->fullscreen())) {
        // Full screen follows the player's scaling setting (0 unscaled, 1 fit, 2 cover,
        // 3 stretch); a maximised window always fits. The picture is centred on black.
        const bool full = w.window->fullscreen();
        const int setting = full ? g_engine_settings.fullscreen_scaling : 1;
        const ClientFit fit = fit_client_size(picture_w, picture_h, cw, ch, setting, !full, cw, ch);
        p.width = fit.width;
        p.height = fit.height;
        centre_offset(cw, ch, p.width, p.height, &p.x, &p.y);
        p.y += strip;
    } else if (index != 0) {
        p.width = picture_w;  // sub-windows show their canvas 1:1
        p.height = picture_h;
    }
    return p;
}

namespace {

// The frame of a window that shows canvas c (with pixels and a size): the canvas itself when it
// fits the client area, else the canvas scaled into the window's presentation buffer.
bool frame_for(int index, WindowRecord& w, LayerRecord* c, Frame* f) {
    uint32_t* px = c->pixels();
    const Placement p = picture_placement(index, c->width, c->height);
    const int fw = p.width, fh = p.height, ox = p.x, oy = p.y;
    if (fw == c->width && fh == c->height) {
        *f = {px, c->width, c->height, ox, oy};
        return true;
    }
    if (fw <= 0 || fh <= 0) return false;
    // The presentation buffer follows the client size (same limits and messages as a layer's).
    if (w.present_buffer.size() != size_t(fw) * size_t(fh + 1) + 1) {
        const int a = allocate_pixel_buffer(&w.present_buffer, fw, fh, 0);
        if (a == -2) error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {""});
        if (a != 0) return false;
    }
    if (g_engine_settings.bilinear)
        scale_bilinear(w.present_buffer.data(), fw, fh, px, c->width, c->height, scaler_workers());
    else
        scale_nearest(w.present_buffer.data(), fw, fh, px, c->width, c->height, scaler_workers());
    *f = {w.present_buffer.data(), fw, fh, ox, oy};
    return true;
}

void show_frame(int index, WindowRecord& w, const Frame& f) {
    if (g_run.engine_thread_mode) {
        std::lock_guard<std::mutex> lock(g_handover.lock);
        std::vector<uint32_t>& dst = g_handover.pixels[index];
        dst.resize(size_t(f.w) * size_t(f.h));
        for (int row = 0; row < f.h; ++row)
            std::copy_n(f.px + size_t(row) * size_t(f.w), f.w, dst.begin() + long(row) * f.w);
        g_handover.w[index] = f.w;
        g_handover.h[index] = f.h;
        g_handover.x[index] = f.x;
        g_handover.y[index] = f.y;
        g_handover.pending[index] = true;
        return;
    }
    w.window->present(f.px, f.w, f.h, f.w * 4, f.x, f.y);
}

// The frame as the whole client area, black around the picture, in the window's interface buffer,
// where the engine draws its widgets over it. False when the window has no client area.
bool to_client_area(WindowRecord& w, Frame* f) {
    int cw = 0, ch = 0;
    w.window->client_size(&cw, &ch);
    if (cw <= 0 || ch <= 0) return false;
    w.interface_buffer.assign(size_t(cw) * size_t(ch), BLACK_PIXEL);
    const int x0 = std::max(0, f->x), y0 = std::max(0, f->y);
    const int x1 = std::min(cw, f->x + f->w), y1 = std::min(ch, f->y + f->h);
    for (int y = y0; y < y1 && x0 < x1; ++y)
        std::copy_n(f->px + size_t(y - f->y) * size_t(f->w) + size_t(x0 - f->x), x1 - x0,
                    w.interface_buffer.begin() + long(y) * cw + x0);
    *f = {w.interface_buffer.data(), cw, ch, 0, 0};
    return true;
}

// Captures where `area` lies in a client-size frame (black where it reaches outside the client).
void capture_area(const Frame& client, const Frame& area) {
    std::vector<uint32_t> cut(size_t(area.w) * size_t(area.h), BLACK_PIXEL);
    const int x0 = std::max(0, area.x), x1 = std::min(client.w, area.x + area.w);
    const int y0 = std::max(0, area.y), y1 = std::min(client.h, area.y + area.h);
    for (int y = y0; y < y1 && x0 < x1; ++y)
        std::copy_n(client.px + size_t(y) * size_t(client.w) + size_t(x0), x1 - x0,
                    cut.begin() + long(y - area.y) * area.w + (x0 - area.x));
    capture_frame(cut.data(), area.w, area.h);
}

}  // namespace

int present_windows() {
    bool handed_over = false;
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        WindowRecord& w = g_windows[size_t(i)];
        if (!w.window) continue;
        WindowCanvas& canvas = g_window_canvases[size_t(i)];
        LayerRecord* c = layer_of(canvas.shown_layer);
        const bool shown = c && c->visible && c->pixels() && c->width > 0 && c->height > 0;
        Frame f;
        if (!shown) {
            // Nothing to show: the client area is painted black, every tick.
            canvas.picture_shown = 0;
            f = {&BLACK_PIXEL, 1, 1, 0, 0};
            if (w.window->visible() || w.window->is_headless()) {
                show_frame(i, w, f);
                handed_over = true;
            }
            continue;
        }
        // Presented when it changed; a capture wants the frame every listed tick regardless.
        const bool changed = c->needs_present || w.repaint || !canvas.picture_shown;
        const bool capture = i == 0 && capture_wanted();
        if (!changed && !capture) continue;
        if (!frame_for(i, w, c, &f)) continue;
        // The engine's widgets go over a client-size copy of the frame: first the edit field,
        // which lies on the picture and so is captured with it, then menus and boxes.
        const Frame picture = f;
        const bool field = edit_field_shown(i);
        bool over = false;
        if (field || (changed && interface_shown(i))) over = to_client_area(w, &f);
        if (over) paint_edit_field(i, w.interface_buffer.data(), f.w, f.h);
        if (capture) {
            if (over && field)
                capture_area(f, picture);
            else
                capture_frame(picture.px, picture.w, picture.h);
        }
        if (!changed) continue;
        canvas.picture_shown = 1;
        w.repaint = 0;
        if (over) paint_interface(i, w.interface_buffer.data(), f.w, f.h);
        show_frame(i, w, f);
        handed_over = true;
    }
    if (handed_over && g_run.engine_thread_mode) post_shell_message(MSG_PRESENT, 0);
    return 0;
}

void present_movie_frame(const uint32_t* px, int w, int h, int x, int y) {
    WindowRecord& win = g_windows[0];
    LayerRecord* c = layer_of(g_window_canvases[0].shown_layer);
    if (!win.window || !px || w <= 0 || h <= 0) return;
    int cw = 0, ch = 0;
    win.window->client_size(&cw, &ch);
    if (cw <= 0 || ch <= 0) return;
    win.movie_buffer.assign(size_t(cw) * size_t(ch), BLACK_PIXEL);
    const auto blit = [&](const uint32_t* src, int sw, int sh, int sx, int sy) {
        const int x0 = std::max(0, sx), y0 = std::max(0, sy);
        const int x1 = std::min(cw, sx + sw), y1 = std::min(ch, sy + sh);
        for (int row = y0; row < y1 && x0 < x1; ++row)
            std::copy_n(src + size_t(row - sy) * size_t(sw) + size_t(x0 - sx), x1 - x0,
                        win.movie_buffer.begin() + long(row) * cw + x0);
    };
    Frame picture{};
    const bool shown =
        c && c->visible && c->pixels() && c->width > 0 && c->height > 0 && frame_for(0, win, c, &picture);
    if (shown) blit(picture.px, picture.w, picture.h, picture.x, picture.y);
    blit(px, w, h, x, y);
    paint_edit_field(0, win.movie_buffer.data(), cw, ch);
    const Frame all{win.movie_buffer.data(), cw, ch, 0, 0};
    // The picture's area, as a composed frame would be captured.
    if (capture_wanted()) capture_area(all, shown ? picture : all);
    show_frame(0, win, all);
    // The picture shows again once the movie has gone.
    g_window_canvases[0].picture_shown = 0;
    if (g_run.engine_thread_mode) post_shell_message(MSG_PRESENT, 0);
}

void present_handed_over_frames() {
    std::lock_guard<std::mutex> lock(g_handover.lock);
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        WindowRecord& w = g_windows[size_t(i)];
        if (!g_handover.pending[i] || !w.window) continue;
        w.window->present(g_handover.pixels[i].data(), g_handover.w[i], g_handover.h[i], g_handover.w[i] * 4,
                          g_handover.x[i], g_handover.y[i]);
        g_handover.pending[i] = false;
    }
}

void window_resized(int index) {
    if (index < 0 || index >= WINDOW_COUNT) return;
    WindowRecord& w = g_windows[size_t(index)];
    if (!w.window) return;
    w.window->client_size(&w.client_w, &w.client_h);
    w.repaint = 1;
    if (index != 0 || w.window->maximized() || w.window->fullscreen()) return;
    const int pw = w.picture_w, ph = w.picture_h;
    if (pw <= 0 || ph <= 0) return;
    // The picture keeps its aspect below the menu bar's strip.
    const int strip = menu_bar_height(index);
    int aw = std::min(w.client_w, host().desktop_w), ah = std::min(w.client_h, host().desktop_h) - strip;
    int cw = 0, ch = 0;
    keep_aspect(pw, ph, aw, ah, &cw, &ch);
    if (cw > 0 && ch > 0 && (cw != w.client_w || ch + strip != w.client_h)) {
        w.window->set_client_size(cw, ch + strip);
        w.window->client_size(&w.client_w, &w.client_h);
    }
}

void apply_window_size_limits(int index) {
    WindowRecord& w = g_windows[size_t(index)];
    const int pw = w.picture_w, ph = w.picture_h;
    if (!w.window || pw <= 0 || ph <= 0) return;
    // Smallest: a quarter of the smaller picture side, the other side by the aspect ratio.
    int min_w, min_h;
    if (pw <= ph) {
        min_w = std::max(1, pw / 4);
        min_h = std::max(1, int(int64_t(min_w) * ph / pw));
    } else {
        min_h = std::max(1, ph / 4);
        min_w = std::max(1, int(int64_t(min_h) * pw / ph));
    }
    // No largest size: a maximised window fills the screen and shows the picture fitted.
    w.window->set_size_limits(min_w, min_h, 0, 0);
}

}  // namespace zv
