// The expression evaluator: runs a compiled postfix token stream on three parallel stacks
// (integer, real, string index) and yields an integer, a real or a text.
#pragma once
#include <cstdint>
#include <string>

#include "script/variables.h"

namespace zv {

inline constexpr int EVAL_STACK = 1024;
inline constexpr int TEXT_MAX = 4095;  // longest text in an expression
inline constexpr int TEXT_BUFFER = 4096;
inline constexpr int STRING_BUFFERS = 1023;  // per evaluation
inline constexpr int SUBSCRIPT_DEPTH = 64;

// State left by the last evaluation for its caller, and the evaluator's switches.
struct EvalState {
    VarRef ref;                 // variable reference of the last variable token
    uint8_t prefix = 0;         // reference kind of that token: 0 value, 1 "`", 2 "#"
    bool load_mode = false;     // variable tokens stop the evaluation (label pre-resolution)
    bool not_constant = false;  // set in load mode when a variable token was met
    bool declaration_mode = false;
    int decl_subscripts = 0;  // declaration mode: subscripts of the declared variable
    int64_t decl_sizes[8] = {};
    bool error = false;    // an error was reported during the last evaluation
    bool stopped = false;  // the evaluation stopped early (with or without a message)
};
extern EvalState g_eval;

// What every evaluation leaves in g_eval before its first token: no reference, no prefix, no
// error, not stopped, no declared subscripts.
inline void reset_eval_state() {
    g_eval.ref = VarRef{};
    g_eval.prefix = 0;
    g_eval.error = false;
    g_eval.stopped = false;
    g_eval.decl_subscripts = 0;
}

// Entry points (mode 1..4); each resets the per-evaluation state.
int64_t eval_int(const uint8_t* tokens, uint32_t len);            // mode 1
int64_t eval_int_from_real(const uint8_t* tokens, uint32_t len);  // mode 2, truncated
double eval_real_from_int(const uint8_t* tokens, uint32_t len);   // mode 1, converted
double eval_real(const uint8_t* tokens, uint32_t len);            // mode 2
// Text into a caller buffer of TEXT_BUFFER bytes (terminated); returns its length.
uint32_t eval_string(const uint8_t* tokens, uint32_t len, char* out);       // mode 3
uint32_t eval_string_real(const uint8_t* tokens, uint32_t len, char* out);  // mode 4

// Selection by the evaluation kind of an argument record.
int64_t eval_int_by_kind(uint8_t kind, const uint8_t* tokens, uint32_t len);
double eval_real_by_kind(uint8_t kind, const uint8_t* tokens, uint32_t len);
uint32_t eval_string_by_kind(uint8_t kind, const uint8_t* tokens, uint32_t len, char* out);

// The text-to-number rule of the `i` token, exposed for commands that convert texts the same
// way. Returns 0 on success, 1 when the text must stop the evaluation silently (bad "0x"
// form), -1 for a character that is not part of a decimal number (error 108210).
int text_to_number(const char* text, size_t len, bool integer, int64_t* ival, double* rval);

}  // namespace zv
