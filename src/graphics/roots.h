// The roots of the engine's node trees, created at start-up: the layer root (holding "W0")
// and the menu root ("M0"). The task root belongs to the script machine.
#pragma once
#include <array>
#include <cstdint>

#include "core/host.h"
#include "core/node_tree.h"

namespace zv {

extern Node g_layer_root;

// What each display window shows: its canvas layer, and whether a picture of it is on screen
// (the presenter clears it while it keeps the window black, and the compositor then recomposes
// the whole canvas once it can be shown again).
struct WindowCanvas {
    Node* shown_layer = nullptr;
    uint8_t picture_shown = 0;
};
extern std::array<WindowCanvas, WINDOW_COUNT> g_window_canvases;
extern Node g_menu_root;

// The main window's canvas "W0" takes the size of the game's screen. 0 or -1.
int create_root_nodes();
void destroy_root_nodes();

}  // namespace zv
