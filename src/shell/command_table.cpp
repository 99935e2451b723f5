/*
 * Fills the engine's command slots from the catalogue in formats/commands.inc. A static table
 * pairs each listed slot with a handler. Installation clears every slot, installs the table, then
 * gives LET and IF their load-time specialisers.
 */
#include "shell/command_table.h"

#include "formats/commands.h"
#include "script/assignment.h"
#include "script/command_handlers.h"
#include "script/control.h"
#include "script/machine.h"

namespace zv {

namespace {

struct HandlerEntry {
    int slot;
    CommandHandler handler;
};

// Each catalogue line expands to one entry: its cmd_ handler, the slot's argument-only handler, or
// the do-nothing handler.
const HandlerEntry kHandlers[] = {
#define ZV_COMMAND(slot, NAME, about, arguments) {slot, cmd_##NAME},
#define ZV_ARGUMENTS_ONLY(slot, NAME, about, arguments) {slot, argument_only_command<slot>},
#define ZV_EMPTY(slot) {slot, do_nothing_command},
#include "formats/commands.inc"
#undef ZV_COMMAND
#undef ZV_ARGUMENTS_ONLY
#undef ZV_EMPTY
};

}  // namespace

void install_command_table() {
    reset_command_table();
    for (const HandlerEntry& e : kHandlers) install_command(e.slot, e.handler);
    // The commands that bind instructions at load.
    install_specialiser(SLOT_LET, cmd_LET, specialise_LET);
    install_specialiser(SLOT_IF, cmd_IF, specialise_IF);
}

}  // namespace zv
