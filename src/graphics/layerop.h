// LAYEROP, the picture command: filters, colour changes, resampling, rotation, fills, alpha edits,
// merges, copies, swaps and text drawing on a rectangle of a source layer.
#pragma once

namespace zv {

int cmd_LAYEROP();

}  // namespace zv
