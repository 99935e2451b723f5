/*
 * Builds the engine's roots: a layer tree sized to the host's picture, the task root and the
 * menu's "M0" child, after clearing earlier trees.
 */
#include "graphics/roots.h"

#include "graphics/layer.h"
#include "script/machine.h"

namespace zv {

Node g_layer_root;
std::array<WindowCanvas, WINDOW_COUNT> g_window_canvases;
Node g_menu_root;

int create_root_nodes() {
    // Clearing first makes a repeated call rebuild the roots rather than add a second "M0".
    destroy_root_nodes();
    if (create_layer_tree(host().picture_w, host().picture_h) != 0) return -1;
    create_task_root();
    create_child(&g_menu_root, "M0", 0);
    return 0;
}

void destroy_root_nodes() {
    destroy_layer_tree();
    clear_children(&g_menu_root);
}

}  // namespace zv
