#include <gtest/gtest.h>

#include <string>

#include "core/run_state.h"
#include "script/evaluator.h"
#include "test_support.h"

namespace zv {
namespace {

using test::Tokens;

class Evaluator : public ::testing::Test {
protected:
    void SetUp() override { test::fresh_engine(); }

    int64_t integer(const Tokens& t) { return eval_int(t.data(), t.size()); }
    double real(const Tokens& t) { return eval_real(t.data(), t.size()); }
    std::string text(const Tokens& t) {
        char buf[TEXT_BUFFER];
        uint32_t n = eval_string(t.data(), t.size(), buf);
        return std::string(buf, n);
    }
    // num("text") in integer or real arithmetic.
    int64_t text_as_int(const std::string& s) { return integer(Tokens().text(s).op(TK_TONUM)); }
    double text_as_real(const std::string& s) { return real(Tokens().text(s).op(TK_TONUM)); }
};

TEST_F(Evaluator, TextToNumber) {
    struct Case {
        const char* text;
        int64_t value;
    };
    const Case cases[] = {
        {"0x1Fzz", 31},
        {"0xFFFFFFFFFFFFFFFF", -1},
        {"12.9", 12},
        {"-12.9", -12},
        {"1-2", 1},
        {"", 0},
        {"-42", -42},
        {"007", 7},
        {"99999999999999999999", INT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_as_int(c.text), c.value) << c.text;
        EXPECT_EQ(error_state().reports, 0) << c.text;
    }
    EXPECT_DOUBLE_EQ(text_as_real("2.5"), 2.5);
    EXPECT_DOUBLE_EQ(text_as_real("-3"), -3.0);
}

TEST_F(Evaluator, BadNumberTexts) {
    // Seventeen hex digits stop the evaluation without a message.
    Tokens seventeen = Tokens().i8(5).text("0x11111111111111111").op(TK_TONUM).op(TK_ADD);
    integer(seventeen);
    EXPECT_TRUE(g_eval.stopped);
    EXPECT_EQ(error_state().reports, 0);
    // A letter in a decimal text is error 108210.
    text_as_int("12a");
    EXPECT_EQ(error_state().last_number, 108210u);
    EXPECT_EQ(g_run.quit.load(), 1);
}

TEST_F(Evaluator, ArithmeticEdges) {
    EXPECT_EQ(integer(Tokens().i8(7).i8(0).op(TK_DIV)), 0);
    EXPECT_EQ(integer(Tokens().i8(7).i8(0).op(TK_MOD)), 0);
    EXPECT_EQ(integer(Tokens().i8(-7).i8(2).op(TK_MOD)), -1);
    EXPECT_EQ(integer(Tokens().i8(-7).i8(2).op(TK_DIV)), -3);
    EXPECT_EQ(integer(Tokens().i64(INT64_MIN).i8(-1).op(TK_DIV)), INT64_MIN);
    EXPECT_EQ(integer(Tokens().i64(INT64_MAX).i8(2).op(TK_MUL)), -2);
    EXPECT_DOUBLE_EQ(real(Tokens().i8(7).i8(0).op(TK_DIV)), 0.0);
    // In real arithmetic % and the bitwise operators leave the left operand.
    for (uint8_t op : {TK_MOD, TK_BAND, TK_BOR, TK_BXOR})
        EXPECT_DOUBLE_EQ(real(Tokens().real(6.5).i8(3).op(op)), 6.5) << char(op);
    EXPECT_EQ(integer(Tokens().i8(6).i8(3).op(TK_BXOR)), 5);
    EXPECT_EQ(integer(Tokens().real(2.9).op(TK_NEG)), -2);  // truncated on push
    EXPECT_EQ(integer(Tokens().i8(3).i8(-1).op(TK_LT)), 0);
    EXPECT_EQ(integer(Tokens().i8(0).i8(5).op(TK_LOR)), 1);
    EXPECT_EQ(integer(Tokens().i8(2).i8(5).op(TK_LAND)), 1);
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(Evaluator, StringsAndConversions) {
    EXPECT_EQ(text(Tokens().text("ab").text("cd").op(TK_ADD)), "abcd");
    EXPECT_EQ(text(Tokens().i32(-120).op(TK_TOSTR)), "-120");
    char buf[TEXT_BUFFER];
    Tokens r = Tokens().real(1.5).op(TK_TOSTR);
    uint32_t n = eval_string_real(r.data(), r.size(), buf);
    EXPECT_EQ(std::string(buf, n), "1.500000");
    // Escapes: \\ \n \t, a dropped backslash, and a backslash that cannot protect the quote.
    EXPECT_EQ(text(Tokens().text("a\\\\b\\nc\\td\\qe")),
              "a\\b\nc\td"
              "qe");
    Tokens cut;
    cut.text("x\\\"y");  // stored bytes: "x\"y"  -> ends at the quote after the backslash
    EXPECT_EQ(text(cut), "x");
    // cp932 pairs are copied as they are, even a trail byte equal to the backslash.
    std::string so = platform::utf8_to_cp932("ソ");  // 0x83 0x5C
    ASSERT_EQ(so.size(), 2u);
    EXPECT_EQ(text(Tokens().text(so)), so);
    EXPECT_EQ(integer(Tokens().text("same").text("same").op(TK_EQ)), 1);
    EXPECT_EQ(integer(Tokens().text("same").text("diff").op(TK_NE)), 1);
    EXPECT_EQ(error_state().reports, 0);
    integer(Tokens().text("a").i8(1).op(TK_ADD));
    EXPECT_EQ(error_state().last_number, 160010u);
}

TEST_F(Evaluator, ConcatenationStopsAtTheLimit) {
    std::string a(4000, 'a'), b(95, 'b'), c(96, 'c');
    EXPECT_EQ(text(Tokens().text(a).text(b).op(TK_ADD)).size(), 4095u);
    EXPECT_EQ(text(Tokens().text(a).text(c).op(TK_ADD)), a);  // 4096 would not fit: left unchanged
}

TEST_F(Evaluator, VariablesSubscriptsAndReferences) {
    Variable& v = g_vars[1000];
    v.type = VT_INT;
    v.dims = 2;
    v.size[0] = 3;
    v.size[1] = 4;
    ASSERT_EQ(create_storage_int(v, 0), 0);
    v.ints[1 * 4 + 2] = 77;
    EXPECT_EQ(integer(Tokens().sub(1000).i8(1).op(TK_COMMA).i8(2).op(TK_CLOSE)), 77);
    EXPECT_EQ(g_eval.ref.num, 1000u);
    EXPECT_EQ(g_eval.ref.index, 6);
    // A reference pushes variable number and element index instead of the value.
    EXPECT_EQ(integer(Tokens().sub(1000, 0x60).i8(1).op(TK_COMMA).i8(2).op(TK_CLOSE)), (int64_t(1000) << 32) | 6);
    // Through system value 50 the reference reaches the same element.
    EXPECT_EQ(integer(Tokens().sub(50).i64((int64_t(1000) << 32) | 6).op(TK_CLOSE)), 77);
    EXPECT_EQ(integer(Tokens().sub(50).var(1000, 0x23).i8(1).op(TK_COMMA).i8(2).op(TK_CLOSE)), 77);
    EXPECT_EQ(error_state().reports, 0);
    // A subscript of -1 and one past the end fail the bounds test.
    integer(Tokens().sub(1000).i8(-1).op(TK_COMMA).i8(0).op(TK_CLOSE));
    EXPECT_EQ(error_state().last_number, 107010u);
    reset_error_state();
    integer(Tokens().sub(1000).i8(3).op(TK_COMMA).i8(0).op(TK_CLOSE));
    EXPECT_EQ(error_state().last_number, 107010u);
    reset_error_state();
    // Wrong number of subscripts through a reference.
    integer(Tokens().sub(50).var(1000, 0x23).i8(1).op(TK_CLOSE));
    EXPECT_EQ(error_state().last_number, 107020u);
    reset_error_state();
    // A variable number without a slot.
    integer(Tokens().var(2000));
    EXPECT_EQ(error_state().last_number, 108010u);
}

TEST_F(Evaluator, WholeVariableAndSystemValues) {
    integer(Tokens().whole(1001));
    EXPECT_EQ(g_eval.ref.whole, 1);
    EXPECT_EQ(g_eval.ref.num, 1001u);
    EXPECT_DOUBLE_EQ(real(Tokens().var(10)), 3.141592653589793);
    EXPECT_EQ(integer(Tokens().var(108)), 555);
    EXPECT_EQ(text(Tokens().var(128)), "W0");
}

TEST_F(Evaluator, DamagedStreamsReportInsteadOfReading) {
    const uint8_t unknown[] = {'?', 0, 0};
    eval_int(unknown, sizeof unknown);
    EXPECT_EQ(error_state().last_number, 900030u);
    reset_error_state();
    const uint8_t truncated[] = {TK_LONG, 8, 0, 1, 2};  // payload says 8 bytes, 2 present
    eval_int(truncated, sizeof truncated);
    EXPECT_EQ(error_state().last_number, 900030u);
    reset_error_state();
    eval_int(Tokens().op(TK_ADD).data(), 3);  // operator on an empty stack
    EXPECT_EQ(error_state().last_number, 900030u);
    reset_error_state();
    // An operator that uses up a subscript's placeholder is a damaged stream, not a subscript.
    eval_int(Tokens().i8(1).sub(1000).op(TK_ADD).op(TK_CLOSE).data(),
             Tokens().i8(1).sub(1000).op(TK_ADD).op(TK_CLOSE).size());
    EXPECT_EQ(error_state().last_number, 900030u);
    reset_error_state();
    Tokens deep;
    for (int i = 0; i < EVAL_STACK + 1; ++i) deep.i8(1);
    eval_int(deep.data(), deep.size());
    EXPECT_EQ(error_state().last_number, 900030u);
}

TEST_F(Evaluator, LoadModeMarksVariablesNotConstant) {
    g_eval.load_mode = true;
    g_eval.not_constant = false;
    char buf[TEXT_BUFFER];
    Tokens t = Tokens().text("L").var(1000).op(TK_TOSTR).op(TK_ADD);
    eval_string(t.data(), t.size(), buf);
    EXPECT_TRUE(g_eval.not_constant);
    g_eval.load_mode = false;
    EXPECT_EQ(error_state().reports, 0);
}

}  // namespace
}  // namespace zv
