#include "graphics/roots.h"

#include "script/machine.h"

namespace zv {

Node g_layer_root;
Node g_sound_root;
Node g_menu_root;

void create_root_nodes() {
    destroy_root_nodes();
    create_child(&g_layer_root, "W0", 0);
    create_task_root();
    create_child(&g_sound_root, "S0", 0);
    create_child(&g_menu_root, "M0", 0);
}

void destroy_root_nodes() {
    clear_children(&g_layer_root);
    clear_children(&g_sound_root);
    clear_children(&g_menu_root);
}

}  // namespace zv
