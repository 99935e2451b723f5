// The run state every subsystem reads: the quit request, the frame and pass counters, the
// rerun and resume markers of the task passes, and the pause state with its pausable clocks.
#pragma once
#include <atomic>
#include <cstdint>

namespace zv {

// Four millisecond bases that scripts read; paused time is added to those whose switch is on.
struct PausableClocks {
    uint32_t base[4] = {0, 0, 0, 0};
    uint8_t add_paused[4] = {1, 1, 1, 1};
    uint32_t held_at[4] = {0, 0, 0, 0};  // time a script stopped the clock (switch 0)
};

struct RunState {
    std::atomic<uint8_t> quit{0};  // the engine is closing: every loop and thread leaves
    uint64_t frame_counter = 0;
    uint64_t pass_counter = 0;
    int64_t rerun_request = 0;
    int64_t resume_marker = 0;
    uint8_t paused = 0;  // scripts wait while the main window is inactive
    uint32_t pause_start = 0;
    uint8_t run_while_inactive = 0;
    uint8_t engine_thread_mode = 0;  // frame ticks run on a thread of their own
    PausableClocks clocks;
};

extern RunState g_run;

// Pause bookkeeping, under the state lock: pausing records the time; resuming adds the paused
// milliseconds to every clock whose switch is on.
void pause_scripts();
void resume_scripts();

}  // namespace zv
