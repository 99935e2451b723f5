/*
 * Runs the control-flow commands of the current task (g_machine.task): label jumps, waits, IF and
 * ELSE blocks, GOSUB and RETURN calls, counted loops with their exits, and the creation, setup and
 * ending of tasks. A handler returns 0 to go on, 1 when the task waits or the current task has
 * ended, and -1 after it has reported an error. Blocks, loops and calls each keep one record per
 * nesting depth in arrays of NEST_LIMIT entries; a record is made on first use and reused, and the
 * task's depth counters say which records are live. Jump targets are instruction numbers taken
 * from argument record lengths, and a handler moves the task by setting t->position.
 */
#include "script/control.h"

#include <cstring>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/run_state.h"
#include "formats/bytes.h"
#include "formats/commands.h"
#include "formats/formats.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "script/evaluator.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/task_state.h"

namespace zv {

namespace {

// Label of an argument record: pre-resolved number, or its text looked up now.
int record_label(const uint8_t* rec, int slot_kind_plain) {
    // The record holds its length at byte 4 and its offset into the body's data at byte 8; a
    // length of LABEL_RESOLVED or more carries a label number that was already found.
    TaskContext* t = g_machine.task;
    ScriptBody* b = t->body;
    uint32_t len = load_le32(rec + 4), off = load_le32(rec + 8);
    // For example, LABEL_RESOLVED + 7 gives label 7 with no text evaluated.
    if (len >= LABEL_RESOLVED) return int(len - LABEL_RESOLVED);
    // The token span must lie inside the body's data; the test is written as len > size - off so
    // the sum cannot overflow.
    if (off > b->data_size || len > b->data_size - off) {
        error_positioned(ERR_BAD_EXPRESSION, 1);
        return -1;
    }
    char text[TEXT_BUFFER];
    const uint8_t* tokens = b->file.data() + b->data_start + off;
    // A zero slot_kind_plain evaluates the text by the record's kind byte (rec[2]); any other
    // value uses plain string evaluation.
    uint32_t n = slot_kind_plain ? eval_string(tokens, len, text) : eval_string_by_kind(rec[2], tokens, len, text);
    if (g_eval.error) return -1;
    int label = find_label(std::string_view(text, n));
    if (label < 0) error_positioned_formatted(ERR_LABEL_NOT_FOUND, 1, {std::string_view(text, n)});
    return label;
}

}  // namespace

int jump_to_label(int label) {
    TaskContext* t = g_machine.task;
    // An out-of-range label number is reported as a missing label with an empty name.
    if (label < 0 || size_t(label) >= g_tables.labels.size()) {
        error_positioned_formatted(ERR_LABEL_NOT_FOUND, 1, {""});
        return -1;
    }
    const Label& l = g_tables.labels[size_t(label)];
    int block = l.block_depth, loop = l.loop_depth;
    // Inside a subroutine the label's depths count from the depths saved at its entry.
    if (t->call_depth > 0 && t->calls[t->call_depth - 1]) {
        block += t->calls[t->call_depth - 1]->block_depth;
        loop += t->calls[t->call_depth - 1]->loop_depth;
    }
    // Both depths must stay below NEST_LIMIT after the call frame's depths are added, because the
    // block and loop record arrays have NEST_LIMIT entries.
    if (block > NEST_LIMIT - 1) {
        error_positioned_formatted(ERR_NESTING_TOO_DEEP, 1, {command_name(SLOT_IF), command_name(SLOT_IF), NEST_LIMIT});
        return -1;
    }
    if (loop >= NEST_LIMIT) {
        error_positioned_formatted(ERR_NESTING_TOO_DEEP, 1,
                                   {command_name(SLOT_LOOP), command_name(SLOT_LOOP), NEST_LIMIT});
        return -1;
    }
    t->block_depth = uint8_t(block);
    t->loop_depth = uint8_t(loop);
    t->position = int32_t(l.instruction);
    // The script is switched only when the label lies in another script or the task has no body
    // loaded.
    if (l.script != t->script || !t->body) switch_task_script(t, l.script);
    return 0;
}

int cmd_GOTO() {
    TaskContext* t = g_machine.task;
    // Without argument records there is no label to look up.
    if (t->body->argc[g_machine.instruction] == 0) {
        error_positioned_formatted(ERR_LABEL_NOT_FOUND, 1, {""});
        return -1;
    }
    int label = record_label(t->body->record(g_machine.instruction, 1), 0);
    if (label < 0) return -1;
    return jump_to_label(label) == 0 ? 0 : -1;
}

// WAIT: id 0 frames, id 1 milliseconds; a zero wait does not yield.
int cmd_WAIT() {
    if (fetch_arguments(SLOT_WAIT) != 0) return -1;
    TaskContext* t = g_machine.task;
    int64_t frames = arg_int(argid::WAIT::frames, 0), ms = arg_int(argid::WAIT::ms, 0);
    // A frame count takes precedence over milliseconds; with both zero the task goes on without
    // waiting.
    if (frames != 0) {
        t->wait_frames = int32_t(frames);
        return 1;
    }
    if (ms != 0) {
        t->wait_until = platform::time_get_time() + uint32_t(ms);
        // When the sum comes out as 0 it is moved to 1, because a zero wait_until would read as no
        // wait.
        if (t->wait_until == 0) t->wait_until = 1;  // 0 means no wait
        return 1;
    }
    return 0;
}

// ---- structured blocks ----------------------------------------------------------------------

namespace {

int no_open_block(int slot) {
    error_positioned_formatted(ERR_BLOCK_MISPLACED, 1, {command_name(slot), command_name(slot), command_name(SLOT_IF)});
    return -1;
}

BlockRecord* innermost_block() {
    TaskContext* t = g_machine.task;
    // Callers check that block_depth is above 0 before calling this.
    return t->blocks[t->block_depth - 1].get();
}

}  // namespace

// IF: record 0 the condition, record 1 the else target (0 = none), record 2 the end target.
namespace {

// Opens an IF block (its record: the loop depth, the opening instruction, the end target) and,
// when the condition is false, goes to the next ELSE branch or else the end.
int open_if_block(TaskContext* t, bool condition, uint32_t else_target, uint32_t end_target) {
    // The test keeps one depth free, so block_depth never goes past NEST_LIMIT - 1.
    if (t->block_depth >= NEST_LIMIT - 1) {
        error_positioned_formatted(ERR_NESTING_TOO_DEEP, 1, {command_name(SLOT_IF), command_name(SLOT_IF), 64});
        return -1;
    }
    // The record at this depth is reused when a block was opened here before.
    auto& rec = t->blocks[t->block_depth];
    if (!rec) rec = std::make_unique<BlockRecord>();
    rec->loop_depth = t->loop_depth;
    // The opening instruction is where BLOCKREDO returns to, and end_target is used by ELSE,
    // ELSEJUMP and BLOCKBREAK.
    rec->opening = g_machine.instruction;
    rec->end_target = end_target;
    t->block_depth++;
    // The block is opened even when the condition is false; for example, else_target 0 and
    // end_target 42 move the task to 42.
    if (!condition) t->position = int32_t(else_target ? else_target : end_target);
    return 0;
}

// An IF bound at load: its three records in id order, a condition the fetch would evaluate as an
// integer without a range test, jump targets it would not evaluate.
int if_bound() {
    TaskContext* t = g_machine.task;
    const ScriptBody* b = t->body;
    // The handler skips fetch_arguments: the condition record is evaluated directly and the two
    // targets are read from record lengths, which specialise_IF made sure are never evaluated.
    const ArgumentRecord* r = b->records.data() + b->first_record[g_machine.instruction];
    const int64_t condition = eval_record_int(r[0]);
    if (g_eval.error) return -1;
    return open_if_block(t, condition != 0, r[1].length, r[2].length);
}

}  // namespace

int cmd_IF() {
    if (fetch_arguments(SLOT_IF) != 0) return -1;
    namespace IF = argid::IF;
    // An absent else or end record gives target 0, so a false condition then falls to the end
    // target or to 0.
    return open_if_block(g_machine.task, arg_int(IF::cond, 0) != 0, has_arg(IF::else_) ? arg(IF::else_).length() : 0,
                         has_arg(IF::end) ? arg(IF::end).length() : 0);
}

CommandHandler specialise_IF(const ScriptBody& b, uint32_t i) {
    namespace IF = argid::IF;
    // Only the exact layout if_bound reads is bound: three records in id order with a raw
    // condition; nullptr leaves the generic cmd_IF in place.
    if (b.argc[i] != 3) return nullptr;
    const ArgumentRecord* r = b.records.data() + b.first_record[i];
    if (r[0].id != IF::cond || r[1].id != IF::else_ || r[2].id != IF::end || !r[0].raw) return nullptr;
    const auto not_evaluated = [](uint8_t type) { return type == AT_NONE || type == AT_RAW; };
    const Machine& m = g_machine;
    // The condition must be a plain integer with no range test and both targets unevaluated, so
    // reading them directly gives what the fetch would give.
    if (m.arg_type[SLOT_IF][IF::cond] != AT_NUMERIC || m.arg_test[SLOT_IF][IF::cond] != 0 ||
        !not_evaluated(m.arg_type[SLOT_IF][IF::else_]) || !not_evaluated(m.arg_type[SLOT_IF][IF::end]))
        return nullptr;
    return if_bound;
}

// ELSE: without records the else branch follows; with a false condition go to the next target.
int cmd_ELSE() {
    if (fetch_arguments(SLOT_ELSE) != 0) return -1;
    TaskContext* t = g_machine.task;
    if (t->block_depth == 0) return no_open_block(SLOT_ELSE);
    // A plain ELSE (no condition) simply runs the branch that follows.
    if (!has_arg(argid::ELSE::cond)) return 0;
    // A false condition jumps to the next branch when a nonzero next target is given, otherwise to
    // the block's end; a true one runs this branch.
    if (arg(argid::ELSE::cond).value == 0)
        t->position =
            int32_t(has_arg(argid::ELSE::next) && arg(argid::ELSE::next).length() ? arg(argid::ELSE::next).length()
                                                                                  : innermost_block()->end_target);
    return 0;
}

int cmd_ELSEJUMP() {
    TaskContext* t = g_machine.task;
    if (t->block_depth == 0) return no_open_block(SLOT_ELSE);
    // Reached after a taken branch: the task skips the remaining branches and goes to the end
    // target the IF recorded, while the block stays open.
    t->position = int32_t(innermost_block()->end_target);
    return 0;
}

int cmd_ENDIF() {
    TaskContext* t = g_machine.task;
    if (t->block_depth == 0) return no_open_block(SLOT_ENDIF);
    // The end target is cleared before the depth drops, so the reused record holds no stale
    // target.
    innermost_block()->end_target = 0;
    t->block_depth--;
    return 0;
}

// ---- calls ------------------------------------------------------------------------------------

namespace {

int nesting_limit(int slot) {
    error_positioned_formatted(ERR_NESTING_TOO_DEEP, 1, {command_name(slot), command_name(slot), 64});
    return -1;
}

int no_opening(int slot, int opening) {
    error_positioned_formatted(ERR_BLOCK_MISPLACED, 1, {command_name(slot), command_name(slot), command_name(opening)});
    return -1;
}

// The record of a nesting level, made on first use (out of line: a call or loop reaches a new
// depth rarely, and the common path stays three instructions).
template <class T>
[[gnu::noinline, gnu::cold]] void make_level(std::unique_ptr<T>* r) {
    *r = std::make_unique<T>();
}
template <typename T>
inline T* level(std::array<std::unique_ptr<T>, NEST_LIMIT>& records, int index) {
    // The record is owned by the array and created on first access; callers keep index below
    // NEST_LIMIT by checking depths first.
    auto& r = records[size_t(index)];
    if (!r) make_level(&r);
    return r.get();
}

// Counts packed in the extra word of calls and returns: integers in bits 3-7, reals in bits
// 0-2 (times four) plus bits 14-15, texts in bits 9-13.
void unpack_counts(uint16_t extra, uint8_t counts[3]) {
    // Example: extra 17962 unpacks to 5 integers, 9 reals (2 × 4 + 1) and 3 texts; the real count
    // can reach 31.
    counts[0] = uint8_t((extra >> 3) & 31);
    counts[1] = uint8_t((extra & 7) * 4 + (extra >> 14));
    counts[2] = uint8_t((extra >> 9) & 31);
}

// Stores the values of ids base..base+47 (16 integers, 16 reals evaluated now, 16 texts): GOSUB's
// parameters from i1, RETURN's values from i1. Ids the instruction does not give are cleared.
void store_values(CallValues& v, int base) {
    // Only the part the previous call filled is zeroed, on the assumption that entries past the
    // old counts are already zero or empty.
    std::memset(v.int_given, 0, sizeof v.int_given);
    std::memset(v.real_given, 0, sizeof v.real_given);
    std::memset(v.text_given, 0, sizeof v.text_given);
    std::fill_n(v.ints, v.filled[0], int64_t(0));
    std::fill_n(v.reals, v.filled[1], 0.0);
    uint8_t filled[3] = {};
    bool reals = false;
    // Each id the instruction gives, once: at the position its id map names (the last record).
    const IdMap& given = *g_machine.id_map;
    // Positions run from 1 to argc; for each id only the position its id map names counts, so a
    // repeated id stores the value of its last record.
    for (int p = 1; p <= g_machine.argc; ++p) {
        const ArgumentSlot& a = g_machine.args[p];
        const int k = a.id() - base;
        // Ids outside base..base+47 are not parameters or values and are skipped.
        if (k < 0 || k >= 48 || given.position[a.id()] != p) continue;
        if (k < 16) {
            v.int_given[k] = 1;
            v.ints[k] = a.value;
            filled[0] = std::max(filled[0], uint8_t(k + 1));
        } else if (k < 32) {
            v.real_given[k - 16] = 1;
            filled[1] = std::max(filled[1], uint8_t(k - 16 + 1));
            reals = true;
        } else {
            v.text_given[k - 32] = 1;
            v.texts[k - 32].assign(a.text, a.text_len);
            filled[2] = std::max(filled[2], uint8_t(k - 32 + 1));
        }
    }
    // Texts the previous call filled but this one does not give are emptied.
    for (int i = 0; i < v.filled[2]; ++i)
        if (!v.text_given[i]) v.texts[i].clear();
    // The new counts are the highest given index plus one in each group; for example, i1 and i3
    // alone give an integer count of 3.
    std::memcpy(v.filled, filled, sizeof filled);
    // The reals in the order of their ids.
    for (int i = 0; reals && i < 16; ++i) {
        const ArgumentSlot& a = arg(base + 16 + i);
        // Only raw records are evaluated; an evaluation error is left in g_eval for the caller to
        // check.
        if (v.real_given[i] && a.raw()) v.reals[i] = eval_record_real(*a.record);
    }
}

void end_task_node(Node* node) {
    // The comparison is made before the node is destroyed, and the current-task pointers are
    // cleared afterwards so none is left pointing at the freed node.
    bool current = node == g_machine.task_node;
    destroy_node(node);
    if (current) {
        g_machine.task = nullptr;
        g_machine.task_node = nullptr;
    }
}

}  // namespace

// GOSUB: id 0 the label, 1-16 integer, 17-32 real, 33-48 text parameters.
int cmd_GOSUB() {
    if (fetch_arguments(SLOT_GOSUB, true) != 0) return -1;
    TaskContext* t = g_machine.task;
    uint32_t instr = g_machine.instruction;
    // The callee's frame sits at call_depth + 1, which must stay inside the NEST_LIMIT frames.
    if (t->call_depth >= NEST_LIMIT - 1) return nesting_limit(SLOT_GOSUB);
    // Parameters are stored in the frame of the level being entered, where the called code reads
    // them.
    CallFrame* next = level(t->calls, t->call_depth + 1);
    unpack_counts(t->body->extra[instr], next->params.counts);
    // An argc of 1 means only the label is given, so no parameters are stored.
    if (g_machine.argc != 1) store_values(next->params, argid::GOSUB::i1);
    // The real parameters are evaluated inside store_values, so an error there shows only in
    // g_eval.
    if (g_eval.error) return -1;
    int label = -1;
    if (has_arg(argid::GOSUB::label)) {
        const uint8_t* rec = t->body->record(instr, arg_pos(argid::GOSUB::label));
        // Bytes 2 and 3 of the record hold a pre-found label number in little-endian order; 0
        // means the label must be found by its text.
        label = rec[2] | rec[3] << 8;
        if (label == 0) {
            label = find_label(arg_text(argid::GOSUB::label));
            if (label < 0) {
                error_positioned_formatted(ERR_LABEL_NOT_FOUND, 1, {arg_text(argid::GOSUB::label)});
                return -1;
            }
        }
    } else {
        error_positioned_formatted(ERR_LABEL_NOT_FOUND, 1, {""});
        return -1;
    }
    // The caller's frame keeps the return position, script, line and depths; a failed range check
    // after this leaves call_depth unchanged, so the saved values do no harm.
    CallFrame* here = level(t->calls, t->call_depth);
    here->return_position = t->position;
    here->return_script = t->script;
    here->call_line = t->body->line(instr);
    here->block_depth = t->block_depth;
    here->loop_depth = t->loop_depth;
    if (size_t(label) >= g_tables.labels.size()) {
        error_positioned_formatted(ERR_LABEL_NOT_FOUND, 1, {""});
        return -1;
    }
    t->call_depth++;
    const Label& l = g_tables.labels[size_t(label)];
    t->position = int32_t(l.instruction);
    if (l.script != t->script) switch_task_script(t, l.script);
    return 0;
}

// RETURN: ids 0-15 integer, 16-31 real, 32-47 text values for the caller.
int cmd_RETURN() {
    if (fetch_arguments(SLOT_RETURN) != 0) return -1;
    TaskContext* t = g_machine.task;
    // At call depth 0 a RETURN ends an ordinary task (returning 1) and is an error in a system
    // task.
    if (t->call_depth == 0) {
        if (t->system_task) return no_opening(SLOT_RETURN, SLOT_GOSUB);
        end_task_node(g_machine.task_node);
        return 1;
    }
    CallFrame* caller = level(t->calls, t->call_depth - 1);
    // Returned values go into the caller's frame, the level that becomes current after call_depth
    // is lowered.
    unpack_counts(t->body->extra[g_machine.instruction], caller->returned.counts);
    if (g_machine.argc > 0) store_values(caller->returned, argid::RETURN::i1);
    if (g_eval.error) return -1;
    t->call_depth--;
    t->position = caller->return_position;
    if (caller->return_script != t->script) switch_task_script(t, caller->return_script);
    return 0;
}

// ---- counted loops and block exits ----------------------------------------------------------------

// LOOP: record 0 the count, record 1 the end target (the LOOPEND instruction).
int cmd_LOOP() {
    if (fetch_arguments(SLOT_LOOP) != 0) return -1;
    TaskContext* t = g_machine.task;
    if (t->loop_depth >= NEST_LIMIT - 1) return nesting_limit(SLOT_LOOP);
    // The record at the current loop depth is filled, then the depth is raised to cover it.
    LoopRecord* r = level(t->loops, t->loop_depth);
    r->body_start = t->position;
    r->block_depth = t->block_depth;
    r->end_target = has_arg(argid::LOOP::end) ? arg(argid::LOOP::end).length() : 0;
    // The counter starts at 1 for the first pass through the body.
    r->counter = 1;
    r->count = 0;
    if (has_arg(argid::LOOP::count)) {
        const ArgumentSlot& a = arg(argid::LOOP::count);
        // The count is evaluated only from a raw record; otherwise it stays 0.
        if (a.raw()) r->count = eval_record_int(*a.record);
        if (g_eval.error) return -1;
    }
    t->loop_depth++;
    // With a count of 0 the body is skipped: the task goes to the LOOPEND with counter 0, which
    // then sees 0 >= 0 and closes the loop.
    if (r->count == 0) {
        r->counter = 0;
        t->position = int32_t(r->end_target);
    }
    return 0;
}

int cmd_LOOPEND() {
    TaskContext* t = g_machine.task;
    if (t->loop_depth == 0) {
        error_positioned(ERR_LOOPEND_WITHOUT_LOOP, 1);
        return -1;
    }
    LoopRecord* r = t->loops[t->loop_depth - 1].get();
    // A count of -1 never ends; otherwise, for a count of 3 the checks see counter 1, 2, then 3,
    // so the body runs three times.
    if (r->count != -1 && r->counter >= r->count) {
        t->loop_depth--;
        r->counter = 0;
        r->count = 0;
        r->body_start = 0;
        return 0;
    }
    r->counter++;
    t->position = r->body_start;
    // Each pass restarts at the block depth the loop began at, dropping blocks left open in the
    // body.
    t->block_depth = r->block_depth;
    return 0;
}

int cmd_LOOPBREAK() {
    if (fetch_arguments(SLOT_LOOPBREAK) != 0) return -1;
    TaskContext* t = g_machine.task;
    int64_t n = arg_int(argid::LOOPBREAK::count, 1);
    if (n <= 0) return 0;
    // Breaking out of more loops than are open is an error; zero or a negative count does nothing.
    if (n > t->loop_depth) return no_opening(SLOT_LOOPBREAK, SLOT_LOOP);
    // For example, depth 3 and n 2 leave depth 2, whose record is zeroed so its LOOPEND sees
    // counter 0 >= count 0 and closes it.
    t->loop_depth = uint8_t(t->loop_depth - n + 1);
    LoopRecord* r = t->loops[t->loop_depth - 1].get();
    r->counter = 0;
    r->count = 0;
    t->position = int32_t(r->end_target);
    t->block_depth = r->block_depth;
    return 0;
}

int cmd_LOOPNEXT() {
    if (fetch_arguments(SLOT_LOOPNEXT) != 0) return -1;
    TaskContext* t = g_machine.task;
    int64_t n = arg_int(argid::LOOPNEXT::count, 1);
    if (n <= 0) return 0;
    // The counter is kept, so the LOOPEND the task moves to either starts the next pass or ends
    // the loop as usual.
    int64_t target = int64_t(t->loop_depth) - n + 1;
    if (target <= 0) return no_opening(SLOT_LOOPNEXT, SLOT_LOOP);
    t->loop_depth = uint8_t(target);
    LoopRecord* r = t->loops[t->loop_depth - 1].get();
    t->position = int32_t(r->end_target);
    t->block_depth = r->block_depth;
    return 0;
}

int cmd_BLOCKBREAK() {
    if (fetch_arguments(SLOT_BLOCKBREAK) != 0) return -1;
    TaskContext* t = g_machine.task;
    int64_t n = arg_int(argid::BLOCKBREAK::count, 1);
    if (n <= 0) return 0;
    // The n-th innermost block becomes the innermost; its end target and the loop depth saved at
    // its opening are restored.
    int64_t target = int64_t(t->block_depth) - n + 1;
    if (target <= 0) return no_opening(SLOT_BLOCKBREAK, SLOT_IF);
    t->block_depth = uint8_t(target);
    BlockRecord* r = t->blocks[t->block_depth - 1].get();
    t->position = int32_t(r->end_target);
    t->loop_depth = r->loop_depth;
    return 0;
}

int cmd_BLOCKREDO() {
    if (fetch_arguments(SLOT_BLOCKREDO) != 0) return -1;
    TaskContext* t = g_machine.task;
    int64_t n = arg_int(argid::BLOCKREDO::count, 1);
    if (n <= 0) return 0;
    int64_t target = int64_t(t->block_depth) - n + 1;
    // Block target - 1 is left in the record array and the depth drops below it, so the IF at the
    // block's opening opens it again at the same depth; for example, depth 2 with n 1 reruns the
    // innermost IF.
    if (target <= 0) return no_opening(SLOT_BLOCKREDO, SLOT_IF);
    BlockRecord* r = t->blocks[size_t(target - 1)].get();
    t->position = int32_t(r->opening);
    t->loop_depth = r->loop_depth;
    t->block_depth = uint8_t(target - 1);
    return 0;
}

// ---- tasks -------------------------------------------------------------------------------------

int resolve_task_path(std::string_view path, Node** parent, std::string* leaf) {
    *parent = &g_machine.task_root;
    // An empty path, or just "/", leaves the parent at the task root and the leaf empty.
    leaf->clear();
    if (!path.empty() && path[0] == '/') path.remove_prefix(1);
    if (path.empty()) return 0;
    size_t start = 0;
    // The loop runs to i == size so the end of the path closes the last part like a separator.
    for (size_t i = 0; i <= path.size(); ++i) {
        // The lead byte of a double-byte character takes its trail byte with it, so a trail byte
        // equal to '/' does not split the path.
        if (i < path.size() && platform::is_lead_byte(uint8_t(path[i]))) {
            ++i;
            continue;
        }
        if (i < path.size() && path[i] != '/') continue;
        std::string_view part = path.substr(start, i - start);
        // Empty parts (from "//" or a trailing "/"), "." and ".." make the path malformed.
        if (part.empty() || part == "." || part == "..") return -1;
        // For "a/b/c" the parent becomes child b of child a of the root and the leaf is "c"; each
        // part before the last must already exist.
        if (i == path.size()) {
            leaf->assign(part);
        } else {
            *parent = find_child(*parent, part);
            if (!*parent) return -1;
        }
        start = i + 1;
    }
    return 0;
}

// The task a path names: empty means the current task. Returns -1 for a malformed path.
int find_task(std::string_view path, Node** node, Node** parent, std::string* leaf) {
    if (resolve_task_path(path, parent, leaf) != 0) return -1;
    *node = leaf->empty() ? g_machine.task_node : find_child(*parent, *leaf);
    return 0;
}

// TASK: see the argument list in the command catalogue; creates, starts, configures or restores.
int cmd_TASK() {
    if (fetch_arguments(SLOT_TASK) != 0) return -1;
    std::string_view path = arg_text(argid::TASK::path);
    Node *node = nullptr, *parent = nullptr;
    std::string leaf;
    if (find_task(path, &node, &parent, &leaf) != 0) {
        error_positioned_formatted(ERR_BAD_TASK_NAME, 1, {command_name(SLOT_TASK), path});
        return -1;
    }
    // The operator applies to the task's current priority, or to 1 for a task that does not exist
    // yet.
    int64_t priority = node ? node->key : 1;
    if (has_arg(argid::TASK::priority)) {
        int64_t v = arg(argid::TASK::priority).value;
        uint8_t op = arg(argid::TASK::priority).op();
        int64_t p = apply_operator(op, priority, v);
        // For operator codes 2 to 4 the result is held at 1 or more.
        if (op >= 2 && op <= 4 && p < 1) p = 1;
        priority = p;
        // The task is rekeyed now only when it exists and runnow is not given.
        if (!has_arg(argid::TASK::runnow) && node) rekey(node, priority);
    }
    // A missing task can only be created, and that needs a label.
    if (!node && !has_arg(argid::TASK::label)) {
        error_positioned_formatted(ERR_TASK_NOT_FOUND, 1, {command_name(SLOT_TASK), path});
        return -1;
    }
    if (has_arg(argid::TASK::label)) {
        std::string_view name = arg_text(argid::TASK::label);
        int label = find_label(name);
        if (label < 0) {
            error_positioned_formatted(ERR_LABEL_NOT_FOUND, 1, {name});
            return -1;
        }
        // A new task takes the computed priority when one was given, otherwise 1.
        if (!node) node = create_task(parent, leaf, has_arg(argid::TASK::priority) ? priority : 1);
        if (!node) return -1;
        TaskContext* t = task_of(node);
        const Label& l = g_tables.labels[size_t(label)];
        // The task starts at the label with that label's depths and no open calls.
        t->position = int32_t(l.instruction);
        t->block_depth = l.block_depth;
        t->loop_depth = l.loop_depth;
        t->call_depth = 0;
        switch_task_script(t, l.script);
        // All 16 parameters of each kind are cleared, then only the first 10 integer and real ones
        // can be set; a real parameter takes the argument's integer value.
        for (int i = 0; i < 16; ++i) {
            t->param_int[i] = 0;
            t->param_real[i] = 0.0;
            t->param_text[i].clear();
        }
        for (int i = 0; i < 10; ++i) {
            if (has_arg(argid::TASK::i1 + i)) t->param_int[i] = arg(argid::TASK::i1 + i).value;
            if (has_arg(argid::TASK::r1 + i)) t->param_real[i] = double(arg(argid::TASK::r1 + i).value);
        }
    }
    TaskContext* t = task_of(node);
    if (has_arg(argid::TASK::active)) t->active = uint8_t(arg(argid::TASK::active).value != 0);
    if (has_arg(argid::TASK::enabled)) t->enabled = uint8_t(arg(argid::TASK::enabled).value != 0);
    if (has_arg(argid::TASK::state)) {
        if (restore_task_state(t, arg_text(argid::TASK::state)) != 0) return -1;
    }
    if (has_arg(argid::TASK::runnow)) {
        g_run.rerun_request = 1;
        // The resume marker takes the priority argument's own value, not the computed priority,
        // and 0 without one.
        g_run.resume_marker = has_arg(argid::TASK::priority) ? arg(argid::TASK::priority).value : 0;
    }
    return 0;
}

// TASKEND: id 0 the task path; without it the current task ends.
int cmd_TASKEND() {
    if (fetch_arguments(SLOT_TASKEND) != 0) return -1;
    std::string_view path = arg_text(argid::TASKEND::path);
    Node *node = nullptr, *parent = nullptr;
    std::string leaf;
    // An empty path names the current task; a malformed path and a missing task give the same
    // error.
    if (find_task(path, &node, &parent, &leaf) != 0 || !node) {
        error_positioned_formatted(ERR_TASK_NOT_FOUND, 1, {command_name(SLOT_TASKEND), path});
        return -1;
    }
    TaskContext* t = task_of(node);
    if (t && t->system_task) {
        error_positioned_formatted(ERR_CANNOT_END_SYSTEM_TASK, 1, {command_name(SLOT_TASKEND)});
        return -1;
    }
    bool current = node == g_machine.task_node;
    end_task_node(node);
    // Returns 1 when the current task ended itself, so nothing more of it runs.
    return current ? 1 : 0;
}

// LABELTEST: id 0 the label name, id 1 the result, id 2 a switch that must be given.
int cmd_LABELTEST() {
    if (fetch_arguments(SLOT_LABELTEST) != 0) return -1;
    // Without all three arguments the command does nothing.
    if (!has_arg(argid::LABELTEST::test) || !has_arg(argid::LABELTEST::label) || !has_arg(argid::LABELTEST::result))
        return 0;
    bool exists = find_label(arg_text(argid::LABELTEST::label)) >= 0;
    // The result receives 1 when a label of that name exists and 0 otherwise.
    return write_int_result(arg(argid::LABELTEST::result).ref, exists ? 1 : 0) == 0 ? 0 : -1;
}

// CMDOPTION: argument optN sets the option byte of command slot N.
int cmd_CMDOPTION() {
    if (fetch_arguments(SLOT_CMDOPTION) != 0) return -1;
    for (int s = 1; s <= COMMAND_SLOTS; ++s) {
        const int id = argid::CMDOPTION::opt1 + s - 1;
        // Ids that would reach ARGUMENT_IDS are skipped, so slots past the last id keep their
        // options.
        if (id < ARGUMENT_IDS && has_arg(id)) g_machine.options[s] = uint8_t(arg(id).value);
    }
    return 0;
}

// Only fetches and checks the arguments, reporting any error they raise.
int cmd_ARGCHECK() { return fetch_arguments(SLOT_ARGCHECK) != 0 ? -1 : 0; }

}  // namespace zv
