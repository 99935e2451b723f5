// The window, menu, box and cursor commands in-process against a headless main window: the menu
// tree and its errors, a popup chosen with the mouse reaching sys[132], message boxes answered
// headless, the edit field's system functions and the input it keeps from the game, the window
// commands and their errors, the close behaviours and the pausable clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/input.h"
#include "core/run_state.h"
#include "display/geometry.h"
#include "display/menus.h"
#include "display/presenter.h"
#include "display/window_commands.h"
#include "display/window_records.h"
#include "display/windows.h"
#include "formats/commands.h"
#include "graphics/blend_tables.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "script/assignment.h"
#include "script/machine.h"
#include "script/tables.h"
#include "shell/command_table.h"

namespace zv {
namespace {

using test::flag_arg;
using test::number_arg;
using test::ref_arg;
using test::text_arg;

// Drives each command through the handler stored at its slot in g_machine, using arguments built
// by the test helpers, then reads the outcome back from the script variables, the error state,
// g_sysvals, g_run or the interface objects. Mouse, key and text events go straight into
// window_event, so the menu, popup and edit-field handling runs as it would for platform input.
// update_interface stands in for the frame tick that opens a requested popup. Every test starts
// from the same main window 0 of 320 by 240 with close behaviour 2, and dialogs answered headless
// with 0. The two constants are the variable numbers SetUp declares, one integer and one text, and
// results are read from their element 0.
constexpr uint16_t INT_RESULT = 1000, TEXT_RESULT = 1001;

// Holds no state of its own: every test works on the global window records, machine, tables and
// interface that SetUp builds and TearDown tears down.
class WindowCommands : public ::testing::Test {
protected:
    // The result variables are declared before any command runs, because commands write into them
    // through ref_arg. Window 0's record is filled before the root nodes are created and the
    // interface is reset. A fatal ASSERT here stops the test body from running, so a failed
    // create_root_nodes never reaches the commands.
    void SetUp() override {
        test::fresh_command_engine();
        init_blend_tables();
        test::declare(INT_RESULT, VT_INT);
        test::declare(TEXT_RESULT, VT_TEXT);
        g_windows[0].window = platform::create_window(0, "main", 320, 240, true);
        g_windows[0].picture_w = 320;
        g_windows[0].picture_h = 240;
        // Behaviour 2 ends the game at once on a close request, as the close-behaviour test shows;
        // tests that need another behaviour set it with WINDOW close.
        g_windows[0].close_behaviour = 2;
        ASSERT_EQ(create_root_nodes(), 0);
        reset_interface();
        reset_window_commands();
        // Zeroing the system values clears last_menu_command and window_requests, so each test
        // reads only what its own events caused.
        g_sysvals = {};
        // With answer 0 a headless box takes its default button, as the message-box cases below
        // show.
        platform::set_headless_answer(0);
    }
    // Resets the interface before the window records let go of their windows, then frees the node
    // tree and the machine. The headless answer is put back to 0 so a test that changed it cannot
    // affect the next one.
    void TearDown() override {
        reset_interface();
        for (WindowRecord& w : g_windows) w.window.reset();
        destroy_root_nodes();
        reset_machine();
        reset_script_tables();
        platform::set_headless_answer(0);
    }
    // A fresh CommandRunner calls the slot's handler with the given arguments. The tests read the
    // return value as 0 for success and -1 for a reported error.
    int run(int slot, std::vector<test::Arg> args) {
        return test::CommandRunner().run(slot, g_machine.handlers[size_t(slot)], args);
    }
    uint32_t last_error() const { return error_state().last_number; }
    // Also zeroes g_run.quit, so a later check of quit sees only what happens after this call.
    void clear_errors() {
        reset_error_state();
        g_run.quit = 0;
    }
    // New items need both a caption and an order key, as the next test shows. This helper always
    // gives order key 1 and appends any extra arguments after the four it builds.
    int item(std::string_view path, std::string_view caption, int64_t id, std::vector<test::Arg> more = {}) {
        std::vector<test::Arg> args = {text_arg(argid::MENUITEM::path, path),
                                       text_arg(argid::MENUITEM::caption, caption),
                                       number_arg(argid::MENUITEM::order, 1), number_arg(argid::MENUITEM::id, id)};
        args.insert(args.end(), more.begin(), more.end());
        return run(SLOT_MENUITEM, args);
    }
    // Events always target window 0 with the left button unless another is given. They pass
    // through window_event, the same entry the game's mouse input and the interface share.
    static void event(platform::WindowEvent::Type type, int x, int y, int button = platform::MOUSE_LEFT) {
        platform::WindowEvent ev;
        ev.type = type;
        ev.window = 0;
        ev.x = x;
        ev.y = y;
        ev.button = button;
        window_event(ev);
    }
    // Sends a key press by default; game_saw below pairs it with a KeyUp to check what the game's
    // key table kept.
    static void key(int code, platform::WindowEvent::Type type = platform::WindowEvent::KeyDown) {
        platform::WindowEvent ev;
        ev.type = type;
        ev.key = code;
        window_event(ev);
    }
    // Text arrives separately from key presses, so the edit field can take the characters while
    // the key events are judged on their own.
    static void typed(std::string_view utf8) {
        platform::WindowEvent ev;
        ev.type = platform::WindowEvent::TextInput;
        ev.text = std::string(utf8);
        window_event(ev);
    }
};

TEST_F(WindowCommands, MenuItemsAreMadeChangedReadAndDeleted) {
    ASSERT_EQ(item("file", "File", 0), 0);
    ASSERT_EQ(item("file/open", "Open", 101), 0);
    // On an existing item neither a caption nor an order key is needed; only the given properties
    // change.
    ASSERT_EQ(run(SLOT_MENUITEM, {text_arg(argid::MENUITEM::path, "file/open"), number_arg(argid::MENUITEM::enabled, 0),
                                  number_arg(argid::MENUITEM::checked, 1)}),
              0);
    // Order keys take the argument's operator; subtracting the whole key leaves 1.
    ASSERT_EQ(
        run(SLOT_MENUITEM, {text_arg(argid::MENUITEM::path, "file/open"), number_arg(argid::MENUITEM::order, 5, 1)}),
        0);
    // Each selector flag makes MENUINFO write a single property into the result variable; the loop
    // checks the state left by the calls above.
    struct Case {
        int selector;
        int64_t want;
    };
    for (const Case& c :
         {Case{argid::MENUINFO::exists, 1}, Case{argid::MENUINFO::order, 6}, Case{argid::MENUINFO::shown, 1},
          Case{argid::MENUINFO::enabled, 0}, Case{argid::MENUINFO::checked, 1}, Case{argid::MENUINFO::id, 101}}) {
        ASSERT_EQ(run(SLOT_MENUINFO, {ref_arg(argid::MENUINFO::result, INT_RESULT),
                                      text_arg(argid::MENUINFO::path, "file/open"), flag_arg(uint8_t(c.selector))}),
                  0);
        EXPECT_EQ(g_vars[INT_RESULT].ints[0], c.want) << c.selector;
    }
    // The same path with value 6 and operator 2 is applied to the key 6, and the read that follows
    // gives 1.
    ASSERT_EQ(
        run(SLOT_MENUITEM, {text_arg(argid::MENUITEM::path, "file/open"), number_arg(argid::MENUITEM::order, 6, 2)}),
        0);
    ASSERT_EQ(run(SLOT_MENUINFO, {ref_arg(argid::MENUINFO::result, INT_RESULT),
                                  text_arg(argid::MENUINFO::path, "file/open"), flag_arg(argid::MENUINFO::order)}),
              0);
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 1);
    // The path with the ":M0/" prefix reaches the same item as "file/open", and its caption reads
    // back into a text variable.
    ASSERT_EQ(
        run(SLOT_MENUINFO, {ref_arg(argid::MENUINFO::result, TEXT_RESULT),
                            text_arg(argid::MENUINFO::path, ":M0/file/open"), flag_arg(argid::MENUINFO::caption)}),
        0);
    EXPECT_EQ(g_vars[TEXT_RESULT].texts[0], "Open");

