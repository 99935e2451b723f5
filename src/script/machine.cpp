/*
 * Runs compiled script bodies for the tasks of the task tree. A body is parsed once on first use:
 * the header is checked and the sections unscrambled, and each instruction is bound to its handler
 * from g_machine.handlers. Constant GOTO/GOSUB labels are then resolved in place, records are
 * decoded into compact forms, literal texts and shared id maps, and specialisers may swap in
 * tailored handlers. run_pass walks the tree and steps each ready task until a handler yields.
 * Handlers call fetch_arguments, which fills g_machine.args from the current instruction's decoded
 * records using the types and tests index_command_table flattened.
 */
#include "script/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/config.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/run_state.h"
#include "formats/arithmetic.h"
#include "formats/bytes.h"
#include "formats/catalogue.h"
#include "formats/commands.h"
#include "formats/formats.h"
#include "formats/hash.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "script/evaluator.h"
#include "script/message_text.h"
#include "script/tables.h"
#include "storage/file_access.h"

namespace zv {

Machine g_machine;
MachineHooks g_machine_hooks;
// NO_RECORD and NO_IDS are the empty defaults that argument slots and the id map point at between
// fetches, so arg() and arg_pos() always have something to read.
const ArgumentRecord ArgumentSlot::NO_RECORD;
const IdMap Machine::NO_IDS;

TaskContext::TaskContext() {
    // Only call level 0 and loop level 0 are allocated here; the block records start empty.
    calls[0] = std::make_unique<CallFrame>();
    loops[0] = std::make_unique<LoopRecord>();
}

uint32_t ScriptBody::line(uint32_t instr) const {
    if (instr >= count) return 0;
    const uint8_t* p = file.data() + line_start + 4u * instr;
    return load_le32(p);
}

// ---- handler table ---------------------------------------------------------------------------

int unknown_command() {
    error_positioned(ERR_UNKNOWN_COMMAND, 1);
    // Returning 1 makes the task yield after the error report.
    return 1;
}

// Returning 0 lets the next instruction run in the same pass.
int do_nothing_command() { return 0; }

void reset_command_table() {
    // Every slot reports an unknown command until install_command replaces it.
    for (auto& h : g_machine.handlers) h = unknown_command;
    std::memset(g_machine.options, 1, sizeof g_machine.options);
}

void install_command(int slot, CommandHandler handler) {
    // Slots outside 0..COMMAND_SLOTS-1 are ignored without a report.
    if (slot >= 0 && slot < COMMAND_SLOTS) g_machine.handlers[slot] = handler;
}

// ---- script bodies ---------------------------------------------------------------------------

namespace {

// Evaluates an argument's label text in load mode; returns the label number or -1 when the
// label is not a constant or does not exist.
int constant_label(ScriptBody* b, const uint8_t* rec) {
    // Bytes 4..7 of a record are the token length and bytes 8..11 the offset into the data
    // section. The test is written as len > size - off so the sum cannot overflow.
    uint32_t len = load_le32(rec + 4), off = load_le32(rec + 8);
    if (off > b->data_size || len > b->data_size - off) return -1;
    char text[TEXT_BUFFER];
    // In load mode the evaluator flags anything not constant. The label counts only when nothing
    // was flagged, no error occurred and evaluation did not stop.
    g_eval.load_mode = true;
    g_eval.not_constant = false;
    uint32_t n = eval_string(b->file.data() + b->data_start + off, len, text);
    bool constant = !g_eval.not_constant && !g_eval.error && !g_eval.stopped;
    // Load mode is switched off before returning, so later evaluations run normally.
    g_eval.load_mode = false;
    if (!constant) return -1;
    return find_label(std::string_view(text, n));
}

void resolve_labels(ScriptBody* b) {
    for (uint32_t i = 0; i < b->count; ++i) {
        // The opcode is the first byte of each 4-byte instruction word, after the 32-byte header.
        uint8_t op = b->file[32 + 4 * i];
        if (op == SLOT_GOTO && b->argc[i] > 0) {
            uint8_t* rec = b->record(i, 1);
            int label = constant_label(b, rec);
            // A resolved GOTO keeps label + LABEL_RESOLVED in its first record's length field; for
            // example label 5 becomes 0x10000005. Labels already at or above LABEL_RESOLVED are
            // left unresolved.
            if (label >= 0 && uint32_t(label) < LABEL_RESOLVED) store_le32(rec + 4, uint32_t(label) + LABEL_RESOLVED);
        } else if (op == SLOT_GOSUB) {
            for (int p = 1; p <= b->argc[i]; ++p) {
                uint8_t* rec = b->record(i, p);
                // Only GOSUB records with id 0 carry a label.
                if (rec[0] != 0) continue;
                int label = constant_label(b, rec);
                // Bytes 2..3 are zeroed first, so a label of 0, a missing label or one above
                // 0xFFFF leaves 0. Otherwise they hold the label little-endian. decode_records
                // later reads these bytes as kind and op.
                rec[2] = 0;
                rec[3] = 0;
                if (label > 0 && label <= 0xFFFF) {
                    rec[2] = uint8_t(label);
                    rec[3] = uint8_t(label >> 8);
                }
            }
        }
    }
}

// Decodes every argument record once (after label resolution, which rewrites some of them): the
// compact form of each expression it covers, and the text of each expression that is one text
// literal (read by the token walk itself, which reads nothing else for it).
// Instructions whose command has a specialiser take the handler it chooses for them.
void specialise_instructions(ScriptBody* b) {
    for (uint32_t i = 0; i < b->count; ++i) {
        const uint8_t opcode = b->file[32 + 4 * size_t(i)];
        if (opcode >= COMMAND_SLOTS) continue;
        const Machine::Specialisation& s = g_machine.specialisations[opcode];
        // Only instructions still bound to the handler the specialiser was registered with are
        // offered to it. A nullptr choice keeps that handler.
        if (!s.choose || b->direct[i] != s.handler) continue;
        if (CommandHandler h = s.choose(*b, i)) b->direct[i] = h;
    }
}

void decode_records(ScriptBody* b, uint32_t records_start, uint32_t record_count) {
    b->records.assign(record_count, ArgumentRecord{});
    b->compact.clear();
    b->texts.clear();
    b->first_record.resize(b->count);
    // Records are 12 bytes and laid out in instruction order. For example, an arg_start 36 bytes
    // past records_start means the instruction's first record is record 3.
    for (uint32_t i = 0; i < b->count; ++i) b->first_record[i] = (b->arg_start[i] - records_start) / 12;
    const uint8_t* data = b->file.data() + b->data_start;
    std::vector<uint32_t> text_at(record_count, UINT32_MAX);
    // Literal evaluation below resets g_eval for each record, so the caller's state is saved here
    // and restored after the loop.
    const EvalState saved = g_eval;
    char text[TEXT_BUFFER];
    for (uint32_t k = 0; k < record_count; ++k) {
        const uint8_t* r = b->file.data() + records_start + 12 * k;
        ArgumentRecord& d = b->records[k];
        d.id = r[0];
        d.kind = r[2];
        d.op = r[3];
        d.length = load_le32(r + 4);
        const uint32_t offset = load_le32(r + 8);
        // Records whose tokens fall outside the data section keep raw as nullptr and get no
        // compact form or text.
        if (offset > b->data_size || d.length > b->data_size - offset) continue;
        const uint8_t* tokens = data + offset;
        d.raw = tokens;
        d.compact = compile_compact(tokens, d.length, &b->compact);
        // A single literal is a TK_TEXT token whose 16-bit length at bytes 1..2 spans the whole
        // record. For example, 5 bytes of text make a record length of 8.
        if (d.length >= 3 && tokens[0] == TK_TEXT && 3u + (tokens[1] | tokens[2] << 8) == d.length) {
            g_eval = EvalState{};
            const uint32_t n = eval_string(tokens, d.length, text);
            if (g_eval.error || g_eval.stopped) continue;
            // Only an offset is kept, because texts may reallocate while it grows; pointers are
            // set after the loop. Each text is stored with its terminator (n + 1 bytes).
            text_at[k] = uint32_t(b->texts.size());
            d.text_len = uint16_t(n);
            b->texts.insert(b->texts.end(), text, text + n + 1);
        }
    }
    g_eval = saved;
    // The id maps, one per distinct set of ids.
    b->id_maps.assign(b->count, &Machine::NO_IDS);
    b->id_map_store.clear();
    std::map<std::string, const IdMap*> distinct;
    for (uint32_t i = 0; i < b->count; ++i) {
        IdMap map;
        // At most MAX_ARGUMENTS records are mapped. If an id appears twice, the later position
        // wins, and ids of ARGUMENT_IDS or above get no position.
        const int n = std::min<int>(b->argc[i], MAX_ARGUMENTS);
        for (int p = 1; p <= n; ++p) {
            const uint8_t id = b->records[b->first_record[i] + uint32_t(p - 1)].id;
            if (id < ARGUMENT_IDS) map.position[id] = uint8_t(p);
        }
        // The whole position array serves as the map key, so instructions giving the same ids at
        // the same positions share one IdMap.
        const std::string key(reinterpret_cast<const char*>(map.position), sizeof map.position);
        auto [at, fresh] = distinct.try_emplace(key, nullptr);
        if (fresh) {
            b->id_map_store.push_back(std::make_unique<IdMap>(map));
            at->second = b->id_map_store.back().get();
        }
        b->id_maps[i] = at->second;
    }
    // The lists are complete: the records can point into them.
    for (uint32_t k = 0; k < record_count; ++k) {
        ArgumentRecord& d = b->records[k];
        // compact and texts no longer grow at this point, so these pointers stay valid for the
        // body's life.
        if (d.compact.count) d.compact.ops = b->compact.data() + d.compact.first;
        if (text_at[k] != UINT32_MAX) d.text = b->texts.data() + text_at[k];
    }
}

}  // namespace

int prepare_script_body(ScriptBody* b, std::vector<uint8_t> bytes, const char* name) {
    // count stays 0 until parsing succeeds, so a failed body reads as empty and switch_task_script
    // returns -1 for it.
    b->created = true;
    b->count = 0;
    if (bytes.size() < 32) {
        error_formatted(ERR_FILE_UNREADABLE, 1, {name});
        return -1;
    }
    const uint8_t* h = bytes.data();
    // The header words at 8, 12, 16, 20 and 24 are the instruction count and the sizes of the
    // instruction, argument, data and line sections. They are read as 64-bit so the size sum below
    // cannot wrap.
    uint64_t count = load_le32(h + 8), isize = load_le32(h + 12), asize = load_le32(h + 16), dsize = load_le32(h + 20),
             lsize = load_le32(h + 24);
    // The instruction and line sections must hold exactly 4 bytes per instruction, and all
    // sections must fit in the file.
    if (isize != 4 * count || lsize != 4 * count || 32 + isize + asize + dsize + lsize > bytes.size()) {
        error_formatted(ERR_FILE_UNREADABLE, 1, {name});
        return -1;
    }
    // Unscramble the four sections, each with the key restarting at its first byte.
    const auto key = script_key();
    uint64_t start = 32;
    for (uint64_t size : {isize, asize, dsize, lsize}) {
        // Each byte is XORed with the 4-byte key, indexed by its offset within its own section.
        for (uint64_t j = 0; j < size; ++j) bytes[start + j] ^= key[j % 4];
        start += size;
    }
    b->extra.resize(count);
    b->argc.resize(count);
    b->arg_start.resize(count);
    b->direct.resize(count);
    uint64_t arg_off = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* ins = bytes.data() + 32 + 4 * i;
        b->argc[i] = ins[1];
        b->extra[i] = uint16_t(ins[2] | ins[3] << 8);
        // Argument records follow one another in instruction order. For example, argc 2 then argc
        // 3 gives starts at offsets 0 and 24 of the argument section.
        b->arg_start[i] = uint32_t(32 + isize + arg_off);
        arg_off += 12u * ins[1];
        // A record count running past the argument section fails the whole body and empties the
        // per-instruction tables.
        if (arg_off > asize) {
            error_formatted(ERR_FILE_UNREADABLE, 1, {name});
            b->extra.clear(), b->argc.clear(), b->arg_start.clear(), b->direct.clear();
            return -1;
        }
        // The handler is copied from the table as it stands now. Installs made after a body loads
        // do not reach that body's instructions.
        b->direct[i] = ins[0] < COMMAND_SLOTS ? g_machine.handlers[ins[0]] : unknown_command;
    }
    b->data_start = uint32_t(32 + isize + asize);
    b->data_size = uint32_t(dsize);
    b->line_start = uint32_t(32 + isize + asize + dsize);
    b->file = std::move(bytes);
    b->count = uint32_t(count);
    // The order matters: label resolution rewrites record bytes that the decode reads, and
    // specialisers inspect the decoded records.
    resolve_labels(b);
    decode_records(b, uint32_t(32 + isize), uint32_t(arg_off / 12));
    specialise_instructions(b);
    return 0;
}

