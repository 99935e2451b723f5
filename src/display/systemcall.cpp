#include "display/systemcall.h"

#include <string_view>

#include "diagnostics/debug_log.h"
#include "script/machine.h"

namespace zv {

namespace {

// Argument ids.
constexpr int ARG_FUNCTION = 0;
constexpr int ARG_TEXT1 = 22;

}  // namespace

int cmd_SYSTEMCALL() {
    if (fetch_arguments(SLOT_SYSTEMCALL) != 0) return -1;
    switch (arg_int(ARG_FUNCTION, 0)) {
        case SYSCALL_DELETE_DEBUG_LOG:
            delete_debug_log();
            break;
        case SYSCALL_WRITE_DEBUG_LOG:
            debug_log_line(arg_text(ARG_TEXT1));
            break;
        default:
            break;  // numbers without a function do nothing
    }
    return 0;
}

void install_systemcall_command() { install_command(SLOT_SYSTEMCALL, cmd_SYSTEMCALL); }

}  // namespace zv