    // Deleting the parent also removes its child, so the next query reports that "file/open" does
    // not exist.
    ASSERT_EQ(run(SLOT_MENUDELETE, {text_arg(argid::MENUDELETE::path, "file")}), 0);
    ASSERT_EQ(run(SLOT_MENUINFO, {ref_arg(argid::MENUINFO::result, INT_RESULT),
                                  text_arg(argid::MENUINFO::path, "file/open"), flag_arg(argid::MENUINFO::exists)}),
              0);
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 0);
    // The deleted item's answer, read into a text variable, is the empty string rather than a
    // number.
    ASSERT_EQ(run(SLOT_MENUINFO, {ref_arg(argid::MENUINFO::result, TEXT_RESULT),
                                  text_arg(argid::MENUINFO::path, "file"), flag_arg(argid::MENUINFO::exists)}),
              0);
    EXPECT_EQ(g_vars[TEXT_RESULT].texts[0], "");
}

TEST_F(WindowCommands, NewMenuItemsNeedACaptionAndAnOrderKey) {
    // An order key without a caption fails with -1. clear_errors runs between cases so that
    // last_error reports only the next failure.
    EXPECT_EQ(run(SLOT_MENUITEM, {text_arg(argid::MENUITEM::path, "a"), number_arg(argid::MENUITEM::order, 1)}), -1);
    EXPECT_EQ(last_error(), ERR_MENU_ITEM_NEEDS_CAPTION);
    clear_errors();
    EXPECT_EQ(run(SLOT_MENUITEM, {text_arg(argid::MENUITEM::path, "a"), text_arg(argid::MENUITEM::caption, "A")}), -1);
    // A caption without an order key reports the layer error for a missing number.
    EXPECT_EQ(last_error(), ERR_NEW_LAYER_NEEDS_NUMBER);
    clear_errors();
    // An item under a parent that was never made fails with the missing-path error, not by
    // creating the parent.
    EXPECT_EQ(item("missing/a", "A", 1), -1);
    EXPECT_EQ(last_error(), ERR_LAYER_PATH_MISSING);
}

