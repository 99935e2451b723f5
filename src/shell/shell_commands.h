#pragma once

namespace zv {

int cmd_END();
int cmd_FRAMERATE();
void install_shell_commands();

}  // namespace zv