ScriptBody* load_script_body(uint16_t number) {
    auto& bodies = g_machine.bodies;
    if (bodies.size() <= number) bodies.resize(size_t(number) + 1);
    if (bodies[number]) return bodies[number].get();
    // The body is kept even if loading fails, so a broken file is not retried and callers get an
    // empty body with count 0.
    bodies[number] = std::make_unique<ScriptBody>();
    ScriptBody* b = bodies[number].get();
    b->created = true;
    char name[64];
    std::snprintf(name, sizeof name, TABLE_BODY_FORMAT, unsigned(number));
    FileRequest req;
    if (load_file(&req, name, true, true) != 0) return b;
    if (prepare_script_body(b, std::move(req.data), name) != 0) return b;
    // Local variable definitions are applied only to a body that parsed.
    apply_variable_defs(2, number);
    return b;
}

// ---- tasks -----------------------------------------------------------------------------------

namespace {
// Given to each task node as free_payload, paired with the TaskContext create_task allocates.
void free_context(void* p) { delete static_cast<TaskContext*>(p); }
}  // namespace

TaskContext* task_of(Node* node) { return node ? static_cast<TaskContext*>(node->payload) : nullptr; }

Node* create_task(Node* parent, std::string_view name, int64_t priority, uint8_t kind) {
    Node* n = create_child(parent, name, priority, kind);
    // create_child returning nullptr is reported as a full parent.
    if (!n) {
        error_positioned(ERR_NODE_FULL, 1);  // the parent already holds the most children it can
        return nullptr;
    }
    n->payload = new TaskContext();
    n->free_payload = free_context;
    return n;
}

