#include "shell/loop.h"

#include <deque>

#include "display/windows.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "script/machine.h"
#include "shell/engine.h"

namespace zv {

namespace {

struct Message {
    int message;
    int window;
};
std::deque<Message> g_messages;
int g_corners = 0;

void dispatch(const Message& m) {
    switch (m.message) {
        case MSG_CLOSE:
            // Closing a window ends the engine: the window goes away and the quit message follows.
            g_engine.quit = 1;
            destroy_window(m.window);
            if (m.window == 0) g_messages.push_back({MSG_QUIT, 0});
            break;
        case MSG_QUIT:
            g_engine.running = 0;
            break;
    }
}

}  // namespace

void post_shell_message(int message, int window) { g_messages.push_back({message, window}); }

bool pump_messages() {
    platform::WindowEvent ev;
    while (platform::poll_event(&ev)) window_event(ev);
    while (!g_messages.empty()) {
        Message m = g_messages.front();
        g_messages.pop_front();
        dispatch(m);
        if (m.message == MSG_QUIT) return false;
    }
    return true;
}

void request_close() {
    g_engine.quit = 1;
    g_engine.windows[0].close_state = 2;
    post_shell_message(MSG_CLOSE, 0);
}

void pause_scripts() {
    if (g_engine.locks_ready) g_engine.locks[0].enter();
    g_engine.pause_start = platform::time_get_time();
    g_engine.paused = 1;
    if (g_engine.locks_ready) g_engine.locks[0].leave();
}

void resume_scripts() {
    if (g_engine.locks_ready) g_engine.locks[0].enter();
    g_engine.paused = 0;
    uint32_t paused_ms = platform::time_get_time() - g_engine.pause_start;
    for (int k = 0; k < 4; ++k)
        if (g_engine.clocks.add_paused[k]) g_engine.clocks.base[k] += paused_ms;
    if (g_engine.locks_ready) g_engine.locks[0].leave();
}

void pause_decision() {
    if (g_engine.run_while_inactive) {
        g_engine.paused = 0;
        return;
    }
    bool active = g_engine.windows[0].active != 0;
    if (!active && !g_engine.paused) pause_scripts();
    else if (active && g_engine.paused) resume_scripts();
}

int pause_wait() {
    while (g_engine.paused && !g_engine.run_while_inactive) {
        pause_decision();
        if (!g_engine.paused) break;
        bool alive = pump_messages();
        if (!alive || !g_engine.running || g_engine.quit) return 1;
        platform::sleep_ms(10);
    }
    return 0;
}

void debug_corner_exit() {
    int x, y;
    if (!cursor_on_screen(&x, &y)) return;
    int w = g_engine.desktop_w, h = g_engine.desktop_h;
    if (x <= 8 && y <= 8) g_corners |= 1;
    if (x <= 8 && y >= h - 9) g_corners |= 2;
    if (x >= w - 9 && y <= 8) g_corners |= 4;
    if (x >= w - 9 && y >= h - 9) g_corners |= 8;
    if (g_corners != 15) return;
    g_corners = 0;
    int answer = platform::message_box(
        platform::utf8_to_cp932("マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？"),
        platform::utf8_to_cp932("[デバッグ機能]"), platform::MB_YESNO | platform::MB_ICONINFORMATION);
    if (answer == platform::IDYES) g_engine.quit = 1;
}

void run_message_loop() {
    if (!pump_messages()) return;
    while (g_engine.running) {
        if (g_engine.quit) {
            platform::sleep_ms(1);
        } else {
            poll_input();
            if (frame_tick() != 0) request_close();
            else if (g_engine.options.frame_limit >= 0 &&
                     g_engine.frame_counter >= uint64_t(g_engine.options.frame_limit))
                request_close();
        }
        if (!pump_messages()) break;
    }
}

}  // namespace zv
