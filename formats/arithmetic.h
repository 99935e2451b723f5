// The script language's arithmetic, one definition for the engine's evaluator and assignments and
// for the compiler's constant folding: conversions, wrapping 64-bit integers, the binary operators
// of expressions on integers and on reals, and the assignment operators. No undefined behaviour.
#pragma once
#include <cmath>
#include <cstdint>

#include "formats/formats.h"

namespace zv {

// Double to s64, truncating toward zero; NaN gives 0 and values outside the range saturate.
inline int64_t truncate_to_int64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

// Wrapping 64-bit arithmetic.
inline int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wrap_neg(int64_t a) { return int64_t(0 - uint64_t(a)); }
// Truncating division; a divisor of 0 gives 0.
inline int64_t safe_div(int64_t a, int64_t b) {
    if (b == 0) return 0;
    if (b == -1) return wrap_neg(a);
    return a / b;
}
// Remainder with the sign of the dividend; a divisor of 0 gives 0.
inline int64_t safe_mod(int64_t a, int64_t b) {
    if (b == 0 || b == -1) return 0;
    return a % b;
}

// The comparisons and the logical operators, alike in both arithmetics: 0 or 1 into *out; false
// for any other token.
template <class T>
[[gnu::always_inline]] inline bool compare_binary(uint8_t token, T x, T y, T* out) {
    switch (token) {
        case TK_EQ: *out = x == y; return true;
        case TK_NE: *out = x != y; return true;
        case TK_LT: *out = x < y; return true;
        case TK_GT: *out = x > y; return true;
        case TK_LE: *out = x <= y; return true;
        case TK_GE: *out = x >= y; return true;
        case TK_LAND: *out = x != 0 && y != 0; return true;
        case TK_LOR: *out = x != 0 || y != 0; return true;
        default: return false;
    }
}

// A binary operator token of an expression (TK_ADD ... TK_BXOR) in integer arithmetic: wrapping
// +, -, *, truncating / and %, comparisons and logic giving 0 or 1, bitwise and, or, xor. An
// unknown token gives the left operand. Always inlined: with a constant token it reduces to the
// one operation.
[[gnu::always_inline]] inline int64_t int_binary(uint8_t token, int64_t x, int64_t y) {
    int64_t r;
    if (compare_binary(token, x, y, &r)) return r;
    switch (token) {
        case TK_ADD: return wrap_add(x, y);
        case TK_SUB: return wrap_sub(x, y);
        case TK_MUL: return wrap_mul(x, y);
        case TK_DIV: return safe_div(x, y);
        case TK_MOD: return safe_mod(x, y);
        case TK_BAND: return x & y;
        case TK_BOR: return x | y;
        case TK_BXOR: return x ^ y;
        default: return x;
    }
}

// The same in real arithmetic: division by 0 gives 0; % and the bitwise operators give the left
// operand.
inline double real_binary(uint8_t token, double x, double y) {
    double r;
    if (compare_binary(token, x, y, &r)) return r;
    switch (token) {
        case TK_ADD: return x + y;
        case TK_SUB: return x - y;
        case TK_MUL: return x * y;
        case TK_DIV: return y == 0.0 ? 0.0 : x / y;
        default: return x;
    }
}

// The operator of an assignment or of a command's numeric argument (the operator byte of an
// argument record): the new value replaces, or is combined with, the current one.
enum AssignOperator : uint8_t {
    OP_SET = 0,
    OP_ADD = 1,
    OP_SUB = 2,
    OP_MUL = 3,
    OP_DIV = 4,
    OP_MOD = 5,
    OP_AND = 6,
    OP_OR = 7,
    OP_XOR = 8,
};

// Integer assignment: wrapping arithmetic; division and remainder by 0 keep the current value,
// and so does an unknown operator.
[[gnu::always_inline]] inline int64_t int_assign(uint8_t op, int64_t current, int64_t v) {
    switch (op) {
        case OP_SET: return v;
        case OP_ADD: return wrap_add(current, v);
        case OP_SUB: return wrap_sub(current, v);
        case OP_MUL: return wrap_mul(current, v);
        case OP_DIV: return v == 0 ? current : safe_div(current, v);
        case OP_MOD: return v == 0 ? current : safe_mod(current, v);
        case OP_AND: return current & v;
        case OP_OR: return current | v;
        case OP_XOR: return current ^ v;
        default: return current;
    }
}

// Real assignment: the remainder and the bitwise operators work on the truncated integers.
inline double real_assign(uint8_t op, double current, double v) {
    switch (op) {
        case OP_SET: return v;
        case OP_ADD: return current + v;
        case OP_SUB: return current - v;
        case OP_MUL: return current * v;
        case OP_DIV: return v == 0.0 ? current : current / v;
        case OP_MOD: {
            const int64_t d = truncate_to_int64(v);
            return d == 0 ? current : double(safe_mod(truncate_to_int64(current), d));
        }
        case OP_AND: return double(truncate_to_int64(current) & truncate_to_int64(v));
        case OP_OR: return double(truncate_to_int64(current) | truncate_to_int64(v));
        case OP_XOR: return double(truncate_to_int64(current) ^ truncate_to_int64(v));
        default: return current;
    }
}

}  // namespace zv