void create_task_root() {
    clear_children(&g_machine.task_root);
    g_machine.task_root.name.clear();
    // The root gets an unnamed container child and the SYSTEM task, both at priority 100. Only
    // SYSTEM is marked as the system task.
    create_task(&g_machine.task_root, "", 100, NODE_CONTAINER);
    Node* sys = create_task(&g_machine.task_root, "SYSTEM", 100);
    task_of(sys)->system_task = 1;
}

int switch_task_script(TaskContext* t, uint16_t script) {
    ScriptBody* b = load_script_body(script);
    // The script and body are recorded even when the body is empty, and the position is left to
    // the caller.
    t->script = script;
    t->body = b;
    return b->count ? 0 : -1;
}

int task_root_child_count() { return int(g_machine.task_root.children.size()); }

std::string current_task_name() { return g_machine.task_node ? g_machine.task_node->name : std::string(); }

int start_script_runtime() {
    if (load_script_tables() != 0) return -1;
    index_command_table();
    int label = find_label("SYSTEM_START");
    if (label < 0) {
        error_formatted(ERR_LABEL_NOT_FOUND, 1, {"SYSTEM_START"});
        return -1;
    }
    Node* sys = find_child(&g_machine.task_root, "SYSTEM");
    TaskContext* t = task_of(sys);
    // A missing SYSTEM task (create_task_root not run) fails start-up.
    if (!t) return -1;
    const Label& l = g_tables.labels[size_t(label)];
    // The result is not checked; a failed load is caught when step runs off the empty body, while
    // g_run.quit decides the return here.
    switch_task_script(t, l.script);
    t->position = int32_t(l.instruction);
    t->block_depth = l.block_depth;
    t->loop_depth = l.loop_depth;
    return g_run.quit ? -1 : 0;
}

