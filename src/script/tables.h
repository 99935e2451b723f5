// Loaders of the compiled tables (zve, zvc, zvt, zvt_list, zvv, zvl) and of script bodies.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct CommandArg {
    std::string name;  // cp932
    uint8_t type = 3;
    uint8_t test = 0;
};
struct CommandInfo {
    std::string name;
    std::vector<CommandArg> args;
};

struct VariableDef {
    uint8_t scope = 0;
    uint8_t attribute = 0;
    uint16_t script = 0;
    uint16_t number = 0;
    uint8_t type = 0;
    uint8_t dims = 0;
    int32_t size[8] = {};
    int64_t init_int = 0;
    double init_real = 0;
    std::vector<uint8_t> init_tokens;  // string initial value (expression tokens)
};

struct Label {
    std::string name;
    uint32_t hash = 0;
    uint32_t instruction = 0;
    uint16_t script = 0;
    uint8_t block_depth = 0;
    uint8_t loop_depth = 0;
};

struct ScriptTables {
    std::vector<CommandInfo> commands;    // zvc.zbn, by slot
    std::vector<std::string> crt_errors;  // 37 run-time library error texts
    std::array<uint8_t, 256> keymap{};
    uint32_t highest_variable = 0;  // zvt.zbn V
    uint32_t project_count = 0;
    uint32_t script_count = 0;              // zvt_list.zbn C
    std::vector<std::string> script_names;  // by script number 0..C
    std::vector<int32_t> script_counts;     // by list position
    std::vector<VariableDef> variables;
    std::vector<Label> labels;  // sorted by hash
    std::array<uint32_t, 256> label_index{};
    bool list_loaded = false;
};
extern ScriptTables g_tables;

// Each parser takes the file bytes; returns 0, or -1 after reporting the error.
int parse_message_table(const std::vector<uint8_t>& bytes);
int parse_command_table(const std::vector<uint8_t>& bytes);
int parse_variable_size(const std::vector<uint8_t>& bytes);
int parse_script_list(const std::vector<uint8_t>& bytes);
int parse_variable_defs(const std::vector<uint8_t>& bytes);
int parse_label_table(const std::vector<uint8_t>& bytes);

// Loads the tables in start-up order and applies the global variable definitions.
int load_script_tables();
// Applies the definitions of the given scope: scope 1 applies records 1 and 3 (all scripts);
// scope 2 applies the local records of one script. Returns 0 or -1 (error shown).
int apply_variable_defs(int scope, uint16_t script);

// Label lookup by name: index into g_tables.labels, or -1.
int find_label(std::string_view name);

// Command and argument names for messages.
const char* command_name(int slot);
const char* argument_name(int slot, int id);
// Source file name of a script number ("" when unknown).
const std::string& script_name(uint32_t number);

void reset_script_tables();

}  // namespace zv
