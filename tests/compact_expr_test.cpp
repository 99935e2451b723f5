// The compact form of expressions against the token walk. For every case the decoder either covers
// the tokens or leaves them to the walk, as expected; a covered expression either runs to exactly
// the walk's value, reference and prefix without an error, or gives way at run time where the walk
// reports an error or meets what the form does not compute.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/compact_expr.h"
#include "script/evaluator.h"
#include "test_support.h"

namespace zv {
namespace {

using test::Tokens;

// Fixture for the compact-form tests: a fresh engine plus four user variables that the cases read
// by number, 1000 to 1003.
class CompactForm : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        Variable& grid = g_vars[1000];  // int 3 x 4, element i holds 10 * i
        grid.type = VT_INT;
        grid.dims = 2;
        grid.size[0] = 3;
        grid.size[1] = 4;
        ASSERT_EQ(create_storage_int(grid, 0), 0);
        // Elements are laid out with the last subscript fastest, so grid(2,3) is flat element 11
        // and holds 110; a lone subscript 2 with the second missing is element 8, holding 80.
        for (size_t i = 0; i < grid.ints.size(); ++i) grid.ints[i] = int64_t(10 * i);
        Variable& r = g_vars[1001];
        r.type = VT_REAL;
        // A real value with a fraction, so "a real variable, truncated" can show that the compact
        // result matches the walk's integer for it.
        ASSERT_EQ(create_storage_real(r, -2.75), 0);
        Variable& t = g_vars[1002];
        t.type = VT_TEXT;
        // A text value that is digits only: read bare it makes the form give way, while a TK_TONUM
        // conversion of it leaves the whole expression to the walk.
        ASSERT_EQ(create_storage_text(t, "12"), 0);
        Variable& n = g_vars[1003];
        n.type = VT_INT;
        // The value 5 is what most cases compute with, e.g. subscripts 5 - 3 and 3 pick grid(2,3).
        ASSERT_EQ(create_storage_int(n, 5), 0);
    }
};

// LEFT_TO_THE_WALK means compile_compact returns a count of 0 and fills no ops; GIVES_WAY means
// the form compiles but run_compact returns false.
enum Outcome { LEFT_TO_THE_WALK, RUNS, GIVES_WAY };

struct Case {
    const char* name;
    Tokens tokens;
    Outcome outcome;
    // 0 leaves the operation count unchecked; "constants fold" expects 1, since 1 + 2 * 3
    // collapses to the single constant 7.
    int ops = 0;  // operations after decoding, when it matters
};

std::vector<Case> cases() {
    Tokens deep;
    // COMPACT_STACK + 1 constants are pushed before the first operator, one more than the form's
    // stack holds, so decoding must refuse it even though the adds would bring it back down to one
    // value.
    for (int i = 0; i < COMPACT_STACK + 1; ++i) deep.i8(1);
    for (int i = 0; i < COMPACT_STACK; ++i) deep.op(TK_ADD);
    return {
        {"constants fold", Tokens().i8(1).i8(2).i8(3).op(TK_MUL).op(TK_ADD), RUNS, 1},
        {"division by zero folds to 0", Tokens().i8(7).i8(0).op(TK_DIV), RUNS, 1},
        {"a real constant is truncated", Tokens().real(-2.9).op(TK_NEG), RUNS, 1},
        {"a constant right operand joins its operator", Tokens().var(1003).i8(4).op(TK_ADD), RUNS, 2},
        {"variables and operators", Tokens().var(1003).var(1003).op(TK_MUL).i8(3).op(TK_MOD).op(TK_NEG), RUNS, 5},
        {"comparisons and logic",
         Tokens().var(1003).i8(5).op(TK_GE).var(1003).i8(9).op(TK_LT).op(TK_LAND).i8(0).op(TK_LOR), RUNS},
        {"an element", Tokens().sub(1000).i8(1).op(TK_COMMA).i8(2).op(TK_CLOSE), RUNS},
        {"an element's subscripts computed",
         Tokens().sub(1000).var(1003).i8(3).op(TK_SUB).op(TK_COMMA).i8(3).op(TK_CLOSE), RUNS},
        {"the last variable leaves the reference",
         Tokens().sub(1000).i8(2).op(TK_COMMA).i8(1).op(TK_CLOSE).var(1003).op(TK_ADD), RUNS},
        {"missing subscripts count as 0", Tokens().sub(1000).i8(2).op(TK_CLOSE), RUNS},
        {"a reference number", Tokens().sub(1000, 0x60).i8(1).op(TK_COMMA).i8(2).op(TK_CLOSE), RUNS},
        {"a reference of a variable", Tokens().var(1003, 0x23), RUNS},
        {"a real variable, truncated", Tokens().var(1001), RUNS},
        {"a whole variable", Tokens().whole(1001).op(TK_COMMA).var(1003), RUNS},
        {"an integer system value", Tokens().var(108).i8(1).op(TK_ADD), RUNS},
        {"a system value's element", Tokens().sub(53).i8(0).op(TK_CLOSE), RUNS},
        {"a system value's element by its first subscript", Tokens().sub(0).i8(9).op(TK_COMMA).i8(2).op(TK_CLOSE),
         RUNS},
        {"a real system value's element", Tokens().sub(10).i8(0).op(TK_CLOSE), GIVES_WAY},
        {"several values give the first", Tokens().i8(4).op(TK_COMMA).var(1003), RUNS},
        {"a subscript out of range", Tokens().sub(1000).i8(3).op(TK_COMMA).i8(0).op(TK_CLOSE), GIVES_WAY},
        {"a negative subscript", Tokens().sub(1000).i8(-1).op(TK_CLOSE), GIVES_WAY},
        {"a text variable", Tokens().var(1002), GIVES_WAY},
        {"a variable without a slot", Tokens().var(2000), GIVES_WAY},
        {"a real system value", Tokens().var(10), GIVES_WAY},
        {"a text literal", Tokens().text("a"), LEFT_TO_THE_WALK},
        {"a conversion", Tokens().var(1002).op(TK_TONUM), LEFT_TO_THE_WALK},
        {"a reference subscript", Tokens().sub(50).i64((int64_t(1000) << 32) | 6).op(TK_CLOSE), LEFT_TO_THE_WALK},
        {"an operator on an empty stack", Tokens().op(TK_ADD), LEFT_TO_THE_WALK},
        {"an operator that takes a subscript's placeholder", Tokens().i8(1).sub(1000).op(TK_ADD).op(TK_CLOSE),
         LEFT_TO_THE_WALK},
        {"a subscript left open", Tokens().sub(1000).i8(1), LEFT_TO_THE_WALK},
        {"a closing without a subscript", Tokens().i8(1).op(TK_CLOSE), LEFT_TO_THE_WALK},
        {"an unknown token", Tokens().i8(1).op('?'), LEFT_TO_THE_WALK},
        {"a stack deeper than the form's", deep, LEFT_TO_THE_WALK},
    };
}

