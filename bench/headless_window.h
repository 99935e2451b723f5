// The set-up the in-process frame benchmarks share: a headless engine with its blend tables, the
// accelerated kernels and main window W0 of the given size with its layer tree, and one frame
// tick as the engine runs it.
#pragma once
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "core/run_state.h"
#include "display/presenter.h"
#include "display/window_records.h"
#include "graphics/blend_kernels.h"
#include "graphics/blend_tables.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "platform/dialogs.h"
#include "platform/window.h"

namespace zv::bench {

[[noreturn]] inline void fail(const char* program, const char* what) {
    std::fprintf(stderr, "%s: %s\n", program, what);
    std::exit(1);
}

// The window canvas the layers go into.
inline Node* open_headless_window(const char* program, int width, int height) {
    platform::set_headless(true);
    init_error_texts();
    init_blend_tables();
    install_pixel_kernels(true);
    g_run.frame_counter = 1;
    g_windows[0].window = platform::create_window(0, "", width, height, false);
    if (!g_windows[0].window || create_layer_tree(width, height) != 0) fail(program, "cannot create the window");
    return g_window_canvases[0].shown_layer;
}

// One frame tick as the engine runs it: compose the window, present it (the headless presenter,
// after which the window counts as showing its picture), then forget this frame's rectangles.
inline void compose_frame(const char* program) {
    if (compose_window(0) != 0) fail(program, "compose_window failed");
    present_windows();
    reset_frame_state();
    ++g_run.frame_counter;
}

}  // namespace zv::bench
