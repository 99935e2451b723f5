/*
 * Tests the message commands: slot 108 appends literal bytes, slot 112 appends an evaluated value,
 * and slot 81 ends the message and makes the task yield. The message text builds up in
 * g_shared_text[0]. Beside it, g_shared_text[1] keeps width codes: '1' for a one-byte character,
 * '2' for a two-byte character and 'E' for each end. Each test builds a real script body with
 * build_body and calls the bound handler directly through run_one, or runs whole tasks with
 * run_pass.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/run_state.h"
#include "formats/commands.h"
#include "script/assignment.h"
#include "script/machine.h"
#include "script/message_text.h"
#include "script/text_buffers.h"
#include "shell/command_table.h"
#include "test_support.h"

namespace zv {
namespace {

// One argument record with the bytes it points at in the data section (for TEXTPUT the literal
// text itself, otherwise an expression).
struct Record {
    // The record's id and kind bytes; bytes goes into the data section and the record stores its
    // length and offset.
    uint8_t id = 0;
    uint8_t kind = 0;
    std::string bytes;
};
struct Instruction {
    uint8_t slot;
    std::vector<Record> records;
};

std::string token_bytes(const test::Tokens& t) {
    return std::string(reinterpret_cast<const char*>(t.data()), t.size());
}

// A script body of several instructions, prepared after the handlers are installed.
std::unique_ptr<ScriptBody> build_body(const std::vector<Instruction>& code) {
    ByteWriter instr, records, data, lines;
    for (size_t i = 0; i < code.size(); ++i) {
        instr.u8(code[i].slot);
        instr.u8(uint8_t(code[i].records.size()));
        instr.u16(0);
        for (const Record& r : code[i].records) {
            records.u8(r.id);
            records.u8(0);
            records.u8(r.kind);
            records.u8(0);
            records.u32(uint32_t(r.bytes.size()));
            records.u32(uint32_t(data.size()));
            data.bytes(r.bytes);
        }
        lines.u32(uint32_t(10 * (i + 1)));
    }
    auto body = std::make_unique<ScriptBody>();
    EXPECT_EQ(prepare_script_body(body.get(),
                                  test::scrambled_body(instr.buffer(), records.buffer(), data.buffer(), lines.buffer()),
                                  "zvbin\\zvt00001.zbn"),
              0);
    return body;
}

// Slot 108 with one kind-3 record whose data is the raw text.
Instruction textput(std::string bytes) { return {108, {{0, 3, std::move(bytes)}}}; }
Instruction textval(uint8_t kind, const test::Tokens& t) { return {112, {{0, kind, token_bytes(t)}}}; }

// A nonzero return makes the task yield, the same way slot 81 does.
int yield_command() { return 1; }
constexpr uint8_t SLOT_TEST_YIELD = 16;  // a slot no command claims

class MessageText : public ::testing::Test {
protected:
    // The catalogue commands and the command table come before any build_body, and slot 16 gets
    // the yield handler.
    void SetUp() override {
        test::fresh_engine();
        reset_machine();
        test::load_catalogue_commands();
        install_command_table();
        install_command(SLOT_TEST_YIELD, yield_command);
        reset_message_text();
        g_run.paused = 0;
    }
    void TearDown() override {
        // g_machine.task may point at mTask, which is destroyed with the fixture.
        g_machine.task = nullptr;
        g_machine.task_node = nullptr;
        reset_machine();
        reset_message_text();
    }
    // Runs instruction i of a body as the current instruction of mTask.
    int run_one(ScriptBody* body, uint32_t i = 0) {
        // The handler reads its body and instruction from g_machine.task and
        // g_machine.instruction, so both are set before the call.
        mTask.body = body;
        g_machine.task = &mTask;
        g_machine.instruction = i;
        return body->direct[i]();
    }
    int run(const Instruction& ins) {
        // mBodies keeps the body alive because mTask.body still points at it after the call
        // returns.
        mBodies.push_back(build_body({ins}));
        return run_one(mBodies.back().get());
    }
    const std::string& text() const { return g_shared_text[0]; }
    const std::string& codes() const { return g_shared_text[1]; }

    TaskContext mTask;
    std::vector<std::unique_ptr<ScriptBody>> mBodies;
};

TEST_F(MessageText, TextputAppendsBytesWithWidthCodes) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string codes;
    };
    // A lead byte followed by a trail byte is one two-byte character, even when the trail byte is
    // '\\'. A lead byte at the end of a piece has no trail byte and counts as one byte.
    const Case cases[] = {
        {"three two-byte then two one-byte",
         "\x82\xa0\x82\xa2\x82\xa4"
         "ab",
         "22211"},
        {"ASCII", "abc", "111"},
        {"empty", "", ""},
        {"half-width katakana is one byte", "\xb1\xb2", "11"},
        {"control bytes stay as they are", "a\n\tb", "1111"},
        {"a trail byte may look like a backslash",
         "\x83\x5c"
         "x",
         "21"},
        {"a lead byte that ends the piece", "a\x82", "11"},
    };
    for (const Case& c : cases) {
        reset_message_text();
        EXPECT_EQ(run(textput(c.bytes)), 0) << c.what;
        EXPECT_EQ(text(), c.bytes) << c.what;
        EXPECT_EQ(codes(), c.codes) << c.what;
    }
    // Pieces accumulate.
    reset_message_text();
    run(textput("ab"));
    run(textput("\x82\xa0"));
    EXPECT_EQ(text(), "ab\x82\xa0");
    EXPECT_EQ(codes(), "112");
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(MessageText, TextputFillsTheBufferUpTo8190Bytes) {
    struct Case {
        size_t before, piece;
        bool fits;
    };
    // A piece fits only if the total stays within 8190: 8000 + 190 fits and 8000 + 191 fails. A
    // piece that does not fit returns -1, reports 102000, sets quit and leaves the text unchanged.
    const Case cases[] = {{8000, 190, true}, {8000, 191, false}, {0, 8190, true},
                          {0, 8191, false},  {8190, 1, false},   {8189, 1, true}};
    for (const Case& c : cases) {
        reset_message_text();
        reset_error_state();
        g_run.quit = 0;
        g_shared_text[0].assign(c.before, 'x');
        int r = run(textput(std::string(c.piece, 'y')));
        EXPECT_EQ(r, c.fits ? 0 : -1) << c.before << "+" << c.piece;
        EXPECT_EQ(text().size(), c.fits ? c.before + c.piece : c.before) << c.before << "+" << c.piece;
        EXPECT_EQ(error_state().last_number, c.fits ? 0u : 102000u) << c.before << "+" << c.piece;
        EXPECT_EQ(g_run.quit.load(), c.fits ? 0 : 1);
    }
}

TEST_F(MessageText, TextvalWritesValuesByEvaluationKind) {
    struct Case {
        const char* what;
        uint8_t kind;
        test::Tokens value;
        std::string text, codes;
    };
    // Kind 1 writes the integer in decimal and kind 2 writes the real with six decimals. Kind 3
    // writes the text with tab, DEL and the half-width katakana byte turned into spaces. Kinds 0
    // and 4 append nothing.
    const Case cases[] = {
        {"negative integer", 1, test::Tokens().i8(-12), "-12", "111"},
        {"large integer", 1, test::Tokens().i64(INT64_MIN), "-9223372036854775808", std::string(20, '1')},
        {"integer arithmetic", 1, test::Tokens().i8(7).i8(2).op(TK_DIV), "3", "1"},
        {"real", 2, test::Tokens().real(0.5), "0.500000", "11111111"},
        {"negative real", 2, test::Tokens().real(-1.25), "-1.250000", "111111111"},
        {"text", 3, test::Tokens().text("ab"), "ab", "11"},
        {"tab becomes a space", 3, test::Tokens().text("a\tb"), "a b", "111"},
        {"half-width katakana becomes a space", 3, test::Tokens().text("\xb1z"), " z", "11"},
        {"DEL becomes a space", 3, test::Tokens().text("\x7f"), " ", "1"},
        {"two-byte characters are kept", 3,
         test::Tokens().text("\x82\xa0"
                             "a"),
         "\x82\xa0"
         "a",
         "21"},
        {"text with real arithmetic appends nothing", 4, test::Tokens().text("ab"), "", ""},
        {"kind 0 appends nothing", 0, test::Tokens().i8(5), "", ""},
    };
    for (const Case& c : cases) {
        reset_message_text();
        EXPECT_EQ(run(textval(c.kind, c.value)), 0) << c.what;
        EXPECT_EQ(text(), c.text) << c.what;
        EXPECT_EQ(codes(), c.codes) << c.what;
    }
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(MessageText, TextvalLimits) {
    struct Case {
        size_t before, value;
        uint32_t error;
    };
    // The limit here is 8189, one byte below the one for literal text: 8184 + 5 fits and 8185 + 5
    // fails. Because the room check comes first, 8000 + 1025 reports 102000 rather than 102030.
    const Case cases[] = {
        {8184, 5, 0},         {8185, 5, 102000},  // the message may reach 8189 bytes
        {0, 1024, 0},         {0, 1025, 102030},  // one value's text at most 1024 bytes
        {8000, 1025, 102000},                     // the room is tested first
    };
    for (const Case& c : cases) {
        reset_message_text();
        reset_error_state();
        g_run.quit = 0;
        g_shared_text[0].assign(c.before, 'x');
        int r = run(textval(3, test::Tokens().text(std::string(c.value, 'v'))));
        EXPECT_EQ(r, c.error ? -1 : 0) << c.before << "+" << c.value;
        EXPECT_EQ(text().size(), c.error ? c.before : c.before + c.value) << c.before << "+" << c.value;
        EXPECT_EQ(error_state().last_number, c.error) << c.before << "+" << c.value;
    }
}

TEST_F(MessageText, TextendMarksTheMessageAndYields) {
    // The ending instruction appends 'E' only to the width codes; the text stays "ab".
    run(textput("ab"));
    // The first record: id 5, kind 3, length 0x0102 (the record's words 0x00030005, 0x102).
    Instruction end{81, {{5, 3, std::string(0x102, 'z')}}};
    int r = run(end);
    EXPECT_NE(r, 0);  // the task yields
    EXPECT_EQ(mTask.text_end[0], 0x00030005u);
    EXPECT_EQ(mTask.text_end[1], 0x102u);
    EXPECT_EQ(mTask.clear_text, 1);
    EXPECT_EQ(g_text_ended, 1);
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(codes(), "11E");
    // Without a record there are no words to copy.
    mTask.text_end[0] = mTask.text_end[1] = 7;
    EXPECT_NE(run(Instruction{81, {}}), 0);
    EXPECT_EQ(mTask.text_end[0], 0u);
    EXPECT_EQ(mTask.text_end[1], 0u);
    EXPECT_EQ(codes(), "11EE");
}

TEST_F(MessageText, OnlyAnEndedMessageIsCleared) {
    run(textput("ab"));
    // clear_ended_message does nothing until an end has been recorded; after one it empties both
    // strings and resets g_text_ended.
    clear_ended_message();  // still being built
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(codes(), "11");
    run(Instruction{81, {}});
    clear_ended_message();
    EXPECT_EQ(text(), "");
    EXPECT_EQ(codes(), "");
    EXPECT_EQ(g_text_ended, 0);
}

TEST_F(MessageText, WidthCodesStayWithinTheBuffer) {
    // The width codes are capped at 8191 bytes: the first end brings them to 8191 and the second
    // adds nothing.
    g_shared_text[1].assign(8190, '1');
    run(Instruction{81, {}});
    run(Instruction{81, {}});
    EXPECT_EQ(codes().size(), 8191u);
    EXPECT_EQ(codes().back(), 'E');
}

// Over passes of the machine: a task that ends a message yields; a task running after it in the
// same pass sees the whole message and its final "E"; the ending task's next run starts a new
// message.
TEST_F(MessageText, AMessageLivesUntilItsTaskRunsAgain) {
    const uint16_t SEEN_TEXT = 1000, SEEN_CODES = 1001;
    test::declare(SEEN_TEXT, VT_TEXT);
    test::declare(SEEN_CODES, VT_TEXT);
    // Builds a slot 53 instruction that copies one variable into another. System values 122 and
    // 123 read back the text and the width codes, as the checks below show.
    auto let = [](uint16_t target, uint16_t system_value) {
        return Instruction{
            53,
            {{0, 3, token_bytes(test::Tokens().var(target))}, {1, 3, token_bytes(test::Tokens().var(system_value))}}};
    };
    auto writer = build_body(
        {textput("ab"), textput("\x82\xa0"), Instruction{81, {}}, textput("c"), Instruction{SLOT_TEST_YIELD, {}}});
    auto reader = build_body({let(SEEN_TEXT, 122), let(SEEN_CODES, 123), Instruction{SLOT_TEST_YIELD, {}}});
    Node* w = create_task(&g_machine.task_root, "writer", 20);  // runs first in a pass
    Node* r = create_task(&g_machine.task_root, "reader", 10);
    task_of(w)->body = writer.get();
    task_of(r)->body = reader.get();

    run_pass(&g_machine.task_root);
    // Position 3 is the textput("c") after the end, so the writer resumes there on its next run.
    EXPECT_EQ(task_of(w)->position, 3);  // stopped after TEXTEND
    EXPECT_EQ(g_vars[SEEN_TEXT].texts[0], "ab\x82\xa0");
    EXPECT_EQ(g_vars[SEEN_CODES].texts[0], "112E");

    // With the reader inactive, the second pass runs only the writer, which clears the ended
    // message before appending "c".
    task_of(r)->active = 0;
    run_pass(&g_machine.task_root);
    EXPECT_EQ(text(), "c");
    EXPECT_EQ(codes(), "1");
    EXPECT_EQ(error_state().reports, 0);
    // The two tasks point at bodies that are locals of this test, so they are removed here.
    g_machine.task_root.children.clear();
}

}  // namespace
}  // namespace zv