// ---- the pass --------------------------------------------------------------------------------

namespace {

// Runs one instruction of the current task.
int step(TaskContext* t) {
    uint32_t index = uint32_t(t->position);
    // The position moves on before the handler runs, so a jump handler overwrites it and any other
    // handler continues with the next instruction.
    t->position += 1;
    g_machine.instruction = index;
    ScriptBody* b = t->body;
    if (!b || index >= b->count) {
        // Control ran off the end of its script (or into a script that did not load): the
        // report points at the last instruction.
        if (b && b->count) g_machine.instruction = b->count - 1;
        error_positioned(ERR_RAN_OFF_SCRIPT_END, 1);
        return 1;
    }
    if (g_run.paused && !g_run.run_while_inactive) {
        // A non-zero result from the pause hook makes the task yield instead of running the
        // instruction.
        if (g_machine_hooks.pause_wait && g_machine_hooks.pause_wait()) return 1;
    }
    return b->direct[index]();
}

// Every 1024 instructions: the debug corners, and the hint for a pass that runs long.
void checkpoint(const Node* task) {
    if (g_config.debug_mode != 0 && g_machine_hooks.debug_corner_exit) g_machine_hooks.debug_corner_exit();
    Machine::LongPass& lp = g_machine.long_pass;
    // On the first checkpoint of a new pass, the pass number and start time are recorded and
    // nothing is printed.
    const uint32_t now = platform::real_time_get_time();
    if (lp.pass != g_run.pass_counter) {
        lp = {g_run.pass_counter, now, false};
        return;
    }
    // Unsigned subtraction keeps the elapsed time right across clock wrap. For example, since 1000
    // and now 7000 give 6000, which passes 5000 and prints 6 seconds, once per pass.
    if (lp.hinted || now - lp.since < LONG_PASS_HINT_MS) return;
    lp.hinted = true;
    std::string file;
    int line = 0;
    const std::string where = current_script_position(&file, &line)
                                  ? platform::cp932_to_utf8(file) + ":" + std::to_string(line)
                                  : std::string("(no script position)");
    std::fprintf(stderr, "zevrin: task %s has run for %u seconds without waiting, now at %s (a loop without WAIT?)\n",
                 platform::cp932_to_utf8(task->name).c_str(), unsigned((now - lp.since) / 1000), where.c_str());
    std::fflush(stderr);
}

}  // namespace

