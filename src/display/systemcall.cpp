#include "display/systemcall.h"

#include <string_view>

#include "diagnostics/debug_log.h"
#include "formats/commands.h"
#include "script/machine.h"

namespace zv {

int cmd_SYSTEMCALL() {
    if (fetch_arguments(SLOT_SYSTEMCALL) != 0) return -1;
    switch (arg_int(argid::SYSTEMCALL::func, 0)) {
        case SYSCALL_DELETE_DEBUG_LOG: delete_debug_log(); break;
        case SYSCALL_WRITE_DEBUG_LOG: debug_log_line(arg_text(argid::SYSTEMCALL::s1)); break;
        default: break;  // numbers without a function do nothing
    }
    return 0;
}

}  // namespace zv
