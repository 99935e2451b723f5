/*
 * Tests the script machine's argument range checks, its argument operators and script body
 * preparation, and label lookup in a hash-indexed label table. Body preparation covers
 * unscrambling, indexing, handler binding and refusing damaged input. The fixture resets the
 * engine and the machine before each test and sets an 800 by 600 picture, which range tests 26 and
 * 27 check against.
 */
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "core/config.h"
#include "core/host.h"
#include "core/run_state.h"
#include "formats/bytes.h"
#include "formats/hash.h"
#include "script/machine.h"
#include "script/tables.h"
#include "shell/command_table.h"
#include "shell/shell_commands.h"
#include "test_support.h"

namespace zv {
namespace {

class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        reset_machine();
        host_setup().picture_w = 800;
        host_setup().picture_h = 600;
    }
};

// Test 3 accepts 0x100000001, as its comment notes, because only the low word (1) is checked.
// Tests 24 and 25 show that -1 passes one check and fails the other.
TEST_F(Machine, RangeTests) {
    struct Case {
        int test;
        int64_t value;
        uint32_t error;  // 0: accepted
    };
    const Case cases[] = {
        {1, 0, 0},
        {1, -1, 101010},
        {2, 1, 0},
        {2, 0, 101010},
        {3, 1, 0},
        {3, 2, 101000},
        {3, 0x100000001LL, 0},  // low word only
        {6, 0, 101000},
        {6, 3, 0},
        {11, 18, 0},
        {11, 19, 101000},
        {12, 256, 0},
        {12, -1, 101000},
        {17, 127, 101000},
        {17, 128, 0},
        {23, 8192, 0},
        {23, 8193, 101000},
        {24, -1, 0},
        {24, 0xFFFFFF, 0},
        {24, 0x1000000, 101020},
        {24, -2, 101020},
        {25, 0xFFFFFF, 0},
        {25, -1, 101030},
        {26, 799, 0},
        {26, 800, 101000},
        {27, 599, 0},
        {27, 600, 101000},
        {28, 3, 0},
        {28, 4, 101210},
        {28, -1, 101220},
    };
    // Each case clears the error state and the quit flag first, so last_number and quit reflect
    // that case alone; every rejection returns -1 and sets quit to 1.
    for (const Case& c : cases) {
        reset_error_state();
        g_run.quit = 0;
        int r = range_test(c.test, c.value, "CMD", "arg");
        EXPECT_EQ(r, c.error ? -1 : 0) << "test " << c.test << " value " << c.value;
        EXPECT_EQ(error_state().last_number, c.error) << "test " << c.test << " value " << c.value;
        EXPECT_EQ(g_run.quit.load(), c.error ? 1 : 0);
    }
}

TEST_F(Machine, RangeMessageNamesCommandAndArgument) {
    // The format takes the command, the argument, the value and the bounds; for test 4 the value 9
    // prints with the range 0-2.
    set_message_table({{101000, "%s %s %lld %lld-%lld"}});
    range_test(4, 9, "LAYER", "blend");
    EXPECT_EQ(error_state().last_text, "LAYER blend 9 0-2");
}

TEST_F(Machine, ArgumentOperators) {
    struct Case {
        uint8_t op;
        int64_t current, value, result;
    };
    // With current 5 and value 3, op 0 gives 3, op 1 gives 8, op 2 gives 2 and op 3 gives 15. Op 4
    // gives 9 / 2 = 4, but with a zero value it keeps 9; op 7 also keeps the current value.
    const Case cases[] = {{0, 5, 3, 3}, {1, 5, 3, 8}, {2, 5, 3, 2}, {3, 5, 3, 15},
                          {4, 9, 2, 4}, {4, 9, 0, 9}, {7, 9, 2, 9}};
    for (const Case& c : cases) EXPECT_EQ(apply_operator(c.op, c.current, c.value), c.result) << int(c.op);
}

using test::scrambled_body;