TEST_F(WindowCommands, APopupChosenWithTheMouseReachesTheScript) {
    ASSERT_EQ(item("pop", "Popup", 0), 0);
    ASSERT_EQ(item("pop/one", "One", 11), 0);
    // The item with the empty caption still takes entry index 1, which is why "two" is entry 2
    // further down.
    ASSERT_EQ(run(SLOT_MENUITEM, {text_arg(argid::MENUITEM::path, "pop/sep"), text_arg(argid::MENUITEM::caption, ""),
                                  number_arg(argid::MENUITEM::order, 2)}),
              0);
    ASSERT_EQ(run(SLOT_MENUITEM, {text_arg(argid::MENUITEM::path, "pop/two"), text_arg(argid::MENUITEM::caption, "Two"),
                                  number_arg(argid::MENUITEM::order, 3), number_arg(argid::MENUITEM::id, 22)}),
              0);
    // The cursor is placed first, because the popup opens at its position; the check on two.x
    // depends on x 40.
    event(platform::WindowEvent::MouseMove, 40, 30);
    // MENUPOPUP only requests the popup; nothing opens until update_interface runs.
    ASSERT_EQ(run(SLOT_MENUPOPUP, {text_arg(argid::MENUPOPUP::path, "pop"), number_arg(argid::MENUPOPUP::show, 1)}), 0);
    EXPECT_FALSE(shown_popup().is_open());  // it opens at the end of the frame tick
    update_interface();
    ASSERT_TRUE(shown_popup().is_open());
    EXPECT_TRUE(interface_shown(0));
    // Gets the rectangle of entry 2, the item with id 22. A zero width would mean the entry was
    // never laid out, so the test stops there.
    const ui::Rect two = shown_popup().entry_rect(0, 2);
    ASSERT_GT(two.w, 0);
    EXPECT_GE(two.x, 40);
    // The game sees none of the menu's clicks.
    event(platform::WindowEvent::MouseMove, two.x + two.w / 2, two.y + two.h / 2);
    event(platform::WindowEvent::MouseDown, two.x + two.w / 2, two.y + two.h / 2);
    event(platform::WindowEvent::MouseUp, two.x + two.w / 2, two.y + two.h / 2);
    EXPECT_EQ(g_sysvals.last_menu_command, 22);
    EXPECT_FALSE(shown_popup().is_open());

    // A press outside the menu chooses nothing: the command becomes 0.
    ASSERT_EQ(run(SLOT_MENUPOPUP, {text_arg(argid::MENUPOPUP::path, "pop"), number_arg(argid::MENUPOPUP::show, 1)}), 0);
    update_interface();
    ASSERT_TRUE(shown_popup().is_open());
    // A press near the lower right corner, away from the popup, closes it and writes 0 over the
    // previous 22.
    event(platform::WindowEvent::MouseDown, 310, 230);
    EXPECT_EQ(g_sysvals.last_menu_command, 0);
    EXPECT_FALSE(shown_popup().is_open());

    // A missing tree shows nothing.
    ASSERT_EQ(run(SLOT_MENUPOPUP, {text_arg(argid::MENUPOPUP::path, "none"), number_arg(argid::MENUPOPUP::show, 1)}),
              0);
    update_interface();
    EXPECT_FALSE(shown_popup().is_open());
}

TEST_F(WindowCommands, TreesTooDeepToBuildShowNothingAndBrokenCaptionsAreDrawn) {
    // 130 nested submenus: more than one build may make.
    std::string path = "deep";
    ASSERT_EQ(item(path, "deep", 0), 0);
    // Each level gets caption "s" and id i; together with "deep" and the leaf the chain is 132
    // items deep.
    for (int i = 0; i < 130; ++i) {
        path += "/s";
        ASSERT_EQ(item(path, "s", i), 0);
    }
    ASSERT_EQ(item(path + "/leaf", "leaf", 999), 0);
    ASSERT_EQ(run(SLOT_MENUPOPUP, {text_arg(argid::MENUPOPUP::path, "deep"), number_arg(argid::MENUPOPUP::show, 1)}),
              0);
    // The command succeeded, but after the tick no popup is open; the refused build shows only
    // here.
    update_interface();
    EXPECT_FALSE(shown_popup().is_open());
    // A caption that ends in half a two-byte character still shows and can be chosen.
    ASSERT_EQ(item("odd", "odd", 0), 0);
    ASSERT_EQ(item("odd/a", std::string("ab\x82"), 5), 0);
    // The cursor goes near the top left so the popup fits inside the 320 by 240 frame.
    event(platform::WindowEvent::MouseMove, 10, 10);
    ASSERT_EQ(run(SLOT_MENUPOPUP, {text_arg(argid::MENUPOPUP::path, "odd"), number_arg(argid::MENUPOPUP::show, 1)}), 0);
    update_interface();
    ASSERT_TRUE(shown_popup().is_open());
    // The frame starts as opaque black; any pixel that differs after painting proves the popup
    // drew, even with the broken caption.
    std::vector<uint32_t> frame(320 * 240, 0xFF000000u);
    paint_interface(0, frame.data(), 320, 240);
    EXPECT_NE(std::count(frame.begin(), frame.end(), 0xFF000000u), long(frame.size()));
    key(0x28);  // down to the entry, then Enter
    key(0x0D);
    EXPECT_EQ(g_sysvals.last_menu_command, 5);
}

