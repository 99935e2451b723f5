/*
 * Tests how a task's execution state is written to and read from text. write_task_state turns a
 * TaskContext's block, call and loop stacks, text end, position and script name into a marker
 * followed by letter-encoded numbers. restore_task_state reads that text into another task and
 * switches its script by matching the name. The fixture registers three script names and prepares
 * a body for each, so a switch needs no file. Tests cover the exact text, its length per depth,
 * round trips, loop-count truncation, name matching, and refused texts that leave the checked task
 * fields untouched.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/run_state.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/task_state.h"
#include "test_support.h"

namespace zv {
namespace {

// Eight bytes at the start of every written text, checked first by the restore.
const std::string MARKER("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

class TaskState : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        reset_machine();
        reset_script_tables();
        test::load_catalogue_commands();
        g_tables.script_count = 3;
        // Name 3 is 262 bytes, the length at which name matching stops, as
        // ScriptNamesMatchIgnoringCase relies on.
        g_tables.script_names = {"", "main.zvs", "Sub.zvs", std::string(262, 'n')};
        g_tables.list_loaded = true;
        // Bodies of scripts 1-3 already loaded, so switching scripts reads no file.
        g_machine.bodies.resize(4);
        for (int n = 1; n <= 3; ++n) {
            g_machine.bodies[size_t(n)] = std::make_unique<ScriptBody>();
            ASSERT_EQ(
                prepare_script_body(g_machine.bodies[size_t(n)].get(),
                                    test::scrambled_body({0, 0, 0, 0}, {}, {}, {1, 0, 0, 0}), "zvbin\\zvt00001.zbn"),
                0);
        }
    }
    void TearDown() override {
        reset_machine();
        reset_script_tables();
    }
    // Sets the script and its body from SetUp, the same pair a restore sets when it switches
    // script.
    static void on_script(TaskContext& t, uint16_t script) {
        t.script = script;
        t.body = g_machine.bodies[script].get();
    }
};

// A task with one block, one call level and one loop, written by hand.
TEST_F(TaskState, TextOfAKnownTask) {
    TaskContext t;
    on_script(t, 2);
    t.block_depth = 1;
    t.blocks[0] = std::make_unique<BlockRecord>(BlockRecord{2, 0x1A, 0x30});
    t.call_depth = 1;
    // calls[0] and loops[0] are used here without being created, so a TaskContext starts with them
    // present.
    t.calls[0]->block_depth = 1;
    t.calls[0]->loop_depth = 0;
    t.calls[0]->return_position = 0x0102;
    t.calls[0]->return_script = 1;
    t.calls[0]->call_line = 77;  // not part of the text
    t.loop_depth = 1;
    *t.loops[0] = LoopRecord{3, 1, 9, 2, -1};
    t.text_end[0] = 5;
    t.text_end[1] = 6;  // not part of the text
    t.position = 0x11;
    // Numbers are written as hex digits with 'a' for 0 through 'p' for 15, most significant first:
    // a byte takes 2 letters, a 16-bit value 4, a 32-bit value 8. So block depth 1 is "ab", the
    // block's 0x1A is "aaaaaabk", loop count -1 is "pppppppp", and the tail holds text_end[0] 5,
    // position 0x11 ("aaaaaabb") and the name length 7.
    const std::string expected = MARKER + "ab" +
                                 "ac"
                                 "aaaaaabk"
                                 "aaaaaada" +  // blocks
                                 "ab" +
                                 "ab"
                                 "aa"
                                 "aaaaabac"
                                 "aaaa"
                                 "aaab" +  // calls
                                 "ab" +
                                 "ab"
                                 "aaaaaaad"
                                 "aaaaaaaj"
                                 "aaaaaaac"
                                 "pppppppp" +  // loops
                                 "aaaaaaaf"
                                 "aaaaaabb"
                                 "aaaaaaah"
                                 "Sub.zvs";
    EXPECT_EQ(write_task_state(t), expected);
}

TEST_F(TaskState, LengthFollowsTheDepths) {
    struct Case {
        int blocks, calls, loops;
        uint16_t script;
    };
    const Case cases[] = {{0, 0, 0, 1}, {1, 0, 0, 2}, {0, 3, 0, 1}, {0, 0, 5, 3}, {63, 63, 63, 2}};
    for (const Case& c : cases) {
        TaskContext t;
        on_script(t, c.script);
        t.block_depth = uint8_t(c.blocks);
        t.call_depth = uint8_t(c.calls);
        t.loop_depth = uint8_t(c.loops);
        std::string text = write_task_state(t);
        size_t name = g_tables.script_names[c.script].size();
        // Each depth takes 2 letters, a block 18, a call 20, a loop 34, and the tail 24, plus the
        // 8-byte marker and the name. One block on script 2 gives 8+2+18+2+2+24+7 = 63.
        EXPECT_EQ(text.size(), size_t(8 + 2 + 18 * c.blocks + 2 + 20 * c.calls + 2 + 34 * c.loops + 24) + name)
            << c.blocks << "/" << c.calls << "/" << c.loops;
        EXPECT_EQ(text.substr(0, 8), MARKER);
    }
}

TEST_F(TaskState, RoundTrip) {
    TaskContext a;
    on_script(a, 2);
    a.block_depth = 3;
    for (int i = 0; i < 3; ++i)
        a.blocks[size_t(i)] =
            std::make_unique<BlockRecord>(BlockRecord{uint8_t(i + 1), uint32_t(100 + i), uint32_t(0xFFFFFFF0u + i)});
    a.call_depth = 2;
    for (int i = 0; i < 2; ++i) {
        if (!a.calls[size_t(i)]) a.calls[size_t(i)] = std::make_unique<CallFrame>();
        CallFrame& f = *a.calls[size_t(i)];
        f.block_depth = uint8_t(10 + i);
        f.loop_depth = uint8_t(20 + i);
        f.return_position = -5 + i;
        f.return_script = uint16_t(0xABCD + i);
    }
    a.loop_depth = 2;
    a.loops[1] = std::make_unique<LoopRecord>();
    *a.loops[0] = LoopRecord{7, 1, 2, 3, -1};
    *a.loops[1] = LoopRecord{-8, 63, 0x7FFFFFFF, -2, 0x7FFFFFFF};
    a.text_end[0] = 0xDEADBEEF;
    a.position = 12345;

    TaskContext b;  // a fresh task on another script
    on_script(b, 1);
    // b starts on script 1; the restore switches it to script 2 by name and picks up that script's
    // prepared body.
    ASSERT_EQ(restore_task_state(&b, write_task_state(a)), 0);
    EXPECT_EQ(b.script, 2);
    EXPECT_EQ(b.body, g_machine.bodies[2].get());
    EXPECT_EQ(b.position, 12345);
    EXPECT_EQ(b.text_end[0], 0xDEADBEEFu);
    ASSERT_EQ(b.block_depth, 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(b.blocks[size_t(i)]) << i;  // created by the restore
        EXPECT_EQ(b.blocks[size_t(i)]->loop_depth, i + 1);
        EXPECT_EQ(b.blocks[size_t(i)]->opening, uint32_t(100 + i));
        EXPECT_EQ(b.blocks[size_t(i)]->end_target, 0xFFFFFFF0u + i);
    }
    ASSERT_EQ(b.call_depth, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(b.calls[size_t(i)]) << i;
        EXPECT_EQ(b.calls[size_t(i)]->block_depth, 10 + i);
        EXPECT_EQ(b.calls[size_t(i)]->loop_depth, 20 + i);
        EXPECT_EQ(b.calls[size_t(i)]->return_position, -5 + i);
        EXPECT_EQ(b.calls[size_t(i)]->return_script, 0xABCD + i);
    }
    ASSERT_EQ(b.loop_depth, 2);
    ASSERT_TRUE(b.loops[1]);
    EXPECT_EQ(b.loops[0]->block_depth, 1);
    EXPECT_EQ(b.loops[0]->body_start, 7);
    EXPECT_EQ(b.loops[0]->end_target, 2u);
    EXPECT_EQ(b.loops[0]->counter, 3);
    EXPECT_EQ(b.loops[0]->count, -1);
    EXPECT_EQ(b.loops[1]->block_depth, 63);
    EXPECT_EQ(b.loops[1]->body_start, -8);
    EXPECT_EQ(b.loops[1]->end_target, 0x7FFFFFFFu);
    EXPECT_EQ(b.loops[1]->counter, -2);
    EXPECT_EQ(b.loops[1]->count, 0x7FFFFFFF);
    // The restored task writes the same text again.
    EXPECT_EQ(write_task_state(b), write_task_state(a));
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(TaskState, LoopCountsTravelAsTheirLow32Bits) {
    struct Case {
        int64_t stored, restored;
    };
    // Only the low 32 bits are written and read back as signed: 0x100000002 gives 2, 0xFFFFFFFF
    // gives -1, and 0x80000000 gives INT32_MIN.
    const Case cases[] = {{0x100000002LL, 2}, {0xFFFFFFFFLL, -1}, {-3, -3}, {0x80000000LL, INT32_MIN}};
    for (const Case& c : cases) {
        TaskContext a, b;
        on_script(a, 1);
        on_script(b, 1);
        a.loop_depth = 1;
        a.loops[0]->counter = c.stored;
        a.loops[0]->count = c.stored;
        ASSERT_EQ(restore_task_state(&b, write_task_state(a)), 0);
        EXPECT_EQ(b.loops[0]->counter, c.restored) << c.stored;
        EXPECT_EQ(b.loops[0]->count, c.restored) << c.stored;
    }
}

TEST_F(TaskState, LevelsWithoutRecordsAreWrittenAsZeros) {
    TaskContext t;
    on_script(t, 1);
    t.block_depth = 2;  // depths set by a jump, records never created
    const std::string text = write_task_state(t);
    // After the marker come the depth "ac" (2) and two 18-letter block records of 'a', that is,
    // zeros.
    EXPECT_EQ(text.substr(8, 2 + 2 * 18), "ac" + std::string(36, 'a'));
}

TEST_F(TaskState, ScriptNamesMatchIgnoringCase) {
    struct Case {
        std::string name;
        int script;  // -1: not in the list
    };
    const Case cases[] = {
        {"Sub.zvs", 2},
        {"SUB.ZVS", 2},
        {"main.ZVS", 1},
        {"main.zv", -1},
        {"", -1},
        // Only the first 262 bytes of a name are used.
        {std::string(262, 'n') + "tail", 3},
        {std::string(262, 'N'), 3},
    };
    for (const Case& c : cases) {
        reset_error_state();
        g_run.quit = 0;
        // Message 102130 gets the format "%s %s", which produces the expected refusal text "TASK "
        // plus the name.
        set_message_table({{102130, "%s %s"}});
        TaskContext a, b;
        on_script(a, 1);
        on_script(b, 1);
        a.position = 9;
        std::string text = write_task_state(a);
        // Script 1's name is "main.zvs", 8 bytes, and its length takes 8 letters, so 16 bytes are
        // cut before the new length and name go on.
        text.resize(text.size() - 8 - 8);  // drop the name length and the name
        std::string len;
        // Writes the name length as 8 letters, most significant nibble first; a length of 7
        // becomes "aaaaaaah".
        for (int k = 7; k >= 0; --k) len.push_back(char('a' + ((c.name.size() >> (4 * k)) & 0xF)));
        text += len + c.name;
        int r = restore_task_state(&b, text);
        if (c.script < 0) {
            EXPECT_EQ(r, -1) << c.name;
            EXPECT_EQ(error_state().last_number, 102130u) << c.name;
            EXPECT_EQ(error_state().last_text, "TASK " + c.name.substr(0, 262)) << c.name;
            EXPECT_EQ(b.position, 0) << c.name;  // the task is left as it was
        } else {
            EXPECT_EQ(r, 0) << c.name;
            EXPECT_EQ(b.script, c.script) << c.name;
            EXPECT_EQ(b.position, 9) << c.name;
        }
    }
}

TEST_F(TaskState, TwoByteCharactersAreComparedExactly) {
    // 0x83 0x41 and 0x83 0x61 are two different characters, though their trail bytes differ
    // only in ASCII case.
    g_tables.script_names[3] = "\x83\x41.zvs";
    TaskContext a, b;
    on_script(a, 3);
    on_script(b, 1);
    std::string text = write_task_state(a);
    // The name is 6 bytes, so size minus 5 is its trail byte 0x41. Swapping it must fail to match,
    // and putting it back must restore script 3.
    text[text.size() - 5] = '\x61';
    EXPECT_EQ(restore_task_state(&b, text), -1);
    EXPECT_EQ(error_state().last_number, 102130u);
    text[text.size() - 5] = '\x41';
    EXPECT_EQ(restore_task_state(&b, text), 0);
    EXPECT_EQ(b.script, 3);
}

TEST_F(TaskState, MalformedTextsAreRefused) {
    TaskContext a;
    on_script(a, 1);
    a.block_depth = 1;
    a.blocks[0] = std::make_unique<BlockRecord>();
    a.loop_depth = 1;
    const std::string good = write_task_state(a);  // marker, 1 block, no calls, 1 loop, "main.zvs"
    // Copies the good text and overwrites bytes at an offset, keeping the length the same.
    auto with = [&](size_t at, std::string_view bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // loops_at = 30: marker 8, block depth 2, one block 18, call depth 2 with no calls.
    // name_len_at = 82: loop depth 2, one loop 34, then text_end[0] and position at 8 each.
    const size_t loops_at = 8 + 2 + 18 + 2, name_len_at = loops_at + 2 + 34 + 16;
    struct Case {
        const char* what;
        std::string text;
    };
    // "ea" is 0x40 = 64 and "pp" is 255, and both are refused as depths. Offset 13 lies inside the
    // first block's second field, and "pppppppp" reads as a name length of -1.
    const Case cases[] = {
        {"empty", ""},
        {"no marker", good.substr(8)},
        {"wrong marker", with(7, "\x09")},
        {"marker only", MARKER},
        {"cut inside a block", good.substr(0, 8 + 2 + 10)},
        {"cut before the loops", good.substr(0, loops_at)},
        {"cut inside the last numbers", good.substr(0, name_len_at + 4)},
        {"name shorter than its length", good.substr(0, good.size() - 1)},
        {"a letter past p", with(8 + 2 + 3, "q")},
        {"an upper-case letter", with(8 + 2 + 3, "A")},
        {"a digit", with(8, "0")},
        {"block depth 64", with(8, "ea")},
        {"call depth 255", with(8 + 2 + 18, "pp")},
        {"loop depth 64", with(loops_at, "ea")},
        {"negative name length", with(name_len_at, "pppppppp")},
    };
    for (const Case& c : cases) {
        reset_error_state();
        g_run.quit = 0;
        TaskContext b;
        on_script(b, 2);
        b.position = 42;
        // Each refusal expects error 900000 and quit set to 1, while b keeps position 42, depths 0
        // and script 2.
        EXPECT_EQ(restore_task_state(&b, c.text), -1) << c.what;
        EXPECT_EQ(error_state().last_number, 900000u) << c.what;
        EXPECT_EQ(g_run.quit.load(), 1) << c.what;
        EXPECT_EQ(b.position, 42) << c.what;
        EXPECT_EQ(b.block_depth, 0) << c.what;
        EXPECT_EQ(b.loop_depth, 0) << c.what;
        EXPECT_EQ(b.script, 2) << c.what;
    }
    // The text itself restores.
    reset_error_state();
    TaskContext b;
    on_script(b, 2);
    EXPECT_EQ(restore_task_state(&b, good), 0);
    EXPECT_EQ(b.script, 1);
    EXPECT_EQ(b.block_depth, 1);
    EXPECT_EQ(error_state().reports, 0);
}

// Frames and records that a task never had are created; those it has are reused.
TEST_F(TaskState, RestoreCreatesMissingRecords) {
    TaskContext a;
    on_script(a, 1);
    a.call_depth = 3;
    for (int i = 0; i < 3; ++i)
        if (!a.calls[size_t(i)]) a.calls[size_t(i)] = std::make_unique<CallFrame>();
    a.calls[2]->return_position = 99;
    TaskContext b;
    on_script(b, 1);
    // The pointer check shows that frame 0 is filled in place rather than replaced; calls[2],
    // missing in b, is created with the restored 99.
    CallFrame* first = b.calls[0].get();
    b.calls[0]->call_line = 55;
    ASSERT_EQ(restore_task_state(&b, write_task_state(a)), 0);
    EXPECT_EQ(b.calls[0].get(), first);
    EXPECT_EQ(b.calls[0]->call_line, 55u);  // what the text does not hold is kept
    ASSERT_TRUE(b.calls[2]);
    EXPECT_EQ(b.calls[2]->return_position, 99);
}

}  // namespace
}  // namespace zv
