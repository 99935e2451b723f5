// Input: the key table's state machine, the messages of the window procedure sampled once per
// tick, the cursor in picture coordinates, and the input system values scripts read and assign.
// Events are the platform's own, posted to a headless main window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/input.h"
#include "display/desktop_commands.h"
#include "display/input_record.h"
#include "display/window_records.h"
#include "display/windows.h"
#include "formats/commands.h"
#include "platform/desktop.h"
#include "platform/window.h"
#include "script/input_values.h"
#include "script/tables.h"
#include "script/variables.h"
#include "shell/command_table.h"
#include "test_support.h"

namespace zv {
namespace {

using E = platform::WindowEvent;

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        reset_input();
        WindowRecord& w = g_windows[0];
        w.window = platform::create_window(0, "", 320, 240, true);
        ASSERT_NE(w.window, nullptr);
        w.picture_w = 640;  // the picture is twice the client size: cursors scale by 2
        w.picture_h = 480;
        w.active = 1;
    }
    void TearDown() override {
        g_windows[0].window.reset();
        reset_input();
    }
    // Posts events, lets the window procedure take them, then runs one tick's sample and update.
    void tick(std::vector<E> events = {}) {
        for (E& ev : events) platform::post_event(ev);
        E ev;
        while (platform::poll_event(&ev)) window_event(ev);
        poll_input();
        finish_input_tick();
    }
    static E event(E::Type type, int key = 0, int x = 0, int y = 0, int button = 0, int wheel = 0) {
        E ev;
        ev.type = type;
        ev.window = 0;
        ev.key = key;
        ev.x = x;
        ev.y = y;
        ev.button = button;
        ev.wheel = wheel;
        return ev;
    }
    static int64_t hold(int key) { return g_input.keys.hold[size_t(key)]; }
    static int64_t presses(int key) { return g_input.keys.presses[size_t(key)]; }
};

TEST_F(Input, HoldAndPressCountersFollowTheStateMachine) {
    tick({event(E::KeyDown, 'A')});
    EXPECT_EQ(hold('A'), 1);
    tick();
    tick();
    EXPECT_EQ(hold('A'), 3);  // three ticks down: 1, 2, 3
    EXPECT_EQ(presses('A'), 1);
    EXPECT_EQ(hold(0), 3);  // any keyboard key
    tick({event(E::KeyUp, 'A')});
    EXPECT_EQ(hold('A'), -1);
    tick();
    EXPECT_EQ(hold('A'), -2);
    EXPECT_EQ(hold(0), -2);
    EXPECT_EQ(g_input.last_key, 'A');
    // Down and up between two samples: never seen.
    tick({event(E::KeyDown, 'B'), event(E::KeyUp, 'B')});
    EXPECT_EQ(presses('B'), 0);
    EXPECT_LT(hold('B'), 0);
    // A second press counts again; key repeats while held change nothing.
    tick({event(E::KeyDown, 'A'), event(E::KeyDown, 'A')});
    tick({event(E::KeyDown, 'A')});
    EXPECT_EQ(presses('A'), 2);
    EXPECT_EQ(hold('A'), 2);
}

TEST_F(Input, KeyNumbersOfTheKeyboard) {
    // Every one of these virtual-key codes is sampled; a side-specific shift also moves 16.
    const int keys[] = {'A', 'Z', '0', '9', 13, 27, 32, 37, 38, 39, 40, 112, 123, 96, 105, 160, 186, 226};
    for (int k : keys) {
        SCOPED_TRACE(k);
        tick({event(E::KeyDown, k)});
        EXPECT_EQ(hold(k), 1);
        tick({event(E::KeyUp, k)});
        EXPECT_EQ(hold(k), -1);
    }
    tick({event(E::KeyDown, 161)});
    EXPECT_EQ(hold(16), 1);  // right shift holds shift
    EXPECT_EQ(hold(161), 1);
    EXPECT_EQ(g_input.last_key, 16);  // the key-down message names the shared code
    tick({event(E::KeyDown, 160), event(E::KeyUp, 161)});
    EXPECT_EQ(hold(16), 2);  // still held by the left one
    tick({event(E::KeyUp, 160)});
    EXPECT_EQ(hold(16), -1);
    // Keys outside the sampled set never change (20 is caps lock).
    tick({event(E::KeyDown, 20)});
    EXPECT_EQ(presses(20), 0);
}