TEST_F(WindowCommands, AMenuBarTakesAStripAboveThePicture) {
    ASSERT_EQ(item("bar", "Bar", 0), 0);
    ASSERT_EQ(item("bar/game", "Game", 0), 0);
    ASSERT_EQ(item("bar/game/new", "New", 7), 0);
    // Unlike MENUPOPUP, WINDOW with an unknown menu tree fails, with the layer-not-found error.
    ASSERT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 0), text_arg(argid::WINDOW::menu, "nothing")}), -1);
    EXPECT_EQ(last_error(), ERR_LAYER_NOT_FOUND);
    clear_errors();
    ASSERT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 0), text_arg(argid::WINDOW::menu, "bar")}), 0);
    // The bar adds its strip to the window's client height while the picture keeps its own size.
    // For example, with a strip of 20 the client becomes 260 high, and the picture is placed from
    // row 20 with height 240.
    const int strip = menu_bar_height(0);
    ASSERT_GT(strip, 0);
    int cw = 0, ch = 0;
    g_windows[0].window->client_size(&cw, &ch);
    EXPECT_EQ(ch, 240 + strip);
    const Placement p = picture_placement(0, 320, 240);
    EXPECT_EQ(p.y, strip);
    EXPECT_EQ(p.height, 240);
    // Dropping the caption and choosing its entry.
    const ui::Rect game = menu_bar(0).caption_rect(0);
    event(platform::WindowEvent::MouseDown, game.x + 2, game.y + 2);
    event(platform::WindowEvent::MouseUp, game.x + 2, game.y + 2);
    ASSERT_TRUE(menu_bar(0).dropped());
    const ui::Rect entry = menu_bar(0).drop_down().entry_rect(0, 0);
    event(platform::WindowEvent::MouseMove, entry.x + 4, entry.y + 4);
    event(platform::WindowEvent::MouseUp, entry.x + 4, entry.y + 4);
    EXPECT_EQ(g_sysvals.last_menu_command, 7);
    // Taking the menu away gives the strip back.
    ASSERT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 0), text_arg(argid::WINDOW::menu, "")}), 0);
    g_windows[0].window->client_size(&cw, &ch);
    EXPECT_EQ(ch, 240);
}

TEST_F(WindowCommands, BoxesAnsweredHeadlessGiveTheirDefault) {
    struct Case {
        std::vector<test::Arg> args;
        int headless_answer;
        int64_t want;
    };
    // Each case gives the extra arguments, the headless answer and the expected result. Answer 0
    // takes the default button: 1 for a plain box and for yes/no, and 2 when defbutton is 2. An
    // explicit answer maps to the button's position: No is 2, and Cancel is 3 in yes/no/cancel but
    // 2 in ok/cancel.
    const std::vector<Case> cases = {
        {{ref_arg(argid::MESSAGEBOX::result, INT_RESULT)}, 0, 1},
        {{ref_arg(argid::MESSAGEBOX::result, INT_RESULT), flag_arg(argid::MESSAGEBOX::yesno)}, 0, 1},
        {{ref_arg(argid::MESSAGEBOX::result, INT_RESULT), flag_arg(argid::MESSAGEBOX::yesno),
          number_arg(argid::MESSAGEBOX::defbutton, 2)},
         0,
         2},
        {{ref_arg(argid::MESSAGEBOX::result, INT_RESULT), flag_arg(argid::MESSAGEBOX::yesno)}, platform::IDNO, 2},
        {{ref_arg(argid::MESSAGEBOX::result, INT_RESULT), flag_arg(argid::MESSAGEBOX::yesnocancel)},
         platform::IDCANCEL,
         3},
        {{ref_arg(argid::MESSAGEBOX::result, INT_RESULT), flag_arg(argid::MESSAGEBOX::okcancel)},
         platform::IDCANCEL,
         2},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        platform::set_headless_answer(cases[i].headless_answer);
        // Seeding -5 makes a box that wrote nothing fail the comparison.
        g_vars[INT_RESULT].ints[0] = -5;
        std::vector<test::Arg> args = {text_arg(argid::MESSAGEBOX::caption, "caption"),
                                       text_arg(argid::MESSAGEBOX::text, "question")};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        ASSERT_EQ(run(SLOT_MESSAGEBOX, args), 0) << i;
        EXPECT_EQ(g_vars[INT_RESULT].ints[0], cases[i].want) << i;
    }
    platform::set_headless_answer(0);
    // The input box confirms its starting text.
    g_vars[TEXT_RESULT].texts[0] = "";
    // With answer 0 the input box confirms: the default text is copied into the input variable and
    // the result is 1.
    ASSERT_EQ(run(SLOT_MESSAGEBOX,
                  {text_arg(argid::MESSAGEBOX::caption, "name"), text_arg(argid::MESSAGEBOX::text, "your name"),
                   text_arg(argid::MESSAGEBOX::default_, "Aoi"), ref_arg(argid::MESSAGEBOX::result, INT_RESULT),
                   ref_arg(argid::MESSAGEBOX::input, TEXT_RESULT), flag_arg(argid::MESSAGEBOX::inputbox)}),
              0);
    EXPECT_EQ(g_vars[TEXT_RESULT].texts[0], "Aoi");
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 1);
    // The headless dialog logs the text it showed, so the prompt can be found in the last entry.
    EXPECT_NE(platform::message_log().back().find("your name"), std::string::npos);
    // A text variable for the answer is the wrong kind.
    EXPECT_EQ(run(SLOT_MESSAGEBOX, {text_arg(argid::MESSAGEBOX::caption, "c"), text_arg(argid::MESSAGEBOX::text, "t"),
                                    ref_arg(argid::MESSAGEBOX::result, TEXT_RESULT)}),
              -1);
    EXPECT_EQ(last_error(), ERR_RESULT_TYPE_MISMATCH);
}

