// Writers for the compiled tables in GAMEDIR/zvbin/. Each writer takes plain records and
// returns the complete file bytes, laid out field by field as the engine's loaders read them.
// Every text handed to a writer is already cp932; the writers never convert encodings.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/catalogue.h"

// The writer records live in their own namespace: the engine has table records of its own
// (what it reads back), and the two sets must never meet in one program under one name.
namespace zv::tables {

using Bytes = std::vector<uint8_t>;

// ---- zve.zbn: message texts by error number --------------------------------------------
inline constexpr size_t MAX_MESSAGES = 256;
struct MessageEntry {
    uint32_t number;
    std::string text;  // cp932, without terminator
};
Bytes write_message_table(const std::vector<MessageEntry>& entries);

// ---- zvc.zbn: command definitions, C run-time error texts, key map ----------------------
inline constexpr int ERRNO_TEXT_COUNT = 37;
// `commands` holds one record per slot (index = slot); names and argument names are written
// as they are (ASCII in practice). `errno_texts` must hold ERRNO_TEXT_COUNT texts.
Bytes write_command_table(const std::vector<CommandDef>& commands, const std::vector<std::string>& errno_texts,
                          const std::array<uint8_t, 256>& key_map);

// ---- zvt.zbn: variable table size ------------------------------------------------------------
Bytes write_varsize_table(uint32_t highest_variable, uint32_t project_count);

// ---- zvt_list.zbn: script list ---------------------------------------------------------------
struct ScriptListEntry {
    uint32_t number;        // 1..C
    std::string file_name;  // cp932 source file name (base name)
    int32_t count;          // per-script count read by SCRIPTINFO
};
Bytes write_script_list(const std::vector<ScriptListEntry>& scripts);

// ---- zvv.zbn: variable definitions -------------------------------------------------------
enum VarScope : uint8_t { SCOPE_GLOBAL = 1, SCOPE_LOCAL = 2, SCOPE_GLOBAL2 = 3 };
enum VarType : uint8_t { VT_INT = 1, VT_REAL = 2, VT_STRING = 3 };
struct VariableDef {
    uint8_t scope = SCOPE_GLOBAL;
    uint8_t attribute = 0;
    uint16_t script = 0;  // owning script for SCOPE_LOCAL
    uint16_t number = 0;  // 1000 and above
    uint8_t type = VT_INT;
    std::vector<uint32_t> dims;  // empty for a single value; at most 8
    int64_t init_int = 0;
    double init_real = 0.0;
    Bytes init_tokens;  // string variables: token stream evaluated once for the initial text
};
Bytes write_variable_table(const std::vector<VariableDef>& vars);

// ---- zvl.zbn: labels with their hash index ----------------------------------------------
struct LabelDef {
    std::string name;  // cp932, 1..255 bytes
    uint32_t instruction = 0;
    uint16_t script = 0;
    uint8_t block_depth = 0;
    uint8_t loop_depth = 0;
};
// Labels are written sorted by hash (definition order among equal hashes). The returned
// order (label numbers as the engine sees them) is written to `order` when given.
Bytes write_label_table(const std::vector<LabelDef>& labels, std::vector<size_t>* order = nullptr);

// ---- zvcfg.zbn: project configuration ----------------------------------------------------
struct ProjectConfig {
    int32_t width = 800;
    int32_t height = 600;
    uint32_t show_window = 1;
    std::array<uint8_t, 7> picture_probe = {1, 2, 3, 4, 6, 0, 0};
    std::array<uint8_t, 2> sound_probe = {1, 2};
    int32_t engine_thread = 0;
    int32_t debug = 0;
    int32_t sound_check = 0;
    int32_t window_option1 = 0;
    int32_t window_option2 = 0;
    int32_t reserved60 = 0;
    int32_t loose_first_dev = 1;
    int32_t loose_first_packed = 0;
    std::string caption;  // cp932
};
Bytes write_config_table(const ProjectConfig& cfg);

// ---- zvt%05d.zbn: one compiled script body ------------------------------------------------
struct ArgRecord {
    uint8_t id = 0;
    uint8_t spare = 0;    // not read by the engine's fetch (TEXTEND reads it as data)
    uint8_t kind = 0;     // EvalKind
    uint8_t op = 0;       // argument operator (or the call command's label byte)
    uint32_t length = 0;  // token bytes in the data section, or a jump target
    uint32_t offset = 0;  // from the start of the data section
};
struct Instruction {
    uint8_t opcode = 0;
    uint16_t extra = 0;
    uint32_t line = 0;
    std::vector<ArgRecord> args;
};
struct ScriptBody {
    std::vector<Instruction> instructions;
    Bytes data;
};
// Writes the header and the four sections, each scrambled with `key`.
Bytes write_script_body(const ScriptBody& body, const std::array<uint8_t, 4>& key);
// XORs byte j of `data[begin, begin+size)` with key[j % 4] (scrambles and unscrambles).
void scramble_section(uint8_t* data, size_t size, const std::array<uint8_t, 4>& key);

}  // namespace zv::tables
