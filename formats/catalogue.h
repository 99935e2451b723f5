// The command catalogue: one line per command slot (name and argument list) in commands.inc.
// zvcompile writes zvc.zbn from it; zvdocs the command reference.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct ArgDef {
    std::string name;   // empty for an id the command does not use
    uint8_t type;       // AT_NUMERIC, AT_STRING, AT_RAW, AT_NONE
    uint8_t test;       // RangeTest
    std::string about;  // one sentence for the command reference
};

struct CommandDef {
    int slot;
    std::string name;                             // empty for a slot without a command
    std::string about;                            // one sentence for the command reference
    std::vector<ArgDef> args;                     // index = argument id
    int arg_id(std::string_view arg_name) const;  // -1 when absent (ASCII case-insensitive)
};

// All 121 slots, index = slot number.
const std::vector<CommandDef>& command_catalogue();
// Slot of a command name (ASCII case-insensitive), -1 when unknown.
int find_command(std::string_view name);

// The functions of SYSTEMCALL (systemcalls.inc), in number order.
struct SysCallDef {
    int number;
    const char* name;
    const char* about;
};
std::span<const SysCallDef> systemcall_catalogue();

}  // namespace zv
