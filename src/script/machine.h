// The script machine: compiled bodies, tasks in the task tree, one pass per call over the
// tree, the command handler table and the shared argument fetch.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/node_tree.h"
#include "formats/formats.h"
#include "script/compact_expr.h"
#include "script/evaluator.h"
#include "script/variables.h"

namespace zv {

inline constexpr int MAX_ARGUMENTS = 103;  // argument positions 1..103
inline constexpr int ARGUMENT_IDS = 128;
inline constexpr int NEST_LIMIT = 64;
inline constexpr uint32_t LABEL_RESOLVED = 0x10000000;  // jump: length field = label + this

// Returns 0 to go on with the next instruction, non-zero to yield; -1 after an error.
using CommandHandler = int (*)();
struct ScriptBody;
// See install_specialiser.
using Specialiser = CommandHandler (*)(const ScriptBody& body, uint32_t instruction);

// An argument record as a load decodes it once: its fields, its tokens, and what spares the
// token walk: its expression's compact form when the form covers it, or its text when the
// expression is one text literal.
struct ArgumentRecord {
    uint8_t id = 0, kind = 0, op = 0;
    uint32_t length = 0;
    const uint8_t* raw = nullptr;  // the tokens, when they lie inside the data section
    CompactExpr compact;
    uint16_t text_len = 0;
    const char* text = nullptr;  // the literal's text (terminated), or nullptr

    uint32_t raw_len() const { return raw ? length : 0; }
};

// The position (1..) of each argument id in an instruction, 0 for ids it does not give. A load
// builds one per distinct set of ids of a body, shared by the instructions that give that set.
struct IdMap {
    uint8_t position[ARGUMENT_IDS] = {};
};

// One compiled script body, loaded on first use and kept for the run.
struct ScriptBody {
    bool created = false;
    uint32_t count = 0;                  // instructions
    std::vector<uint8_t> file;           // the unscrambled file
    std::vector<CommandHandler> direct;  // handler of each instruction's opcode
    std::vector<uint16_t> extra;
    std::vector<uint8_t> argc;
    std::vector<uint32_t> arg_start;      // offset of the first argument record in file
    std::vector<uint32_t> first_record;   // index of the first argument record in records
    std::vector<ArgumentRecord> records;  // every argument record, decoded
    std::vector<const IdMap*> id_maps;    // of each instruction, in id_map_store
    std::vector<std::unique_ptr<IdMap>> id_map_store;
    std::vector<CompactOp> compact;  // the compact expressions of the records
    std::vector<char> texts;         // the texts of the literal records
    uint32_t data_start = 0, data_size = 0;
    uint32_t line_start = 0;
    uint8_t* record(uint32_t instr, int position) {  // argument record, position from 1
        return file.data() + arg_start[instr] + 12u * uint32_t(position - 1);
    }
    uint32_t line(uint32_t instr) const;
};

struct BlockRecord {
    uint8_t loop_depth = 0;  // loop depth when the block opened
    uint32_t opening = 0;    // index of the opening instruction
    uint32_t end_target = 0;
};
// Values passed into a call level or returned from the level above, each with a given flag.
struct CallValues {
    int64_t ints[16] = {};
    double reals[16] = {};
    std::string texts[16];
    uint8_t int_given[16] = {};
    uint8_t real_given[16] = {};
    uint8_t text_given[16] = {};
    uint8_t counts[3] = {};  // integers, reals, texts (from the instruction's extra word)
    // Integers, reals and texts at or above these indexes are 0, 0.0 and empty: a new store
    // clears only below them. Whatever writes a value raises its mark.
    uint8_t filled[3] = {};
};
struct CallFrame {
    int32_t return_position = 0;  // set when this level calls the next one
    uint16_t return_script = 0;
    uint32_t call_line = 0;
    uint8_t block_depth = 0;  // depths at that call
    uint8_t loop_depth = 0;
    CallValues params;    // passed into this level
    CallValues returned;  // returned from the level above
};
struct LoopRecord {
    int32_t body_start = 0;
    uint8_t block_depth = 0;
    uint32_t end_target = 0;
    int64_t counter = 0;
    int64_t count = 0;
};

struct TaskContext {
    uint64_t pass_stamp = 0;
    uint8_t system_task = 0;
    uint8_t clear_text = 0;
    uint8_t active = 1;
    uint8_t enabled = 1;
    uint32_t text_end[2] = {0, 0};
    int32_t wait_frames = 0;
    uint32_t wait_until = 0;
    int32_t position = 0;
    ScriptBody* body = nullptr;
    uint16_t script = 0;
    uint8_t block_depth = 0;
    std::array<std::unique_ptr<BlockRecord>, NEST_LIMIT> blocks;
    uint8_t call_depth = 0;
    std::array<std::unique_ptr<CallFrame>, NEST_LIMIT> calls;
    uint8_t loop_depth = 0;
    std::array<std::unique_ptr<LoopRecord>, NEST_LIMIT> loops;
    int64_t param_int[16] = {};
    double param_real[16] = {};
    std::string param_text[16];
    TaskContext();
};

// Filled by the argument fetch for the current instruction: the record it stands for, and what
// the fetch computed from it.
struct ArgumentSlot {
    const ArgumentRecord* record = &NO_RECORD;
    int64_t value = 0;
    const char* text = nullptr;      // a text argument (terminated): a literal's own, or buffer
    std::unique_ptr<char[]> buffer;  // 4096 bytes for evaluated texts, allocated on first use
    uint32_t text_len = 0;
    VarRef ref;