TEST_F(WindowCommands, TheTextDialogKeepsWhatWasConfirmed) {
    // With answer 0 the dialog confirms "first" and writes 1; under IDCANCEL the next call writes
    // 0, and 10205 then reads back only the confirmed text.
    ASSERT_EQ(run(SLOT_SYSTEMCALL,
                  {number_arg(argid::SYSTEMCALL::func, 10201), ref_arg(argid::SYSTEMCALL::result, INT_RESULT),
                   text_arg(argid::SYSTEMCALL::s1, "first")}),
              0);
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 1);
    platform::set_headless_answer(platform::IDCANCEL);
    ASSERT_EQ(run(SLOT_SYSTEMCALL,
                  {number_arg(argid::SYSTEMCALL::func, 10201), ref_arg(argid::SYSTEMCALL::result, INT_RESULT),
                   text_arg(argid::SYSTEMCALL::s1, "second")}),
              0);
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 0);
    ASSERT_EQ(run(SLOT_SYSTEMCALL,
                  {number_arg(argid::SYSTEMCALL::func, 10205), ref_arg(argid::SYSTEMCALL::result, TEXT_RESULT)}),
              0);
    EXPECT_EQ(g_vars[TEXT_RESULT].texts[0], "first");  // the cancelled one kept nothing
}

