#include "script/control.h"

#include <cstring>

#include "platform/clock.h"
#include "script/errors.h"
#include "script/evaluator.h"
#include "script/machine.h"
#include "script/tables.h"

namespace zv {

namespace {

uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Label of an argument record: pre-resolved number, or its text looked up now.
int record_label(const uint8_t* rec, int slot_kind_plain) {
    TaskContext* t = g_machine.task;
    ScriptBody* b = t->body;
    uint32_t len = rd32(rec + 4), off = rd32(rec + 8);
    if (len >= LABEL_RESOLVED) return int(len - LABEL_RESOLVED);
    if (off > b->data_size || len > b->data_size - off) {
        error_positioned(900030, 1);
        return -1;
    }
    char text[TEXT_BUFFER];
    const uint8_t* tokens = b->file.data() + b->data_start + off;
    uint32_t n = slot_kind_plain ? eval_string(tokens, len, text) : eval_string_by_kind(rec[2], tokens, len, text);
    if (g_eval.error) return -1;
    int label = find_label(std::string_view(text, n));
    if (label < 0) error_positioned_formatted(108180, 1, {std::string_view(text, n)});
    return label;
}

}  // namespace

int jump_to_label(int label) {
    TaskContext* t = g_machine.task;
    if (label < 0 || size_t(label) >= g_tables.labels.size()) return -1;
    const Label& l = g_tables.labels[size_t(label)];
    int block = l.block_depth, loop = l.loop_depth;
    if (t->call_depth > 0 && t->calls[t->call_depth]) {
        block += t->calls[t->call_depth]->block_depth;
        loop += t->calls[t->call_depth]->loop_depth;
    }
    if (block > NEST_LIMIT - 1) {
        error_positioned_formatted(101600, 1, {command_name(44), command_name(44), 64});
        return -1;
    }
    if (loop >= NEST_LIMIT) {
        error_positioned_formatted(101600, 1, {command_name(55), command_name(55), 64});
        return -1;
    }
    t->block_depth = uint8_t(block);
    t->loop_depth = uint8_t(loop);
    t->position = int32_t(l.instruction);
    if (l.script != t->script || !t->body) switch_task_script(t, l.script);
    return 0;
}

int cmd_GOTO() {
    TaskContext* t = g_machine.task;
    if (t->body->argc[g_machine.instruction] == 0) {
        error_positioned_formatted(108180, 1, {""});
        return -1;
    }
    int label = record_label(t->body->record(g_machine.instruction, 1), 0);
    if (label < 0) return -1;
    return jump_to_label(label) == 0 ? 0 : -1;
}

// WAIT: id 0 frames, id 1 milliseconds; a zero wait does not yield.
int cmd_WAIT() {
    if (fetch_arguments(104) != 0) return -1;
    TaskContext* t = g_machine.task;
    int64_t frames = arg_int(0, 0), ms = arg_int(1, 0);
    if (frames != 0) {
        t->wait_frames = int32_t(frames);
        return 1;
    }
    if (ms != 0) {
        t->wait_until = platform::time_get_time() + uint32_t(ms);
        if (t->wait_until == 0) t->wait_until = 1;  // 0 means no wait
        return 1;
    }
    return 0;
}

// ---- structured blocks ----------------------------------------------------------------------

namespace {

constexpr int SLOT_IF = 44, SLOT_ELSE = 11, SLOT_ELSEJUMP = 45, SLOT_ENDIF = 48;

int no_open_block(int slot) {
    error_positioned_formatted(101300, 1, {command_name(slot), command_name(slot), command_name(SLOT_IF)});
    return -1;
}

BlockRecord* innermost_block() {
    TaskContext* t = g_machine.task;
    return t->blocks[t->block_depth - 1].get();
}

}  // namespace

// IF: record 0 the condition, record 1 the else target (0 = none), record 2 the end target.
int cmd_IF() {
    if (fetch_arguments(SLOT_IF) != 0) return -1;
    TaskContext* t = g_machine.task;
    if (t->block_depth >= NEST_LIMIT - 1) {
        error_positioned_formatted(101600, 1, {command_name(SLOT_IF), command_name(SLOT_IF), 64});
        return -1;
    }
    auto& rec = t->blocks[t->block_depth];
    if (!rec) rec = std::make_unique<BlockRecord>();
    rec->loop_depth = t->loop_depth;
    rec->opening = g_machine.instruction;
    rec->end_target = has_arg(2) ? arg(2).length : 0;
    t->block_depth++;
    if (arg_int(0, 0) == 0) t->position = int32_t(has_arg(1) && arg(1).length ? arg(1).length : rec->end_target);
    return 0;
}

// ELSE: without records the else branch follows; with a false condition go to the next target.
int cmd_ELSE() {
    if (fetch_arguments(SLOT_ELSE) != 0) return -1;
    TaskContext* t = g_machine.task;
    if (t->block_depth == 0) return no_open_block(SLOT_ELSE);
    if (!has_arg(0)) return 0;
    if (arg(0).value == 0)
        t->position = int32_t(has_arg(1) && arg(1).length ? arg(1).length : innermost_block()->end_target);
    return 0;
}

int cmd_ELSEJUMP() {
    TaskContext* t = g_machine.task;
    if (t->block_depth == 0) return no_open_block(SLOT_ELSE);
    t->position = int32_t(innermost_block()->end_target);
    return 0;
}

int cmd_ENDIF() {
    TaskContext* t = g_machine.task;
    if (t->block_depth == 0) return no_open_block(SLOT_ENDIF);
    innermost_block()->end_target = 0;
    t->block_depth--;
    return 0;
}

void install_control_commands() {
    install_command(SLOT_IF, cmd_IF);
    install_command(SLOT_ELSE, cmd_ELSE);
    install_command(SLOT_ELSEJUMP, cmd_ELSEJUMP);
    install_command(SLOT_ENDIF, cmd_ENDIF);
    install_command(42, cmd_GOTO);
    install_command(104, cmd_WAIT);
}

}  // namespace zv