int run_pass(Node* node) {
    // Children are walked from last to first. The index is checked again on each turn because
    // running tasks may remove siblings.
    for (size_t k = node->children.size(); k >= 1; --k) {
        if (k > node->children.size()) continue;  // the pass may have ended tasks
        Node* child = node->children[k - 1].get();
        // Unless a rerun is requested, children keyed above the marker are skipped until the first
        // at or below it, and the marker is then cleared.
        if (g_run.rerun_request == 0 && g_run.resume_marker != 0) {
            if (child->key > g_run.resume_marker) continue;
            g_run.resume_marker = 0;
        }
        TaskContext* t = task_of(child);
        if (!t || !t->active || !t->enabled) continue;
        if (child->kind == NODE_CONTAINER) {
            run_pass(child);
            if (g_run.quit) return 0;
            continue;
        }
        g_machine.task = t;
        g_machine.task_node = child;
        t->pass_stamp = g_run.pass_counter;
        if (t->clear_text) {
            clear_ended_message();
            t->clear_text = 0;
        }
        // wait_frames counts down once per pass, and the task runs on the pass where it reaches 0.
        // For example, 2 means one pass is skipped. wait_until is compared as a signed difference
        // so clock wrap does not matter.
        if (t->wait_frames) t->wait_frames--;
        if (t->wait_until && int32_t(platform::time_get_time() - t->wait_until) >= 0) t->wait_until = 0;
        if (t->wait_frames || t->wait_until) continue;
        // Instructions run until a handler yields, the current task changes, or the run quits.
        while (!g_run.quit) {
            int r = step(t);
            g_machine.last_result = uint8_t(r != 0);
            if ((++g_machine.executed & 1023) == 0) checkpoint(child);
            if (r != 0) break;
            if (g_machine.task != t) break;  // the task ended itself
        }
        if (g_run.quit) return 0;
    }
    return 0;
}

