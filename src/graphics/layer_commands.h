// The layer commands: LAYER creates a layer or changes its properties, LAYERDEL deletes one,
// LAYERGET reads one property into a variable.
#pragma once
#include <cstdint>
#include "script/command_handlers.h"

namespace zv {

// LAYERGET's pixel selectors read a point of a display window's picture: with from_mouse the
// mouse position mapped into the picture, else the point given. False when the window does not
// exist, the mouse cannot be read or the point lies outside the picture. The display installs it.
using PicturePointSource = bool (*)(int window, bool from_mouse, int64_t* x, int64_t* y);
void set_picture_point_source(PicturePointSource source);

}  // namespace zv