TEST_F(Input, MouseButtonsWheelMovesAndTheCursor) {
    // The client is 320 x 240 and the picture 640 x 480: client (100, 50) is picture (200, 100).
    tick({event(E::MouseMove, 0, 100, 50), event(E::MouseDown, 0, 100, 50, platform::MOUSE_LEFT)});
    EXPECT_EQ(hold(1), 1);
    EXPECT_EQ(hold(6), 1);  // moved this tick
    EXPECT_EQ(g_input.last_click, 1);
    EXPECT_EQ(g_input.cursors[0].x, 200);
    EXPECT_EQ(g_input.cursors[0].y, 100);
    EXPECT_EQ(g_input.cursors[0].outside_picture, 0);
    int64_t v = 0;
    ASSERT_TRUE(input_value(133, 0, &v));
    EXPECT_EQ(v, 200);
    ASSERT_TRUE(input_value(139, 0, &v));
    EXPECT_EQ(v, 100);
    tick({event(E::Wheel, 0, 100, 50, 0, 120)});
    EXPECT_EQ(hold(4), 1);  // wheel up
    EXPECT_EQ(hold(6), -1);
    tick({event(E::Wheel, 0, 100, 50, 0, -240), event(E::MouseDown, 0, 100, 50, platform::MOUSE_RIGHT)});
    EXPECT_EQ(hold(4), -1);
    EXPECT_EQ(hold(5), 1);  // wheel down
    EXPECT_EQ(hold(2), 1);
    EXPECT_EQ(g_input.last_click, 2);
    EXPECT_EQ(hold(1), 3);
    // Outside the window a held button stays down and a new press is dropped.
    tick({event(E::MouseMove, 0, -10, 5), event(E::MouseDown, 0, -10, 5, platform::MOUSE_MIDDLE)});
    EXPECT_EQ(g_input.cursors[0].outside_window, 1);
    EXPECT_EQ(hold(1), 4);
    EXPECT_EQ(hold(4), -2);
    EXPECT_EQ(g_input.last_click, 4);  // the message still names the button
}

TEST_F(Input, ATouchIsALeftClickTwoTicksLater) {
    tick({event(E::Touch, 0, 10, 10)});
    EXPECT_EQ(g_input.last_click, 1);
    EXPECT_LT(hold(1), 0);
    tick();
    EXPECT_EQ(hold(1), 1);  // down for one tick, on the second tick after the touch
    tick();
    EXPECT_EQ(hold(1), -1);
}

TEST_F(Input, NothingIsSampledWithoutAnActiveWindow) {
    tick({event(E::KeyDown, 'Q')});
    ASSERT_EQ(hold('Q'), 1);
    tick({event(E::Deactivate)});
    EXPECT_EQ(g_input.active_window, -1);
    EXPECT_EQ(g_input.keys.current['Q'], 0);
    // The update runs the keyboard keys anyway: the key reads up and counts up-time.
    EXPECT_EQ(hold('Q'), -1);
    tick({event(E::Activate)});
    EXPECT_EQ(hold('Q'), -2);  // the kept state was cleared: no press after returning
}