// ---- argument fetch ----------------------------------------------------------------------------

int64_t apply_operator(uint8_t op, int64_t c, int64_t v) { return op <= OP_DIV ? int_assign(op, c, v) : c; }

int range_test(int test, int64_t v, const char* cmd, const char* argn) {
    // Every test receives an extent: the picture width for RANGE_PICTURE_X and the height for all
    // other tests.
    const int64_t extent = test == RANGE_PICTURE_X ? host().picture_w : host().picture_h;
    RangeSpan span{};
    if (passes_range_test(test, v, extent, &span)) return 0;
    switch (test) {
        case RANGE_AT_LEAST_0:
        case RANGE_AT_LEAST_1: error_positioned_formatted(ERR_ARG_TOO_SMALL, 1, {cmd, argn, v, span.lo}); break;
        case RANGE_COLOUR_OR_NONE: error_positioned_formatted(ERR_ARG_NOT_A_COLOUR, 1, {cmd, argn, v}); break;
        case RANGE_COLOUR: error_positioned_formatted(ERR_ARG_NOT_AN_RGB_COLOUR, 1, {cmd, argn, v}); break;
        // This test reports negative values and values too large with different errors.
        case RANGE_0_3_SPLIT:
            if (v < 0)
                error_positioned_formatted(ERR_ARG_NEGATIVE, 1, {cmd, argn, v});
            else
                error_positioned_formatted(ERR_ARG_TOO_LARGE, 1, {cmd, argn, v, span.hi});
            break;
        default: error_positioned_formatted(ERR_ARG_OUT_OF_RANGE, 1, {cmd, argn, v, span.lo, span.hi}); break;
    }
    return -1;
}

int64_t arg_int(int id, int64_t fallback) { return has_arg(id) ? arg(id).value : fallback; }

namespace {

// A literal's text, as the token walk leaves it.
inline bool literal_text(const ArgumentRecord& r, char* out, uint32_t* len) {
    // Only records decoded as one literal have text.
    if (!r.text) return false;
    std::memcpy(out, r.text, r.text_len + 1u);
    *len = r.text_len;
    // The evaluation state is reset in place of the skipped evaluation, so g_eval carries nothing
    // from an earlier argument.
    reset_eval_state();
    return true;
}

}  // namespace

uint32_t eval_record_text(const ArgumentRecord& r, char* out) {
    uint32_t n;
    if (literal_text(r, out, &n)) return n;
    // A non-literal is evaluated by its record's kind, while eval_record_text_integer below always
    // uses integer arithmetic.
    return eval_string_by_kind(r.kind, r.raw, r.raw_len(), out);
}

uint32_t eval_record_text_integer(const ArgumentRecord& r, char* out) {
    uint32_t n;
    if (literal_text(r, out, &n)) return n;
    return eval_string(r.raw, r.raw_len(), out);
}

void install_specialiser(int slot, CommandHandler handler, Specialiser choose) {
    // The handler is stored with the specialiser; specialise_instructions compares it with each
    // instruction's bound handler.
    if (slot >= 0 && slot < COMMAND_SLOTS) g_machine.specialisations[size_t(slot)] = {handler, choose};
}

void index_command_table() {
    Machine& m = g_machine;
    // Types start at AT_NONE and tests at 0, so ids missing from both tables are neither evaluated
    // nor tested.
    std::memset(m.arg_type, AT_NONE, sizeof m.arg_type);
    std::memset(m.arg_test, 0, sizeof m.arg_test);
    // The range tests are the table's. How an argument is evaluated is what its command needs: the
    // engine's own catalogue for every command it has, whatever types the game's compiler wrote.
    const std::vector<CommandDef>& ours = command_catalogue();
    for (size_t slot = 0; slot < g_tables.commands.size() && slot < size_t(COMMAND_SLOTS); ++slot) {
        const auto& args = g_tables.commands[slot].args;
        for (size_t id = 0; id < args.size() && id < size_t(ARGUMENT_IDS); ++id) {
            m.arg_type[slot][id] = args[id].type;
            m.arg_test[slot][id] = args[id].test;
        }
    }
    // The catalogue overrides only the types of its named commands, and sets to AT_NONE every id
    // it does not list; the range tests stay the loaded table's.
    for (const CommandDef& c : ours) {
        if (c.name.empty()) continue;
        for (size_t id = 0; id < size_t(ARGUMENT_IDS); ++id)
            m.arg_type[c.slot][id] = id < c.args.size() ? c.args[id].type : uint8_t(AT_NONE);
    }
}

