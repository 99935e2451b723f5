// Frame capture for game makers' automation: --capture DIR writes the main window's presented
// frame of every tick as PNG.
#pragma once
#include "shell/engine.h"

namespace zv {

void capture_frame(const WindowRecord& w);

}  // namespace zv
