// The differential check of the compact form of expressions: wherever the decoder covers a token
// stream and the compact form runs it to the end, the token walk must give the same value, the
// same reference and prefix, and no error. The fuzz targets for bodies and the evaluator run it on
// every stream they reach; a difference stops the run like a crash.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/errors.h"
#include "script/compact_expr.h"
#include "script/evaluator.h"

namespace zv::fuzz {

[[noreturn]] inline void compact_differs(const char* what) {
    std::fprintf(stderr, "the compact form and the token walk differ: %s\n", what);
    std::abort();
}

// Whether the operations read a clock (the local time, the millisecond timer, the pausable
// clocks): two evaluations of them may differ by the time between them.
inline bool reads_clock(const std::vector<CompactOp>& ops) {
    for (const CompactOp& op : ops)
        if (op.code != CC_CONST && op.code != CC_USER && op.num < FIRST_USER_VARIABLE &&
            (op.num == 0 || op.num == 1 || op.num == 111))
            return true;
    return false;
}

// Checks the stream in integer arithmetic (and through the converting real entry point) when the
// compact form covers it. The values of streams that read a clock are not compared. The error
// state is left clear.
inline void check_compact_against_walk(const uint8_t* tokens, uint32_t len) {
    std::vector<CompactOp> ops;
    CompactExpr e = compile_compact(tokens, len, &ops);
    if (e.count == 0) {
        if (!ops.empty()) compact_differs("an uncovered stream left operations behind");
        return;
    }
    const bool timed = reads_clock(ops);
    e.ops = ops.data();
    reset_error_state();
    int64_t compact = 0;
    if (!run_compact(e, &compact)) return;  // the token walk runs it in the engine
    const EvalState after = g_eval;
    if (error_state().reports != 0) compact_differs("the compact form reported an error");
    const int64_t walked = eval_int(tokens, len);
    if (g_eval.error || g_eval.stopped || error_state().reports != 0) compact_differs("the token walk failed");
    if (walked != compact && !timed) compact_differs("value");
    if (g_eval.ref.num != after.ref.num || g_eval.ref.index != after.ref.index || g_eval.ref.whole != after.ref.whole)
        compact_differs("reference");
    if (g_eval.prefix != after.prefix) compact_differs("prefix");
    if (eval_real_from_int(tokens, len) != double(compact) && !timed) compact_differs("value as a real");
    reset_error_state();
}

}  // namespace zv::fuzz