int fetch_arguments(int slot, bool call_variant) {
    Machine& m = g_machine;
    const ArgumentRecord* records = nullptr;
    // Slot p (1..n) takes record p - 1. args[0] is never filled and is what arg() returns for an
    // absent id.
    const int n = own_records(&records);
    if (n < 0 || slot < 0 || slot >= COMMAND_SLOTS) return -1;
    m.argc = n;
    // has_arg, arg_pos and arg read positions through this map, so it must belong to the same
    // instruction as the records.
    m.id_map = m.task->body->id_maps[m.instruction];
    for (int p = 1; p <= n; ++p) {
        const ArgumentRecord& r = records[p - 1];
        ArgumentSlot& a = m.args[p];
        // The record stays at hand whatever the type: commands that evaluate their own records
        // read it.
        a.record = &r;
        // Ids outside the type table get only their record.
        if (r.id >= ARGUMENT_IDS) continue;
        uint8_t type = m.arg_type[slot][r.id], test = m.arg_test[slot][r.id];
        if (type == AT_NUMERIC || type == AT_STRING) {
            if (!r.raw) {
                error_positioned(ERR_BAD_EXPRESSION, 1);
                return -1;
            }
            if (type == AT_NUMERIC) {
                a.value = eval_record_int(r);
            } else if (r.text) {
                // A literal: its own text, which the evaluation would only copy.
                a.text = r.text;
                a.text_len = r.text_len;
                reset_eval_state();
            } else {
                // The buffer is allocated once per slot and reused by later fetches.
                if (!a.buffer) a.buffer.reset(new char[TEXT_BUFFER]);
                a.text = a.buffer.get();
                a.text_len =
                    call_variant ? eval_record_text_integer(r, a.buffer.get()) : eval_record_text(r, a.buffer.get());
            }
            // The fetch stops at the first evaluation error, so later slots keep whatever earlier
            // fetches left.
            if (g_eval.error) return -1;
            // g_eval.ref is copied after each evaluation, including a literal's reset state.
            a.ref = g_eval.ref;
        }
        // A range test applies to a value this fetch computed.
        if (test && type == AT_NUMERIC && range_test(test, a.value, command_name(slot), argument_name(slot, r.id)) != 0)
            return -1;
    }
    return 0;
}

// ---- positions and reset -------------------------------------------------------------------------

bool current_script_position(std::string* file, int* line) {
    TaskContext* t = g_machine.task;
    // No position is given before the script list loads or while no task with a body is current.
    if (!g_tables.list_loaded || !t || !t->body) return false;
    *file = script_name(t->script);
    *line = int(t->body->line(g_machine.instruction));
    return true;
}

namespace {
// Error reports ask the machine where the running script stands.
const bool g_position_source_installed = (set_script_position_source(current_script_position), true);
}  // namespace

void clear_fetched_arguments() {
    g_machine.id_map = &Machine::NO_IDS;
    g_machine.argc = 0;
    // The slots are pointed back at NO_RECORD because their records live inside bodies, which may
    // be freed after this.
    for (ArgumentSlot& a : g_machine.args) a.record = &ArgumentSlot::NO_RECORD;
}

void reset_machine() {
    // Fetched arguments are forgotten before the bodies are cleared below, since they point into
    // those bodies.
    clear_fetched_arguments();
    g_machine.task = nullptr;
    g_machine.task_node = nullptr;
    clear_children(&g_machine.task_root);
    g_machine.bodies.clear();
    g_machine.instruction = 0;
    g_machine.executed = 0;
    // The handler table is rebuilt last, so handlers must be installed again before the next body
    // loads.
    reset_command_table();
}

}  // namespace zv
