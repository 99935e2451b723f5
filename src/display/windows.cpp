#include "display/windows.h"

#include "display/capture.h"

#include <mutex>

#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "script/config.h"
#include "shell/engine.h"
#include "shell/loop.h"

namespace zv {

int create_main_window() {
    WindowRecord& w = g_engine.windows[0];
    w.window = platform::create_window(0, g_config.caption, w.picture_w, w.picture_h, false);
    if (!w.window) return -1;
    w.window->client_size(&w.client_w, &w.client_h);
    w.show_first = g_config.show_window;
    w.active = 1;
    return 0;
}

void show_window(int index, bool show) {
    WindowRecord& w = g_engine.windows[size_t(index)];
    if (w.window) w.window->show(show);
}

void destroy_window(int index) {
    if (index < 0 || index >= WINDOW_COUNT) return;
    g_engine.windows[size_t(index)].window.reset();
}

void window_event(const platform::WindowEvent& ev) {
    int index = ev.window >= 0 && ev.window < WINDOW_COUNT ? ev.window : 0;
    WindowRecord& w = g_engine.windows[size_t(index)];
    switch (ev.type) {
        case platform::WindowEvent::Close:
            post_shell_message(MSG_CLOSE, index);
            break;
        case platform::WindowEvent::Quit:
            post_shell_message(MSG_CLOSE, 0);
            break;
        case platform::WindowEvent::Activate:
        case platform::WindowEvent::Restore:
            w.active = 1;
            break;
        case platform::WindowEvent::Deactivate:
        case platform::WindowEvent::Minimize:
            w.active = 0;
            break;
        case platform::WindowEvent::Resize:
            if (w.window) w.window->client_size(&w.client_w, &w.client_h);
            break;
        default:
            break;
    }
}

void poll_input() {
    for (WindowRecord& w : g_engine.windows) {
        if (!w.window) continue;
        if (w.window->minimized()) w.active = 0;
    }
}

namespace {

// Frames waiting for the main thread in engine thread mode.
struct HandOver {
    std::mutex lock;
    std::vector<uint32_t> pixels[WINDOW_COUNT];
    int w[WINDOW_COUNT] = {}, h[WINDOW_COUNT] = {};
    bool pending[WINDOW_COUNT] = {};
};
HandOver g_handover;

}  // namespace

int present_windows() {
    bool hand_over = false;
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        WindowRecord& w = g_engine.windows[size_t(i)];
        if (!w.window || w.canvas.empty()) continue;
        if (i == 0) capture_frame(w);
        if (g_engine.engine_thread_mode) {
            std::lock_guard<std::mutex> lock(g_handover.lock);
            g_handover.pixels[i].assign(w.canvas.begin(), w.canvas.begin() + long(w.picture_w) * w.picture_h);
            g_handover.w[i] = w.picture_w;
            g_handover.h[i] = w.picture_h;
            g_handover.pending[i] = true;
            hand_over = true;
            continue;
        }
        w.window->present(w.canvas.data(), w.picture_w, w.picture_h, w.picture_w * 4);
    }
    if (hand_over) post_shell_message(MSG_PRESENT, 0);
    return 0;
}

void present_handed_over_frames() {
    std::lock_guard<std::mutex> lock(g_handover.lock);
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        WindowRecord& w = g_engine.windows[size_t(i)];
        if (!g_handover.pending[i] || !w.window) continue;
        w.window->present(g_handover.pixels[i].data(), g_handover.w[i], g_handover.h[i], g_handover.w[i] * 4);
        g_handover.pending[i] = false;
    }
}

bool cursor_on_screen(int* x, int* y) {
    if (platform::headless()) return false;
    return platform::get_cursor_pos(x, y);
}

}  // namespace zv
