#include "display/systemcall.h"

#include <string_view>

#include "diagnostics/debug_log.h"
#include "script/machine.h"

namespace zv {

namespace {

// Argument ids.
constexpr int ARG_FUNCTION = 0;
constexpr int ARG_TEXT1 = 22;

std::string_view text_arg(int id) {
    if (!has_arg(id)) return {};
    const ArgumentSlot& a = arg(id);
    return a.text ? std::string_view(a.text.get(), a.text_len) : std::string_view();
}

}  // namespace

int cmd_SYSTEMCALL() {
    if (fetch_arguments(SLOT_SYSTEMCALL) != 0) return -1;
    switch (arg_int(ARG_FUNCTION, 0)) {
        case SYSCALL_DELETE_DEBUG_LOG:
            delete_debug_log();
            break;
        case SYSCALL_WRITE_DEBUG_LOG:
            debug_log_line(text_arg(ARG_TEXT1));
            break;
        default:
            break;  // numbers without a function do nothing
    }
    return 0;
}

void install_systemcall_command() { install_command(SLOT_SYSTEMCALL, cmd_SYSTEMCALL); }

}  // namespace zv