TEST_F(WindowCommands, TheEditFieldIsOpenedTypedIntoReadAndClosed) {
    // Puts the function number first and passes the rest through, so each call reads like the
    // system function it tests.
    auto call = [&](int func, std::vector<test::Arg> more = {}) {
        more.insert(more.begin(), number_arg(argid::SYSTEMCALL::func, func));
        return run(SLOT_SYSTEMCALL, more);
    };
    // Seeding "stale" means that a call which wrote nothing would show up as a wrong text instead
    // of an empty one.
    auto field_text = [&] {
        g_vars[TEXT_RESULT].texts[0] = "stale";
        EXPECT_EQ(call(10105, {ref_arg(argid::SYSTEMCALL::result, TEXT_RESULT)}), 0);
        return g_vars[TEXT_RESULT].texts[0];
    };
    // What the game's key table saw of a key: pressed, then released again.
    auto game_saw = [&](int code) {
        // The table is cleared first, so a non-zero entry can only come from this key press.
        g_input.keyboard.fill(0);
        key(code);
        const bool seen = g_input.keyboard[size_t(code)] != 0;
        key(code, platform::WindowEvent::KeyUp);
        EXPECT_EQ(g_input.keyboard[size_t(code)], 0) << code;  // a release always gets through
        return seen;
    };
    // The field holds code-page text, so the name is converted before being passed in and
    // compared.
    const std::string name = platform::utf8_to_cp932("名前");

    // Without a field the functions do nothing and the text reads empty.
    for (int func : {10103, 10104, 20005, 20006})
        EXPECT_EQ(call(func, {text_arg(argid::SYSTEMCALL::s1, "x")}), 0) << func;
    EXPECT_FALSE(edit_field().is_open());
    EXPECT_EQ(field_text(), "");

    // Here s1 is the starting text and n1 to n4 give x, y, width and height, checked as 10, 20,
    // 120 and 22. A new field opens without the focus.
    ASSERT_EQ(call(10102, {text_arg(argid::SYSTEMCALL::s1, name), number_arg(argid::SYSTEMCALL::n1, 10),
                           number_arg(argid::SYSTEMCALL::n2, 20), number_arg(argid::SYSTEMCALL::n3, 120),
                           number_arg(argid::SYSTEMCALL::n4, 22)}),
              0);
    const ui::Rect r = edit_field().bounds();
    EXPECT_EQ(std::vector<int>({r.x, r.y, r.w, r.h}), std::vector<int>({10, 20, 120, 22}));
    EXPECT_TRUE(edit_field_shown(0));
    EXPECT_FALSE(edit_field().focused());
    EXPECT_EQ(field_text(), name);
    // Seeding 7 shows that 10105 writes into a number variable as well, and that the value it
    // writes is 0.
    g_vars[INT_RESULT].ints[0] = 7;
    ASSERT_EQ(call(10105, {ref_arg(argid::SYSTEMCALL::result, INT_RESULT)}), 0);
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 0);  // a number variable gets 0

    // Without the focus typing passes the field by and the keys reach the game.
    typed("a");
    // Without the focus the typed "a" is dropped by the field, and both key presses still reach
    // the game's table.
    EXPECT_TRUE(game_saw('A'));
    EXPECT_TRUE(game_saw(0x08));
    EXPECT_EQ(field_text(), name);

    // With it the field takes the text and the keys that type or edit; the others reach the game.
    ASSERT_EQ(call(20005), 0);
    EXPECT_TRUE(edit_field().focused());
    typed("bc");
    for (int code : {int('B'), 0x08, 0x25, 0x20}) EXPECT_FALSE(game_saw(code)) << code;
    for (int code : {0x0D, 0x1B, 0x70}) EXPECT_TRUE(game_saw(code)) << code;
    EXPECT_EQ(field_text(), name + "b");

    // 20006 takes the focus away; a click in the field gives it back, and the game sees only the
    // clicks elsewhere.
    ASSERT_EQ(call(20006), 0);
    // Text typed after 20006 is lost, because nothing else takes it.
    typed("d");
    EXPECT_EQ(field_text(), name + "b");
    g_input.keyboard.fill(0);
    // The click at x 12 falls inside the field's 10 to 130 span and gives back the focus. Entry 1
    // of the game's key table stays 0 for this click.
    event(platform::WindowEvent::MouseDown, 12, 30);
    event(platform::WindowEvent::MouseUp, 12, 30);
    EXPECT_TRUE(edit_field().focused());
    EXPECT_EQ(g_input.keyboard[1], 0);
    typed("e");
    // The "e" lands before the name, so the click near the left edge put the insertion point at
    // the start of the text.
    EXPECT_EQ(field_text(), "e" + name + "b");
    // The press outside the field does reach the game and sets entry 1.
    event(platform::WindowEvent::MouseDown, 200, 100);
    EXPECT_NE(g_input.keyboard[1], 0);
    event(platform::WindowEvent::MouseUp, 200, 100);

    // 10104 sets the text, held to 256 characters and without control characters.
    ASSERT_EQ(call(10104, {text_arg(argid::SYSTEMCALL::s1, "x\ny")}), 0);
    // The newline is removed rather than replaced, so "x\ny" becomes "xy".
    EXPECT_EQ(field_text(), "xy");
    std::string long_text;
    // The name is two two-byte characters, so 300 copies make 600 characters in 1200 bytes. Held
    // to 256 characters, that leaves the first 512 bytes.
    for (int i = 0; i < 300; ++i) long_text += name;
    ASSERT_EQ(call(10104, {text_arg(argid::SYSTEMCALL::s1, long_text)}), 0);
    EXPECT_EQ(field_text(), long_text.substr(0, 512));

    // A new field replaces it, without the focus; 10103 takes it away.
    ASSERT_EQ(call(10102, {text_arg(argid::SYSTEMCALL::s1, "new"), number_arg(argid::SYSTEMCALL::n1, 0),
                           number_arg(argid::SYSTEMCALL::n2, 0), number_arg(argid::SYSTEMCALL::n3, 50),
                           number_arg(argid::SYSTEMCALL::n4, 20)}),
              0);
    EXPECT_FALSE(edit_field().focused());
    EXPECT_EQ(field_text(), "new");
    // Once 10103 has closed the field, its text reads empty and the keys reach the game again.
    ASSERT_EQ(call(10103), 0);
    EXPECT_FALSE(edit_field_shown(0));
    EXPECT_EQ(field_text(), "");
    EXPECT_TRUE(game_saw('A'));
}

// With a menu bar the field's rectangle starts below the strip, in events and on the frame.
TEST_F(WindowCommands, TheEditFieldLiesBelowTheMenuBar) {
    ASSERT_EQ(item("bar", "Bar", 0), 0);
    ASSERT_EQ(item("bar/game", "Game", 0), 0);
    ASSERT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 0), text_arg(argid::WINDOW::menu, "bar")}), 0);
    const int strip = menu_bar_height(0);
    ASSERT_GT(strip, 0);
    // The field is placed at x 200, y 0, 100 wide and 20 high in picture coordinates; the strip is
    // added on the frame and in events.
    ASSERT_EQ(run(SLOT_SYSTEMCALL, {number_arg(argid::SYSTEMCALL::func, 10102), number_arg(argid::SYSTEMCALL::n1, 200),
                                    number_arg(argid::SYSTEMCALL::n2, 0), number_arg(argid::SYSTEMCALL::n3, 100),
                                    number_arg(argid::SYSTEMCALL::n4, 20)}),
              0);
    int cw = 0, ch = 0;
    g_windows[0].window->client_size(&cw, &ch);
    // The frame has the full client size, including the strip, so row indices here are client
    // rows.
    std::vector<uint32_t> frame(size_t(cw) * size_t(ch), 0xFF000000u);
    paint_edit_field(0, frame.data(), cw, ch);
    const ui::Theme theme;
    // The border pixel sits at row strip, not row 0. The row just above it keeps the black fill.
    EXPECT_EQ(frame[size_t(strip) * size_t(cw) + 200], theme.border);  // the frame's upper left corner
    EXPECT_EQ(frame[size_t(strip - 1) * size_t(cw) + 200], 0xFF000000u);
    // With height 20 the field covers client rows strip to strip plus 19, so a press at strip plus
    // 20 misses and one at strip plus 19 focuses it.
    event(platform::WindowEvent::MouseDown, 250, strip + 20);  // just below the field
    EXPECT_FALSE(edit_field().focused());
    event(platform::WindowEvent::MouseDown, 250, strip + 19);  // its lowest row
    EXPECT_TRUE(edit_field().focused());
}

