// LAYEROP, the picture command: filters, colour changes, resampling, rotation, fills, alpha edits,
// merges, copies, swaps and text drawing on a rectangle of a source layer.
#pragma once
#include "script/command_handlers.h"

namespace zv {}  // namespace zv
