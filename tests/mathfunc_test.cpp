/*
 * Tests the MATHFUNC command, the random generator and the text calculator. The command is run
 * through a CommandRunner: a selector flag picks the function, the X and Y operands are evaluated
 * in the arithmetic of their kind, and the result goes through the variable writers into a real,
 * integer or array-element target. The random generator is checked against std::mt19937 and
 * random_between against a modulo mapping of single draws; calculate_text is tested directly and
 * through the command. The fixture sets sentinel values in its variables, so a target that was
 * never written can be detected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "command_fixture.h"
#include "core/error_numbers.h"
#include "core/run_state.h"
#include "formats/commands.h"
#include "script/machine.h"
#include "script/mathfunc.h"
#include "test_support.h"

namespace zv {
namespace {

namespace M = argid::MATHFUNC;

constexpr double PI = 3.14159265358979323846;
constexpr uint16_t REAL_VAR = 1000, INT_VAR = 1001, TEXT_VAR = 1002, REAL_ARRAY = 1003;
// No case produces this value, so a target still holding it was not written.
constexpr double SENTINEL = -12345.5;

// Short names for the argument ids that serve as selector flags; this enum order is not the order
// in which the command checks them.
enum : uint8_t {
    SIN = M::sin,
    ASIN = M::asin,
    SINH = M::sinh,
    COS = M::cos,
    ACOS = M::acos,
    COSH = M::cosh,
    TAN = M::tan,
    ATAN = M::atan,
    ATAN2 = M::atan2,
    TANH = M::tanh,
    SQRT = M::sqrt,
    ABS = M::abs,
    EXP = M::exp,
    LOG = M::log,
    LOG10 = M::log10,
    POW = M::pow,
    RAND = M::rand,
    CRC = M::crc,
    CALC = M::calc,
};

class MathFunc : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        reset_machine();
        test::load_catalogue_commands();
        // The integer variable starts at -777 and the real one at SENTINEL; REAL_ARRAY has four
        // elements.
        test::declare(REAL_VAR, VT_REAL).reals[0] = SENTINEL;
        test::declare(INT_VAR, VT_INT).ints[0] = -777;
        test::declare(TEXT_VAR, VT_TEXT);
        test::declare(REAL_ARRAY, VT_REAL, {4});
    }
    // Returns the handler's status: 0 on success, -1 after an error, which also sets quit.
    int run(const std::vector<test::Arg>& args) { return mRunner.run(SLOT_MATHFUNC, cmd_MATHFUNC, args); }
    // One selector, operand X, result into the real variable.
    double real_result(uint8_t selector, const test::Tokens& x, uint8_t kind) {
        g_vars[REAL_VAR].reals[0] = SENTINEL;
        EXPECT_EQ(run({test::ref_arg(M::result, REAL_VAR), test::Arg{M::x, kind, x}, test::flag_arg(selector)}), 0);
        return g_vars[REAL_VAR].reals[0];
    }
    test::CommandRunner mRunner;
};

test::Tokens real_tok(double v) { return test::Tokens().real(v); }
test::Tokens int_tok(int64_t v) { return test::Tokens().i64(v); }
// 7 / 2: 3 in integer arithmetic, 3.5 in real arithmetic.
test::Tokens seven_halves() { return test::Tokens().i8(7).i8(2).op(TK_DIV); }

TEST_F(MathFunc, OneOperandFunctions) {
    struct Case {
        uint8_t selector;
        double x, expected;
    };
    const double e = std::exp(1.0);
    // The tolerance is 1e-12; tanh(50) falls within it of 1.
    const Case cases[] = {
        {SIN, PI / 2, 1.0},
        {SIN, 0.0, 0.0},
        {COS, 0.0, 1.0},
        {COS, PI, -1.0},
        {TAN, PI / 4, 1.0},
        {ASIN, 1.0, PI / 2},
        {ACOS, 1.0, 0.0},
        {ACOS, -1.0, PI},
        {SINH, 0.0, 0.0},
        {COSH, 0.0, 1.0},
        {TANH, 50.0, 1.0},
        {ATAN, 1.0, PI / 4},
        {SQRT, 16.0, 4.0},
        {SQRT, 2.0, 1.4142135623730951},
        {EXP, 1.0, e},
        {EXP, 0.0, 1.0},
        {LOG, e, 1.0},
        {LOG, 1.0, 0.0},
        {LOG10, 1000.0, 3.0},
        {LOG10, 0.01, -2.0},
        {SINH, 1.0, (e - 1 / e) / 2},
        {COSH, 1.0, (e + 1 / e) / 2},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(real_result(c.selector, real_tok(c.x), 2), c.expected, 1e-12) << int(c.selector) << " " << c.x;
}

// No domain check is made: NaN and the infinities reach the variable unchanged.
TEST_F(MathFunc, ResultsOutsideTheDomainAreWrittenAsTheyAre) {
    EXPECT_TRUE(std::isnan(real_result(SQRT, real_tok(-1.0), 2)));
    EXPECT_TRUE(std::isnan(real_result(ASIN, real_tok(2.0), 2)));
    EXPECT_TRUE(std::isnan(real_result(ACOS, real_tok(-1.5), 2)));
    EXPECT_TRUE(std::isnan(real_result(LOG, real_tok(-1.0), 2)));
    EXPECT_EQ(real_result(LOG, real_tok(0.0), 2), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(real_result(LOG10, real_tok(0.0), 2), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(real_result(EXP, real_tok(1000.0), 2), std::numeric_limits<double>::infinity());
}

// Only sin and cos compute their operand in real arithmetic whatever its kind; the others
// compute a kind-1 operand in integers first (7 / 2 gives 3).
TEST_F(MathFunc, OperandKindDecidesTheArithmetic) {
    struct Case {
        uint8_t selector, kind;
        double expected;
    };
    // seven_halves is 3 under integer arithmetic and 3.5 under real: SIN and COS give sin(3.5) and
    // cos(3.5) for both kinds, while kind 1 gives exp(3), sqrt(3) and tan(3).
    const Case cases[] = {
        {SIN, 1, std::sin(3.5)},   {SIN, 2, std::sin(3.5)}, {COS, 1, std::cos(3.5)},
        {EXP, 1, std::exp(3.0)},   {EXP, 2, std::exp(3.5)}, {SQRT, 1, std::sqrt(3.0)},
        {SQRT, 2, std::sqrt(3.5)}, {TAN, 1, std::tan(3.0)}, {ATAN, 2, std::atan(3.5)},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(real_result(c.selector, seven_halves(), c.kind), c.expected)
            << int(c.selector) << " kind " << int(c.kind);
}

TEST_F(MathFunc, TwoOperandFunctions) {
    struct Case {
        uint8_t selector;
        double x, y;
        uint8_t ykind;
        double expected;
    };
    // ATAN2 takes X as the first argument of atan2, so X 1 and Y -1 give 3π/4; POW raises X to the
    // power Y.
    const Case cases[] = {
        {ATAN2, 1.0, 1.0, 2, PI / 4},
        {ATAN2, 1.0, -1.0, 2, 3 * PI / 4},
        {ATAN2, -1.0, -1.0, 2, -3 * PI / 4},
        {ATAN2, 0.0, 0.0, 2, 0.0},
        {ATAN2, 1.0, 0.0, 2, PI / 2},
        {POW, 2.0, 10.0, 2, 1024.0},
        {POW, 9.0, 0.5, 2, 3.0},
        {POW, 2.0, -1.0, 2, 0.5},
        {POW, 0.0, 0.0, 2, 1.0},
        {POW, 0.0, -1.0, 2, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        g_vars[REAL_VAR].reals[0] = SENTINEL;
        ASSERT_EQ(run({test::ref_arg(M::result, REAL_VAR), test::Arg{M::x, 2, real_tok(c.x)},
                       test::Arg{M::y, c.ykind, real_tok(c.y)}, test::flag_arg(c.selector)}),
                  0);
        // Infinities are compared exactly because EXPECT_NEAR fails on two infinities, whose
        // difference is NaN.
        if (std::isinf(c.expected))
            EXPECT_EQ(g_vars[REAL_VAR].reals[0], c.expected) << int(c.selector) << " " << c.x << " " << c.y;
        else
            EXPECT_NEAR(g_vars[REAL_VAR].reals[0], c.expected, 1e-12) << int(c.selector) << " " << c.x << " " << c.y;
    }
    // Each operand uses the arithmetic of its own kind: 2 ^ (7 / 2) is 8 with an integer Y.
    ASSERT_EQ(run({test::ref_arg(M::result, REAL_VAR), test::Arg{M::x, 2, real_tok(2.0)},
                   test::Arg{M::y, 1, seven_halves()}, test::flag_arg(POW)}),
              0);
    // Y is computed with integers, so 7 / 2 is 3 and 2^3 is 8.
    EXPECT_DOUBLE_EQ(g_vars[REAL_VAR].reals[0], 8.0);
    EXPECT_DOUBLE_EQ(real_result(POW, real_tok(-8.0), 2), 1.0);  // Y absent is 0: (-8)^0 = 1
}

TEST_F(MathFunc, AbsoluteValueByKind) {
    struct Case {
        uint8_t kind;
        test::Tokens x;
        uint16_t target;
        bool written;
        double expected;  // in the target's type
    };
    // Kinds 1 and 2 write |X|; kinds 3 and 4 leave the target alone.
    const Case cases[] = {
        {1, int_tok(-5), INT_VAR, true, 5},
        {1, int_tok(5), INT_VAR, true, 5},
        {2, real_tok(-2.5), REAL_VAR, true, 2.5},
        {2, real_tok(-2.5), INT_VAR, true, 2},              // real result truncated by the writer
        {1, seven_halves().op(TK_NEG), REAL_VAR, true, 3},  // integer arithmetic: |-(7/2)| = 3
        {3, int_tok(-5), INT_VAR, false, 0},                // other kinds write nothing
        {4, real_tok(-5), REAL_VAR, false, 0},
    };
    for (const Case& c : cases) {
        // Both targets are reset on each case, so a case that writes nothing leaves -777 or
        // SENTINEL.
        g_vars[INT_VAR].ints[0] = -777;
        g_vars[REAL_VAR].reals[0] = SENTINEL;
        ASSERT_EQ(run({test::ref_arg(M::result, c.target), test::Arg{M::x, c.kind, c.x}, test::flag_arg(ABS)}), 0);
        double got = c.target == INT_VAR ? double(g_vars[INT_VAR].ints[0]) : g_vars[REAL_VAR].reals[0];
        double untouched = c.target == INT_VAR ? -777.0 : SENTINEL;
        EXPECT_EQ(got, c.written ? c.expected : untouched) << "kind " << int(c.kind);
    }
    // The most negative integer has no positive counterpart: it wraps to itself.
    ASSERT_EQ(run({test::ref_arg(M::result, INT_VAR), test::Arg{M::x, 1, int_tok(INT64_MIN)}, test::flag_arg(ABS)}), 0);
    EXPECT_EQ(g_vars[INT_VAR].ints[0], INT64_MIN);
}

// Reading down the pairs, each second selector outranks the first. The command checks sin, cos,
// tan, asin, acos, sinh, cosh, tanh, atan, atan2, sqrt, abs, exp, log, log10, pow and then calc.
// With X 0.5 and Y 2, {CALC, POW} gives 0.5² = 0.25 and {EXP, ABS} gives |0.5|.
TEST_F(MathFunc, FirstSelectorInFixedOrderWins) {
    struct Case {
        std::vector<uint8_t> selectors;
        double expected;  // with X = 0.5, Y = 2
    };
    const double x = 0.5;
    const Case cases[] = {
        {{COS, SIN}, std::sin(x)},     {{TAN, COS}, std::cos(x)},
        {{ASIN, TAN}, std::tan(x)},    {{ACOS, ASIN}, std::asin(x)},
        {{SINH, ACOS}, std::acos(x)},  {{COSH, SINH}, std::sinh(x)},
        {{TANH, COSH}, std::cosh(x)},  {{ATAN, TANH}, std::tanh(x)},
        {{ATAN2, ATAN}, std::atan(x)}, {{SQRT, ATAN2}, std::atan2(x, 2.0)},
        {{ABS, SQRT}, std::sqrt(x)},   {{EXP, ABS}, 0.5},
        {{LOG, EXP}, std::exp(x)},     {{LOG10, LOG}, std::log(x)},
        {{POW, LOG10}, std::log10(x)}, {{CALC, POW}, 0.25},
    };
    for (const Case& c : cases) {
        std::vector<test::Arg> args = {test::ref_arg(M::result, REAL_VAR), test::Arg{M::x, 2, real_tok(x)},
                                       test::Arg{M::y, 2, real_tok(2.0)}};
        for (uint8_t s : c.selectors) args.push_back(test::flag_arg(s));
        g_vars[REAL_VAR].reals[0] = SENTINEL;
        ASSERT_EQ(run(args), 0);
        EXPECT_DOUBLE_EQ(g_vars[REAL_VAR].reals[0], c.expected) << int(c.selectors[0]) << "," << int(c.selectors[1]);
    }
}

TEST_F(MathFunc, NoSelectorOrNoTargetWritesNothing) {
    // With no selector nothing is written, and with no result argument there is no target; neither
    // case reports an error.
    ASSERT_EQ(run({test::ref_arg(M::result, REAL_VAR), test::Arg{M::x, 2, real_tok(4.0)}}), 0);
    EXPECT_EQ(g_vars[REAL_VAR].reals[0], SENTINEL);
    ASSERT_EQ(run({test::Arg{M::x, 2, real_tok(4.0)}, test::flag_arg(SQRT)}), 0);
    EXPECT_EQ(g_vars[REAL_VAR].reals[0], SENTINEL);
    EXPECT_EQ(error_state().reports, 0);
    // An absent operand is 0.
    EXPECT_EQ(real_result(COS, test::Tokens(), 2), 1.0);
}

TEST_F(MathFunc, ResultsGoThroughTheWriters) {
    // Integer variable: a real result is truncated toward zero.
    ASSERT_EQ(run({test::ref_arg(M::result, INT_VAR), test::Arg{M::x, 2, real_tok(17.0)}, test::flag_arg(SQRT)}), 0);
    EXPECT_EQ(g_vars[INT_VAR].ints[0], 4);
    ASSERT_EQ(run({test::ref_arg(M::result, INT_VAR), test::Arg{M::x, 2, real_tok(-17.0)}, test::flag_arg(SQRT)}), 0);
    EXPECT_EQ(g_vars[INT_VAR].ints[0], 0);  // NaN converts to 0
    // One element of an array.
    ASSERT_EQ(
        run({test::element_arg(M::result, REAL_ARRAY, 2), test::Arg{M::x, 2, real_tok(9.0)}, test::flag_arg(SQRT)}), 0);
    // Only element 2 is written: sqrt(9) = 3.
    EXPECT_EQ(g_vars[REAL_ARRAY].reals, (std::vector<double>{0, 0, 3, 0}));
    // A string target is an error.
    EXPECT_EQ(run({test::ref_arg(M::result, TEXT_VAR), test::Arg{M::x, 2, real_tok(9.0)}, test::flag_arg(SQRT)}), -1);
    EXPECT_EQ(error_state().last_number, ERR_RESULT_TYPE_MISMATCH);
    EXPECT_EQ(g_run.quit.load(), 1);
}

TEST_F(MathFunc, FailingOperandStopsTheCommand) {
    test::Tokens bad;
    // '?' is not a valid token, so evaluating X fails before any result is written.
    bad.op('?');
    EXPECT_EQ(run({test::ref_arg(M::result, REAL_VAR), test::Arg{M::x, 2, bad}, test::flag_arg(SQRT)}), -1);
    EXPECT_EQ(error_state().last_number, ERR_BAD_EXPRESSION);
    EXPECT_EQ(g_vars[REAL_VAR].reals[0], SENTINEL);
}

// ---- random generator ----

TEST(MathRandom, KnownOutputsOfTheStandardSeed) {
    // 5489 is std::mt19937's default seed.
    seed_random(5489);
    const uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (uint32_t v : first) EXPECT_EQ(next_random(), v);
    seed_random(5489);
    uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) v = next_random();
    EXPECT_EQ(v, 4123659995u);  // the 10000th output, the generator's published check value
}

// 2000 draws cross several regenerations of the 624-word state, and seeds 0 and 0xFFFFFFFF are the
// extremes.
TEST(MathRandom, MatchesTheReferenceGeneratorAcrossRegenerations) {
    for (uint32_t seed : {0u, 1u, 42u, 0xFFFFFFFFu, 123456789u}) {
        seed_random(seed);
        std::mt19937 reference(seed);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(next_random(), reference()) << "seed " << seed << " draw " << i;
    }
}

// random_between uses one 32-bit draw and returns lo + draw % n, where n = hi - lo + 1 is computed
// in uint64. For {1, 10} the first draw 3499211612 gives 1 + 2 = 3. For the full int64 range n
// wraps to 0 and the draw is added as it is.
TEST(MathRandom, RangeIsInclusiveWhicheverOrder) {
    struct Case {
        int64_t x, y;
    };
    const Case cases[] = {{1, 10},        {10, 1}, {-3, 3}, {5, 5}, {INT64_MIN, INT64_MAX}, {INT64_MAX - 1, INT64_MAX},
                          {-1, INT64_MIN}};
    for (const Case& c : cases) {
        seed_random(2024);
        std::mt19937 reference(2024);
        int64_t lo = std::min(c.x, c.y), hi = std::max(c.x, c.y);
        uint64_t n = uint64_t(hi) - uint64_t(lo) + 1;
        for (int i = 0; i < 200; ++i) {
            int64_t r = random_between(c.x, c.y);
            ASSERT_GE(r, lo);
            ASSERT_LE(r, hi);
            uint64_t draw = reference();
            ASSERT_EQ(uint64_t(r) - uint64_t(lo), n == 0 ? draw : draw % n) << c.x << " " << c.y;
        }
    }
}

TEST_F(MathFunc, RandomCommandCoversTheRange) {
    seed_random(7);
    std::set<int64_t> seen;
    for (int i = 0; i < 300; ++i) {
        // X is greater than Y here, and 300 draws still reach every value from 1 to 10.
        ASSERT_EQ(run({test::ref_arg(M::result, INT_VAR), test::Arg{M::x, 1, int_tok(10)},
                       test::Arg{M::y, 1, int_tok(1)}, test::flag_arg(RAND)}),
                  0);
        seen.insert(g_vars[INT_VAR].ints[0]);
    }
    EXPECT_EQ(seen, (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Real operands go through the integer evaluator of their kind (truncated).
    ASSERT_EQ(run({test::ref_arg(M::result, INT_VAR), test::Arg{M::x, 2, real_tok(4.9)},
                   test::Arg{M::y, 2, real_tok(4.2)}, test::flag_arg(RAND)}),
              0);
    EXPECT_EQ(g_vars[INT_VAR].ints[0], 4);
}

// ---- CRC-32 and the text calculator ----

TEST_F(MathFunc, Crc32OfTheText) {
    struct Case {
        const char* text;
        int64_t crc;
    };
    // Standard CRC-32 values; 0xCBF43926 is the well-known check for "123456789". The empty text
    // gives 0.
    const Case cases[] = {
        {"abc", 0x352441C2},
        {"", 0},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run({test::ref_arg(M::result, INT_VAR), test::text_arg(M::text, c.text), test::flag_arg(CRC)}), 0);
        EXPECT_EQ(g_vars[INT_VAR].ints[0], c.crc) << c.text;  // zero-extended, never negative
    }
}

TEST(MathCalculator, Formulas) {
    struct Case {
        std::string text;
        int64_t value;
    };
    // / and % truncate toward zero, and a zero divisor leaves the left operand unchanged. Parsing
    // stops at the first character it cannot use and a missing operand counts as 0: "3 +" is 3, "4
    // 5" is 4, and in "2 * x + 1" x ends the formula as 0, giving 0. Tabs are skipped but a
    // newline ends the formula. A missing ')' is accepted and an extra ')' stops parsing. Overflow
    // wraps in 64 bits.
    const Case cases[] = {
        {"12 + 3 * (4 - 1)", 21},
        {"-5 % 3", -2},
        {"7 / 0", 7},
        {"abc", 0},
        {"4 5", 4},
        {"7 % 0", 7},
        {"-7 / 2", -3},
        {"(-7) / 2", -3},
        {"2*(3+4)*5", 70},
        {"(1+2", 3},
        {"((((1))))", 1},
        {"-(2+3)*2", -10},
        {"+5", 5},
        {"3 +", 3},
        {"2 * x + 1", 0},
        {"1\n+2", 1},
        {"\t8 -\t3", 5},
        {"", 0},
        {"10 - 2 - 3", 5},
        {"100 / 7 % 4", 2},
        {"9223372036854775807 + 1", INT64_MIN},
        {"3000000000 * 4000000000", int64_t(12000000000000000000ull)},
        {"(2+3))*4", 5},
        {"2 (3)", 2},
        {"-9223372036854775807 - 2", INT64_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(calculate_text(c.text), c.value) << c.text;
}

TEST(MathCalculator, DeepNestingIsBoundedOnlyByTheText) {
    // Neither the 4000 unclosed parentheses nor their 4000 closers hit a depth limit.
    std::string deep(4000, '(');
    deep += "6*7";
    EXPECT_EQ(calculate_text(deep), 42);
    deep += std::string(4000, ')');
    deep += "+1";
    EXPECT_EQ(calculate_text(deep), 43);
}

TEST_F(MathFunc, CalculatorThroughTheCommand) {
    ASSERT_EQ(
        run({test::ref_arg(M::result, INT_VAR), test::text_arg(M::text, "12 + 3 * (4 - 1)"), test::flag_arg(CALC)}), 0);
    EXPECT_EQ(g_vars[INT_VAR].ints[0], 21);
    // The integer result -2 is stored in the real variable as -2.0.
    ASSERT_EQ(run({test::ref_arg(M::result, REAL_VAR), test::text_arg(M::text, "-5 % 3"), test::flag_arg(CALC)}), 0);
    EXPECT_EQ(g_vars[REAL_VAR].reals[0], -2.0);
    // The text is the whole string expression: a number converted to text works too.
    ASSERT_EQ(run({test::ref_arg(M::result, INT_VAR),
                   test::Arg{M::text, 3, test::Tokens().i8(6).i8(7).op(TK_MUL).op(TK_TOSTR)}, test::flag_arg(CALC)}),
              0);
    EXPECT_EQ(g_vars[INT_VAR].ints[0], 42);
}

}  // namespace
}  // namespace zv
