// Control-flow commands: jumps, calls, blocks, loops, waits and tasks.
#pragma once
#include <cstdint>

namespace zv {

int cmd_GOTO();
int cmd_WAIT();
// Moves the current task to label number l (depths relative to the current call level).
int jump_to_label(int label);
void install_control_commands();

}  // namespace zv