TEST_F(Input, InputValuesReadAndAssign) {
    g_tables.keymap.fill(0);
    g_tables.keymap[3] = 'K';  // script key 3 is the K key
    tick({event(E::KeyDown, 'K')});
    tick();
    int64_t v = 0;
    ASSERT_TRUE(input_value(147 + 3, 0, &v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(input_value(281 + 3, 0, &v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(input_value(415 + 3, 0, &v));
    EXPECT_EQ(v, 'K');
    ASSERT_TRUE(input_value(144, 'K', &v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(input_value(144, 0, &v));
    EXPECT_EQ(v, 0);  // subscript 0 reads 0
    // The hold rule: while down only values of 1 or more are kept.
    struct Case {
        int64_t value, stored;
    };
    for (const Case& c : {Case{5, 5}, Case{0, 0}, Case{-3, 0}}) {
        ASSERT_EQ(assign_input_value(147 + 3, 0, 0, c.value), 1);
        EXPECT_EQ(hold('K'), c.stored) << c.value;
    }
    tick({event(E::KeyUp, 'K')});
    for (const Case& c : {Case{-7, -7}, Case{4, 0}}) {
        ASSERT_EQ(assign_input_value(144, 'K', 0, c.value), 1);
        EXPECT_EQ(hold('K'), c.stored) << c.value;
    }
    // Press counters and the last codes take any value, with the operators.
    ASSERT_EQ(assign_input_value(281 + 3, 0, 1, 10), 1);  // += 10
    EXPECT_EQ(presses('K'), 11);
    ASSERT_EQ(assign_input_value(145, 0, 0, 99), 1);
    EXPECT_EQ(g_input.last_key, 99);
    // Cursor and entry numbers cannot be assigned; other numbers are no input values.
    EXPECT_EQ(assign_input_value(133, 0, 0, 1), 0);
    EXPECT_EQ(assign_input_value(415, 0, 0, 1), 0);
    EXPECT_EQ(assign_input_value(600, 0, 0, 1), -1);
}

TEST_F(Input, JoystickEntriesAndTheirDirections) {
    // Entry arithmetic: joystick j's directions at 384 + 36 j, button s at 388 + 36 (s / 32) + s % 32.
    EXPECT_EQ(joystick_direction_key(0, 0), 384);
    EXPECT_EQ(joystick_direction_key(2, 3), 384 + 72 + 3);
    EXPECT_EQ(joystick_button_key(0), 388);
    EXPECT_EQ(joystick_button_key(33), 388 + 36 + 1);
    EXPECT_EQ(joystick_button_key(-1), 387);       // division toward zero: -1 / 32 is 0
    EXPECT_EQ(joystick_direction_key(20, 0), -1);  // past the table: reads 0
    int64_t v = 0;
    ASSERT_TRUE(input_value(547, 33, &v));
    EXPECT_EQ(v, 388 + 36 + 1);
    ASSERT_TRUE(input_value(280, 100000, &v));
    EXPECT_EQ(v, 0);
    // The middle of an axis is 0x7FFF: neither direction; 0x8000 is right, 0x7FFE left.
    g_input.joystick_count = 1;
    const struct {
        uint32_t x;
        bool left, right;
    } axes[] = {{0x7FFF, false, false}, {0x8000, false, true}, {0x7FFE, true, false}, {0, true, false}};
    for (const auto& a : axes) {
        reset_input();
        g_input.joystick_count = 1;
        g_input.joysticks[0] = {true, a.x, 0x7FFF, 0x5};  // as a poll would leave it
        poll_input();
        update_input(true);
        EXPECT_EQ(hold(384) > 0, a.left) << a.x;
        EXPECT_EQ(hold(385) > 0, a.right) << a.x;
        EXPECT_LT(hold(386), 0);
        EXPECT_EQ(hold(388), 1);  // buttons 1 and 3
        EXPECT_LT(hold(389), 0);
        EXPECT_EQ(hold(390), 1);
    }
}

// The record file: every input event written as a line reads back as the same event, and a
// replay file with a fault names its line.
TEST(InputRecord, LinesRoundTripAndFaultsNameTheirLine) {
    const char* lines[] = {"key-down 65",     "key-up 13",  "mouse-move 400 300", "w2 mouse-down right -5 7",
                           "mouse-up x2 1 2", "wheel -240", "touch 10 20",        "drop /tmp/a folder/x.png",
                           "drop-end",        "activate",   "w1 deactivate",      "mouse-leave"};
    for (const char* line : lines) {
        E ev;
        std::string error;
        ASSERT_TRUE(parse_input_event(line, &ev, &error)) << line << ": " << error;
        EXPECT_EQ(format_input_event(ev), line);
    }
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {
        {"5 key-down 65\n3 key-up 65\n", "replay.txt:2: tick 3 comes after tick 5"},
        {"# comment\n\n7 jump 1\n", "replay.txt:3: unknown event 'jump'"},
        {"1 mouse-down sideways 1 2\n", "replay.txt:1: the arguments of 'mouse-down' are not right"},
        {"1 key-down 300\n", "replay.txt:1: the arguments of 'key-down' are not right"},
        {"1 mouse-move 1 2 3\n", "replay.txt:1: the arguments of 'mouse-move' are not right"},
        {"0 activate\n", "replay.txt:1: a line starts with its tick, a whole number from 1"},
        {"x activate\n", "replay.txt:1: a line starts with its tick, a whole number from 1"},
    };
    const std::string dir = ::testing::TempDir();
    for (const Bad& b : bad) {
        ASSERT_TRUE(test::write_file(dir + "/replay.txt", std::string_view(b.text)));
        std::string error;
        EXPECT_EQ(load_input_replay(dir + "/replay.txt", &error), -1) << b.text;
        EXPECT_EQ(error, dir + "/" + b.message);
    }
    EXPECT_FALSE(replaying_input());  // a faulty file starts no replay
}

// Recording then replaying gives the same events at the same ticks.
TEST(InputRecord, ARecordReplaysItsEventsAtTheirTicks) {
    const std::string path = ::testing::TempDir() + "/record.txt";
    std::string error;
    ASSERT_EQ(start_input_record(path, &error), 0) << error;
    E a;
    a.type = E::KeyDown;
    a.key = 'X';
    E b;
    b.type = E::MouseDown;
    b.button = platform::MOUSE_LEFT;
    b.x = 3;
    b.y = 4;
    record_input(a, 2);
    record_input(b, 2);
    record_input(a, 9);
    close_input_recording();
    ASSERT_EQ(load_input_replay(path, &error), 0) << error;
    static std::vector<std::string> delivered;
    delivered.clear();
    auto deliver = [](const E& ev) { delivered.push_back(format_input_event(ev)); };
    replay_input(1, deliver);
    EXPECT_TRUE(delivered.empty());
    replay_input(2, deliver);
    EXPECT_EQ(delivered, (std::vector<std::string>{"key-down 88", "mouse-down left 3 4"}));
    replay_input(8, deliver);
    EXPECT_EQ(delivered.size(), 2u);
    replay_input(9, deliver);
    EXPECT_EQ(delivered.back(), "key-down 88");
    close_input_recording();
    EXPECT_FALSE(replaying_input());
}

// The clipboard and the registry: CLIPSET copies a text when its first argument is non-zero, CLIPGET reads it back
// into a string variable (the first 1024 bytes without control characters, two-byte characters
// whole) and fails without a message when the clipboard holds no text.
TEST(Clipboard, SetAndGetThroughTheCommands) {
    test::fresh_engine();
    reset_machine();
    reset_script_tables();
    test::load_catalogue_commands();
    install_command_table();
    constexpr uint16_t TEXT = 1001;
    test::declare(TEXT, VT_TEXT);
    using test::number_arg;
    using test::text_arg;
    auto set = [](int enable, std::string_view text) {
        return test::CommandRunner().run(
            SLOT_CLIPSET, cmd_CLIPSET,
            {number_arg(argid::CLIPSET::enable, enable), text_arg(argid::CLIPSET::text, text)});
    };
    auto get = [&] {
        g_vars[TEXT].texts[0] = "unchanged";
        return test::CommandRunner().run(
            SLOT_CLIPGET, cmd_CLIPGET,
            {number_arg(argid::CLIPGET::enable, 1), test::ref_arg(argid::CLIPGET::result, TEXT)});
    };
    ASSERT_TRUE(platform::set_clipboard_text(""));
    EXPECT_EQ(get(), -1);
    EXPECT_EQ(g_vars[TEXT].texts[0], "unchanged");
    EXPECT_EQ(set(0, "ignored"), 0);
    EXPECT_EQ(platform::clipboard_text(), "");
    EXPECT_EQ(set(1, "a\tb\nc"), 0);
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(g_vars[TEXT].texts[0], "abc");
    // 2000 bytes: the first 1024, less the control characters among them.
    std::string long_text;
    for (int i = 0; i < 2000; ++i) long_text.push_back(i % 10 == 9 ? '\n' : char('a' + i % 26));
    ASSERT_EQ(set(1, long_text), 0);
    ASSERT_EQ(get(), 0);
    std::string want;
    for (int i = 0; i < 1024; ++i)
        if (long_text[size_t(i)] != '\n') want.push_back(long_text[size_t(i)]);
    EXPECT_EQ(g_vars[TEXT].texts[0], want);
    // A two-byte character across the limit is left out whole.
    const std::string across = std::string(1023, 'x') + "\x82\xA0";
    EXPECT_EQ(clipboard_for_script(across), std::string(1023, 'x'));
    EXPECT_EQ(clipboard_for_script("\x82\xA0\x01z"), "\x82\xA0z");

    // REGREAD: there is no registry, so a path under a root key reads the failure (0, ""); any
    // other path does nothing.
    constexpr uint16_t NUMBER = 1000;
    test::declare(NUMBER, VT_INT);
    auto regread = [](std::string_view key, uint16_t var) {
        return test::CommandRunner().run(SLOT_REGREAD, cmd_REGREAD,
                                         {text_arg(argid::REGREAD::key, key), text_arg(argid::REGREAD::value, "Path"),
                                          test::ref_arg(argid::REGREAD::result, var)});
    };
    g_vars[NUMBER].ints[0] = 7;
    g_vars[TEXT].texts[0] = "x";
    EXPECT_EQ(regread("SOFTWARE/Maker", NUMBER), 0);
    EXPECT_EQ(g_vars[NUMBER].ints[0], 7);
    EXPECT_EQ(regread("HKEY_CURRENT_USER/Software/Maker", NUMBER), 0);
    EXPECT_EQ(g_vars[NUMBER].ints[0], 0);
    EXPECT_EQ(regread("HKEY_LOCAL_MACHINE/Software", TEXT), 0);
    EXPECT_EQ(g_vars[TEXT].texts[0], "");
    reset_machine();
    reset_script_tables();
}

}  // namespace
}  // namespace zv
