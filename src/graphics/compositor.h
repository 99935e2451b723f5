// The compositor: redraws the dirty part of a canvas from its children, bottom to top, each
// child blended by its opacity, blend mode, alpha channel and mask through the row kernels.
//
// Two modes. Direct mode (compose_window) draws every picture of a window's canvas, including
// the pictures inside nested canvases, straight into the window's canvas: a nested canvas only
// groups and positions its children, and its own buffer is never drawn. Nested mode
// (compose_canvas) composes one canvas into its own buffer; canvases below it are composed into
// their own buffers first, over all of the part that shows, and then drawn like opaque pictures.
// (Direct mode leaves those buffers as they were, so they are never trusted to be current.)
//
// Only the dirty rectangle is redrawn. Walking the children from the top, the first opaque,
// normal, full-opacity, unmasked picture that covers the whole area hides everything below it:
// drawing starts there and nothing is cleared. Otherwise the area is cleared to 0 first.
//
// The walk lists the steps (clears and layer draws, bottom to top); the list is then run in
// tiles of rows, each tile taking every step that touches it before the next tile, so the
// target stays in the cache while its layers are blended in. The touched rows are split into
// contiguous bands among the worker pool. Every row gets the same kernel calls in the same order
// as layer-by-layer drawing would give it, so the bytes do not depend on tiles or workers.
#pragma once
#include "core/node_tree.h"
#include "graphics/layer.h"

namespace zv {

// The per-frame step for display window `index` (one that exists): composes its shown canvas
// when something in it changed this frame. -1 when composition failed, else the engine's quit flag.
int compose_window(int index);

// The part of window `index`'s canvas that its last composition redrew, the empty rectangle when
// that frame composed nothing: the work a frame did, for the tests that guard it.
Rect last_composed_area(int index);

// Composes a whole canvas into its own buffer (after a picture command changed it). 0 or -1.
int compose_canvas(Node* canvas);

// Compositions drawing fewer pixels than this run on the calling thread; larger ones are split
// among the workers.
inline constexpr int COMPOSE_POOL_MIN_PIXELS = 16384;

}  // namespace zv
