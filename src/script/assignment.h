// Assignment and declaration commands: LET, DIM, DIMF, DIMS, and the assignable system values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "script/command_handlers.h"

namespace zv {

// The instructions LET binds at load: an integer variable without a subscript set from its value.
struct ScriptBody;
using CommandHandler = int (*)();
CommandHandler specialise_LET(const ScriptBody& body, uint32_t instruction);

// Engine state that scripts assign (or, where marked, only read) through system values.
struct AssignableSystemValues {
    int64_t string_list_limit = 0;         // 15
    int64_t save_result = 0;               // 16, read-only: how the last SAVE or LOAD went
    int64_t window_requests[4] = {};       // 117-120
    int64_t last_menu_command = 0;         // 132
    std::vector<std::string> string_list;  // 14
};
extern AssignableSystemValues g_sysvals;

}  // namespace zv
