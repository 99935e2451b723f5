#include "display/windows.h"

#include "display/presenter.h"

#include "core/config.h"
#include "core/shell_messages.h"
#include "display/window_records.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

namespace zv {

std::array<WindowRecord, WINDOW_COUNT> g_windows;

int create_main_window() {
    WindowRecord& w = g_windows[0];
    w.window = platform::create_window(0, g_config.caption, w.picture_w, w.picture_h, false);
    if (!w.window) return -1;
    w.window->client_size(&w.client_w, &w.client_h);
    w.show_first = g_config.show_window;
    w.active = 1;
    // Bit 0 of the first window option gives the main window a sizing frame; the picture keeps
    // its aspect ratio whatever size the player drags it to.
    w.window->set_resizable((g_config.window_option1 & 1) != 0);
    apply_window_size_limits(0);
    return 0;
}

void show_window(int index, bool show) {
    WindowRecord& w = g_windows[size_t(index)];
    if (w.window) w.window->show(show);
}

void destroy_window(int index) {
    if (index < 0 || index >= WINDOW_COUNT) return;
    g_windows[size_t(index)].window.reset();
}

void window_event(const platform::WindowEvent& ev) {
    int index = ev.window >= 0 && ev.window < WINDOW_COUNT ? ev.window : 0;
    WindowRecord& w = g_windows[size_t(index)];
    switch (ev.type) {
        case platform::WindowEvent::Close: post_shell_message(MSG_CLOSE, index); break;
        case platform::WindowEvent::Quit: post_shell_message(MSG_CLOSE, 0); break;
        case platform::WindowEvent::Activate:
        case platform::WindowEvent::Restore: w.active = 1; break;
        case platform::WindowEvent::Deactivate:
        case platform::WindowEvent::Minimize: w.active = 0; break;
        case platform::WindowEvent::Resize: window_resized(index); break;
        case platform::WindowEvent::Expose: w.repaint = 1; break;
        default: break;
    }
}

void poll_input() {
    for (WindowRecord& w : g_windows) {
        if (!w.window) continue;
        if (w.window->minimized()) w.active = 0;
    }
}

bool cursor_on_screen(int* x, int* y) {
    if (platform::headless()) return false;
    return platform::get_cursor_pos(x, y);
}

bool picture_point(int index, bool from_mouse, int64_t* x, int64_t* y) {
    if (index < 0 || index >= WINDOW_COUNT) return false;
    const WindowRecord& w = g_windows[size_t(index)];
    if (!w.window) return false;
    if (from_mouse) {
        int cx = 0, cy = 0;
        if (!cursor_on_screen(&cx, &cy)) return false;
        w.window->screen_to_client(&cx, &cy);
        int cw = 0, ch = 0;
        w.window->client_size(&cw, &ch);
        if (cw <= 0 || ch <= 0) return false;
        *x = int64_t(cx) * w.picture_w / cw;
        *y = int64_t(cy) * w.picture_h / ch;
    }
    return *x >= 0 && *y >= 0 && *x < w.picture_w && *y < w.picture_h;
}

}  // namespace zv
