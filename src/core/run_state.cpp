/*
 * Holds the single run state and its pause bookkeeping, both under the state lock: pausing stamps
 * the start time, and resuming shifts clock bases forward.
 */
#include "core/run_state.h"

#include "core/locks.h"
#include "platform/clock.h"

namespace zv {

RunState g_run;

void pause_scripts() {
    ScopedLock lock(Lock::State);
    g_run.pause_start = platform::time_get_time();
    g_run.paused = 1;
}

void resume_scripts() {
    ScopedLock lock(Lock::State);
    g_run.paused = 0;
    const uint32_t paused_ms = platform::time_get_time() - g_run.pause_start;
    // Only clocks whose add_paused switch is on take the paused milliseconds; the others keep
    // their base unchanged.
    for (int k = 0; k < 4; ++k)
        if (g_run.clocks.add_paused[k]) g_run.clocks.base[k] += paused_ms;
}

}  // namespace zv
