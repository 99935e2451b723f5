// The compact form of argument expressions. When a body is loaded, every argument expression the
// form covers is decoded once into a short list of operations: constants folded, variable numbers
// and subscript counts resolved, one operation code per operator, run by a single switch over an
// integer stack. It covers expressions evaluated in integer arithmetic (evaluation mode 1) that
// are made of numbers, user variables and their elements, integer system values and the numeric
// operators; the token walk (evaluator.h) runs every other expression.
//
// Nothing the compact form runs changes any state: it only reads. So whenever it meets at run
// time what it does not handle (a variable of another type, a missing variable, a subscript out of
// range), it gives up and the caller runs the same expression with the token walk from the start,
// which then gives the result, the error number and the error position it always gives. When the
// compact form succeeds, its result and what it leaves in g_eval (the reference of the last
// variable, its prefix, no error) are exactly the token walk's.
#pragma once
#include <cstdint>
#include <vector>

#include "formats/arithmetic.h"
#include "script/evaluator.h"
#include "script/variables.h"

namespace zv {

enum CompactCode : uint8_t {
    CC_CONST,    // push value
    CC_USER,     // push element 0 of user variable num
    CC_SYS,      // push integer system value num (element 0)
    CC_VAR,      // push element 0 of variable num, or its reference number with a prefix
    CC_ELEMENT,  // pop count subscripts, push the element of variable num they name
    CC_SYS_K,    // push element `value` of integer system value num (a constant subscript)
    CC_WHOLE,    // the whole variable num: push 0
    CC_NEG,
    // Binary operators on the two top entries, in the order of their expression tokens ...
    CC_ADD,
    CC_SUB,
    CC_MUL,
    CC_DIV,
    CC_MOD,
    CC_EQ,
    CC_NE,
    CC_LT,
    CC_GT,
    CC_LE,
    CC_GE,
    CC_LAND,
    CC_LOR,
    CC_BAND,
    CC_BOR,
    CC_BXOR,
    // ... and the same with value as the right operand (a constant the decoder took in).
    CC_ADD_K,
    CC_SUB_K,
    CC_MUL_K,
    CC_DIV_K,
    CC_MOD_K,
    CC_EQ_K,
    CC_NE_K,
    CC_LT_K,
    CC_GT_K,
    CC_LE_K,
    CC_GE_K,
    CC_LAND_K,
    CC_LOR_K,
    CC_BAND_K,
    CC_BOR_K,
    CC_BXOR_K,
};
inline constexpr int CC_BINARY_COUNT = CC_BXOR - CC_ADD + 1;

struct CompactOp {
    uint8_t code = CC_CONST;
    uint8_t prefix = 0;  // reference kind of a variable: 0 value, 1 "`", 2 "#"
    uint8_t count = 0;   // subscripts of an element
    uint32_t num = 0;    // variable number
    int64_t value = 0;   // constant
};

// Shapes of expression the run answers without its loop of operations.
enum CompactShape : uint8_t {
    SHAPE_OPERATIONS,     // the loop runs the operations
    SHAPE_CONSTANT,       // value
    SHAPE_USER,           // user variable highest_user, element 0
    SHAPE_USER_CONSTANT,  // that, operator `token` value
};

// One decoded expression, with what its evaluation leaves in g_eval, known when it is decoded:
// the reference and prefix of its last variable (the element index, when that variable has
// subscripts, comes from the run) and whether a whole variable was named.
struct CompactExpr {
    const CompactOp* ops = nullptr;  // set by the owner once its list of operations is complete
    uint32_t first = 0;              // index of the first operation in that list
    uint16_t count = 0;              // 0: not covered
    uint8_t prefix = 0;
    uint8_t whole = 0;
    bool element_last = false;  // the last variable is an element
    uint8_t shape = SHAPE_OPERATIONS;
    uint8_t token = 0;  // the operator token of SHAPE_USER_CONSTANT
    uint32_t ref_num = 0;
    uint32_t highest_user = 0;  // the highest user variable its CC_USER operations read
    int64_t value = 0;          // the constant of the shapes that have one
};

// Deepest stack a compact expression may use; deeper expressions stay with the token walk.
inline constexpr int COMPACT_STACK = 64;

// Decodes a token stream evaluated in integer arithmetic, appending its operations to ops. The
// result has count 0 when the compact form does not cover it (ops is then unchanged). Malformed
// streams are never covered: the token walk reports them.
CompactExpr compile_compact(const uint8_t* tokens, uint32_t len, std::vector<CompactOp>* ops);

// Runs e. True with the result in *out and g_eval set as the token walk sets it; false when the
// token walk must run the expression instead (g_eval is then as it was), and always while the
// load-time or declaration switch is on (they change what variable tokens do) unless e is a
// constant. The shapes with one variable are answered here when the variable holds integers;
// anything else goes through the loop.
bool run_compact_ops(const CompactExpr& e, int64_t* out);
inline bool run_compact(const CompactExpr& e, int64_t* out) {
    if (e.shape == SHAPE_CONSTANT) {
        reset_eval_state();
        *out = e.value;
        return true;
    }
    if (e.shape != SHAPE_OPERATIONS && !g_eval.load_mode && !g_eval.declaration_mode &&
        e.highest_user < g_vars.size()) {
        const Variable& v = g_vars[e.highest_user];
        if (v.type == VT_INT && !v.ints.empty()) {
            reset_eval_state();
            g_eval.ref.num = e.highest_user;
            *out = e.shape == SHAPE_USER ? v.ints[0] : int_binary(e.token, v.ints[0], e.value);
            return true;
        }
    }
    return run_compact_ops(e, out);
}

}  // namespace zv
