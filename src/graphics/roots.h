// The roots of the engine's node trees, created at start-up: the layer root (holding "W0"),
// the sound root ("S0") and the menu root ("M0"). The task root belongs to the script machine.
#pragma once
#include "graphics/node_tree.h"

namespace zv {

extern Node g_layer_root;
extern Node g_sound_root;
extern Node g_menu_root;

// The main window's canvas "W0" takes the size of the main window's picture. 0 or -1.
int create_root_nodes();
void destroy_root_nodes();

}  // namespace zv