    uint8_t id() const { return record->id; }
    uint8_t kind() const { return record->kind; }
    uint8_t op() const { return record->op; }
    uint32_t length() const { return record->length; }
    const uint8_t* raw() const { return record->raw; }  // the tokens, nullptr without
    uint32_t raw_len() const { return record->raw_len(); }

    static const ArgumentRecord NO_RECORD;
};

struct Machine {
    static const IdMap NO_IDS;
    Node task_root;
    TaskContext* task = nullptr;
    Node* task_node = nullptr;
    uint32_t instruction = 0;
    uint8_t last_result = 0;
    int argc = 0;
    const IdMap* id_map = &NO_IDS;  // of the last fetch
    ArgumentSlot args[MAX_ARGUMENTS + 1];
    std::array<CommandHandler, COMMAND_SLOTS> handlers{};
    struct Specialisation {
        CommandHandler handler = nullptr;
        Specialiser choose = nullptr;
    };
    std::array<Specialisation, COMMAND_SLOTS> specialisations{};
    // Argument types and range tests of every slot, flattened from zvc.zbn for the fetch.
    uint8_t arg_type[COMMAND_SLOTS][ARGUMENT_IDS] = {};
    uint8_t arg_test[COMMAND_SLOTS][ARGUMENT_IDS] = {};
    std::vector<std::unique_ptr<ScriptBody>> bodies;  // by script number
    uint64_t executed = 0;                            // instructions run, for the checkpoints
    // The pass the long-pass hint watches: its number, when the hint first saw it (real clock,
    // ms) and whether the hint has been printed for it.
    struct LongPass {
        uint64_t pass = 0;
        uint32_t since = 0;
        bool hinted = false;
    } long_pass;
    uint8_t options[COMMAND_SLOTS + 1] = {};  // per-command option bytes, slots 1..121
};
extern Machine g_machine;

// What the shell lends the machine: the pause wait between passes (non-zero when the task must
// yield: the engine is closing) and the debug corner check run every 1024 instructions in debug
// games. Unset, neither runs.
// Every 1024 instructions the machine also checks how long the pass has run: past
// LONG_PASS_HINT_MS without yielding it prints, once per pass, the task's name and script
// position on stderr (a hint for a loop that forgot to WAIT; the pass goes on).
inline constexpr uint32_t LONG_PASS_HINT_MS = 5000;
struct MachineHooks {
    int (*pause_wait)() = nullptr;
    void (*debug_corner_exit)() = nullptr;
};
extern MachineHooks g_machine_hooks;

// Handler table. Every slot reports an unknown command and every option byte is 1 (the shell then installs the
// catalogue's handlers).
void reset_command_table();
void install_command(int slot, CommandHandler handler);

// Instructions bound at load: a command's specialiser looks at one instruction of a body being
// loaded (its records, their compact forms, the command table's argument types) and may return
// a handler that does for that instruction exactly what the command's handler does, with the
// checks the load settled left out; nullptr keeps the command's handler. A specialiser is used
// only for instructions whose handler is still `handler` (a test or a game that installs another
// handler gets no specialisation).
void install_specialiser(int slot, CommandHandler handler, Specialiser choose);
// The handlers the catalogue gives slots that have no command of their own: an unknown command
// (error 900050) or nothing at all; argument_only_command (below) runs only the argument fetch.
int unknown_command();
int do_nothing_command();

// Loads a body on first use (unscramble, per-instruction tables, label pre-resolution, local
// variables). Returns the body (possibly empty when the file could not be loaded).
ScriptBody* load_script_body(uint16_t number);
// Parses a body file already in memory (used by the loader and by fuzz targets).
int prepare_script_body(ScriptBody* body, std::vector<uint8_t> bytes, const char* name);

// Creates the task root with its group child and "SYSTEM"; start-up's root nodes.
void create_task_root();
TaskContext* task_of(Node* node);
// Creates a task node with a fresh context; nullptr (error 900080) when the parent is full.
Node* create_task(Node* parent, std::string_view name, int64_t priority, uint8_t kind = NODE_LEAF);
// Points a task at a script (loads the body) and position.
int switch_task_script(TaskContext* t, uint16_t script);
int task_root_child_count();
std::string current_task_name();

// Starts the script runtime: tables, globals, labels, "SYSTEM" at "SYSTEM_START".
int start_script_runtime();
// Runs one pass over the children of node (recursive for groups).
int run_pass(Node* node);

// Takes the argument types and range tests of the loaded command table.
void index_command_table();
// Argument fetch for the current instruction. Returns 0 or -1 after an error.
int fetch_arguments(int slot, bool call_variant = false);
// A command that only fetches its arguments.
template <int Slot>
int argument_only_command() {
    return fetch_arguments(Slot) == 0 ? 0 : -1;
}
// Evaluates an argument record's tokens as its evaluation kind asks, through its compact form
// when the form covers that evaluation, else by the token walk; results, errors and g_eval alike.
inline int64_t eval_record_int(const ArgumentRecord& r) {
    int64_t v;
    if (r.compact.count && r.kind != EK_REAL && r.kind != EK_STRING_REAL && run_compact(r.compact, &v)) return v;
    return eval_int_by_kind(r.kind, r.raw, r.raw_len());
}
inline double eval_record_real(const ArgumentRecord& r) {
    int64_t v;
    if (r.compact.count && r.kind == EK_INT && run_compact(r.compact, &v)) return double(v);
    return eval_real_by_kind(r.kind, r.raw, r.raw_len());
}
uint32_t eval_record_text(const ArgumentRecord& r, char* out);  // out: TEXT_BUFFER bytes
// A text in integer arithmetic whatever the kind (the call commands' texts, DIMS's value).
uint32_t eval_record_text_integer(const ArgumentRecord& r, char* out);
// The current instruction's argument records: what the fetch points its slots at, and what the
// commands that evaluate every record themselves take without a fetch (it would compute nothing).
// Their number (at most MAX_ARGUMENTS), or -1 when no instruction is current.
inline int own_records(const ArgumentRecord** records) {
    const TaskContext* t = g_machine.task;
    const ScriptBody* b = t ? t->body : nullptr;
    if (!b || g_machine.instruction >= b->count) return -1;
    *records = b->records.data() + b->first_record[g_machine.instruction];
    return b->argc[g_machine.instruction] < MAX_ARGUMENTS ? b->argc[g_machine.instruction] : MAX_ARGUMENTS;
}
// Position (1..) of argument id in the current instruction, 0 when not given.
inline int arg_pos(int id) { return id >= 0 && id < ARGUMENT_IDS ? g_machine.id_map->position[id] : 0; }
inline bool has_arg(int id) { return arg_pos(id) != 0; }
inline ArgumentSlot& arg(int id) { return g_machine.args[arg_pos(id)]; }
int64_t arg_int(int id, int64_t fallback);
// Text of a string argument ("" when not given).
inline std::string_view arg_text(int id) {
    if (!has_arg(id)) return {};
    const ArgumentSlot& a = arg(id);
    return a.text ? std::string_view(a.text, a.text_len) : std::string_view();
}
// Applies an argument operator (OP_SET ... OP_DIV as assignments do; a divisor of 0 keeps the
// current value); any other operator keeps the current value.
int64_t apply_operator(uint8_t op, int64_t current, int64_t value);
// Range test of a value; returns 0 or -1 after reporting the error.
int range_test(int test, int64_t v, const char* command, const char* argument);

// Script position of the current instruction for error headers.
bool current_script_position(std::string* file, int* line);

// Forgets the records of the last fetch (before the body they belong to goes).
void clear_fetched_arguments();

// Frees everything (tests run the machine more than once in one process).
void reset_machine();

}  // namespace zv