TEST_F(WindowCommands, SubWindowsAreCreatedQueriedAndHidden) {
    // A new sub-window needs a title; hiding window 2, which was never made, reports that it was
    // not found.
    EXPECT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 1)}), -1);
    EXPECT_EQ(last_error(), ERR_WINDOW_NEEDS_TITLE);
    clear_errors();
    EXPECT_EQ(run(SLOT_WINDOWHIDE, {number_arg(argid::WINDOWHIDE::window, 2)}), -1);
    EXPECT_EQ(last_error(), ERR_WINDOW_NOT_FOUND);
    clear_errors();
    // The title is passed as code-page text; the window reports its caption in UTF-8, and
    // WINDOWINFO below returns the code-page bytes as given.
    const std::string title = platform::utf8_to_cp932("道具箱");
    ASSERT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 1), text_arg(argid::WINDOW::title, title),
                                number_arg(argid::WINDOW::alpha, 77)}),
              0);
    ASSERT_TRUE(g_windows[1].window);
    EXPECT_EQ(g_windows[1].window->caption_utf8(), "道具箱");
    // The sub-window shows a canvas node named "W1" with a layer 128 wide when no width is given.
    Node* canvas = g_window_canvases[1].shown_layer;
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->name, "W1");
    EXPECT_EQ(layer_of(canvas)->width, 128);
    // A second WINDOW without a title changes the existing window.
    ASSERT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 1), number_arg(argid::WINDOW::width, 200),
                                number_arg(argid::WINDOW::height, 100)}),
              0);
    struct Case {
        int selector;
        int64_t want;
    };
    // Each selector writes one property into the integer variable, reflecting the creation values
    // and the resize above.
    for (const Case& c : {Case{argid::WINDOWINFO::exists, 1}, Case{argid::WINDOWINFO::alpha, 77},
                          Case{argid::WINDOWINFO::shown, 1}, Case{argid::WINDOWINFO::width, 200},
                          Case{argid::WINDOWINFO::height, 100}, Case{argid::WINDOWINFO::fullscreen, 0}}) {
        ASSERT_EQ(run(SLOT_WINDOWINFO, {number_arg(argid::WINDOWINFO::window, 1),
                                        ref_arg(argid::WINDOWINFO::result, INT_RESULT), flag_arg(uint8_t(c.selector))}),
                  0);
        EXPECT_EQ(g_vars[INT_RESULT].ints[0], c.want) << c.selector;
    }
    // The resize reached the canvas layer too, which grew from 128 to 200.
    EXPECT_EQ(layer_of(canvas)->width, 200);
    ASSERT_EQ(
        run(SLOT_WINDOWINFO, {number_arg(argid::WINDOWINFO::window, 1), ref_arg(argid::WINDOWINFO::result, TEXT_RESULT),
                              flag_arg(argid::WINDOWINFO::title)}),
        0);
    EXPECT_EQ(g_vars[TEXT_RESULT].texts[0], title);
    ASSERT_EQ(run(SLOT_WINDOWHIDE, {number_arg(argid::WINDOWHIDE::window, 1)}), 0);
    ASSERT_EQ(
        run(SLOT_WINDOWINFO, {number_arg(argid::WINDOWINFO::window, 1), ref_arg(argid::WINDOWINFO::result, INT_RESULT),
                              flag_arg(argid::WINDOWINFO::shown)}),
        0);
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 0);
    // Asking whether the unmade window 3 exists, with a text variable, gives the empty string.
    ASSERT_EQ(
        run(SLOT_WINDOWINFO, {number_arg(argid::WINDOWINFO::window, 3), ref_arg(argid::WINDOWINFO::result, TEXT_RESULT),
                              flag_arg(argid::WINDOWINFO::exists)}),
        0);
    EXPECT_EQ(g_vars[TEXT_RESULT].texts[0], "");

    // Main-window-only arguments on a sub-window, and sizes no picture can have.
    EXPECT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 1), number_arg(argid::WINDOW::close, 1)}), -1);
    EXPECT_EQ(last_error(), ERR_NOT_FOR_THIS_WINDOW);
    clear_errors();
    // The z-order argument is refused on the main window, just as the close argument is refused on
    // a sub-window.
    EXPECT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 0), number_arg(argid::WINDOW::zorder, 3)}), -1);
    EXPECT_EQ(last_error(), ERR_NOT_FOR_THIS_WINDOW);
    clear_errors();
    // A width of 9000 fails with the out-of-memory error.
    EXPECT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 1), number_arg(argid::WINDOW::width, 9000)}), -1);
    EXPECT_EQ(last_error(), ERR_OUT_OF_MEMORY);
    clear_errors();
    // Zero sizes are ignored.
    EXPECT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 1), number_arg(argid::WINDOW::width, 0)}), 0);
    EXPECT_EQ(g_windows[1].picture_w, 200);
}

