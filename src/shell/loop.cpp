#include "shell/loop.h"

#include "core/engine_texts.h"
#include "core/host.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "core/shell_messages.h"
#include "display/menus.h"
#include "display/presenter.h"
#include "display/window_records.h"
#include "display/windows.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sync.h"
#include "script/machine.h"
#include "shell/engine.h"

namespace zv {

namespace {

int g_corners = 0;
platform::Thread g_engine_thread;

void dispatch(const PostedMessage& m) {
    switch (m.message) {
        case MSG_CLOSE:
            // Closing a window ends the engine: the window goes away and the quit message follows.
            g_run.quit = 1;
            destroy_window(m.window);
            if (m.window == 0) post_shell_message(MSG_QUIT, 0);
            break;
        case MSG_QUIT: g_engine.running = 0; break;
        case MSG_SHOW: show_window(m.window, true); break;
        case MSG_PRESENT: present_handed_over_frames(); break;
    }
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
            PostedMessage m;
            if (take_shell_message(&m)) {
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

bool pump_messages() { return drain(false); }

void request_close() {
    g_run.quit = 1;
    g_windows[0].close_state = 2;
    post_shell_message(MSG_CLOSE, 0);
}

void request_show_window(int index) {
    if (g_run.engine_thread_mode)
        post_shell_message(MSG_SHOW, index);
    else
        show_window(index, true);
}

void pause_decision() {
    if (g_run.run_while_inactive) {
        g_run.paused = 0;
        return;
    }
    bool active = g_windows[0].active != 0;
    if (!active && !g_run.paused)
        pause_scripts();
    else if (active && g_run.paused)
        resume_scripts();
}

int pause_wait() {
    while (g_run.paused && !g_run.run_while_inactive) {
        pause_decision();
        if (!g_run.paused) break;
        if (g_run.engine_thread_mode) {
            // The main thread takes the messages while this thread waits.
            set_idle(Idle::EngineThread, true);
            platform::real_sleep_ms(10);
            set_idle(Idle::EngineThread, false);
            if (!g_engine.running || g_run.quit) return 1;
            continue;
        }
        bool alive = pump_messages();
        if (!alive || !g_engine.running || g_run.quit) return 1;
        platform::real_sleep_ms(10);
    }
    return 0;
}

void debug_corner_exit() {
    int x, y;
    if (!cursor_on_screen(&x, &y)) return;
    int w = host().desktop_w, h = host().desktop_h;
    if (x <= 8 && y <= 8) g_corners |= 1;
    if (x <= 8 && y >= h - 9) g_corners |= 2;
    if (x >= w - 9 && y <= 8) g_corners |= 4;
    if (x >= w - 9 && y >= h - 9) g_corners |= 8;
    if (g_corners != 15) return;
    g_corners = 0;
    int answer = platform::message_box(text_cp932(EngineText::CORNERS_QUIT), text_cp932(EngineText::CORNERS_CAPTION),
                                       platform::MB_YESNO | platform::MB_ICONINFORMATION);
    if (answer == platform::IDYES) g_run.quit = 1;
}

namespace {

bool frame_limit_reached() {
    return host().options.frame_limit >= 0 && g_run.frame_counter >= uint64_t(host().options.frame_limit);
}

}  // namespace

int start_engine_thread() {
    g_engine.engine_thread_done = 0;
    bool ok = g_engine_thread.start([] {
        for (;;) {
            if (frame_tick() != 0 || frame_limit_reached()) break;
        }
        request_close();
        set_idle(Idle::EngineThread, true);
        g_engine.engine_thread_done = 1;
    });
    return ok ? 0 : -1;
}

void join_engine_thread() {
    if (g_engine_thread.joinable()) g_engine_thread.join();
}

namespace {

// One step of waiting while one of the engine's boxes is open inside a frame tick: the window
// system's events reach the box (taken here, or by the main thread while this one is idle).
bool box_wait_step() {
    if (g_run.engine_thread_mode) {
        set_idle(Idle::EngineThread, true);
        platform::real_sleep_ms(10);
        set_idle(Idle::EngineThread, false);
    } else {
        if (!pump_messages()) return false;
        platform::real_sleep_ms(10);
    }
    return g_engine.running && !g_run.quit;
}

}  // namespace

void run_message_loop() {
    set_interface_wait(box_wait_step);
    bool threaded = g_run.engine_thread_mode != 0;
    if (!drain(false)) return;
    g_engine.wndproc_busy = 0;
    while (g_engine.running) {
        // Waiting here is not frame pacing: it uses the real clock even in fixed-clock runs.
        if (g_run.quit) {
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
        if (!drain(threaded && !g_run.quit)) break;
    }
}

}  // namespace zv
