// Internal to the platform layer: the two kinds of display window and what the shared window
// code (window.cpp) asks of the window system. Nothing outside src/platform/ includes this.
#pragma once
#include "platform/window.h"

#include <memory>
#include <string_view>

namespace zv::platform::detail {

// Largest client width and height a window takes or presents.
inline constexpr int MAX_CLIENT = 16384;
// A client size brought into 1..MAX_CLIENT.
inline int clamp_client_size(int v) { return v < 1 ? 1 : v > MAX_CLIENT ? MAX_CLIENT : v; }

// A window of the window system (window_sdl.cpp); nullptr when the window system cannot make it.
std::unique_ptr<Window> create_sdl_window(int index, std::string_view caption_cp932, int client_w, int client_h,
                                          bool visible);
// A window in memory (window_headless.cpp).
std::unique_ptr<Window> create_headless_window(int index, std::string_view caption_cp932, int client_w, int client_h,
                                               bool visible);

// The window system's next event that the engine takes, translated; false when none waits (or
// there is no window system).
bool next_sdl_event(WindowEvent* ev);

}  // namespace zv::platform::detail
