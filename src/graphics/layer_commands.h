// The layer commands: LAYER creates a layer or changes its properties, LAYERDEL deletes one,
// LAYERGET reads one property into a variable.
#pragma once

namespace zv {

inline constexpr int SLOT_LAYER = 1;
inline constexpr int SLOT_LAYERDEL = 3;
inline constexpr int SLOT_LAYERGET = 4;

int cmd_LAYER();
int cmd_LAYERDEL();
int cmd_LAYERGET();
void install_layer_commands();

}  // namespace zv
