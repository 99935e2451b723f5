#include "graphics/roots.h"

#include "graphics/layer.h"
#include "script/machine.h"
#include "shell/engine.h"

namespace zv {

Node g_layer_root;
Node g_sound_root;
Node g_menu_root;

int create_root_nodes() {
    destroy_root_nodes();
    const WindowRecord& main = g_engine.windows[0];
    if (create_layer_tree(main.picture_w, main.picture_h) != 0) return -1;
    create_task_root();
    create_child(&g_sound_root, "S0", 0);
    create_child(&g_menu_root, "M0", 0);
    return 0;
}

void destroy_root_nodes() {
    destroy_layer_tree();
    clear_children(&g_sound_root);
    clear_children(&g_menu_root);
}

}  // namespace zv
