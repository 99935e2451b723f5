// Names generated from the command catalogue (formats/commands.inc): the slot of every command
// (SLOT_LAYER) and the ids of its arguments (argid::LAYER::file), so that code names a slot or an
// argument instead of retyping its number, and a misspelt or moved argument fails to build.
#pragma once

namespace zv {

enum CommandSlot : int {
#define ZV_COMMAND(slot, NAME, about, arguments) SLOT_##NAME = slot,
#define ZV_ARGUMENTS_ONLY ZV_COMMAND
#define ZV_EMPTY(slot)
#include "formats/commands.inc"
#undef ZV_COMMAND
#undef ZV_ARGUMENTS_ONLY
#undef ZV_EMPTY
};

namespace argid {
#define ZV_ARG(id, name, type, test, about) name = id,
#define ZV_GAP(id)
#define ZV_NO_ARGS
#define ZV_COMMAND(slot, NAME, about, arguments) \
    namespace NAME {                             \
    enum Id : int { arguments };                 \
    }
#define ZV_ARGUMENTS_ONLY ZV_COMMAND
#define ZV_EMPTY(slot)
#include "formats/commands.inc"
#undef ZV_ARG
#undef ZV_GAP
#undef ZV_NO_ARGS
#undef ZV_COMMAND
#undef ZV_ARGUMENTS_ONLY
#undef ZV_EMPTY
}  // namespace argid

}  // namespace zv
