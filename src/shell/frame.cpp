#include "display/presenter.h"
#include "display/windows.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "platform/clock.h"
#include "script/machine.h"
#include "shell/engine.h"
#include "shell/loop.h"

namespace zv {

int frame_tick() {
    g_engine.frame_counter++;
    if (g_engine.frames_frozen) {
        platform::real_sleep_ms(1);  // the window stays, nothing runs
        return 0;
    }
    if (g_engine.quit) return 1;

    // Per-frame input housekeeping decides whether scripts pause.
    pause_decision();

    // Script passes: a run-now task asks for one more pass in the same frame.
    do {
        g_engine.rerun_request = 0;
        g_engine.pass_counter++;
        run_pass(&g_machine.task_root);
        if (g_engine.quit) return 1;
    } while (g_engine.rerun_request != 0);

    // Compose every window (unless this frame's drawing is skipped to let scripts catch up).
    bool draw = !g_engine.skip_next_draw;
    if (draw)
        for (int i = 0; i < WINDOW_COUNT; ++i)
            if (compose_window(i) < 0) return 1;
    if (!g_engine.first_tick_done) {
        g_engine.first_tick_done = 1;
        if (g_engine.windows[0].show_first) request_show_window(0);
    }
    // The main thread may take window messages while this tick waits in pacing.
    g_engine.idle[0] = 1;
    g_engine.skip_next_draw = pace_frame(g_engine.pacing, g_engine.meter);
    if (g_engine.engine_thread_mode)
        while (g_engine.wndproc_busy) platform::real_sleep_ms(0);
    g_engine.idle[0] = 0;
    if (draw) {
        if (present_windows() != 0) return 1;
        g_engine.meter.presents++;
        reset_frame_state();
    }
    // --hold-after: the scene stays on screen as it is for inspection.
    if (g_engine.options.hold_after > 0 && g_engine.frame_counter >= uint64_t(g_engine.options.hold_after))
        g_engine.frames_frozen = 1;
    return g_engine.quit;
}

}  // namespace zv
