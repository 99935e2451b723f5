/*
 * Tests the VARUTIL command handler by running it through a command runner with slot-numbered
 * arguments, then checking the script variables, the error state, the quit flag and the message
 * log. The VarUtil fixture rebuilds the engine and declares a fixed set of variables before each
 * test; helpers reset error state between table-driven cases. Groups cover character-counted
 * substring and deletion on cp932 text, case and width conversion, number and text conversion,
 * one-dimensional array resize, insert and remove, and resetting variables to the initial values
 * of their definitions in g_tables.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/run_state.h"
#include "formats/commands.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/varutil.h"
#include "test_support.h"

namespace zv {
namespace {

// Argument slot numbers for VARUTIL in slot order; the same values serve as slot ids in ref_arg
// and number_arg and as selectors in flag_arg, so reordering them changes which argument each test
// sends.
enum : uint8_t {
    SRC = 0,
    DST,
    DELETE,
    SUBSTR,
    POS,
    COUNT,
    CONVERT,
    UPPER,
    MBUPPER,
    LOWER,
    MBLOWER,
    WIDE,
    NARROW,
    RESIZE,
    INSERT,
    REMOVE,
    RESET,
    INT1,
    INT2,
    INT3,
    INT4,
    REAL1,
    REAL2,
    REAL3,
    REAL4,
    STR1,
    STR2,
    STR3,
    STR4,
};

// Variable numbers declared by the fixture: scalars S, D (text), I (int), R (real),
// one-dimensional arrays SA, IA, RA, and the two-dimensional GRID.
constexpr uint16_t S = 1000, D = 1001, I = 1002, R = 1003, SA = 1004, IA = 1005, RA = 1006, GRID = 1007;

// cp932 bytes of a UTF-8 literal.
std::string sj(std::string_view utf8) { return platform::utf8_to_cp932(utf8); }

class VarUtil : public ::testing::Test {
public:
    // Each test starts from a fresh engine and tables. SA holds x, y, z; IA holds 0..9 so shifted
    // elements are easy to trace; RA holds 0.5..3.5; GRID is 2 by 3, six elements.
    void SetUp() override {
        test::fresh_engine();
        reset_machine();
        reset_script_tables();
        test::load_catalogue_commands();
        test::declare(S, VT_TEXT);
        test::declare(D, VT_TEXT);
        test::declare(I, VT_INT);
        test::declare(R, VT_REAL);
        test::declare(SA, VT_TEXT, {3}).texts = {"x", "y", "z"};
        Variable& ia = test::declare(IA, VT_INT, {10});
        std::iota(ia.ints.begin(), ia.ints.end(), 0);
        test::declare(RA, VT_REAL, {4}).reals = {0.5, 1.5, 2.5, 3.5};
        test::declare(GRID, VT_INT, {2, 3});
    }
    void TearDown() override { reset_script_tables(); }
    // Returns the handler's result: 0 on success and -1 on the failures tested here; one
    // conversion case expects 1.
    int run(const std::vector<test::Arg>& args) { return mRunner.run(SLOT_VARUTIL, cmd_VARUTIL, args); }
    // Clears the error record, the quit flag and the dialog message log so each table case checks
    // only its own errors.
    void clear_errors() {
        reset_error_state();
        g_run.quit = 0;
        platform::clear_message_log();
    }
    // The first text element of a variable, which is the whole value of a scalar text variable.
    std::string& text(uint16_t num) { return g_vars[num].texts[0]; }
    test::CommandRunner mRunner;
};

// Builds an int64_t vector from a brace list so EXPECT_EQ compares it against a variable's ints
// with matching types.
std::vector<int64_t> range_ints(std::initializer_list<int64_t> v) { return std::vector<int64_t>(v); }

// ---- substring and deletion ----

struct CutCase {
    std::string text;  // cp932
    // Absent pos or count means that argument is not passed to the handler at all, which is not
    // the same as passing zero.
    std::optional<int64_t> pos, count;
    std::string expected;
    uint32_t error;  // 0: no error
};

// Runs each case with S as source and D as destination, D preset to "unchanged" so a failed case
// can be seen to leave it untouched. The message string names the text (converted back to UTF-8),
// position and count for failure output.
void run_cut_cases(VarUtil* t, uint8_t selector, const std::vector<CutCase>& cases) {
    for (const CutCase& c : cases) {
        t->clear_errors();
        g_vars[S].texts[0] = c.text;
        g_vars[D].texts[0] = "unchanged";
        std::vector<test::Arg> args = {test::ref_arg(SRC, S), test::ref_arg(DST, D), test::flag_arg(selector)};
        if (c.pos) args.push_back(test::number_arg(POS, *c.pos));
        if (c.count) args.push_back(test::number_arg(COUNT, *c.count));
        std::string what = platform::cp932_to_utf8(c.text) + " pos " + (c.pos ? std::to_string(*c.pos) : "-") +
                           " count " + (c.count ? std::to_string(*c.count) : "-");
        int r = (*t).run(args);
        // On failure the handler returns -1, records the expected error number and writes nothing.
        // On success no error is reported and D holds the cut.
        if (c.error) {
            EXPECT_EQ(r, -1) << what;
            EXPECT_EQ(error_state().last_number, c.error) << what;
            EXPECT_EQ(g_vars[D].texts[0], "unchanged") << what;
        } else {
            EXPECT_EQ(r, 0) << what;
            EXPECT_EQ(error_state().reports, 0) << what;
            EXPECT_EQ(g_vars[D].texts[0], c.expected) << what;
        }
        // In both branches the source text must come back unmodified, since the result goes only
        // to D.
        EXPECT_EQ(g_vars[S].texts[0], c.text) << what;
    }
}

TEST_F(VarUtil, SubstringCountsCharacters) {
    const std::string aiu = sj("あいう");
    // Positions and counts are in characters, with two-byte cp932 characters counting once.
    // Position 0 or below acts as 1 and an absent position too. A count of 0, below 0 or absent
    // gives an empty result. Position 1 on empty text passes the position check and then fails on
    // count, while position 2 fails on position.
    run_cut_cases(this, SUBSTR,
                  {
                      {aiu, 2, 1, sj("い"), 0},
                      {aiu, 3, 1, sj("う"), 0},
                      {aiu, 2, 2, sj("いう"), 0},
                      {aiu, 4, 1, "", 120010},
                      {aiu, 2, 3, "", 120020},
                      {aiu, 2, std::nullopt, "", 0},
                      {"abcdef", std::nullopt, 3, "abc", 0},
                      {"abcdef", 1, 3, "abc", 0},
                      {"abcdef", 0, 2, "ab", 0},
                      {"abcdef", -5, 2, "ab", 0},
                      {"abcdef", 6, 1, "f", 0},
                      {"abcdef", 7, 1, "", 120010},
                      {"abc", 2, 0, "", 0},
                      {"abc", 2, -1, "", 0},
                      {"abc", INT64_MAX, 1, "", 120010},
                      {"abc", 1, INT64_MAX, "", 120020},
                      {"", std::nullopt, std::nullopt, "", 0},
                      {"", 1, 1, "", 120020},
                      {"", 2, 0, "", 120010},
                      {sj("aあb"), 2, 2, sj("あb"), 0},
                      {sj("ｱｲｳ"), 2, 1, sj("ｲ"), 0},               // half-width katakana are one-byte characters
                      {sj("ヂ") + "a", 2, 1, "a", 0},              // the trail byte 0x61 is not a character
                      {std::string("a\x82", 2), 2, 1, "\x82", 0},  // a lead byte cut off at the end
                  });
}

// With deletion an absent count leaves the text whole. An absent position starts at character 1,
// so count 6 on "abcdef" empties it and count 7 fails on count. Position 5 count 2 on "abcdef"
// removes "ef".
TEST_F(VarUtil, DeletionCountsCharacters) {
    const std::string aiu = sj("あいう");
    run_cut_cases(this, DELETE,
                  {
                      {aiu, 2, 1, sj("あう"), 0},
                      {aiu, 1, 1, sj("いう"), 0},
                      {aiu, 4, 1, "", 120110},
                      {aiu, 2, 3, "", 120120},
                      {aiu, 2, std::nullopt, aiu, 0},
                      {"abcdef", 1, 2, "cdef", 0},
                      {"abcdef", std::nullopt, 6, "", 0},
                      {"abcdef", std::nullopt, 7, "", 120120},
                      {"abcdef", 5, 2, "abcd", 0},
                      {sj("ヂa"), 1, 1, "a", 0},
                  });
}

// With no destination slot the cut result overwrites the source: "abcdef" minus three characters
// from position 2 leaves "aef".
TEST_F(VarUtil, CutResultGoesBackToTheSourceWithoutDestination) {
    text(S) = sj("あいう");
    ASSERT_EQ(
        run({test::ref_arg(SRC, S), test::flag_arg(SUBSTR), test::number_arg(POS, 2), test::number_arg(COUNT, 1)}), 0);
    EXPECT_EQ(text(S), sj("い"));
    text(S) = "abcdef";
    ASSERT_EQ(
        run({test::ref_arg(SRC, S), test::flag_arg(DELETE), test::number_arg(POS, 2), test::number_arg(COUNT, 3)}), 0);
    EXPECT_EQ(text(S), "aef");
}

// Sources and destinations may be array elements or system values; the uppercase step writes "Y"
// into SA element 2 from the "y" left in D.
TEST_F(VarUtil, SourcesFromElementsAndSystemValues) {
    // An element of a string array.
    ASSERT_EQ(
        run({test::element_arg(SRC, SA, 1), test::ref_arg(DST, D), test::flag_arg(SUBSTR), test::number_arg(COUNT, 1)}),
        0);
    EXPECT_EQ(text(D), "y");
    // Into an element.
    ASSERT_EQ(run({test::ref_arg(SRC, D), test::element_arg(DST, SA, 2), test::flag_arg(UPPER)}), 0);
    EXPECT_EQ(g_vars[SA].texts, (std::vector<std::string>{"x", "y", "Y"}));
    // System value 128 is the name of the main layer root, "W0".
    ASSERT_EQ(run({test::ref_arg(SRC, 128), test::ref_arg(DST, D), test::flag_arg(SUBSTR), test::number_arg(POS, 2),
                   test::number_arg(COUNT, 1)}),
              0);
    // Character 2 of "W0" is "0".
    EXPECT_EQ(text(D), "0");
}

// Each case uses an integer or real variable, or an integer system value, where the text
// operations need a string, or omits the destination NARROW needs. Every case expects error
// 108220, a quit flag of 1 and D left unchanged.
TEST_F(VarUtil, TextOperationsNeedStringVariables) {
    struct Case {
        std::vector<test::Arg> args;
        const char* what;
    };
    const Case cases[] = {
        {{test::ref_arg(SRC, I), test::ref_arg(DST, D), test::flag_arg(SUBSTR)}, "substring of an integer"},
        {{test::ref_arg(SRC, S), test::ref_arg(DST, R), test::flag_arg(SUBSTR)}, "substring into a real"},
        {{test::ref_arg(SRC, R), test::flag_arg(DELETE), test::number_arg(COUNT, 1)}, "deletion from a real"},
        {{test::ref_arg(SRC, S), test::ref_arg(DST, I), test::flag_arg(UPPER)}, "upper into an integer"},
        {{test::ref_arg(SRC, I), test::ref_arg(DST, D), test::flag_arg(WIDE)}, "wide from an integer"},
        {{test::ref_arg(SRC, S), test::flag_arg(NARROW)}, "narrow without a destination"},
        {{test::ref_arg(SRC, 13), test::ref_arg(DST, D), test::flag_arg(LOWER)}, "an integer system value"},
    };
    for (const Case& c : cases) {
        clear_errors();
        text(D) = "unchanged";
        EXPECT_EQ(run(c.args), -1) << c.what;
        EXPECT_EQ(error_state().last_number, 108220u) << c.what;
        EXPECT_EQ(g_run.quit.load(), 1) << c.what;
        EXPECT_EQ(text(D), "unchanged") << c.what;
    }
}

// ---- case and width ----

TEST_F(VarUtil, CaseAndWidthCopies) {
    struct Case {
        uint8_t selector;
        std::string in, out;  // cp932
    };
    const std::string dji = sj("ヂ");  // 0x83 0x61: its trail byte looks like "a"
    // UPPER and LOWER change only one-byte Latin letters, so full-width letters pass through,
    // while MBUPPER and MBLOWER also change full-width Latin. Greek letters stay as they are. The
    // ヂ cases check that a trail byte is skipped while a real following "a" is converted.
    const Case cases[] = {
        {UPPER, sj("abcあxyzａｂ"), sj("ABCあXYZａｂ")},
        {UPPER, dji + "a", dji + "A"},
        {LOWER, sj("ABCｱＡＢ"), sj("abcｱＡＢ")},
        {LOWER, sj("ﾃﾞABC"), sj("ﾃﾞabc")},
        {MBUPPER, sj("abcａｂｚ"), sj("ABCＡＢＺ")},
        {MBUPPER, dji + "a", dji + "A"},
        {MBUPPER, sj("αωあ"), sj("αωあ")},
        {MBLOWER, sj("ABCＡＢＺ"), sj("abcａｂｚ")},
        {MBLOWER, sj("ＡＢ") + dji, sj("ａｂ") + dji},
        {WIDE, sj("Ab1 !~\\ｱｶﾞｰ｡"), sj("Ａｂ１　！～＼アカ゛ー。")},
        {WIDE, sj("\"'あ漢"), sj("＂＇あ漢")},
        {NARROW, sj("Ａｂ１　！～＼アカ゛ー。"), sj("Ab1 !~\\ｱｶﾞｰ｡")},
        {NARROW, sj("ガあ漢"), sj("ガあ漢")},  // no one-byte form
        {NARROW, "\xFA\x57\xEE\xFC", "\"\""},  // both codes of the full-width quotation mark
    };
    // Each conversion goes from S to D; S must be left unmodified.
    for (const Case& c : cases) {
        clear_errors();
        text(S) = c.in;
        text(D) = "unchanged";
        ASSERT_EQ(run({test::ref_arg(SRC, S), test::ref_arg(DST, D), test::flag_arg(c.selector)}), 0)
            << platform::cp932_to_utf8(c.in);
        EXPECT_EQ(text(D), c.out) << int(c.selector) << " " << platform::cp932_to_utf8(c.in) << " -> "
                                  << platform::cp932_to_utf8(text(D));
        EXPECT_EQ(text(S), c.in);
    }
}

// Plain test without the fixture: the 95 printable ASCII bytes and 63 half-width katakana bytes,
// 158 in all, must widen to 316 bytes, one two-byte character each, and narrow back exactly.
TEST(VarUtilWidth, EveryOneByteCharacterWithAWideFormRoundTrips) {
    std::string narrow;
    for (int b = 0x20; b <= 0x7E; ++b) narrow.push_back(char(b));
    for (int b = 0xA1; b <= 0xDF; ++b) narrow.push_back(char(b));
    std::string wide = to_full_width(narrow);
    ASSERT_EQ(wide.size(), narrow.size() * 2);
    // Every even offset of the wide text must start a two-byte character, so no byte was left
    // one-byte.
    for (size_t i = 0; i < wide.size(); i += 2) EXPECT_TRUE(platform::is_lead_byte(uint8_t(wide[i]))) << i;
    EXPECT_EQ(to_half_width(wide), narrow);
    // Bytes without a wide form stay as they are.
    const std::string others = "\t\n\x7F\xA0\xFD\xFE\xFF";
    EXPECT_EQ(to_full_width(others), others);
}

// The 4095-byte source widens to 2047 two-byte characters, 4094 bytes, because a 2048th would need
// 4096. Uppercasing keeps all 4095 bytes since its length does not change.
TEST_F(VarUtil, WideningStopsAtTheTextLimit) {
    text(S) = std::string(4095, 'a');
    ASSERT_EQ(run({test::ref_arg(SRC, S), test::ref_arg(DST, D), test::flag_arg(WIDE)}), 0);
    EXPECT_EQ(text(D).size(), 4094u);
    EXPECT_EQ(to_half_width(text(D)), std::string(2047, 'a'));
    text(S) = std::string(4095, 'b');
    ASSERT_EQ(run({test::ref_arg(SRC, S), test::ref_arg(DST, D), test::flag_arg(UPPER)}), 0);
    EXPECT_EQ(text(D), std::string(4095, 'B'));
}

// ---- number and text conversion ----

TEST_F(VarUtil, NumbersBecomeTexts) {
    struct Case {
        uint16_t src;
        int64_t ival;
        double rval;
        const char* expected;
    };
    // Integers print in plain decimal, INT64_MIN with all its digits; reals print in fixed
    // notation with six decimals, so -1e20 has no exponent.
    const Case cases[] = {
        {I, -42, 0, "-42"},
        {I, 0, 0, "0"},
        {I, INT64_MIN, 0, "-9223372036854775808"},
        {R, 0, 2.5, "2.500000"},
        {R, 0, -1e20, "-100000000000000000000.000000"},
        {R, 0, 1.0 / 3, "0.333333"},
    };
    for (const Case& c : cases) {
        g_vars[I].ints[0] = c.ival;
        g_vars[R].reals[0] = c.rval;
        ASSERT_EQ(run({test::ref_arg(SRC, c.src), test::ref_arg(DST, D), test::flag_arg(CONVERT)}), 0);
        EXPECT_EQ(text(D), c.expected);
    }
}

TEST_F(VarUtil, TextsBecomeNumbers) {
    struct Case {
        std::string text;
        uint16_t dst;
        double expected;  // in the destination's type
    };
    // The destination type picks the conversion: "-3.5" into an integer expects -3. A hexadecimal
    // prefix is accepted and parsing stops at the first non-hex character. An empty text gives 0.
    // Sixteen hex digits of F wrap to -1, while a decimal overflow expects INT64_MAX.
    const Case cases[] = {
        {"-3.5", R, -3.5},
        {"-3.5", I, -3},
        {"0x1F", I, 31},
        {"0x1F", R, 31},
        {"0x1fzz", I, 31},
        {"12", R, 12},
        {"", I, 0},
        {"1-2", I, 1},
        {"12.", I, 12},
        {".5", R, 0.5},
        {"0xFFFFFFFFFFFFFFFF", I, -1},
        {"99999999999999999999", I, double(INT64_MAX)},
    };
    for (const Case& c : cases) {
        clear_errors();
        g_vars[I].ints[0] = 777;
        g_vars[R].reals[0] = 777;
        text(S) = c.text;
        ASSERT_EQ(run({test::ref_arg(SRC, S), test::ref_arg(DST, c.dst), test::flag_arg(CONVERT)}), 0) << c.text;
        double got = c.dst == I ? double(g_vars[I].ints[0]) : g_vars[R].reals[0];
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST_F(VarUtil, ConversionFailures) {
    struct Case {
        std::string text;
        uint16_t src, dst;
        int result;      // handler result
        uint32_t error;  // 0: none
    };
    // Texts the parser rejects expect -1 with error 108210; bad or 17-digit hex expects result 1
    // and no error. Conversions that do not go between text and a number (integer to real, same
    // type, text to text) expect 108200.
    const Case cases[] = {
        {"12a", S, I, -1, 108210},
        {sj("１２"), S, I, -1, 108210},
        {" 12", S, R, -1, 108210},
        {"1e5", S, R, -1, 108210},
        {"0x", S, I, 1, 0},
        {"0xG", S, I, 1, 0},
        {"0x11111111111111111", S, I, 1, 0},  // 17 digits
        {"", I, R, -1, 108200},
        {"", R, I, -1, 108200},
        {"", I, I, -1, 108200},
        {"", S, D, -1, 108200},
        {"", R, R, -1, 108200},
    };
    // In every failure case I, R and D must keep their preset values, so nothing is written on any
    // failure path.
    for (const Case& c : cases) {
        clear_errors();
        g_vars[I].ints[0] = 777;
        g_vars[R].reals[0] = 777;
        text(S) = c.text;
        text(D) = "unchanged";
        EXPECT_EQ(run({test::ref_arg(SRC, c.src), test::ref_arg(DST, c.dst), test::flag_arg(CONVERT)}), c.result)
            << c.text;
        EXPECT_EQ(error_state().last_number, c.error) << c.text;
        EXPECT_EQ(g_vars[I].ints[0], 777) << c.text;
        EXPECT_EQ(g_vars[R].reals[0], 777) << c.text;
        EXPECT_EQ(text(D), "unchanged") << c.text;
    }
}

// With CONVERT present, the substring and uppercase selectors have no effect and "123" becomes the
// integer 123.
TEST_F(VarUtil, ConversionComesFirstThenSubstringThenDeletion) {
    text(S) = "123";
    ASSERT_EQ(run({test::ref_arg(SRC, S), test::ref_arg(DST, I), test::flag_arg(SUBSTR), test::flag_arg(CONVERT),
                   test::flag_arg(UPPER)}),
              0);
    EXPECT_EQ(g_vars[I].ints[0], 123);
    ASSERT_EQ(run({test::ref_arg(SRC, S), test::ref_arg(DST, D), test::flag_arg(DELETE), test::flag_arg(SUBSTR),
                   test::number_arg(COUNT, 1), test::flag_arg(WIDE)}),
              0);
    // Only the substring runs: deletion of count 1 would have emptied "1" and widening would have
    // made it two bytes.
    EXPECT_EQ(text(D), "1");
}

// ---- one-dimensional arrays ----

TEST_F(VarUtil, ResizeCombinesTheOperator) {
    // IA starts with 10 elements; op and value together give the new size. Worked numbers from the
    // table: op 1 value 5 expects 15, op 3 value 2 expects 20, op 4 value 2 expects 5, op 2 value
    // 9 expects 1. Op 4 value 0 and op 9 leave 10.
    struct Case {
        uint8_t op;
        int64_t value;
        int64_t size;  // expected; 0: the invalid-size message
    };
    const Case cases[] = {
        {1, 5, 15}, {0, 3, 3},  {3, 2, 20}, {4, 2, 5}, {4, 0, 10},        {9, 4, 10},
        {2, 9, 1},  {2, 10, 0}, {0, -1, 0}, {0, 0, 0}, {1, INT64_MAX, 0},
    };
    // IA is redeclared and refilled with 0..9 for each case because successful cases change its
    // size.
    for (const Case& c : cases) {
        clear_errors();
        Variable& ia = test::declare(IA, VT_INT, {10});
        std::iota(ia.ints.begin(), ia.ints.end(), 0);
        int r = run({test::ref_arg(SRC, IA), test::number_arg(RESIZE, c.value, c.op)});
        std::string what = "op " + std::to_string(c.op) + " value " + std::to_string(c.value);
        EXPECT_EQ(g_run.quit.load(), 0) << what;
        // A result size of 0 or below, or an overflowing add, shows one dialog message, returns
        // -1, does not set quit and leaves the count at 10.
        if (c.size == 0) {
            EXPECT_EQ(r, -1) << what;
            ASSERT_EQ(platform::message_log().size(), 1u) << what;
            EXPECT_EQ(platform::message_log()[0], "変更後の配列サイズが不正です。") << what;
            EXPECT_EQ(ia.count, 10) << what;
            continue;
        }
        EXPECT_EQ(r, 0) << what;
        EXPECT_TRUE(platform::message_log().empty()) << what;
        EXPECT_EQ(ia.count, c.size) << what;
        EXPECT_EQ(ia.size[0], c.size) << what;
        ASSERT_EQ(ia.ints.size(), size_t(c.size)) << what;
        // Kept elements keep their values and new ones are 0, e.g. growing to 15 gives 0..9 then
        // five zeros.
        for (int64_t k = 0; k < c.size; ++k) EXPECT_EQ(ia.ints[size_t(k)], k < 10 ? k : 0) << what << " at " << k;
    }
}

// Text arrays grow with empty strings and reals shrink by dropping from the end: RA goes from 4 to
// 3 elements.
TEST_F(VarUtil, ResizeKeepsOtherTypesAndRefusesTooManyElements) {
    ASSERT_EQ(run({test::ref_arg(SRC, SA), test::number_arg(RESIZE, 2, 1)}), 0);
    EXPECT_EQ(g_vars[SA].texts, (std::vector<std::string>{"x", "y", "z", "", ""}));
    ASSERT_EQ(run({test::ref_arg(SRC, RA), test::number_arg(RESIZE, 1, 2)}), 0);
    EXPECT_EQ(g_vars[RA].reals, (std::vector<double>{0.5, 1.5, 2.5}));
    EXPECT_EQ(g_vars[RA].count, 3);

    // A number argument without an operator sets the size, here to 4,000,000, keeping the old
    // elements.
    ASSERT_EQ(run({test::ref_arg(SRC, IA), test::number_arg(RESIZE, 4000000)}), 0);
    EXPECT_EQ(g_vars[IA].count, 4000000);
    EXPECT_EQ(g_vars[IA].ints.size(), 4000000u);
    EXPECT_EQ(g_vars[IA].ints[9], 9);
    // Adding one more element is refused with error 101100 and the array keeps its 4,000,000
    // elements.
    EXPECT_EQ(run({test::ref_arg(SRC, IA), test::number_arg(RESIZE, 1, 1)}), -1);
    EXPECT_EQ(error_state().last_number, 101100u);
    EXPECT_EQ(g_vars[IA].count, 4000000);
    EXPECT_EQ(g_vars[IA].ints.size(), 4000000u);
}

TEST_F(VarUtil, ArrayOperationsNeedOneDimension) {
    struct Case {
        uint16_t var;
        uint8_t selector;
        const char* message;
    };
    const char* resize = "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。";
    const char* insert = "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。";
    const char* remove = "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。";
    const Case cases[] = {
        {GRID, RESIZE, resize}, {GRID, INSERT, insert}, {GRID, REMOVE, remove},
        {I, RESIZE, resize},    {S, INSERT, insert},    {13, REMOVE, remove},
    };
    // Each case must fail with exactly one dialog message, no error report and no quit, unlike the
    // text-type errors, which set quit.
    for (const Case& c : cases) {
        clear_errors();
        EXPECT_EQ(run({test::ref_arg(SRC, c.var), test::number_arg(c.selector, 1)}), -1);
        ASSERT_EQ(platform::message_log().size(), 1u);
        EXPECT_EQ(platform::message_log()[0], c.message);
        EXPECT_EQ(g_run.quit.load(), 0);
        EXPECT_EQ(error_state().reports, 0);
    }
    // GRID still has its 2 by 3 elements after all refused operations.
    EXPECT_EQ(g_vars[GRID].count, 6);
}

TEST_F(VarUtil, InsertAndDeleteShiftElements) {
    struct Case {
        uint8_t selector;
        int64_t k;
        std::vector<int64_t> expected;
    };
    // Insert at k shifts elements from k one place right, drops the last and puts 0 at k; k past
    // the end acts on the last slot and a negative k does nothing. Remove at k shifts later
    // elements left and puts 0 in the last slot; k of 10 or more, or negative, does nothing.
    const Case cases[] = {
        {INSERT, 2, {0, 1, 0, 2, 3, 4, 5, 6, 7, 8}},         {INSERT, 0, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {INSERT, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}},         {INSERT, 100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}},
        {INSERT, INT64_MAX, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}}, {INSERT, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {REMOVE, 2, {0, 1, 3, 4, 5, 6, 7, 8, 9, 0}},         {REMOVE, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
        {REMOVE, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}},         {REMOVE, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {REMOVE, INT64_MIN, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    // The array size never changes: insert drops the last element and remove fills it with 0.
    for (const Case& c : cases) {
        Variable& ia = test::declare(IA, VT_INT, {10});
        std::iota(ia.ints.begin(), ia.ints.end(), 0);
        ASSERT_EQ(run({test::ref_arg(SRC, IA), test::number_arg(c.selector, c.k)}), 0);
        EXPECT_EQ(ia.ints, c.expected) << int(c.selector) << " at " << c.k;
        EXPECT_EQ(ia.count, 10);
    }
    // SA after insert at 1 is x, "", y; removing at 0 then shifts to "", y, "".
    ASSERT_EQ(run({test::ref_arg(SRC, SA), test::number_arg(INSERT, 1)}), 0);
    EXPECT_EQ(g_vars[SA].texts, (std::vector<std::string>{"x", "", "y"}));
    ASSERT_EQ(run({test::ref_arg(SRC, SA), test::number_arg(REMOVE, 0)}), 0);
    EXPECT_EQ(g_vars[SA].texts, (std::vector<std::string>{"", "y", ""}));
    ASSERT_EQ(run({test::ref_arg(SRC, RA), test::number_arg(REMOVE, 1)}), 0);
    EXPECT_EQ(g_vars[RA].reals, (std::vector<double>{0.5, 2.5, 3.5, 0.0}));
}

// The argument order does not matter. 0..9 grows to 11 with a trailing 0. Insert at 0 then drops
// that 0, giving 0, 0, 1..9. Remove at 10 takes out the 9 and leaves a 0 last.
TEST_F(VarUtil, PresentOperationsRunInOrder) {
    // Resize first (to 11), then insert at 0, then delete at 10.
    ASSERT_EQ(run({test::ref_arg(SRC, IA), test::number_arg(REMOVE, 10), test::number_arg(INSERT, 0),
                   test::number_arg(RESIZE, 1, 1)}),
              0);
    EXPECT_EQ(g_vars[IA].ints, range_ints({0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
}

// ---- reset to initial values ----

VariableDef def(uint8_t scope, uint8_t attribute, uint16_t number, uint8_t type, std::vector<int32_t> sizes = {}) {
    // Builds a variable definition whose dimension count is the number of sizes given; no sizes
    // means a scalar.
    VariableDef d;
    d.scope = scope;
    d.attribute = attribute;
    d.number = number;
    d.type = type;
    d.dims = uint8_t(sizes.size());
    for (size_t k = 0; k < sizes.size(); ++k) d.size[k] = sizes[k];
    return d;
}

// Adds eight definitions for variables 1010..1017 in scope 1 with attributes 0 to 5, and one each
// in scopes 2 and 3. Each has a distinct nonzero initial value. All eight are redeclared with 5
// elements so a reset's change of shape is visible.
class VarUtilReset : public VarUtil {
protected:
    void SetUp() override {
        VarUtil::SetUp();
        // Definition 1101 in one test lies past this limit.
        g_tables.highest_variable = 1100;
        auto& defs = g_tables.variables;
        defs.push_back(def(1, 1, 1010, VT_INT, {3}));
        defs.back().init_int = 7;
        defs.push_back(def(1, 2, 1011, VT_INT));
        defs.back().init_int = 8;
        defs.push_back(def(1, 1, 1012, VT_REAL));
        defs.back().init_real = 1.5;
        defs.push_back(def(1, 3, 1013, VT_TEXT));
        test::Tokens hi;
        hi.text("hi");
        defs.back().init_tokens.assign(hi.data(), hi.data() + hi.size());
        defs.push_back(def(1, 0, 1014, VT_INT));
        defs.back().init_int = 9;
        defs.push_back(def(1, 5, 1015, VT_INT));
        defs.back().init_int = 10;
        defs.push_back(def(2, 1, 1016, VT_INT));
        defs.back().init_int = 11;
        defs.push_back(def(3, 1, 1017, VT_INT));
        defs.back().init_int = 12;
        for (uint16_t n = 1010; n <= 1017; ++n)
            test::declare(n, n == 1012 ? VT_REAL : n == 1013 ? VT_TEXT : VT_INT, {5});
    }
    // Which of 1010..1017 hold their initial value.
    std::vector<uint16_t> reset_ones() {
        std::vector<uint16_t> out;
        for (uint16_t n = 1010; n <= 1017; ++n) {
            const Variable& v = g_vars[n];
            // Integers count as reset when nonzero, since every integer definition here has a
            // nonzero initial value.
            bool initial = v.type == VT_REAL   ? !v.reals.empty() && v.reals[0] == 1.5
                           : v.type == VT_TEXT ? !v.texts.empty() && v.texts[0] == "hi"
                                               : !v.ints.empty() && v.ints[0] != 0;
            if (initial) out.push_back(n);
        }
        return out;
    }
};

TEST_F(VarUtilReset, AttributesSelectTheDefinitions) {
    struct Case {
        std::vector<uint8_t> flags;
        std::vector<uint16_t> reset;
    };
    // In these cases definitions with attribute 0 or 5 are reset whenever RESET is given.
    // Attribute k of a type needs its flag: INT1 adds 1010, INT2 1011, REAL1 1012, STR3 1013.
    // Flags of other attributes select nothing here. Scopes 2 and 3, 1016 and 1017, are never
    // reset in these cases.
    const Case cases[] = {
        {{}, {1014, 1015}},
        {{INT1}, {1010, 1014, 1015}},
        {{INT2, REAL1, STR3}, {1011, 1012, 1013, 1014, 1015}},
        {{REAL2, STR1, INT3, INT4}, {1014, 1015}},
        {{INT1, INT2, INT3, INT4, REAL1, REAL2, REAL3, REAL4, STR1, STR2, STR3, STR4},
         {1010, 1011, 1012, 1013, 1014, 1015}},
    };
    for (const Case& c : cases) {
        // Calling SetUp again redeclares the variables and definitions so each case starts with
        // none reset.
        SetUp();
        std::vector<test::Arg> args = {test::flag_arg(RESET)};
        for (uint8_t f : c.flags) args.push_back(test::flag_arg(f));
        ASSERT_EQ(run(args), 0);
        EXPECT_EQ(reset_ones(), c.reset);
    }
    // Without the selector the flags do nothing.
    SetUp();
    ASSERT_EQ(run({test::flag_arg(INT1)}), 0);
    EXPECT_TRUE(reset_ones().empty());
}

// The reset takes dims, sizes and attribute from the definition: 1010 goes from 5 elements to 3,
// each 7, and the text 1013 becomes a scalar "hi" built from the definition's tokens.
TEST_F(VarUtilReset, ShapeAndValueComeBackFromTheDefinition) {
    ASSERT_EQ(run({test::flag_arg(RESET), test::flag_arg(INT1), test::flag_arg(STR3)}), 0);
    const Variable& v = g_vars[1010];
    EXPECT_EQ(v.dims, 1);
    EXPECT_EQ(v.size[0], 3);
    EXPECT_EQ(v.count, 3);
    EXPECT_EQ(v.ints, range_ints({7, 7, 7}));
    EXPECT_EQ(v.attribute, 1);
    const Variable& t = g_vars[1013];
    EXPECT_EQ(t.dims, 0);
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.texts, (std::vector<std::string>{"hi"}));
}

TEST_F(VarUtilReset, BadDefinitionsStopTheReset) {
    // A number beyond the variable table.
    g_tables.variables.insert(g_tables.variables.begin() + 5, def(1, 0, 1101, VT_INT));
    // The definition for 1101 lies after 1010..1014 in the list; the reset fails with 900070 at
    // it, so 1010 and 1014 are already reset and 1015 after it is not.
    EXPECT_EQ(run({test::flag_arg(RESET), test::flag_arg(INT1)}), -1);
    EXPECT_EQ(error_state().last_number, 900070u);
    EXPECT_EQ(reset_ones(), (std::vector<uint16_t>{1010, 1014}));  // those before it were applied

    // An empty shape: the variable keeps its storage.
    SetUp();
    // A zero size in 1010's definition fails with 101110 and leaves its 5 elements in place.
    g_tables.variables[0].size[0] = 0;
    EXPECT_EQ(run({test::flag_arg(RESET), test::flag_arg(INT1)}), -1);
    EXPECT_EQ(error_state().last_number, 101110u);
    EXPECT_EQ(g_vars[1010].count, 5);
    EXPECT_EQ(g_vars[1010].ints.size(), 5u);

    SetUp();
    // A 2000 by 2001 shape is 4,002,000 elements, more than the 4,000,000 the resize test accepts,
    // so it fails with 101100 and 1010 keeps its old one-dimensional shape.
    g_tables.variables[0].dims = 2;
    g_tables.variables[0].size[0] = 2000;
    g_tables.variables[0].size[1] = 2001;
    EXPECT_EQ(run({test::flag_arg(RESET), test::flag_arg(INT1)}), -1);
    EXPECT_EQ(error_state().last_number, 101100u);
    EXPECT_EQ(g_vars[1010].dims, 1);
    EXPECT_EQ(g_vars[1010].count, 5);
}

}  // namespace
}  // namespace zv