TEST_F(WindowCommands, TheCloseBehaviourDecidesWhatAClosedMainWindowDoes) {
    // 0: the request is only reported.
    ASSERT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 0), number_arg(argid::WINDOW::close, 0)}), 0);
    // Under behaviour 0 the request only sets window_requests[2] to 1; answer_close_request
    // reports false and quit stays 0.
    close_requested(0);
    EXPECT_EQ(g_sysvals.window_requests[2], 1);
    EXPECT_FALSE(answer_close_request());
    EXPECT_EQ(g_run.quit, 0);
    // 1: the player is asked; No keeps the game running, Yes ends it.
    ASSERT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 0), number_arg(argid::WINDOW::close, 1)}), 0);
    // Under behaviour 1 a headless No leaves the game running. The logged prompt shows that the
    // question was asked.
    platform::set_headless_answer(platform::IDNO);
    close_requested(0);
    EXPECT_EQ(g_run.quit, 0);
    EXPECT_FALSE(answer_close_request());
    EXPECT_NE(platform::message_log().back().find("終了します。よろしいですか？"), std::string::npos);
    platform::set_headless_answer(platform::IDYES);
    // A headless Yes makes answer_close_request report true.
    close_requested(0);
    EXPECT_TRUE(answer_close_request());
    // 2: at once.
    ASSERT_EQ(run(SLOT_WINDOW, {number_arg(argid::WINDOW::window, 0), number_arg(argid::WINDOW::close, 2)}), 0);
    // Under behaviour 2 close_requested itself sets quit to 1, with no question and no answer
    // call.
    close_requested(0);
    EXPECT_EQ(g_run.quit, 1);
}

TEST_F(WindowCommands, ScreenSetStopsAndRunsThePausableClocks) {
    // The fixed clock starts at 1000 ms and moves only when advanced, so the held and skipped
    // times are exact.
    platform::use_fixed_clock(true, 1000);
    g_run.clocks = {};
    // The clock2 argument drives index 1 of the clock arrays; 0 holds it at the current 1000.
    ASSERT_EQ(run(SLOT_SCREENSET, {number_arg(argid::SCREENSET::clock2, 0)}), 0);  // clock 2 stops at 1000
    platform::advance_fixed_clock(300);
    // Repeating 0 at 1300 does not move the hold point, which stays at 1000.
    ASSERT_EQ(run(SLOT_SCREENSET, {number_arg(argid::SCREENSET::clock2, 0)}), 0);  // the same value changes nothing
    EXPECT_EQ(g_run.clocks.held_at[1], 1000u);
    // Running it again at 1300 adds the 300 ms spent held to base[1] and marks add_paused[1];
    // clock index 0 is left untouched.
    ASSERT_EQ(run(SLOT_SCREENSET, {number_arg(argid::SCREENSET::clock2, 1)}), 0);  // runs on: 300 ms were skipped
    EXPECT_EQ(g_run.clocks.base[1], 300u);
    EXPECT_EQ(g_run.clocks.add_paused[1], 1);
    EXPECT_EQ(g_run.clocks.base[0], 0u);
    // A new picture size for the main window.
    ASSERT_EQ(
        run(SLOT_SCREENSET, {number_arg(argid::SCREENSET::width, 640), number_arg(argid::SCREENSET::height, 480)}), 0);
    EXPECT_EQ(g_windows[0].picture_w, 640);
    int cw = 0, ch = 0;
    g_windows[0].window->client_size(&cw, &ch);
    EXPECT_EQ(cw, 640);
    EXPECT_EQ(ch, 480);
    platform::use_fixed_clock(false);
}

TEST(FullScreenMode, TheSmallestModeOfTheMonitorsShapeThatHoldsTheGame) {
    using M = platform::DisplayMode;
    // The monitor is 1920 by 1080 and the request asks for depth 32, so the 16-bit 1366 by 768
    // mode is not in play.
    const std::vector<M> modes = {{1920, 1080, 32, 60}, {1280, 720, 32, 60}, {1024, 768, 32, 60},
                                  {800, 600, 32, 60},   {854, 480, 32, 60},  {1366, 768, 16, 60}};
    struct Case {
        int gw, gh;
        bool found;
        int w, h;
    };
    // 800 by 600 takes 1280 by 720, the smallest 16:9 mode at least that large. 640 by 360 also
    // gets 1280 by 720, so 854 by 480 does not count as the monitor's shape even though it would
    // hold the game. 1280 by 800 is too tall for 720 and takes 1920 by 1080. 2000 by 1200 fits no
    // mode and leaves the result unset.
    for (const Case& c : {Case{800, 600, true, 1280, 720}, Case{640, 360, true, 1280, 720},
                          Case{1280, 800, true, 1920, 1080}, Case{2000, 1200, false, 0, 0}}) {
        int w = 0, h = 0;
        EXPECT_EQ(choose_fullscreen_mode(modes, 1920, 1080, c.gw, c.gh, 32, &w, &h), c.found) << c.gw;
        if (c.found) {
            EXPECT_EQ(w, c.w) << c.gw;
            EXPECT_EQ(h, c.h) << c.gw;
        }
    }
}

}  // namespace
}  // namespace zv
