// Script commands owned by the shell: END and FRAMERATE.
#include "shell/shell_commands.h"

#include "core/run_state.h"
#include "formats/commands.h"
#include "platform/clock.h"
#include "script/machine.h"
#include "shell/engine.h"

namespace zv {

// END: relaunch (optional) asks for a relaunch after shutdown; the engine closes.
int cmd_END() {
    if (fetch_arguments(SLOT_END) != 0) return -1;
    if (has_arg(argid::END::relaunch)) g_engine.relaunch = arg(argid::END::relaunch).value != 0;
    g_run.quit = 1;
    return 0;
}

// FRAMERATE: id 0 frames per second (resets the meter), id 1 the frame-skip switch.
int cmd_FRAMERATE() {
    if (fetch_arguments(SLOT_FRAMERATE) != 0) return -1;
    if (has_arg(argid::FRAMERATE::fps)) {
        g_engine.pacing.fps = int32_t(arg(argid::FRAMERATE::fps).value);
        meter_reset(g_engine.meter, platform::time_get_time());
    }
    if (has_arg(argid::FRAMERATE::skip)) g_engine.pacing.frame_skip = int32_t(arg(argid::FRAMERATE::skip).value);
    return 0;
}

}  // namespace zv
