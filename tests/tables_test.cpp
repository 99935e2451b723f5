/*
 * Tests the parsers that load a project's configuration, variable tables, script list, command
 * table and message table from byte buffers built in place with ByteWriter, and the element limit
 * on integer variable storage. Each test parses a well-formed buffer and checks the filled globals
 * or ProjectConfig. It then damages the buffer and expects -1 along with a specific error number
 * read back through last(). SetUp resets the engine and script tables before each test, so one
 * test's globals cannot leak into the next.
 */
#include <gtest/gtest.h>

#include "core/config.h"
#include "formats/bytes.h"
#include "script/tables.h"
#include "test_support.h"

namespace zv {
namespace {

class Tables : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        reset_script_tables();
    }
    uint32_t last() const { return error_state().last_number; }
};

// Lays out a configuration buffer: 16 zero bytes, then width at 16, height at 20, a 1 at 24, and
// an 8-byte and a 4-byte group whose leading bytes match the probe_pictures and probe_sounds
// values checked below. engine_thread sits at 40, followed by seven words from 44 of which only
// the sixth (offset 64) is 1. Zero padding runs up to 76, where a 16-bit caption length is
// followed by the caption bytes.
std::vector<uint8_t> config_bytes(int32_t w, int32_t h, int32_t engine_thread, const std::string& caption) {
    ByteWriter b;
    b.zeros(16);
    b.s32(w), b.s32(h), b.u32(1);
    b.bytes("\x01\x02\x00\x00\x00\x00\x00\x00", 8);
    b.bytes("\x02\x01\x00\x00", 4);
    b.s32(engine_thread);
    for (int i = 0; i < 7; ++i) b.s32(i == 5 ? 1 : 0);  // offsets 44..68: loose-first (dev) set
    // The fields above end at offset 72, so four zero bytes are added before the caption length at
    // 76.
    b.zeros(76 - b.size());
    b.u16(uint16_t(caption.size()));
    b.bytes(caption);
    return b.buffer();
}

TEST_F(Tables, ProjectConfiguration) {
    ProjectConfig c;
    ASSERT_EQ(parse_project_config(config_bytes(800, 600, 1, "Demo"), &c), 0);
    EXPECT_EQ(c.width, 800);
    EXPECT_EQ(c.caption, "Demo");
    EXPECT_EQ(c.probe_pictures[0], 1);
    EXPECT_EQ(c.probe_pictures[1], 2);
    EXPECT_EQ(c.probe_sounds[0], 2);
    EXPECT_EQ(c.engine_thread, 1);
    EXPECT_EQ(c.loose_first_dev, 1);
    EXPECT_EQ(c.texture_w, 1024);
    EXPECT_EQ(c.texture_h, 1024);
    // Both sizes zero together are accepted, unlike a zero width with a nonzero height in the
    // refusals below.
    ASSERT_EQ(parse_project_config(config_bytes(0, 0, 0, ""), &c), 0);
    EXPECT_EQ(c.caption, " ");  // an empty caption becomes a single space

    struct Bad {
        int32_t w, h, thread;
        std::string caption;
        uint32_t error;
    };
    // The first five cases differ only in width, height or thread, and all expect 901020: widths
    // 0, 127 and 8193, height 15 and thread 2 are refused, while 800x600 with thread 0 or 1
    // passes. The 129-byte caption expects 901000 instead.
    const Bad bad[] = {
        {0, 600, 0, "x", 901020},    {127, 600, 0, "x", 901020}, {800, 15, 0, "x", 901020},
        {8193, 600, 0, "x", 901020}, {800, 600, 2, "x", 901020}, {800, 600, 0, std::string(129, 'c'), 901000},
    };
    for (const Bad& b : bad) {
        reset_error_state();
        EXPECT_EQ(parse_project_config(config_bytes(b.w, b.h, b.thread, b.caption), &c), -1);
        EXPECT_EQ(last(), b.error) << b.w << "x" << b.h;
    }
    // 128 two-byte characters are within the limit.
    std::string wide;
    // This caption is 256 bytes, yet it is accepted while 129 one-byte characters were refused, so
    // the caption limit counts characters rather than bytes.
    for (int i = 0; i < 128; ++i) wide += "\x82\xA0";
    EXPECT_EQ(parse_project_config(config_bytes(800, 600, 0, wide), &c), 0);
    // A caption length past the end of the file.
    auto cut = config_bytes(800, 600, 0, "caption");
    // Dropping 3 of the 7 caption bytes leaves the length field promising more bytes than remain,
    // which the parser refuses with 104010.
    cut.resize(cut.size() - 3);
    reset_error_state();
    EXPECT_EQ(parse_project_config(cut, &c), -1);
    EXPECT_EQ(last(), 104010u);
}

