// Script commands owned by the shell: END and FRAMERATE.
#include "platform/clock.h"
#include "script/machine.h"
#include "shell/engine.h"
#include "shell/shell_commands.h"

namespace zv {

// END: id 0 (optional) asks for a relaunch after shutdown; the engine closes.
int cmd_END() {
    if (fetch_arguments(13) != 0) return -1;
    if (has_arg(0)) g_engine.relaunch = arg(0).value != 0;
    g_engine.quit = 1;
    return 0;
}

// FRAMERATE: id 0 frames per second (resets the meter), id 1 the frame-skip switch.
int cmd_FRAMERATE() {
    if (fetch_arguments(28) != 0) return -1;
    if (has_arg(0)) {
        g_engine.pacing.fps = int32_t(arg(0).value);
        meter_reset(g_engine.meter, platform::time_get_time());
    }
    if (has_arg(1)) g_engine.pacing.frame_skip = int32_t(arg(1).value);
    return 0;
}

void install_shell_commands() {
    install_command(13, cmd_END);
    install_command(28, cmd_FRAMERATE);
}

}  // namespace zv
