#include "shell/command_table.h"

#include "display/desktop_commands.h"
#include "display/menus.h"
#include "display/movie_commands.h"
#include "display/systemcall.h"
#include "display/window_commands.h"
#include "display/windows.h"
#include "formats/commands.h"
#include "graphics/anim_commands.h"
#include "graphics/file_commands.h"
#include "graphics/layer_commands.h"
#include "graphics/layerop.h"
#include "graphics/save_commands.h"
#include "graphics/text_commands.h"
#include "script/assignment.h"
#include "script/control.h"
#include "script/info_commands.h"
#include "script/machine.h"
#include "script/mathfunc.h"
#include "script/message_text.h"
#include "script/varutil.h"
#include "shell/shell_commands.h"
#include "sound/sound_commands.h"

namespace zv {

namespace {

struct HandlerEntry {
    int slot;
    CommandHandler handler;
};

const HandlerEntry kHandlers[] = {
#define ZV_COMMAND(slot, NAME, handler, about, arguments) {slot, handler},
#define ZV_UNNAMED(slot, handler) {slot, handler},
#include "formats/commands.inc"
#undef ZV_COMMAND
#undef ZV_UNNAMED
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