TEST_F(CompactForm, RunsExactlyWhatTheTokenWalkGivesOrGivesWay) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<CompactOp> ops;
        CompactExpr e = compile_compact(c.tokens.data(), uint32_t(c.tokens.size()), &ops);
        // A nonzero count is the decoder's only signal that it covers the tokens.
        ASSERT_EQ(e.count != 0, c.outcome != LEFT_TO_THE_WALK);
        if (c.outcome == LEFT_TO_THE_WALK) {
            EXPECT_TRUE(ops.empty());
            continue;
        }
        if (c.ops) {
            EXPECT_EQ(e.count, c.ops);
        }
        // The CompactExpr is pointed at the vector that compile_compact filled; it must be in
        // place before run_compact reads the ops.
        e.ops = ops.data();

        reset_error_state();
        // Sentinel reference: a case that gives way must leave number 7 untouched.
        g_eval.ref = VarRef{7, 7, 1};  // left as it was when the form gives way
        int64_t compact = 0;
        const bool ran = run_compact(e, &compact);
        // Snapshot taken before eval_int, which rewrites g_eval, so the compact run's reference
        // and prefix can be compared with the walk's.
        const EvalState after = g_eval;
        // Giving way is silent: no error is reported in either outcome.
        EXPECT_EQ(error_state().reports, 0);
        if (c.outcome == GIVES_WAY) {
            EXPECT_FALSE(ran);
            EXPECT_EQ(after.ref.num, 7u);
            continue;
        }
        // The walk runs after the compact form, so its resulting g_eval is the reference that the
        // snapshot must match field by field.
        const int64_t walked = eval_int(c.tokens.data(), uint32_t(c.tokens.size()));
        ASSERT_TRUE(ran);
        EXPECT_EQ(compact, walked);
        EXPECT_FALSE(g_eval.error);
        EXPECT_FALSE(g_eval.stopped);
        EXPECT_EQ(error_state().reports, 0);
        EXPECT_EQ(after.ref.num, g_eval.ref.num);
        EXPECT_EQ(after.ref.index, g_eval.ref.index);
        EXPECT_EQ(after.ref.whole, g_eval.ref.whole);
        EXPECT_EQ(after.prefix, g_eval.prefix);
        EXPECT_FALSE(after.error);
    }
}

// Load and declaration modes each need the walk's handling, so run_compact must refuse while
// either is set, even for an expression it otherwise runs.
TEST_F(CompactForm, LeavesTheSwitchedEvaluationsToTheTokenWalk) {
    std::vector<CompactOp> ops;
    const Tokens t = Tokens().sub(1000).i8(2).op(TK_CLOSE);
    CompactExpr e = compile_compact(t.data(), uint32_t(t.size()), &ops);
    ASSERT_NE(e.count, 0);
    e.ops = ops.data();
    int64_t v = 0;
    // Each mode is switched on alone and cleared afterwards, so each refusal is caused by that
    // mode only.
    for (bool EvalState::*mode : {&EvalState::load_mode, &EvalState::declaration_mode}) {
        g_eval.*mode = true;
        EXPECT_FALSE(run_compact(e, &v));
        g_eval.*mode = false;
    }
    EXPECT_TRUE(run_compact(e, &v));
    // Subscript 2 with the second taken as 0 is flat element 2 * 4 + 0 = 8, holding 80.
    EXPECT_EQ(v, 80);
}

}  // namespace
}  // namespace zv