TEST_F(Tables, VariableTableVersionAndSize) {
    ByteWriter b;
    b.zeros(4);
    // The header is 4 zero bytes, a version, the highest variable number and the project count;
    // version 554 is refused with 105000 and 555 is accepted.
    b.u32(554), b.u32(1200), b.u32(3);
    EXPECT_EQ(parse_variable_size(b.buffer()), -1);
    EXPECT_EQ(last(), 105000u);
    ByteWriter ok;
    ok.zeros(4);
    ok.u32(555), ok.u32(1200), ok.u32(3);
    ASSERT_EQ(parse_variable_size(ok.buffer()), 0);
    // 1201 slots for a highest number of 1200, so every number from 0 to 1200 indexes g_vars
    // directly.
    EXPECT_EQ(g_vars.size(), 1201u);
    EXPECT_EQ(g_tables.project_count, 3u);
    EXPECT_EQ(g_vars[10].type, VT_REAL);  // system value slots carry their types
}

TEST_F(Tables, ScriptListChecks) {
    // Builds a one-record list: 8 zero bytes, the count, the script number, the name length, the
    // name, 16 zero bytes and a 32-bit value that lands in script_counts[0]; cut trims bytes off
    // the end.
    auto list = [](uint32_t count, uint32_t number, uint32_t name_len, size_t cut = 0) {
        ByteWriter b;
        b.zeros(8);
        b.u32(count);
        b.u32(number);
        b.u32(name_len);
        b.bytes("main.zvs");
        b.zeros(16);
        b.s32(42);
        auto v = b.buffer();
        v.resize(v.size() - cut);
        return v;
    };
    ASSERT_EQ(parse_script_list(list(1, 1, 8)), 0);
    EXPECT_EQ(script_name(1), "main.zvs");
    EXPECT_EQ(g_tables.script_counts[0], 42);
    // Script number 2 in a list whose count is 1 is refused with 901030.
    EXPECT_EQ(parse_script_list(list(1, 2, 8)), -1);
    EXPECT_EQ(last(), 901030u);
    reset_error_state();
    EXPECT_EQ(parse_script_list(list(1, 1, 0x7FFFFFFF)), -1);  // name length past the file
    EXPECT_EQ(last(), 104010u);
    reset_error_state();
    EXPECT_EQ(parse_script_list(list(5, 1, 8)), -1);     // count past the file
    EXPECT_EQ(parse_script_list(list(1, 1, 8, 2)), -1);  // record cut short
}

