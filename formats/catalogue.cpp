/*
 * Builds the command catalogue from commands.inc by including it twice with different macro
 * definitions. The first pass turns each command's argument list into a constexpr array ending in
 * an id -1 sentinel and checks at compile time that the ids run 0, 1, 2 in order. The second pass
 * gathers one CommandSpec per command into kCommands. command_catalogue() turns these into one
 * CommandDef per slot on first use, and find_command and CommandDef::arg_id search that table
 * ignoring ASCII case.
 */
#include "formats/catalogue.h"

#include <string>
#include <string_view>

#include "formats/ascii.h"
#include "formats/formats.h"

namespace zv {
namespace {

// The catalogue as compiled: one argument list per command.
struct ArgSpec {
    int id;
    const char* name;  // "" for an id the command does not use
    uint8_t type;
    uint8_t test;
    const char* about;
};

// Ids run 0, 1, 2 ... in the order the catalogue lists them.
constexpr bool ids_in_order(const ArgSpec* a) {
    // Stops at the -1 sentinel; ids 0, 1, 3 fail at i = 2, so the static_assert stops the build.
    for (int i = 0; a[i].id >= 0; ++i)
        if (a[i].id != i) return false;
    return true;
}

#define ZV_ARG(id, name, type, test, about) {id, #name, AT_##type, test, about},
// A gap keeps its place with an empty name, so an argument's index in the list stays equal to its
// id.
#define ZV_GAP(id) {id, "", AT_NONE, 0, ""},
#define ZV_NO_ARGS
// ZV_EMPTY slots produce no array; ZV_ARGUMENTS_ONLY expands through whatever ZV_COMMAND means at
// its use.
#define ZV_COMMAND(slot, NAME, about, arguments)                            \
    constexpr ArgSpec kArgs_##NAME[] = {arguments{-1, "", AT_NONE, 0, ""}}; \
    static_assert(ids_in_order(kArgs_##NAME), "argument ids of " #NAME " out of order");
#define ZV_ARGUMENTS_ONLY ZV_COMMAND
#define ZV_EMPTY(slot)
#include "formats/commands.inc"
#undef ZV_COMMAND

struct CommandSpec {
    int slot;
    const char* name;
    const char* about;
    const ArgSpec* args;  // ends with id -1
};

// Only ZV_COMMAND is redefined here; ZV_ARGUMENTS_ONLY is still defined as ZV_COMMAND and rescans
// to this new meaning, so those entries get a kCommands line too.
const CommandSpec kCommands[] = {
#define ZV_COMMAND(slot, NAME, about, arguments) {slot, #NAME, about, kArgs_##NAME},
#include "formats/commands.inc"
};
#undef ZV_ARG
#undef ZV_GAP
#undef ZV_NO_ARGS
#undef ZV_COMMAND
#undef ZV_ARGUMENTS_ONLY
#undef ZV_EMPTY

// A keyword-named argument is spelt with a trailing underscore in C++ only.
std::string script_name(std::string_view spelt) {
    // For example "new_" gives "new"; only one trailing underscore is removed.
    if (!spelt.empty() && spelt.back() == '_') spelt.remove_suffix(1);
    return std::string(spelt);
}

}  // namespace

// The index found is the argument id; gaps have empty names and never match, and the first match
// wins.
int CommandDef::arg_id(std::string_view arg_name) const {
    for (size_t i = 0; i < args.size(); ++i)
        if (!args[i].name.empty() && iequal_ascii(args[i].name, arg_name)) return int(i);
    return -1;
}

const std::vector<CommandDef>& command_catalogue() {
    // Built once, on the first call; slots that no command names keep an empty name and no
    // arguments.
    static const std::vector<CommandDef> table = [] {
        std::vector<CommandDef> t(COMMAND_SLOTS);
        for (int s = 0; s < COMMAND_SLOTS; ++s) t[size_t(s)].slot = s;
        for (const CommandSpec& c : kCommands) {
            // c.slot is used as an index unchecked, so every slot in commands.inc must be below
            // COMMAND_SLOTS.
            CommandDef& d = t[size_t(c.slot)];
            d.name = c.name;
            d.about = c.about;
            for (const ArgSpec* a = c.args; a->id >= 0; ++a)
                d.args.push_back({script_name(a->name), a->type, a->test, a->about});
        }
        return t;
    }();
    return table;
}

int find_command(std::string_view name) {
    for (const CommandDef& c : command_catalogue())
        if (!c.name.empty() && iequal_ascii(c.name, name)) return c.slot;
    return -1;
}

std::span<const SysCallDef> systemcall_catalogue() {
    // Entries appear in the order systemcalls.inc lists them.
    static constexpr SysCallDef list[] = {
#define ZV_SYSCALL(number, NAME, about) {number, #NAME, about},
#include "formats/systemcalls.inc"
#undef ZV_SYSCALL
    };
    return list;
}

}  // namespace zv
