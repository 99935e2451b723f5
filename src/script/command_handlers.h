// The handler of every command, declared from the command catalogue (formats/commands.inc): a
// command NAME runs `int cmd_NAME()`, defined by the subsystem the command belongs to, which
// returns 0 to go on with the next instruction, non-zero to yield, -1 after an error.
#pragma once

namespace zv {

#define ZV_COMMAND(slot, NAME, about, arguments) int cmd_##NAME();
#define ZV_ARGUMENTS_ONLY(slot, NAME, about, arguments)
#define ZV_EMPTY(slot)
#include "formats/commands.inc"
#undef ZV_COMMAND
#undef ZV_ARGUMENTS_ONLY
#undef ZV_EMPTY

}  // namespace zv