TEST_F(Tables, VariableDefinitions) {
    ByteWriter b;
    b.zeros(8);
    b.u16(2);
    // global int[2][3] = 7
    b.u8(1), b.u8(5), b.u16(0), b.u16(1000), b.u8(1), b.u8(2), b.s32(2), b.s32(3), b.s64(7);
    // global text = "hi"
    test::Tokens t;
    t.text("hi");
    b.u8(1), b.u8(0), b.u16(0), b.u16(1001), b.u8(3), b.u8(0), b.u16(uint16_t(t.size())), b.bytes(t.data(), t.size());
    // Slots up to 1001 exist and 1001 is the highest allowed number, so both records fall in
    // range; parsing and applying are separate steps, which lets the same parsed table be applied
    // again below under a lower limit.
    create_variable_slots(1001);
    g_tables.highest_variable = 1001;
    ASSERT_EQ(parse_variable_defs(b.buffer()), 0);
    ASSERT_EQ(apply_variable_defs(1, 0), 0);
    // Six elements for 2x3; the last, index 5, holds the initial 7, and the record's second byte
    // became the attribute.
    EXPECT_EQ(g_vars[1000].count, 6);
    EXPECT_EQ(g_vars[1000].ints[5], 7);
    EXPECT_EQ(g_vars[1000].attribute, 5);
    EXPECT_EQ(g_vars[1001].texts[0], "hi");
    // A number beyond V stops the application with 900070.
    g_tables.highest_variable = 1000;
    EXPECT_EQ(apply_variable_defs(1, 0), -1);
    EXPECT_EQ(last(), 900070u);
    // Damaged: more dimensions than a variable can have, and a record cut short.
    auto v = b.buffer();
    // Offset 17 is byte 7 of the first record, after the 8 header bytes and the 16-bit count: the
    // u8 written as 2 before the two sizes, so 9 claims nine dimensions.
    v[10 + 7] = 9;
    EXPECT_EQ(parse_variable_defs(v), -1);
    auto cut = b.buffer();
    cut.resize(cut.size() - 1);
    EXPECT_EQ(parse_variable_defs(cut), -1);
}

TEST_F(Tables, ElementCountLimits) {
    Variable v;
    v.type = VT_INT;
    v.dims = 2;
    v.size[0] = 2000;
    v.size[1] = 2000;
    // 2000x2000 gives 4,000,000 elements and is accepted; 2000x2001 gives 4,002,000 and is refused
    // with 101100.
    EXPECT_EQ(create_storage_int(v, 1), 0);
    EXPECT_EQ(v.count, 4000000);
    v.size[1] = 2001;
    EXPECT_EQ(create_storage_int(v, 1), -1);
    EXPECT_EQ(last(), 101100u);
    EXPECT_EQ(v.count, 4000000);  // the old storage stays
    v.size[1] = 0;
    EXPECT_EQ(create_storage_int(v, 1), -1);
    EXPECT_EQ(last(), 101110u);
}

TEST_F(Tables, CommandAndMessageTables) {
    ByteWriter c;
    c.zeros(8);
    c.u32(2);
    c.zeros(4);
    // Command 0 has an empty name and no arguments; command 1 is END with one argument, relaunch,
    // whose record ends with the test value 3. Then come 37 strings and a 256-byte key map written
    // in reverse, so keymap[0] is 255.
    c.cstr("");
    c.u8(0);
    c.cstr("END");
    c.u8(1);
    c.cstr("relaunch");
    c.u8(0);
    c.u8(3);
    for (int i = 0; i < 37; ++i) c.cstr("err");
    for (int i = 0; i < 256; ++i) c.u8(uint8_t(255 - i));
    ASSERT_EQ(parse_command_table(c.buffer()), 0);
    EXPECT_STREQ(command_name(1), "END");
    EXPECT_STREQ(argument_name(1, 0), "relaunch");
    EXPECT_EQ(g_tables.commands[1].args[0].test, 3);
    EXPECT_EQ(g_tables.keymap[0], 255);
    auto cut = c.buffer();
    cut.resize(cut.size() - 1);  // key map one byte short
    EXPECT_EQ(parse_command_table(cut), -1);

    ByteWriter m;
    m.zeros(8);
    m.u32(1);
    m.zeros(4);
    m.u32(123456);
    m.cstr("project text");
    ASSERT_EQ(parse_message_table(m.buffer()), 0);
    EXPECT_EQ(message_text(123456), "project text");
    // Built-in texts win over the table; unknown numbers get the fallback text.
    EXPECT_EQ(platform::cp932_to_utf8(message_text(100010)), "メモリ不足です。");
    EXPECT_NE(platform::cp932_to_utf8(message_text(42)).find("エラー文字列の指定ミスです。"), std::string::npos);
    ByteWriter big;
    big.zeros(8);
    big.u32(257);
    // A count of 257 with no records behind it is refused.
    EXPECT_EQ(parse_message_table(big.buffer()), -1);
}

}  // namespace
}  // namespace zv
