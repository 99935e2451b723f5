#include "shell/loop.h"

#include <deque>
#include <mutex>

#include "display/presenter.h"
#include "display/windows.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sync.h"
#include "script/machine.h"
#include "shell/engine.h"

namespace zv {

namespace {

struct Message {
    int message;
    int window;
};
std::mutex g_queue_lock;
std::deque<Message> g_messages;
int g_corners = 0;
platform::Thread g_engine_thread;

bool take_message(Message* m) {
    std::lock_guard<std::mutex> lock(g_queue_lock);
    if (g_messages.empty()) return false;
    *m = g_messages.front();
    g_messages.pop_front();
    return true;
}

void dispatch(const Message& m) {
    switch (m.message) {
        case MSG_CLOSE:
            // Closing a window ends the engine: the window goes away and the quit message follows.
            g_engine.quit = 1;
            destroy_window(m.window);
            if (m.window == 0) post_shell_message(MSG_QUIT, 0);
            break;
        case MSG_QUIT:
            g_engine.running = 0;
            break;
        case MSG_SHOW:
            show_window(m.window, true);
            break;
        case MSG_PRESENT:
            present_handed_over_frames();
            break;
    }
}

bool all_idle() {
    for (const auto& flag : g_engine.idle)
        if (!flag.load()) return false;
    return true;
}

// Takes the waiting platform events and shell messages. In engine thread mode one message is
// taken at a time and only while the engine thread and the workers are idle.
bool drain(bool gated) {
    for (;;) {
        if (gated && !all_idle()) return true;
        g_engine.wndproc_busy = 1;
        platform::WindowEvent ev;
        bool took = false;
        if (platform::poll_event(&ev)) {
            window_event(ev);
            took = true;
        } else {
            Message m;
            if (take_message(&m)) {
                dispatch(m);
                took = true;
                if (m.message == MSG_QUIT) {
                    g_engine.wndproc_busy = 0;
                    return false;
                }
            }
        }
        g_engine.wndproc_busy = 0;
        if (!took) return true;
    }
}

}  // namespace

void post_shell_message(int message, int window) {
    std::lock_guard<std::mutex> lock(g_queue_lock);
    g_messages.push_back({message, window});
}

bool pump_messages() { return drain(false); }

void request_close() {
    g_engine.quit = 1;
    g_engine.windows[0].close_state = 2;
    post_shell_message(MSG_CLOSE, 0);
}

void request_show_window(int index) {
    if (g_engine.engine_thread_mode) post_shell_message(MSG_SHOW, index);
    else show_window(index, true);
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
        if (g_engine.engine_thread_mode) {
            // The main thread takes the messages while this thread waits.
            g_engine.idle[0] = 1;
            platform::real_sleep_ms(10);
            g_engine.idle[0] = 0;
            if (!g_engine.running || g_engine.quit) return 1;
            continue;
        }
        bool alive = pump_messages();
        if (!alive || !g_engine.running || g_engine.quit) return 1;
        platform::real_sleep_ms(10);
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

namespace {

bool frame_limit_reached() {
    return g_engine.options.frame_limit >= 0 && g_engine.frame_counter >= uint64_t(g_engine.options.frame_limit);
}

}  // namespace

int start_engine_thread() {
    g_engine.engine_thread_done = 0;
    bool ok = g_engine_thread.start([] {
        for (;;) {
            if (frame_tick() != 0 || frame_limit_reached()) break;
        }
        request_close();
        g_engine.idle[0] = 1;
        g_engine.engine_thread_done = 1;
    });
    return ok ? 0 : -1;
}

void join_engine_thread() {
    if (g_engine_thread.joinable()) g_engine_thread.join();
}

void run_message_loop() {
    bool threaded = g_engine.engine_thread_mode != 0;
    if (!drain(false)) return;
    g_engine.wndproc_busy = 0;
    while (g_engine.running) {
        // Waiting here is not frame pacing: it uses the real clock even in fixed-clock runs.
        if (g_engine.quit) {
            platform::real_sleep_ms(1);
        } else {
            poll_input();
            if (threaded) {
                platform::real_sleep_ms(1);
            } else if (frame_tick() != 0 || frame_limit_reached()) {
                request_close();
            }
        }
        // Once the engine is closing the engine thread no longer gates the messages.
        if (!drain(threaded && !g_engine.quit)) break;
    }
}

}  // namespace zv
