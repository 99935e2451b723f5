#pragma once

namespace zv {

int cmd_END();
int cmd_FRAMERATE();

}  // namespace zv