TEST_F(Machine, BodyIsUnscrambledAndIndexed) {
    test::Tokens t;
    t.i8(7);
    // Two 4-byte instructions: slot 13 with one argument record, then slot 0 with none and the
    // extra word 0x1234. The record written below is 12 bytes: id, pad, kind 1, pad, data length,
    // data offset.
    std::vector<uint8_t> instr = {13, 1, 0, 0, 0, 0, 0x34, 0x12};
    ByteWriter args;
    args.u8(0), args.u8(0), args.u8(1), args.u8(0), args.u32(t.size()), args.u32(0);
    std::vector<uint8_t> data(t.data(), t.data() + t.size());
    // One 32-bit line number per instruction: 10 and 11.
    std::vector<uint8_t> lines = {10, 0, 0, 0, 11, 0, 0, 0};
    ScriptBody b;
    ASSERT_EQ(prepare_script_body(&b, scrambled_body(instr, args.buffer(), data, lines), "zvbin\\zvt00001.zbn"), 0);
    ASSERT_EQ(b.count, 2u);
    EXPECT_EQ(b.argc[0], 1);
    EXPECT_EQ(b.extra[1], 0x1234);
    EXPECT_EQ(b.line(1), 11u);
    // Byte 2 of the argument record is its kind, written as 1 above.
    EXPECT_EQ(b.record(0, 1)[2], 1);
    EXPECT_EQ(b.direct[1], &unknown_command);  // no handler is installed in this test
    EXPECT_EQ(b.direct[0], &unknown_command);
    // With the catalogue's table, slot 0 does nothing and END is END.
    install_command_table();
    ScriptBody c;
    ASSERT_EQ(prepare_script_body(&c, scrambled_body(instr, args.buffer(), data, lines), "zvbin\\zvt00001.zbn"), 0);
    EXPECT_EQ(c.direct[1], &do_nothing_command);
    EXPECT_EQ(c.direct[0], &cmd_END);
}

// Each damaged file must return -1, leave count at 0 and report 104010.
TEST_F(Machine, DamagedBodiesAreRefused) {
    std::vector<uint8_t> instr = {13, 3, 0, 0};  // three argument records, none present
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    // A valid one-instruction body; the two broken variants below come from it.
    std::vector<uint8_t> ok = scrambled_body({0, 0, 0, 0}, {}, {}, {1, 0, 0, 0});
    std::vector<uint8_t> lying = ok;
    lying[8] = 200;  // instruction count past the sections
    std::vector<uint8_t> cut(ok.begin(), ok.end() - 2);
    const Case cases[] = {
        {"short header", std::vector<uint8_t>(20, 0)},
        {"count past the file", lying},
        {"sections past the file", cut},
        {"argument records past their section", scrambled_body(instr, {}, {}, {1, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        reset_error_state();
        ScriptBody b;
        EXPECT_EQ(prepare_script_body(&b, c.file, "zvbin\\zvt00001.zbn"), -1) << c.what;
        EXPECT_EQ(b.count, 0u) << c.what;
        EXPECT_EQ(error_state().last_number, 104010u) << c.what;
    }
}

// Builds a label table: 8 zero bytes, a count, and 256 index words, then one entry per name sorted
// by hash. Index word b is the first sorted position whose hash has a top byte of at least b. For
// example, with top bytes 0x05 and 0x80, words 0 to 5 are 0, words 6 to 0x80 are 1 and the rest
// are 2. Each entry holds a length byte, the name, its hash, its number, a 16-bit 1 and two zero
// bytes. damage_index fills every index word with 0xFFFFFFF0.
std::vector<uint8_t> label_table(const std::vector<std::string>& names, bool damage_index = false) {
    std::vector<std::pair<uint32_t, std::string>> sorted;
    for (const auto& n : names) sorted.emplace_back(murmur2(n), n);
    std::sort(sorted.begin(), sorted.end());
    ByteWriter w;
    w.zeros(8);
    w.u32(uint32_t(sorted.size()));
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t pos = 0;
        while (pos < sorted.size() && (sorted[pos].first >> 24) < b) ++pos;
        w.u32(damage_index ? 0xFFFFFFF0u : pos);
    }
    uint32_t i = 0;
    for (const auto& [h, n] : sorted) {
        w.u8(uint8_t(n.size()));
        w.bytes(n);
        w.u32(h);
        w.u32(i++);
        w.u16(1);
        w.u8(0);
        w.u8(0);
    }
    return w.buffer();
}

TEST_F(Machine, LabelLookup) {
    std::vector<std::string> names = {"SYSTEM_START", "a", "loop", "b2", "menu_main", "x"};
    ASSERT_EQ(parse_label_table(label_table(names)), 0);
    for (const auto& n : names) {
        int l = find_label(n);
        ASSERT_GE(l, 0) << n;
        EXPECT_EQ(g_tables.labels[size_t(l)].name, n);
    }
    EXPECT_EQ(find_label("missing"), -1);
    // A prefix of a stored name does not match.
    EXPECT_EQ(find_label("loo"), -1);
    // An index entry past the table finds nothing rather than reading outside it.
    ASSERT_EQ(parse_label_table(label_table(names, true)), 0);
    for (const auto& n : names) {
        bool bucket0 = (murmur2(n) >> 24) == 0;  // entry 0 is always forced to 0
        EXPECT_EQ(find_label(n) >= 0, bucket0) << n;
    }
}

}  // namespace
}  // namespace zv
