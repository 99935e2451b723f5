#include "script/compact_expr.h"

#include <cstring>

#include "formats/arithmetic.h"
#include "formats/bytes.h"
#include "formats/formats.h"
#include "script/evaluator.h"
#include "script/variables.h"

namespace zv {

namespace {

// System values read through a reference subscript, or whose reading can report an error: the
// token walk keeps them.
bool system_value_covered(uint32_t num) { return num != 50 && num != 51 && num != 52 && num != 70; }

constexpr uint8_t BINARY_TOKEN[CC_BINARY_COUNT] = {TK_ADD, TK_SUB, TK_MUL, TK_DIV,  TK_MOD, TK_EQ,   TK_NE,  TK_LT,
                                                   TK_GT,  TK_LE,  TK_GE,  TK_LAND, TK_LOR, TK_BAND, TK_BOR, TK_BXOR};

// The operation of a binary operator token; CC_CONST for any other token.
CompactCode binary_code(uint8_t token) {
    for (int k = 0; k < CC_BINARY_COUNT; ++k)
        if (BINARY_TOKEN[k] == token) return CompactCode(CC_ADD + k);
    return CC_CONST;
}

template <class T>
int64_t payload(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return int64_t(v);
}

// The decoder's picture of the token walk's stack: its depth (placeholders of open subscripts
// included) and the open subscripts, innermost last.
struct Shape {
    struct Open {
        int base;  // where the placeholder stands
        uint32_t var;
        uint8_t prefix;
    };
    int depth = 0;
    Open opened[SUBSCRIPT_DEPTH];
    int open = 0;
    // Whether n entries can be taken off the stack: the token walk would fail on too few, and an
    // operator inside a subscript that reaches its placeholder changes what the subscript means.
    bool can_take(int n) const { return depth - n >= (open ? opened[open - 1].base + 1 : 0); }
};

}  // namespace

CompactExpr compile_compact(const uint8_t* tokens, uint32_t len, std::vector<CompactOp>* ops) {
    if (!tokens) return {};
    CompactExpr e;
    std::vector<CompactOp> out;
    Shape shape;
    int deepest = 0;
    uint32_t pos = 0;
    while (pos + 3 <= len) {
        const uint8_t op = tokens[pos];
        const uint32_t plen = uint32_t(tokens[pos + 1]) | uint32_t(tokens[pos + 2]) << 8;
        if (plen > len - pos - 3) return {};
        const uint8_t* p = tokens + pos + 3;
        pos += 3 + plen;
        CompactOp c;
        switch (op) {
            case TK_BYTE:
            case TK_WORD:
            case TK_INT:
            case TK_LONG:
            case TK_REAL: {
                const uint32_t need = op == TK_BYTE ? 1 : op == TK_WORD ? 2 : op == TK_INT ? 4 : 8;
                if (plen < need) return {};
                c.value = op == TK_BYTE   ? payload<int8_t>(p)
                          : op == TK_WORD ? payload<int16_t>(p)
                          : op == TK_INT  ? payload<int32_t>(p)
                          : op == TK_LONG ? payload<int64_t>(p)
                                          : truncate_to_int64([&] {
                                                double d;
                                                std::memcpy(&d, p, sizeof d);
                                                return d;
                                            }());
                out.push_back(c);
                shape.depth++;
                break;
            }
            case TK_VAR:
            case TK_SUBSCRIPT:
            case TK_WHOLE: {
                if (plen < 3) return {};
                const uint8_t prefix = p[0] == 0x60 ? 1 : p[0] == 0x23 ? 2 : 0;
                const uint32_t num = uint32_t(p[1]) | uint32_t(p[2]) << 8;
                if (num < FIRST_USER_VARIABLE && !system_value_covered(num)) return {};
                if (op == TK_SUBSCRIPT) {
                    if (shape.open >= SUBSCRIPT_DEPTH) return {};
                    shape.opened[shape.open++] = {shape.depth, num, prefix};
                    shape.depth++;  // the placeholder
                    break;
                }
                c.code = op == TK_WHOLE               ? CC_WHOLE
                         : prefix != 0                ? CC_VAR
                         : num >= FIRST_USER_VARIABLE ? CC_USER
                                                      : CC_SYS;
                if (c.code == CC_USER && num > e.highest_user) e.highest_user = num;
                c.prefix = prefix;
                c.num = num;
                out.push_back(c);
                shape.depth++;
                e.ref_num = num;
                e.prefix = prefix;
                e.element_last = false;
                if (op == TK_WHOLE) e.whole = 1;
                break;
            }
            case TK_CLOSE: {
                if (shape.open == 0) return {};
                const Shape::Open& closed = shape.opened[--shape.open];
                const int n = shape.depth - (closed.base + 1);
                if (n < 0 || n > 255) return {};
                c.code = CC_ELEMENT;
                c.num = closed.var;
                c.prefix = closed.prefix;
                c.count = uint8_t(n);
                if (closed.var < FIRST_USER_VARIABLE && closed.prefix == 0 && n == 1 && out.back().code == CC_CONST) {
                    // A system value's element at a constant subscript: the constant pushed last.
                    out.back().code = CC_SYS_K;
                    out.back().num = closed.var;
                } else {
                    out.push_back(c);
                }
                shape.depth = closed.base + 1;
                e.ref_num = c.num;
                e.prefix = c.prefix;
                e.element_last = true;
                break;
            }
            case TK_COMMA: break;
            case TK_NEG:
                if (!shape.can_take(1)) return {};
                if (!out.empty() && out.back().code == CC_CONST) {
                    out.back().value = wrap_neg(out.back().value);
                } else {
                    c.code = CC_NEG;
                    out.push_back(c);
                }
                break;
            default: {
                const CompactCode code = binary_code(op);
                if (code == CC_CONST || !shape.can_take(2)) return {};  // texts and unknown tokens
                const size_t n = out.size();
                // A constant on top was pushed by the last operation, a second one below it by the
                // one before: two fold into one, one becomes the operator's right operand.
                if (n >= 2 && out[n - 1].code == CC_CONST && out[n - 2].code == CC_CONST) {
                    out[n - 2].value = int_binary(op, out[n - 2].value, out[n - 1].value);
                    out.pop_back();
                } else if (n >= 1 && out[n - 1].code == CC_CONST) {
                    out[n - 1].code = uint8_t(code + CC_BINARY_COUNT);
                } else {
                    c.code = code;
                    out.push_back(c);
                }
                shape.depth--;
                break;
            }
        }
        if (shape.depth > deepest) deepest = shape.depth;
        if (deepest > COMPACT_STACK) return {};
    }
    // A cut-off token at the end, or subscripts left open (the token walk gives their
    // placeholders as values): the token walk's.
    if (pos != len || shape.open != 0 || out.empty() || out.size() > 0xFFFF) return {};
    e.first = uint32_t(ops->size());
    e.count = uint16_t(out.size());
    if (out.size() == 1 && out[0].code == CC_CONST) {
        e.shape = SHAPE_CONSTANT;
        e.value = out[0].value;
    } else if (out.size() == 1 && out[0].code == CC_USER) {
        e.shape = SHAPE_USER;
    } else if (out.size() == 2 && out[0].code == CC_USER && out[1].code >= CC_ADD_K) {
        e.shape = SHAPE_USER_CONSTANT;
        e.token = BINARY_TOKEN[out[1].code - CC_ADD_K];
        e.value = out[1].value;
    }
    ops->insert(ops->end(), out.begin(), out.end());
    return e;
}

namespace {

// Whether system value num reads as an integer (its slot's type, or the built-in one without a
// slot): real and text values are the token walk's.
inline bool integer_system_value(uint32_t num) {
    const uint8_t type = num < g_vars.size() ? g_vars[num].type : system_value_type(num);
    return type != VT_REAL && type != VT_TEXT;
}

// Reads element `index` of variable num as the token walk pushes it in integer arithmetic; false
// where the token walk would report an error or push a text. Out of line, like element_index: the
// run loop stays small for the common operations.
[[gnu::noinline]] bool read_element(uint32_t num, int64_t index, uint8_t prefix, int64_t* out) {
    Variable* v = variable(num);
    if (num >= FIRST_USER_VARIABLE && !v) return false;
    if (prefix != 0) {
        const uint64_t hi = (uint64_t(num) + (uint64_t(index) >> 32)) & 0xFFFFFFFFu;
        *out = int64_t((hi << 32) | (uint64_t(index) & 0xFFFFFFFFu));
        return true;
    }
    if (num < FIRST_USER_VARIABLE) {
        if (!integer_system_value(num)) return false;
        *out = system_int(num, index);
        return true;
    }
    const size_t at = size_t(index);
    switch (v->type) {
        case VT_INT: *out = at < v->ints.size() ? v->ints[at] : 0; return true;
        case VT_REAL: *out = at < v->reals.size() ? truncate_to_int64(v->reals[at]) : 0; return true;
        case VT_TEXT: return false;
        default: *out = 0; return true;
    }
}

// The element named by n subscripts s; false where the token walk reports an error.
[[gnu::noinline]] bool element_index(uint32_t num, const int64_t* s, int n, int64_t* index) {
    if (num < FIRST_USER_VARIABLE) {
        *index = n > 0 ? s[0] : 0;
        return true;
    }
    const Variable* v = variable(num);
    if (!v) return false;
    uint64_t idx = 0;
    for (int j = 0; j < v->dims; ++j) {
        const int64_t sj = j < n ? s[j] : 0;
        if (uint64_t(sj) > 0xFFFFFFFFu || uint32_t(sj) > uint32_t(v->size[j]) - 1u) return false;
        idx = idx * uint32_t(v->size[j]) + uint32_t(sj);
    }
    if (v->dims == 0 && n > 0 && uint64_t(s[0]) != 0) return false;
    *index = int64_t(idx);
    return true;
}

// User variable v's element 0 (a value, without prefix); v exists.
inline bool read_user(const Variable& v, uint32_t num, int64_t* out) {
    if (v.type == VT_INT) {
        *out = v.ints.empty() ? 0 : v.ints[0];
        return true;
    }
    return read_element(num, 0, 0, out);
}

}  // namespace

bool run_compact_ops(const CompactExpr& e, int64_t* out) {
    if (g_eval.load_mode || g_eval.declaration_mode) return false;
    // Every user variable a CC_USER operation reads exists (without it the token walk reports
    // the variable, whichever operation meets it first: the form only reads).
    if (e.highest_user >= g_vars.size()) return false;
    const Variable* vars = g_vars.data();
    int64_t stack[COMPACT_STACK];
    int64_t* sp = stack;  // the next free entry
    int64_t element = 0;  // the index of the last element read
    for (const CompactOp *op = e.ops, *end = e.ops + e.count; op != end; ++op) {
        switch (op->code) {
            case CC_CONST: *sp++ = op->value; break;
            case CC_USER:
                if (!read_user(vars[op->num], op->num, sp)) return false;
                ++sp;
                break;
            case CC_SYS: {
                if (!integer_system_value(op->num)) return false;
                *sp++ = system_int(op->num, 0);
                break;
            }
            case CC_VAR:
                if (!read_element(op->num, 0, op->prefix, sp)) return false;
                ++sp;
                break;
            case CC_ELEMENT:
                sp -= op->count;
                if (op->num < FIRST_USER_VARIABLE && op->prefix == 0) {
                    // A system value's element: the first subscript is the index.
                    element = op->count > 0 ? sp[0] : 0;
                    if (!integer_system_value(op->num)) return false;
                    *sp++ = system_int(op->num, element);
                    break;
                }
                if (!element_index(op->num, sp, op->count, &element)) return false;
                if (!read_element(op->num, element, op->prefix, sp)) return false;
                ++sp;
                break;
            case CC_SYS_K:
                element = op->value;
                if (!integer_system_value(op->num)) return false;
                *sp++ = system_int(op->num, element);
                break;
            case CC_WHOLE: *sp++ = 0; break;
            case CC_NEG: sp[-1] = wrap_neg(sp[-1]); break;
#define ZV_BINARY(CODE, TOKEN)                     \
    case CODE:                                     \
        --sp;                                      \
        sp[-1] = int_binary(TOKEN, sp[-1], sp[0]); \
        break;                                     \
    case CODE##_K: sp[-1] = int_binary(TOKEN, sp[-1], op->value); break;
                ZV_BINARY(CC_ADD, TK_ADD)
                ZV_BINARY(CC_SUB, TK_SUB)
                ZV_BINARY(CC_MUL, TK_MUL)
                ZV_BINARY(CC_DIV, TK_DIV)
                ZV_BINARY(CC_MOD, TK_MOD)
                ZV_BINARY(CC_EQ, TK_EQ)
                ZV_BINARY(CC_NE, TK_NE)
                ZV_BINARY(CC_LT, TK_LT)
                ZV_BINARY(CC_GT, TK_GT)
                ZV_BINARY(CC_LE, TK_LE)
                ZV_BINARY(CC_GE, TK_GE)
                ZV_BINARY(CC_LAND, TK_LAND)
                ZV_BINARY(CC_LOR, TK_LOR)
                ZV_BINARY(CC_BAND, TK_BAND)
                ZV_BINARY(CC_BOR, TK_BOR)
                ZV_BINARY(CC_BXOR, TK_BXOR)
#undef ZV_BINARY
            default: return false;
        }
    }
    // As reset_eval_state() and the variable tokens leave it.
    g_eval.ref = VarRef{e.ref_num, e.element_last ? element : 0, e.whole};
    g_eval.prefix = e.prefix;
    g_eval.error = false;
    g_eval.stopped = false;
    g_eval.decl_subscripts = 0;
    *out = sp != stack ? stack[0] : 0;
    return true;
}

}  // namespace zv
