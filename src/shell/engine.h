// The shell's own state: the running flag, relaunch and exit code, pacing and the frame-rate
// meter, the first-tick and frame-skip flags, and the hand-shake of engine thread mode. What
// other subsystems share lives in core/ (run state, host facts, locks).
#pragma once
#include <atomic>
#include <cstdint>

#include "shell/pacing.h"

namespace zv {

struct Engine {
    uint8_t running = 1;
    uint8_t relaunch = 0;
    int exit_code = 0;

    Pacing pacing;
    FrameMeter meter;
    uint8_t frames_frozen = 0;
    uint8_t skip_next_draw = 0;
    uint8_t first_tick_done = 0;

    // Engine thread mode: the main thread takes a window message only while every idle flag is
    // set (core/locks.h); the engine thread leaves pacing only while no window message is being
    // handled.
    std::atomic<int> wndproc_busy{1};
    std::atomic<uint8_t> engine_thread_done{0};
};

extern Engine g_engine;

// Sets the quit flag, marks the main window's close state and asks it to close.
void request_close();
// Pauses or resumes scripts as the main window's activity says.
void pause_decision();
// Runs one frame tick; returns non-zero when the engine must close.
int frame_tick();

}  // namespace zv
