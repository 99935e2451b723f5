// Control-flow commands: jumps, calls, blocks, loops, waits and tasks.
#pragma once
#include <cstdint>

namespace zv {

int cmd_GOTO();
int cmd_WAIT();
int cmd_IF();
int cmd_ELSE();
int cmd_ELSEJUMP();
int cmd_ENDIF();
// Moves the current task to label number l (depths relative to the current call level).
int jump_to_label(int label);
void install_control_commands();

}  // namespace zv
