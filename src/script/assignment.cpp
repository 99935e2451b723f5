/*
 * Runs the script commands that assign and declare variables. cmd_LET gets its target from record
 * 0, either straight from a one-variable compact form or by evaluating the record, which leaves a
 * VarRef in g_eval.ref. Targets below FIRST_USER_VARIABLE go to assign_system_value. User
 * variables either get new storage for a whole reference or have one element updated.
 * specialise_LET lets let_int_variable take a plain variable target at load, and that path falls
 * back to cmd_LET for any non-integer. DIM, DIMF and DIMS declare in declaration mode and then
 * create storage from the initial value.
 */
#include "script/assignment.h"

#include <algorithm>
#include <cstring>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/arithmetic.h"
#include "formats/commands.h"
#include "formats/formats.h"
#include "script/evaluator.h"
#include "script/input_values.h"
#include "script/machine.h"
#include "script/text_buffers.h"
#include "script/variables.h"

namespace zv {

// Holds the values that system values 15, 117-120 and 132 write through assign_system_value.
AssignableSystemValues g_sysvals;

namespace {

// The two records every command here evaluates itself: the variable and the value. False (error
// 900030 reported) when the instruction lacks one or its tokens.
inline bool variable_and_value(const ArgumentRecord** variable, const ArgumentRecord** value) {
    const ArgumentRecord* r = nullptr;
    const int n = own_records(&r);
    if (n < 0) return false;  // no current instruction
    // Both records must exist and carry raw tokens; the error is reported at argument position 1.
    if (n < 2 || !r[0].raw || !r[1].raw) {
        error_positioned(ERR_BAD_EXPRESSION, 1);
        return false;
    }
    *variable = &r[0];
    *value = &r[1];
    return true;
}

int64_t int_value(const ArgumentRecord& a) { return eval_record_int(a); }
double real_value(const ArgumentRecord& a) { return eval_record_real(a); }
uint32_t text_value(const ArgumentRecord& a, char* out) { return eval_record_text(a, out); }

// Element of a variable named by a reference number (variable in the high word).
Variable* referenced(int64_t refnum, int64_t* element) {
    // The high 32 bits give the variable and the low 32 bits the element. For example,
    // 0x0000000500000003 names element 3 of variable 5. An element at or past count yields null.
    Variable* v = variable(uint32_t(uint64_t(refnum) >> 32));
    *element = int64_t(uint32_t(uint64_t(refnum)));
    return v && *element < v->count ? v : nullptr;
}

int assign_system_value(const VarRef& ref, uint8_t op, const ArgumentRecord& value) {
    char text[TEXT_BUFFER];
    // Null when no task runs, which turns the parameter writes (53, 54) into no-ops.
    CallFrame* frame = g_machine.task ? g_machine.task->calls[g_machine.task->call_depth].get() : nullptr;
    switch (ref.num) {
        case 15:
            // Only a plain set takes effect. Other operators leave the limit unchanged and do not
            // evaluate the value.
            if (op == OP_SET) g_sysvals.string_list_limit = int_value(value);
            return 0;
        case 50:
        case 51:
        case 52: {
            int64_t e;
            // ref.index carries a reference number here. A stale reference (no variable or element
            // out of range) is ignored without error, while a wrong type is an error. The operator
            // is ignored and the write is always a plain set.
            Variable* v = referenced(ref.index, &e);
            uint8_t want = ref.num == 50 ? VT_INT : ref.num == 51 ? VT_REAL : VT_TEXT;
            if (!v) return 0;
            if (v->type != want) {
                error_positioned(ERR_REFERENCE_TYPE, 1);
                return -1;
            }
            if (want == VT_INT)
                v->ints[size_t(e)] = int_value(value);
            else if (want == VT_REAL)
                v->reals[size_t(e)] = real_value(value);
            else
                v->texts[size_t(e)].assign(text, text_value(value, text));
            return 0;
        }
        case 53:
            // The index must be below both the frame's integer count and the 16 slots. filled[0]
            // then grows to cover it; for example, index 2 makes it at least 3.
            if (frame && ref.index >= 0 && ref.index < frame->params.counts[0] && ref.index < 16) {
                frame->params.ints[ref.index] = int_assign(op, frame->params.ints[ref.index], int_value(value));
                frame->params.filled[0] = std::max(frame->params.filled[0], uint8_t(ref.index + 1));
            }
            return 0;
        case 54:
            // Only operators numbered up to 4 are applied to real parameters; any other operator
            // is dropped silently.
            if (frame && op <= 4 && ref.index >= 0 && ref.index < frame->params.counts[1] && ref.index < 16) {
                frame->params.reals[ref.index] = real_assign(op, frame->params.reals[ref.index], real_value(value));
                frame->params.filled[1] = std::max(frame->params.filled[1], uint8_t(ref.index + 1));
            }
            return 0;
        case 117:
        case 118:
        case 119:
        case 120:
            if (op == OP_SET) g_sysvals.window_requests[ref.num - 117] = int_value(value);
            return 0;
        case 122:
        case 123: {
            // The value is evaluated whatever the operator. An operator other than set or add
            // leaves the buffer unchanged, and an over-long result is clipped to SHARED_TEXT_SIZE
            // - 1 characters.
            uint32_t n = text_value(value, text);
            std::string& buf = g_shared_text[ref.num - 122];
            if (op == OP_SET)
                buf.assign(text, n);
            else if (op == OP_ADD)
                buf.append(text, n);
            if (buf.size() > SHARED_TEXT_SIZE - 1) buf.resize(SHARED_TEXT_SIZE - 1);
            return 0;
        }
        case 132:
            if (op == OP_SET) g_sysvals.last_menu_command = int_value(value);
            return 0;
        default:
            // The value is already evaluated at this point. A return of 1 means the input value
            // took it; anything else counts as read-only.
            if (assign_input_value(ref.num, ref.index, op, int_value(value)) == 1) return 0;
            error_positioned(ERR_READ_ONLY_SYSTEM_VALUE, 1);
            return -1;
    }
}

}  // namespace

// LET: record 0 names the target (its evaluation leaves the reference), record 1 the value;
// byte 3 of record 0 is the assignment operator.
int cmd_LET() {
    const ArgumentRecord *target, *value;
    if (!variable_and_value(&target, &value)) return -1;
    // A target that is one user variable without a prefix decodes to one operation: its number
    // is the whole reference, no evaluation needed.
    const CompactExpr& named = target->compact;
    Variable* v = named.count == 1 && named.ops[0].code == CC_USER ? variable(named.ops[0].num) : nullptr;
    VarRef ref;
    if (v) {
        ref.num = named.ops[0].num;
    } else {
        // Only the reference left behind is wanted; the integer result is discarded.
        eval_record_int(*target);
        if (g_eval.error) return -1;
        ref = g_eval.ref;
    }
    uint8_t op = target->op;
    if (ref.num < FIRST_USER_VARIABLE) {
        // A whole reference to a system value does nothing and still succeeds.
        if (ref.whole) return 0;
        // Evaluating the value can set g_eval.error even when the assignment itself returned 0.
        return assign_system_value(ref, op, *value) == 0 && !g_eval.error ? 0 : -1;
    }
    // Looked up only when the target did not come through the one-variable shortcut.
    if (!v) v = variable(ref.num);
    if (!v) {
        error_positioned(ERR_UNDEFINED_VARIABLE, 1);
        return -1;
    }
    char text[TEXT_BUFFER];
    // A whole-variable target rebuilds the storage from the value, and the operator is not
    // applied.
    if (ref.whole) {
        int r;
        switch (v->type) {
            case VT_INT: r = create_storage_int(*v, int_value(*value)); break;
            case VT_REAL: r = create_storage_real(*v, real_value(*value)); break;
            case VT_TEXT: r = create_storage_text(*v, std::string_view(text, text_value(*value, text))); break;
            default: error_positioned(ERR_RESULT_TYPE_MISMATCH, 1); return -1;
        }
        return r == 0 && !g_eval.error ? 0 : -1;
    }
    // Outside the variable, the value is still evaluated so its errors surface, but nothing is
    // stored.
    bool inside = ref.index >= 0 && ref.index < v->count;
    switch (v->type) {
        case VT_INT: {
            int64_t x = int_value(*value);
            if (g_eval.error) return -1;
            if (inside) v->ints[size_t(ref.index)] = int_assign(op, v->ints[size_t(ref.index)], x);
            return 0;
        }
        case VT_REAL: {
            double x = real_value(*value);
            if (g_eval.error) return -1;
            if (inside) v->reals[size_t(ref.index)] = real_assign(op, v->reals[size_t(ref.index)], x);
            return 0;
        }
        case VT_TEXT: {
            uint32_t n = text_value(*value, text);
            if (g_eval.error) return -1;
            // Only operators 0 and 1 are valid for texts; any other operator is a type mismatch.
            if (op > 1) {
                error_positioned(ERR_RESULT_TYPE_MISMATCH, 1);
                return -1;
            }
            if (!inside) return 0;
            std::string& e = v->texts[size_t(ref.index)];
            // An append that would pass TEXT_MAX leaves the element unchanged instead of clipping
            // it.
            if (op == OP_SET)
                e.assign(text, n);
            else if (e.size() + n <= size_t(TEXT_MAX))
                e.append(text, n);
            return 0;
        }
        default: error_positioned(ERR_RESULT_TYPE_MISMATCH, 1); return -1;
    }
}

namespace {

// A variable without a subscript set from its value (bound at load: the target's compact form is
// that one variable). An integer variable is assigned here as cmd_LET assigns it; any other type,
// or a variable that does not exist, takes cmd_LET's own path.
int let_int_variable() {
    // specialise_LET has already checked the records, so the current instruction's records are
    // read without checking them again.
    const ScriptBody* b = g_machine.task->body;
    const ArgumentRecord* r = b->records.data() + b->first_record[g_machine.instruction];
    Variable* v = variable(r[0].compact.ops[0].num);
    if (!v || v->type != VT_INT) return cmd_LET();
    const int64_t x = int_value(r[1]);
    if (g_eval.error) return -1;
    // A variable with no elements takes no value, although the value was still evaluated.
    if (v->count > 0) v->ints[0] = int_assign(r[0].op, v->ints[0], x);
    return 0;
}

}  // namespace

// Returning nullptr keeps cmd_LET as the handler.
CommandHandler specialise_LET(const ScriptBody& b, uint32_t i) {
    // cmd_LET's own checks, settled once: two records with their tokens.
    if (b.argc[i] < 2) return nullptr;
    const ArgumentRecord* r = b.records.data() + b.first_record[i];
    if (!r[0].raw || !r[1].raw) return nullptr;
    const CompactExpr& target = r[0].compact;
    // System values are excluded so that they keep going through assign_system_value.
    const bool one_variable =
        target.count == 1 && target.ops[0].code == CC_USER && target.ops[0].num >= FIRST_USER_VARIABLE;
    return one_variable ? let_int_variable : nullptr;
}

namespace {

// Declares the variable at position 1 (sizes as subscripts) with the type given.
Variable* declare(const ArgumentRecord& decl, uint8_t type) {
    // In declaration mode the evaluation reports the variable and treats its subscripts as sizes,
    // and run_compact_ops declines it. The mode is cleared before the error check, so a failure
    // does not leave it set.
    g_eval.declaration_mode = true;
    eval_int_by_kind(decl.kind, decl.raw, decl.raw_len());
    g_eval.declaration_mode = false;
    if (g_eval.error) return nullptr;
    Variable* v = variable(g_eval.ref.num);
    if (!v || g_eval.ref.num < FIRST_USER_VARIABLE) {
        error_positioned(ERR_READ_ONLY_SYSTEM_VALUE, 1);
        return nullptr;
    }
    int dims = g_eval.decl_subscripts;
    if (dims < 0 || dims > MAX_DIMENSIONS) {
        error_positioned(ERR_BAD_EXPRESSION, 1);
        return nullptr;
    }
    int32_t sizes[MAX_DIMENSIONS] = {};
    // Each size keeps only its low 32 bits, read as signed. For example, 2^32+5 becomes 5, and
    // 0xFFFFFFFF becomes -1, which element_count is there to reject.
    for (int k = 0; k < dims; ++k) sizes[k] = int32_t(uint32_t(uint64_t(g_eval.decl_sizes[k])));
    if (element_count(sizes, dims) < 0) return nullptr;
    // Shape and type change only after every check has passed, so a failed declaration leaves the
    // variable as it was.
    v->dims = uint8_t(dims);
    // All MAX_DIMENSIONS entries are copied, so the sizes past dims become 0.
    std::copy(sizes, sizes + MAX_DIMENSIONS, v->size);
    v->type = type;
    return v;
}

}  // namespace

int cmd_DIM() {
    const ArgumentRecord *decl, *init;
    // When the records or the declaration fail, the initial value is never evaluated.
    Variable* v = variable_and_value(&decl, &init) ? declare(*decl, VT_INT) : nullptr;
    return v && create_storage_int(*v, int_value(*init)) == 0 && !g_eval.error ? 0 : -1;
}

int cmd_DIMF() {
    const ArgumentRecord *decl, *init;
    Variable* v = variable_and_value(&decl, &init) ? declare(*decl, VT_REAL) : nullptr;
    return v && create_storage_real(*v, real_value(*init)) == 0 && !g_eval.error ? 0 : -1;
}

int cmd_DIMS() {
    const ArgumentRecord *decl, *init;
    Variable* v = variable_and_value(&decl, &init) ? declare(*decl, VT_TEXT) : nullptr;
    if (!v) return -1;
    char text[TEXT_BUFFER];
    // The initial text comes from eval_record_text_integer, not from the text_value path that LET
    // uses.
    uint32_t n = eval_record_text_integer(*init, text);
    return create_storage_text(*v, std::string_view(text, n)) == 0 && !g_eval.error ? 0 : -1;
}

}  // namespace zv
