#include "core/host.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "display/menus.h"
#include "display/movie_commands.h"
#include "display/presenter.h"
#include "display/window_commands.h"
#include "display/window_records.h"
#include "display/windows.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "platform/clock.h"
#include "script/machine.h"
#include "shell/engine.h"
#include "shell/frame_report.h"
#include "shell/loop.h"
#include "sound/sound_engine.h"

namespace zv {

int frame_tick() {
    g_run.frame_counter++;
    if (g_engine.frames_frozen) {
        platform::real_sleep_ms(1);  // the window stays, nothing runs
        return 0;
    }
    if (g_run.quit) return 1;

    // A player who closed the main window is asked first when the game wants that.
    if (answer_close_request()) g_run.quit = 1;
    if (g_run.quit) return 1;

    // Playing movies show this moment's picture (a click or a key ends a window movie).
    advance_window_movie();
    advance_layer_movie();

    // Per-frame input housekeeping decides whether scripts pause.
    pause_decision();

    // Script passes: a run-now task asks for one more pass in the same frame.
    {
        FrameReport::Timing timing(g_frame_report, PHASE_SCRIPTS);
        do {
            g_run.rerun_request = 0;
            g_run.pass_counter++;
            run_pass(&g_machine.task_root);
            if (g_run.quit) return 1;
        } while (g_run.rerun_request != 0);
    }
    finish_input_tick();
    // Menus the scripts asked for open now, drawn over this frame.
    update_interface();
    update_cursor();

    // Compose every window (unless this frame's drawing is skipped to let scripts catch up).
    // While a window movie plays the movie is what the main window shows.
    bool draw = !g_engine.skip_next_draw && !window_movie_playing();
    if (draw) {
        FrameReport::Timing timing(g_frame_report, PHASE_COMPOSITION);
        for (int i = 0; i < WINDOW_COUNT; ++i)
            if (g_windows[size_t(i)].window && compose_window(i) < 0) return 1;
    }
    if (!g_engine.first_tick_done) {
        g_engine.first_tick_done = 1;
        if (g_windows[0].show_first) request_show_window(0);
    }
    // The main thread may take window messages while this tick waits in pacing.
    set_idle(Idle::EngineThread, true);
    g_engine.skip_next_draw = pace_frame(g_engine.pacing, g_engine.meter);
    if (g_run.engine_thread_mode)
        while (g_engine.wndproc_busy) platform::real_sleep_ms(0);
    set_idle(Idle::EngineThread, false);
    if (draw) {
        FrameReport::Timing timing(g_frame_report, PHASE_PRESENTATION);
        if (present_windows() != 0) return 1;
        g_engine.meter.presents++;
        reset_frame_state();
    }
    // The null device mixes up to the engine's clock.
    sound::sound_tick();
    // --hold-after: the scene stays on screen as it is for inspection.
    if (host().options.hold_after > 0 && g_run.frame_counter >= uint64_t(host().options.hold_after))
        g_engine.frames_frozen = 1;
    return g_run.quit;
}

}  // namespace zv
