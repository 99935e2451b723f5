/*
 * Tests the script commands SCRIPTINFO, TASKINFO, VARINFO, ARRAYCALC and EMOTECTL, plus seven
 * argument-only commands, by dispatching each through the handler installed in its machine slot.
 * The base fixture starts a fresh command engine and declares three result variables, one each of
 * integer, real and string type. Before every case it presets them to a sentinel, so a check can
 * tell "wrote zero or empty" apart from "wrote nothing". Derived fixtures then add script tables,
 * a task tree, test variables or number arrays. Each case appends a result reference and checks
 * the stored value, the return code and the error state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/error_numbers.h"
#include "core/run_state.h"
#include "formats/commands.h"
#include "script/info_commands.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/task_state.h"
#include "shell/command_table.h"
#include "test_support.h"

namespace zv {
namespace {

using test::Arg;
using test::flag_arg;
using test::number_arg;
using test::text_arg;
namespace SI = argid::SCRIPTINFO;
namespace T = argid::TASKINFO;
namespace V = argid::VARINFO;
namespace AC = argid::ARRAYCALC;
namespace E = argid::EMOTECTL;
// The argument-only commands all take the same arguments a0 ... a7.
namespace R = argid::MENURESERVE1;

// A reference to a variable or one of its elements, as a script writes "@NAME" / "@NAME[i]".
Arg var_ref(uint8_t id, uint16_t var) { return Arg{id, 1, test::Tokens().var(var, '`')}; }
// Builds a reference to element index of variable var as a token stream: the subscript opener, the
// index as an 8-bit literal, then the closing token.
Arg elem_ref(uint8_t id, uint16_t var, int8_t index) {
    return Arg{id, 1, test::Tokens().sub(var, '`').i8(index).op(TK_CLOSE)};
}

// The size check must come first, because s.size() - tail.size() is unsigned. For "ab" and "abc"
// the subtraction would wrap and substr would throw out_of_range. Error checks use this helper
// because the reported text starts with a position header ahead of the formatted message.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The three result variables have distinct types so the type-mismatch paths can be reached.
// UNTOUCHED is the sentinel that preset_results writes, and any case expecting it asserts that the
// command stored nothing.
constexpr uint16_t INT_RESULT = 1000, REAL_RESULT = 1001, TEXT_RESULT = 1002;
constexpr int64_t UNTOUCHED = 99;

// Base fixture shared by every command group; the derived fixtures call its SetUp before adding
// their own state.
class InfoCommands : public ::testing::Test {
protected:
    // preset_results writes element 0 of each result variable, so it runs only after the engine
    // reset and the three declarations.
    void SetUp() override {
        test::fresh_command_engine();
        test::declare(INT_RESULT, VT_INT);
        test::declare(REAL_RESULT, VT_REAL);
        test::declare(TEXT_RESULT, VT_TEXT);
        preset_results();
    }
    // TaskInfo points task_node at a node of the task tree, so the pointer is cleared before the
    // machine and the script tables are reset.
    void TearDown() override {
        g_machine.task_node = nullptr;
        reset_machine();
        reset_script_tables();
    }
    // Loops call this before every case so that a value written by the previous case cannot hide a
    // command that writes nothing.
    void preset_results() {
        g_vars[INT_RESULT].ints[0] = UNTOUCHED;
        g_vars[REAL_RESULT].reals[0] = double(UNTOUCHED);
        g_vars[TEXT_RESULT].texts[0] = "untouched";
    }
    // Clears the error record and the quit flag, because the error tests check last_number and
    // quit == 1 separately for each case.
    void fresh_errors() {
        reset_error_state();
        g_run.quit = 0;
    }
    // Looks up whatever handler currently sits in the slot, so these tests exercise the installed
    // table rather than calling cmd_* functions directly.
    int run(int slot, const std::vector<Arg>& args) {
        return mRunner.run(slot, g_machine.handlers[size_t(slot)], args);
    }
    int64_t int_result() const { return g_vars[INT_RESULT].ints[0]; }
    double real_result() const { return g_vars[REAL_RESULT].reals[0]; }
    const std::string& text_result() const { return g_vars[TEXT_RESULT].texts[0]; }

    test::CommandRunner mRunner;
};

// The five info commands must map to their own handlers. The seven reserve slots only need to hold
// something other than unknown_command.
TEST_F(InfoCommands, InstallsItsSlots) {
    const struct {
        int slot;
        CommandHandler handler;
    } expected[] = {{SLOT_EMOTECTL, cmd_EMOTECTL},
                    {SLOT_ARRAYCALC, cmd_ARRAYCALC},
                    {SLOT_SCRIPTINFO, cmd_SCRIPTINFO},
                    {SLOT_TASKINFO, cmd_TASKINFO},
                    {SLOT_VARINFO, cmd_VARINFO}};
    for (const auto& e : expected) EXPECT_EQ(g_machine.handlers[size_t(e.slot)], e.handler) << e.slot;
    for (int slot : {SLOT_MENURESERVE1, SLOT_MENURESERVE2, SLOT_MENURESERVE3, SLOT_OGVRESERVE, SLOT_ARGRESERVE1,
                     SLOT_ARGRESERVE2, SLOT_TRAYRESERVE})
        EXPECT_NE(g_machine.handlers[size_t(slot)], &unknown_command) << slot;
}

// ---- SCRIPTINFO ----------------------------------------------------------------------------------

TEST_F(InfoCommands, ScriptInfoSelectors) {
    // script_names carries an empty placeholder at index 0, so script positions count from 1. The
    // three names sit at positions 1 to 3.
    g_tables.script_count = 3;
    g_tables.script_names = {"", "a.zvs", "b.zvs", "c.zvs"};
    // script_counts has no placeholder, so position 2 reads entry 1, which is 20. Positions 0, 4,
    // -1 or none at all yield 0 rather than touching the table.
    g_tables.script_counts = {10, 20, 30};
    struct Case {
        const char* what;
        std::vector<Arg> selectors;
        int64_t expected;
    };
    // Precedence here is fixed by the command, not by argument order. count wins even when listed
    // last, and value wins over filename. The result with no selector is 0 rather than UNTOUCHED,
    // so SCRIPTINFO writes its result even when no selector is given.
    const Case cases[] = {
        {"script count", {flag_arg(SI::count)}, 3},
        {"per-script count of position 2", {flag_arg(SI::value), number_arg(SI::script, 2)}, 20},
        {"per-script count of position 3", {flag_arg(SI::value), number_arg(SI::script, 3)}, 30},
        {"position 0", {flag_arg(SI::value), number_arg(SI::script, 0)}, 0},
        {"position past the list", {flag_arg(SI::value), number_arg(SI::script, 4)}, 0},
        {"negative position", {flag_arg(SI::value), number_arg(SI::script, -1)}, 0},
        {"no position", {flag_arg(SI::value)}, 0},
        {"the count comes first", {flag_arg(SI::value), number_arg(SI::script, 1), flag_arg(SI::count)}, 3},
        {"the per-script count comes before the name",
         {flag_arg(SI::filename), flag_arg(SI::value), number_arg(SI::script, 1)},
         10},
        {"player availability", {flag_arg(SI::emote)}, 0},
        {"no selector", {}, 0},
    };
    // The result reference is appended after the selectors; the "count comes first" case shows
    // that its position does not change which selector wins.
    for (const Case& c : cases) {
        preset_results();
        std::vector<Arg> args = c.selectors;
        args.push_back(var_ref(SI::result, INT_RESULT));
        EXPECT_EQ(run(SLOT_SCRIPTINFO, args), 0) << c.what;
        EXPECT_EQ(int_result(), c.expected) << c.what;
    }
    // Names go into a string variable.
    struct NameCase {
        int64_t n;
        const char* name;
    };
    // Positions 0 and 4 fall outside the names 1 to 3 and give the empty string rather than an
    // error.
    for (const NameCase& c : {NameCase{1, "a.zvs"}, NameCase{3, "c.zvs"}, NameCase{0, ""}, NameCase{4, ""}}) {
        preset_results();
        EXPECT_EQ(run(SLOT_SCRIPTINFO,
                      {flag_arg(SI::filename), number_arg(SI::script, c.n), var_ref(SI::result, TEXT_RESULT)}),
                  0)
            << c.n;
        EXPECT_EQ(text_result(), c.name) << c.n;
    }
    // None of the valid cases above may raise a report; the type-mismatch cases below are expected
    // to raise one.
    EXPECT_EQ(error_state().reports, 0);
    // A number into a string variable, a name into a number variable: wrong result type.
    EXPECT_EQ(run(SLOT_SCRIPTINFO, {flag_arg(SI::count), var_ref(SI::result, TEXT_RESULT)}), -1);
    EXPECT_EQ(error_state().last_number, ERR_RESULT_TYPE_MISMATCH);
    // Clears the first mismatch so the second check's last_number cannot pass on a leftover value.
    fresh_errors();
    EXPECT_EQ(
        run(SLOT_SCRIPTINFO, {flag_arg(SI::filename), number_arg(SI::script, 1), var_ref(SI::result, INT_RESULT)}), -1);
    EXPECT_EQ(error_state().last_number, ERR_RESULT_TYPE_MISMATCH);
}

// ---- TASKINFO ------------------------------------------------------------------------------------

class TaskInfo : public InfoCommands {
protected:
    // Two scripts, main.zvs at position 1 and sub.zvs at position 2. SYSTEM is given script 1 and
    // task A script 2, which the file and callfile selectors read back as names.
    void SetUp() override {
        InfoCommands::SetUp();
        g_tables.script_count = 2;
        g_tables.script_names = {"", "main.zvs", "sub.zvs"};
        g_tables.list_loaded = true;
        // Source lines 10, 20, 30 for instructions 0, 1, 2.
        ASSERT_EQ(prepare_script_body(&mBody,
                                      test::scrambled_body({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {},
                                                           {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0}),
                                      "zvbin\\zvt00001.zbn"),
                  0);
        // SYSTEM is looked up as a child of the task root after create_task_root. The path-less
        // cases read it, so its priority, 100, and its line, 10, come from this node.
        create_task_root();
        mSystem = find_child(&g_machine.task_root, "SYSTEM");
        TaskContext* s = task_of(mSystem);
        s->script = 1;
        s->body = &mBody;
        g_machine.task_node = mSystem;  // TASKINFO runs in SYSTEM

        mA = create_task(&g_machine.task_root, "A", 30);
        TaskContext* a = task_of(mA);
        a->script = 2;
        a->body = &mBody;
        a->position = 2;  // it ran instruction 1 last
        a->active = 0;
        a->text_end[0] = 5;
        a->text_end[1] = 6;
        a->block_depth = 2;
        a->loop_depth = 1;
        a->call_depth = 1;
        a->calls[0]->return_script = 1;
        a->calls[0]->call_line = 77;
    }
    ScriptBody mBody;
    Node* mSystem = nullptr;
    Node* mA = nullptr;
};

// A null path omits the path argument entirely, while "" passes an empty one; both resolve to the
// current task.
TEST_F(TaskInfo, NumberSelectors) {
    struct Case {
        const char* path;  // nullptr: no path
        std::vector<uint8_t> selectors;
        int64_t expected;
    };
    // A leading slash names the same task as without it. With no selector the result stays
    // UNTOUCHED, unlike SCRIPTINFO's 0. With script (2) and calldepth (1) together the result is
    // 1, so which selector wins is not argument order.
    const Case cases[] = {
        {"A", {T::exists}, 1},
        {"A", {T::active}, 0},
        {"A", {T::enabled}, 1},
        {"A", {T::priority}, 30},
        {"A", {T::line}, 20},      // the line of the instruction it ran last
        {"A", {T::callline}, 77},  // the line of its outermost call
        {"A", {T::textend1}, 5},
        {"A", {T::textend2}, 6},
        {"A", {T::blockdepth}, 2},
        {"A", {T::calldepth}, 1},
        {"A", {T::loopdepth}, 1},
        {"A", {T::script}, 2},
        {"A", {T::callscript}, 1},            // the script of its outermost call
        {"A", {T::callscript, T::state}, 1},  // the state text goes only into a string result
        {"A", {}, UNTOUCHED},
        {"A", {T::loopdepth, T::active, T::exists}, 1},  // the first selector in the list decides
        {"A", {T::script, T::calldepth}, 1},
        {"/A", {T::priority}, 30},
        {nullptr, {T::priority}, 100},  // the current task, SYSTEM
        {"", {T::priority}, 100},
        {nullptr, {T::line}, 10},      // the line of this very instruction
        {nullptr, {T::callline}, 10},  // no call: the same line
        {nullptr, {T::callscript}, 1},
        {"SYSTEM", {T::calldepth}, 0},
    };
    for (const Case& c : cases) {
        preset_results();
        std::vector<Arg> args;
        if (c.path) args.push_back(text_arg(T::path, c.path));
        args.push_back(var_ref(T::result, INT_RESULT));
        // Selectors are appended after the result reference, in the order the case lists them.
        for (uint8_t s : c.selectors) args.push_back(flag_arg(s));
        // The failure label shows the path, "(none)" when absent, and the first selector id, or
        // "-" when there is none.
        std::string what = std::string(c.path ? c.path : "(none)") + " selector " +
                           (c.selectors.empty() ? std::string("-") : std::to_string(c.selectors[0]));
        EXPECT_EQ(run(SLOT_TASKINFO, args), 0) << what;
        EXPECT_EQ(int_result(), c.expected) << what;
    }
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(TaskInfo, TextSelectors) {
    struct Case {
        const char* path;
        uint8_t selector;
        std::string expected;
    };
    // The expected state text comes from write_task_state on A itself, so the case checks that
    // TASKINFO returns exactly the serializer's output without fixing its format here.
    const std::string state_of_a = write_task_state(*task_of(mA));
    const Case cases[] = {
        {"A", T::file, "sub.zvs"},       {"A", T::callfile, "main.zvs"},
        {"SYSTEM", T::file, "main.zvs"}, {"SYSTEM", T::callfile, "main.zvs"},  // no call: the current script
        {"A", T::state, state_of_a},
    };
    // Each text selector is run twice: once into the string result to check the value, once into
    // the number result to check that nothing is written and no error is raised.
    for (const Case& c : cases) {
        preset_results();
        EXPECT_EQ(
            run(SLOT_TASKINFO, {text_arg(T::path, c.path), var_ref(T::result, TEXT_RESULT), flag_arg(c.selector)}), 0)
            << c.path;
        EXPECT_EQ(text_result(), c.expected) << c.path << " " << int(c.selector);
        // A text selector leaves a number result as it was.
        preset_results();
        EXPECT_EQ(run(SLOT_TASKINFO, {text_arg(T::path, c.path), var_ref(T::result, INT_RESULT), flag_arg(c.selector)}),
                  0)
            << c.path;
        EXPECT_EQ(int_result(), UNTOUCHED) << c.path << " " << int(c.selector);
    }
    EXPECT_EQ(error_state().reports, 0);
}

// Round trip. The state text read through TASKINFO is restored into a fresh TaskContext, and the
// fields set in SetUp must come back.
TEST_F(TaskInfo, StateTextRestoresTheTask) {
    ASSERT_EQ(run(SLOT_TASKINFO, {text_arg(T::path, "A"), var_ref(T::result, TEXT_RESULT), flag_arg(T::state)}), 0);
    // A body is placed at machine index 2, matching A's script number 2, before the restore is
    // attempted.
    g_machine.bodies.resize(3);
    g_machine.bodies[2] = std::make_unique<ScriptBody>();
    ASSERT_EQ(prepare_script_body(g_machine.bodies[2].get(), test::scrambled_body({0, 0, 0, 0}, {}, {}, {1, 0, 0, 0}),
                                  "zvbin\\zvt00002.zbn"),
              0);
    TaskContext copy;
    ASSERT_EQ(restore_task_state(&copy, text_result()), 0);
    EXPECT_EQ(copy.script, 2);
    EXPECT_EQ(copy.position, 2);
    EXPECT_EQ(copy.text_end[0], 5u);
    EXPECT_EQ(copy.block_depth, 2);
    EXPECT_EQ(copy.call_depth, 1);
    EXPECT_EQ(copy.calls[0]->return_script, 1);
    EXPECT_EQ(copy.loop_depth, 1);
}

// For a task that does not exist, every selector gives 0, 0.0 or "" into any result type. This
// includes the type pairs that raise ERR_RESULT_TYPE_MISMATCH for an existing task in Errors.
TEST_F(TaskInfo, MissingTaskGivesZeroOrEmptyText) {
    for (uint8_t selector : {T::exists, T::priority, T::file, T::state}) {
        preset_results();
        EXPECT_EQ(run(SLOT_TASKINFO, {text_arg(T::path, "NOPE"), var_ref(T::result, INT_RESULT), flag_arg(selector)}),
                  0);
        EXPECT_EQ(int_result(), 0) << int(selector);
        EXPECT_EQ(run(SLOT_TASKINFO, {text_arg(T::path, "NOPE"), var_ref(T::result, REAL_RESULT), flag_arg(selector)}),
                  0);
        EXPECT_EQ(real_result(), 0.0) << int(selector);
        EXPECT_EQ(run(SLOT_TASKINFO, {text_arg(T::path, "NOPE"), var_ref(T::result, TEXT_RESULT), flag_arg(selector)}),
                  0);
        EXPECT_EQ(text_result(), "") << int(selector);
    }
    EXPECT_EQ(error_state().reports, 0);
}

// The message table maps ERR_BAD_TASK_NAME to "%s %s", so the reported text ends with the command
// name and the offending path.
TEST_F(TaskInfo, Errors) {
    set_message_table({{ERR_BAD_TASK_NAME, "%s %s"}});
    struct Case {
        const char* path;
        uint16_t result;
        uint8_t selector;
        uint32_t error;
        const char* text;  // message after the position header, nullptr: not checked
    };
    // Malformed paths are a doubled slash, a trailing slash and "..". A number selector into a
    // string result is a type mismatch when the task exists.
    const Case cases[] = {
        {"A//B", INT_RESULT, T::exists, ERR_BAD_TASK_NAME, "TASKINFO A//B"},
        {"A/", INT_RESULT, T::exists, ERR_BAD_TASK_NAME, "TASKINFO A/"},
        {"..", INT_RESULT, T::exists, ERR_BAD_TASK_NAME, "TASKINFO .."},
        {"A", TEXT_RESULT, T::exists, ERR_RESULT_TYPE_MISMATCH, nullptr},  // "exists" into a string
        {"A", TEXT_RESULT, T::priority, ERR_RESULT_TYPE_MISMATCH, nullptr},
    };
    // Each failure must return -1, record its error number and set the quit flag to 1;
    // fresh_errors resets both between cases.
    for (const Case& c : cases) {
        fresh_errors();
        EXPECT_EQ(run(SLOT_TASKINFO, {text_arg(T::path, c.path), var_ref(T::result, c.result), flag_arg(c.selector)}),
                  -1)
            << c.path;
        EXPECT_EQ(error_state().last_number, c.error) << c.path;
        EXPECT_EQ(g_run.quit.load(), 1) << c.path;
        if (c.text) {
            EXPECT_TRUE(ends_with(error_state().last_text, c.text)) << error_state().last_text;
        }
    }
}

// ---- VARINFO ---------------------------------------------------------------------------------------

class VarInfo : public InfoCommands {
protected:
    // Test variable numbers, chosen apart from the three result variables of the base fixture.
    static constexpr uint16_t INTS = 1010, REALS = 1011, TEXTS = 1012, GRID = 1013, SINGLE = 1014, UNSET = 1015,
                              TEXT_GRID = 1016;
    void SetUp() override {
        InfoCommands::SetUp();
        // INTS holds duplicates (3 at 0 and 2, 7 at 1 and 4) so that searches with a start index
        // find a later match. Element 4 of TEXTS is empty.
        test::declare(INTS, VT_INT, {5}).ints = {3, 7, 3, 9, 7};
        test::declare(REALS, VT_REAL, {3}).reals = {1.0, 2.0, 2.0};
        test::declare(TEXTS, VT_TEXT, {5}).texts = {"b", "\x82\xa0x", "a", "a", ""};
        // GRID is 2 by 3 with 8 stored at flat index 4. Since only the first dimension's 2
        // elements are searched, that 8 is never found.
        Variable& grid = test::declare(GRID, VT_INT, {2, 3});
        grid.ints[4] = 8;
        test::declare(SINGLE, VT_INT).ints[0] = 8;
        // UNSET is a default Variable with no storage, for the type-0 and no-storage cases.
        g_vars[UNSET] = Variable{};
        // TEXT_GRID's dimension 0 has size 2, which the smallest-text test uses as its default
        // inclusive end.
        test::declare(TEXT_GRID, VT_TEXT, {2, 2}).texts = {"m", "k", "c", "d"};
    }
    // Presets the results, appends the integer result reference, requires success and returns what
    // was stored; the parameter is a copy so the push_back does not touch the caller's list.
    int64_t info(std::vector<Arg> args) {
        preset_results();
        args.push_back(var_ref(V::result, INT_RESULT));
        EXPECT_EQ(run(SLOT_VARINFO, args), 0);
        return int_result();
    }
};

// Type codes are 1 for integer, 2 for real, 3 for string and 0 for no storage. An element
// reference reports its variable's type, and sizes of missing dimensions are 0.
TEST_F(VarInfo, TypeAndShape) {
    struct Case {
        const char* what;
        Arg subject;
        uint8_t selector;
        int64_t expected;
    };
    const Case cases[] = {
        {"integer type", var_ref(V::var, INTS), V::type, 1},
        {"real type", var_ref(V::var, REALS), V::type, 2},
        {"string type", elem_ref(V::var, TEXTS, 2), V::type, 3},
        {"no storage", var_ref(V::var, UNSET), V::type, 0},
        {"dimensions of a grid", var_ref(V::var, GRID), V::dims, 2},
        {"dimensions of a single value", var_ref(V::var, SINGLE), V::dims, 0},
        {"size of dimension 0", var_ref(V::var, GRID), V::size0, 2},
        {"size of dimension 1", var_ref(V::var, GRID), V::size1, 3},
        {"size of dimension 2", var_ref(V::var, GRID), V::size2, 0},
        {"size of dimension 7", var_ref(V::var, GRID), V::size7, 0},
        {"length of a one-dimensional array", var_ref(V::var, INTS), V::size0, 5},
    };
    // The combined cases show a fixed order. size1, dims and type together give 1, the integer
    // type code; size1 with size0 gives 2, the size of dimension 0.
    for (const Case& c : cases) EXPECT_EQ(info({c.subject, flag_arg(c.selector)}), c.expected) << c.what;
    // The first selector present decides.
    EXPECT_EQ(info({var_ref(V::var, GRID), flag_arg(V::size1), flag_arg(V::dims), flag_arg(V::type)}), 1);
    EXPECT_EQ(info({var_ref(V::var, GRID), flag_arg(V::size1), flag_arg(V::size0)}), 2);
    EXPECT_EQ(error_state().reports, 0);
}

// charwidth is the byte width of the first character and length the number of characters. charcode
// is the first character with its lead byte in the high half. For example, "\x82\xa0x" gives width
// 2, length 2 and code 0x82A0, while a lone "\x82" gives code 0x8200.
TEST_F(VarInfo, CharacterFacts) {
    const struct {
        const char* text;
        int64_t width, length, code;
    } cases[] = {
        {"b", 1, 1, 'b'},       {"\x82\xa0x", 2, 2, 0x82A0},
        {"abc", 1, 3, 'a'},     {"\xb1", 1, 1, 0xB1},  // half-width katakana: one byte
        {"a\x82", 1, 2, 'a'},                          // a lead byte at the end counts as a character
        {"\x82", 2, 1, 0x8200},
    };
    // Element 3 is overwritten for each case and queried three times, once per selector.
    for (const auto& c : cases) {
        g_vars[TEXTS].texts[3] = c.text;
        EXPECT_EQ(info({elem_ref(V::var, TEXTS, 3), flag_arg(V::charwidth)}), c.width) << c.text;
        EXPECT_EQ(info({elem_ref(V::var, TEXTS, 3), flag_arg(V::length)}), c.length) << c.text;
        EXPECT_EQ(info({elem_ref(V::var, TEXTS, 3), flag_arg(V::charcode)}), c.code) << c.text;
    }
    // An empty text gives length 0 and charcode 0 without error; charwidth on empty text fails
    // instead, as CharacterErrors shows.
    EXPECT_EQ(info({elem_ref(V::var, TEXTS, 4), flag_arg(V::length)}), 0);  // empty
    EXPECT_EQ(info({elem_ref(V::var, TEXTS, 4), flag_arg(V::charcode)}), 0);
    EXPECT_EQ(error_state().reports, 0);
}

// ERR_EMPTY_TEXT_ARG is formatted "%s %s", so its text ends with the command and the selector
// name.
TEST_F(VarInfo, CharacterErrors) {
    set_message_table({{ERR_EMPTY_TEXT_ARG, "%s %s"}});
    EXPECT_EQ(run(SLOT_VARINFO, {elem_ref(V::var, TEXTS, 4), var_ref(V::result, INT_RESULT), flag_arg(V::charwidth)}),
              -1);  // empty text
    EXPECT_EQ(error_state().last_number, ERR_EMPTY_TEXT_ARG);
    EXPECT_TRUE(ends_with(error_state().last_text, "VARINFO charwidth")) << error_state().last_text;
    fresh_errors();
    EXPECT_EQ(run(SLOT_VARINFO, {var_ref(V::var, INTS), var_ref(V::result, INT_RESULT), flag_arg(V::length)}),
              -1);  // not a string
    EXPECT_EQ(error_state().last_number, ERR_NOT_A_TEXT_VARIABLE);
    fresh_errors();
    EXPECT_EQ(run(SLOT_VARINFO, {var_ref(V::var, INTS), var_ref(V::result, TEXT_RESULT), flag_arg(V::type)}),
              -1);  // string result
    EXPECT_EQ(error_state().last_number, ERR_RESULT_TYPE_MISMATCH);
}

// search returns the first index at or after start whose element equals the value, or -1. On INTS
// {3,7,3,9,7}, 7 from 2 gives 4 and 3 from 4 gives -1. Starts at or past the end, or negative,
// give -1, and a variable with no storage gives 0.
TEST_F(VarInfo, SearchStaysInsideTheVariable) {
    struct Case {
        const char* what;
        std::vector<Arg> args;
        int64_t expected;
    };
    const Case cases[] = {
        {"first 7", {var_ref(V::var, INTS), flag_arg(V::search), number_arg(V::ivalue, 7)}, 1},
        {"7 from 2",
         {var_ref(V::var, INTS), flag_arg(V::search), number_arg(V::ivalue, 7), number_arg(V::start, 2)},
         4},
        {"3 from 4",
         {var_ref(V::var, INTS), flag_arg(V::search), number_arg(V::ivalue, 3), number_arg(V::start, 4)},
         -1},
        {"absent value", {var_ref(V::var, INTS), flag_arg(V::search), number_arg(V::ivalue, 100)}, -1},
        {"start at the end",
         {var_ref(V::var, INTS), flag_arg(V::search), number_arg(V::ivalue, 7), number_arg(V::start, 5)},
         -1},
        {"start past the end",
         {var_ref(V::var, INTS), flag_arg(V::search), number_arg(V::ivalue, 7), number_arg(V::start, 6)},
         -1},
        {"start far past the end",
         {var_ref(V::var, INTS), flag_arg(V::search), number_arg(V::ivalue, 0), number_arg(V::start, 1000000)},
         -1},
        {"negative start",
         {var_ref(V::var, INTS), flag_arg(V::search), number_arg(V::ivalue, 3), number_arg(V::start, -1)},
         -1},
        {"real", {var_ref(V::var, REALS), flag_arg(V::search), number_arg(V::rvalue, 2)}, 1},
        {"real from 2",
         {var_ref(V::var, REALS), flag_arg(V::search), number_arg(V::rvalue, 2), number_arg(V::start, 2)},
         2},
        {"text", {var_ref(V::var, TEXTS), flag_arg(V::search), text_arg(V::svalue, "a")}, 2},
        {"text from 3",
         {var_ref(V::var, TEXTS), flag_arg(V::search), text_arg(V::svalue, "a"), number_arg(V::start, 3)},
         3},
        {"two-byte text", {var_ref(V::var, TEXTS), flag_arg(V::search), text_arg(V::svalue, "\x82\xa0x")}, 1},
        {"empty text", {var_ref(V::var, TEXTS), flag_arg(V::search), text_arg(V::svalue, "")}, 4},
        {"only dimension 0 of a grid", {var_ref(V::var, GRID), flag_arg(V::search), number_arg(V::ivalue, 8)}, -1},
        {"a grid's first elements",
         {var_ref(V::var, GRID), flag_arg(V::search), number_arg(V::ivalue, 0), number_arg(V::start, 1)},
         1},
        {"a single value has no dimension 0",
         {var_ref(V::var, SINGLE), flag_arg(V::search), number_arg(V::ivalue, 8)},
         -1},
        {"no storage", {var_ref(V::var, UNSET), flag_arg(V::search), number_arg(V::ivalue, 0)}, 0},
    };
    // The empty search text matches the empty element 4 of TEXTS.
    for (const Case& c : cases) EXPECT_EQ(info(c.args), c.expected) << c.what;
    EXPECT_EQ(error_state().reports, 0);
}

// minimum returns the index of the smallest text between start and an inclusive end. The end
// defaults to the size of dimension 0 and is clamped to the variable. An end below start searches
// only start, while a start outside the variable gives -1.
TEST_F(VarInfo, SmallestTextStaysInsideTheVariable) {
    // TEXTS: "b", "\x82\xa0x", "a", "a", ""
    g_vars[TEXTS].texts[4] = "c";
    struct Case {
        const char* what;
        std::vector<Arg> args;
        int64_t expected;
    };
    // With end 1 the range is "b" and the two-byte text, and "b" wins because bytes compare
    // unsigned (0x62 below 0x82). The whole array gives 2, since the earlier of two equal "a"
    // entries is kept.
    const Case cases[] = {
        {"whole array, equal texts keep the earlier", {var_ref(V::var, TEXTS), flag_arg(V::minimum)}, 2},
        {"bytes compare unsigned", {var_ref(V::var, TEXTS), flag_arg(V::minimum), number_arg(V::end, 1)}, 0},
        {"from 1 to 1",
         {var_ref(V::var, TEXTS), flag_arg(V::minimum), number_arg(V::start, 1), number_arg(V::end, 1)},
         1},
        {"from 3", {var_ref(V::var, TEXTS), flag_arg(V::minimum), number_arg(V::start, 3)}, 3},
        {"from the last", {var_ref(V::var, TEXTS), flag_arg(V::minimum), number_arg(V::start, 4)}, 4},
        {"end before start",
         {var_ref(V::var, TEXTS), flag_arg(V::minimum), number_arg(V::start, 3), number_arg(V::end, 0)},
         3},
        {"end past the variable",
         {var_ref(V::var, TEXTS), flag_arg(V::minimum), number_arg(V::start, 4), number_arg(V::end, 99)},
         4},
        {"start past the variable", {var_ref(V::var, TEXTS), flag_arg(V::minimum), number_arg(V::start, 5)}, -1},
        {"negative start", {var_ref(V::var, TEXTS), flag_arg(V::minimum), number_arg(V::start, -2)}, -1},
        // A grid's default end is the size of dimension 0, included: elements 0..2.
        {"grid default end", {var_ref(V::var, TEXT_GRID), flag_arg(V::minimum)}, 2},
        {"grid with end 3", {var_ref(V::var, TEXT_GRID), flag_arg(V::minimum), number_arg(V::end, 3)}, 2},
        {"grid with end 1", {var_ref(V::var, TEXT_GRID), flag_arg(V::minimum), number_arg(V::end, 1)}, 1},
        {"only for strings", {var_ref(V::var, INTS), flag_arg(V::minimum)}, UNTOUCHED},
    };
    for (const Case& c : cases) EXPECT_EQ(info(c.args), c.expected) << c.what;
    EXPECT_EQ(error_state().reports, 0);
}

// Several search selectors in one call each run and store their result, and the one that runs last
// decides. charcode wins over search whichever is listed first, so the run order is fixed by the
// command.
TEST_F(VarInfo, EverySearchSelectorRunsAndTheLastWins) {
    // TEXTS: "b", "\x82\xa0x", "a", "a", "".
    EXPECT_EQ(info({elem_ref(V::var, TEXTS, 1), flag_arg(V::search), text_arg(V::svalue, "b")}), 0);
    // search finds "b" at 0, then minimum overwrites it with 4, the index of the empty text.
    EXPECT_EQ(info({elem_ref(V::var, TEXTS, 1), flag_arg(V::search), flag_arg(V::minimum), text_arg(V::svalue, "b")}),
              4);  // ""
    EXPECT_EQ(info({elem_ref(V::var, TEXTS, 1), flag_arg(V::search), flag_arg(V::charcode), text_arg(V::svalue, "a")}),
              0x82A0);
    EXPECT_EQ(info({elem_ref(V::var, TEXTS, 1), flag_arg(V::charcode), flag_arg(V::search), text_arg(V::svalue, "b")}),
              0x82A0);
    // A smallest-text selector on a number array writes nothing; the search before it stays.
    EXPECT_EQ(info({var_ref(V::var, INTS), flag_arg(V::search), flag_arg(V::minimum), number_arg(V::ivalue, 9)}), 3);
}

// With no result argument the command succeeds, stores nothing and raises no report.
TEST_F(VarInfo, NoResultWritesNothing) {
    preset_results();
    EXPECT_EQ(run(SLOT_VARINFO, {var_ref(V::var, INTS), flag_arg(V::type)}), 0);
    EXPECT_EQ(int_result(), UNTOUCHED);
    EXPECT_EQ(error_state().reports, 0);
}

// ---- ARRAYCALC -------------------------------------------------------------------------------------

class ArrayCalc : public InfoCommands {
protected:
    // Q is the integer source array of 8 elements and P the real destination of 35. Outputs go to
    // P's elements 31 to 34.
    static constexpr uint16_t Q = 1020, P = 1021;
    void SetUp() override {
        InfoCommands::SetUp();
        test::declare(Q, VT_INT, {8});
        test::declare(P, VT_REAL, {35});
    }
    // The accessors return references so the tests can both set inputs and read outputs by index.
    int64_t& q(size_t k) { return g_vars[Q].ints[k]; }
    double& p(size_t k) { return g_vars[P].reals[k]; }
    // The full form's values; s1 = 2 (exponent 100/100), s2 = 1 (exponent 0).
    void full_form() {
        q(5) = 40, q(6) = 60;
        p(3) = 10, p(4) = 20, p(5) = 100;  // u = 10, w = 20, T = 100
        p(8) = 0, p(15) = 100;
        p(20) = 50, p(21) = 200;  // P = 0.5, R = 2
        p(6) = 30, p(7) = 50, p(9) = 4, p(10) = 6, p(11) = 8, p(12) = 3;
        p(13) = 100, p(14) = 30, p(16) = 50, p(17) = 25, p(18) = 20, p(19) = 40;
        p(22) = 20, p(23) = 10, p(24) = 0, p(25) = 10, p(26) = 5;
    }
    // Element 31 is X, 32 is Y, 33 the width and 34 the height.
    void expect_results(double x, double y, double w, double h, const char* what) {
        EXPECT_DOUBLE_EQ(p(31), x) << what;
        EXPECT_DOUBLE_EQ(p(32), y) << what;
        EXPECT_DOUBLE_EQ(p(33), w) << what;
        EXPECT_DOUBLE_EQ(p(34), h) << what;
    }
    // Both arrays are passed by reference; ShortArrays shows that leaving either one out makes the
    // command do nothing.
    int run_calc() { return run(SLOT_ARRAYCALC, {var_ref(AC::src, Q), var_ref(AC::dst, P)}); }
};

// q7 = 1 selects the short form. X = p13 - p16*p18/100 and Y = p14 - p17*p19/100, with the width
// and height p16*k and p17*k. Setting p5 shows that full-form inputs are ignored.
TEST_F(ArrayCalc, ShortForm) {
    q(7) = 1;
    p(13) = 100, p(14) = 200, p(16) = 50, p(17) = 25, p(18) = 20, p(19) = 40;
    p(5) = 1000;  // the full form's values take no part
    ASSERT_EQ(run_calc(), 0);
    // X = 100 - 50*20/100, Y = 200 - 25*40/100, k = 1.
    expect_results(90, 190, 50, 25, "short form");
}

// q1, q2 and q4 pick the branch: equal q1 and q2, differing with q4 = 0, or differing with q4 set.
// The third case doubles k, which doubles the width and height to 100 and 50.
TEST_F(ArrayCalc, FullForm) {
    struct Case {
        const char* what;
        int64_t q1, q2, q4;
        double x, y, w, h;
    };
    const Case cases[] = {
        // X = 40*0.5 + 8*0.5 + 2*(30-4-0.5*10) = 66, Y = 60*0.5 + 3*2 + 2*(50-6-2*20) = 44, k = 1;
        // then X += 50*20*1/100, Y += 75*40*1/100.
        {"same q1 and q2", 1, 1, 0, 76, 74, 50, 25},
        // E = 66 + 4*2 = 74, F = 44 + 6*2 = 56; X = 74 + (100*0.5-20)*1 = 104,
        // Y = 56 + (30*2-40)*1 = 76; then +10 and +30.
        {"q1 differs, q4 = 0", 1, 2, 0, 114, 106, 50, 25},
        // s3 = 2: X = 74 + ((100+20)*0.5-20-10)*2 = 134, Y = 56 + ((30+10)*2-40-5)*2 = 126, k = 2;
        // then X += 50*20*2/100, Y += 75*40*2/100.
        {"q1 differs, q4 set", 1, 2, 1, 154, 186, 100, 50},
    };
    // full_form is reapplied for each case so every case starts from the same inputs. q3 is set to
    // an arbitrary value to show it does not enter any result.
    for (const Case& c : cases) {
        full_form();
        q(1) = c.q1, q(2) = c.q2, q(4) = c.q4;
        q(3) = 12345;  // takes no part
        ASSERT_EQ(run_calc(), 0) << c.what;
        expect_results(c.x, c.y, c.w, c.h, c.what);
    }
}

// Raising p27 and p30 lifts the exponents so that the factors become 4 instead of 2, and k becomes
// 2, while q1 = q2 keeps the equal-q branch.
TEST_F(ArrayCalc, ScalesArePowersOfTwo) {
    full_form();
    p(27) = 50, p(30) = 50;  // exponent of s1 (T + p27 - p8) / 100 = 2, of s2 = 1
    q(1) = q(2) = 0;
    ASSERT_EQ(run_calc(), 0);
    // X = 20 + 4 + 4*(30-4-5) = 108, Y = 30 + 6 + 4*(50-6-40) = 52, k = 2;
    // X += 50*20*2/100 = 20, Y += 75*40*2/100 = 60.
    expect_results(128, 112, 100, 50, "scales");
}

// Redeclaring with smaller sizes shows the bounds handling. Reads past Q's 3 elements give 0,
// which also selects the full form, and writes go only to P elements that exist, leaving P at 33
// elements.
TEST_F(ArrayCalc, ShortArraysReadZerosAndWriteWhatExists) {
    test::declare(Q, VT_INT, {3});    // q5..q7 read as 0: the full form
    test::declare(P, VT_REAL, {33});  // elements 31 and 32 exist, 33 and 34 do not
    ASSERT_EQ(run_calc(), 0);
    // Every p is 0: s1 = s2 = 1, X = Y = 0.
    EXPECT_EQ(p(31), 0.0);
    EXPECT_EQ(p(32), 0.0);
    EXPECT_EQ(g_vars[P].reals.size(), 33u);
    // Without either variable nothing happens.
    p(31) = 7;
    EXPECT_EQ(run(SLOT_ARRAYCALC, {var_ref(AC::src, Q)}), 0);
    EXPECT_EQ(run(SLOT_ARRAYCALC, {var_ref(AC::dst, P)}), 0);
    EXPECT_EQ(p(31), 7.0);
    EXPECT_EQ(error_state().reports, 0);
}

// ---- EMOTECTL and the argument-only commands ---------------------------------------------------------

TEST_F(InfoCommands, EmoteControlWithoutLayersEndsWithZero) {
    EXPECT_EQ(run(SLOT_EMOTECTL, {text_arg(E::layer, "chara"), number_arg(E::num, 2), number_arg(E::value1, 5000),
                                  flag_arg(E::flag), text_arg(E::motion, "motion")}),
              0);
    EXPECT_EQ(error_state().reports, 0);
    // Its arguments are still evaluated: an undefined variable stops it.
    EXPECT_EQ(run(SLOT_EMOTECTL, {Arg{E::num, 1, test::Tokens().var(1199)}}), -1);
    EXPECT_EQ(error_state().last_number, ERR_UNDEFINED_VARIABLE);
}

// Each reserve slot accepts arguments a0 to a7 and returns 0. Its arguments are still evaluated,
// so an undefined variable in a3 makes it return -1 with ERR_UNDEFINED_VARIABLE.
TEST_F(InfoCommands, ArgumentOnlyCommandsFetchAndReturn) {
    for (int slot : {SLOT_MENURESERVE1, SLOT_MENURESERVE2, SLOT_MENURESERVE3, SLOT_OGVRESERVE, SLOT_ARGRESERVE1,
                     SLOT_ARGRESERVE2, SLOT_TRAYRESERVE}) {
        fresh_errors();
        EXPECT_EQ(run(slot, {number_arg(R::a0, 1), number_arg(R::a7, -5)}), 0) << slot;
        EXPECT_EQ(error_state().reports, 0) << slot;
        EXPECT_EQ(run(slot, {number_arg(R::a0, 1), Arg{R::a3, 1, test::Tokens().var(1199)}}), -1) << slot;
        EXPECT_EQ(error_state().last_number, ERR_UNDEFINED_VARIABLE) << slot;
    }
}

}  // namespace
}  // namespace zv
