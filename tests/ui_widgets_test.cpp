// The engine-drawn widgets: popup menus (mouse, keys, access keys, submenus, fitting into the
// area, scrolling), the menu bar, message boxes and the input box (answers, editing cp932 text
// against a byte limit), the edit field (editing against a character limit, selections, the
// clipboard, focus, what it takes from the game, scrolling), and painting that stays inside
// bounds() and inside any frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "display/edit_field.h"
#include "display/ui_widgets.h"
#include "graphics/fonts.h"
#include "graphics/text.h"
#include "platform/codepage.h"

namespace zv::ui {
namespace {

// Key codes the tests put into UiEvent::key. Letters and digits are sent as their uppercase
// character codes, such as key('O'), and a few other keys as bare numbers, such as 0x20 for the
// space bar. The widgets are expected to read this same numbering.
constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_END = 0x23,
              VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_DELETE = 0x2E,
              VK_F10 = 0x79;

// Turns a UTF-8 literal into cp932 so that expected texts can be compared byte for byte with what
// the widgets store. Characters such as あ take two bytes there, which is why carets advance by 2
// for them and by 1 for ASCII.
std::string sj(std::string_view utf8) { return platform::utf8_to_cp932(utf8); }

const FontList& fonts() {
    // A function-local static, so every test shares one list built on first use. The renderer
    // below keeps a pointer to this list, and static storage keeps the list alive for as long as
    // the renderer exists.
    static const FontList list = build_font_list();
    return list;
}

TextRenderer& renderer() {
    // Built once and shared by every Theme that theme() returns; all widgets in all tests draw
    // text through this one object.
    static TextRenderer r(&fonts());
    return r;
}

// Starts from a default Theme and replaces only the renderer, font and size, so every colour stays
// the default. MarksHighlightAndSubmenuArrows relies on that when it compares against a plain
// Theme.
Theme theme() {
    Theme t;
    t.text = &renderer();
    // std::max clamps a negative index to font 0, so the tests still get a usable font index when
    // the named font is not in the list.
    t.font = std::max(find_font(fonts(), "IPAGothic"), 0);
    // 16-pixel text for menus and boxes. MoreLinesMakeATallerBox checks line heights against this
    // number, and open_field lowers it to 14 for edit fields.
    t.size = 16;
    return t;
}

// ---- Events ----

UiEvent mouse(UiEvent::Kind kind, int x, int y, int button = 1) {
    // Builds a pointer event; the key fields keep their defaults. Button 1 is the usual press, and
    // the tests pass 2 or 3 to stand for other buttons.
    UiEvent ev;
    ev.kind = kind;
    ev.x = x;
    ev.y = y;
    ev.button = button;
    return ev;
}
// A key press with optional Shift and Ctrl. Alt stays unset here; alt_key sets it.
UiEvent key(int vk, bool shift = false, bool ctrl = false) {
    UiEvent ev;
    ev.kind = UiEvent::KeyDown;
    ev.key = vk;
    ev.shift = shift;
    ev.ctrl = ctrl;
    return ev;
}
UiEvent key_up(int vk) {
    // Reuses key() and changes only the kind, so a release never carries modifiers. The menu bar
    // needs this release to tell Alt tapped alone from Alt held with another key.
    UiEvent ev = key(vk);
    ev.kind = UiEvent::KeyUp;
    return ev;
}
UiEvent alt_key(int vk) {
    UiEvent ev = key(vk);
    // Alt held together with the key. The menu bar tests use this to separate Alt+letter access
    // keys, and Alt+Enter passing through to the game, from a bare Alt tap.
    ev.alt = true;
    return ev;
}
UiEvent typed(std::string_view utf8) {
    UiEvent ev;
    ev.kind = UiEvent::TextInput;
    // Committed text is sent as UTF-8, while fields store cp932. For example, typed("日本語") is
    // expected to end up as the six bytes of sj("日本語").
    ev.text = std::string(utf8);
    return ev;
}
// An unfinished input-method composition, where cursor is a position inside it. The cases show
// that an empty text ends the composition, and that a composition is never written into the stored
// text until a TextInput commits it.
UiEvent composing(std::string_view utf8, int cursor) {
    UiEvent ev;
    ev.kind = UiEvent::TextEditing;
    ev.text = std::string(utf8);
    ev.cursor = cursor;
    return ev;
}
UiEvent wheel(int x, int y, int notches) {
    UiEvent ev = mouse(UiEvent::Wheel, x, y);
    // Notch sign: -1 moves further down a list and positive values move back up, as
    // TheWheelAndTheScrollArrowsScroll shows.
    ev.wheel = notches;
    return ev;
}

// Centre by integer halving. For FIELD {40,30,200,24}, cx gives 40+100=140 and cy gives 30+12=42,
// which is the row the paint tests sample.
int cx(Rect r) { return r.x + r.w / 2; }
int cy(Rect r) { return r.y + r.h / 2; }
// Widgets report an empty rect (non-positive width or height) for things that are not shown:
// scrolled-away or missing menu rows, absent buttons, and closed widgets.
bool is_empty(Rect r) { return r.w <= 0 || r.h <= 0; }

MenuEntry entry(std::string_view caption, int64_t id, bool enabled = true, bool checked = false,
                std::vector<MenuEntry> children = {}) {
    // A '&' in the caption marks the access key of the next letter and "&&" is a literal
    // ampersand. Text after a tab is shortcut text. A non-empty children list makes the entry open
    // a submenu instead of being chosen.
    MenuEntry e;
    e.caption = std::string(caption);
    e.id = id;
    e.enabled = enabled;
    e.checked = checked;
    e.children = std::move(children);
    return e;
}
// An empty caption with id 0. Every test treats such an entry as a separator that can be neither
// highlighted nor chosen.
MenuEntry separator() { return entry("", 0); }

// Moves onto entry `index` of `level` and releases a button there.
MenuResult click_entry(PopupMenu& menu, int level, int index, int button = 1) {
    const Rect r = menu.entry_rect(level, index);
    // The move comes first because a release that follows no movement counts as the end of the
    // click that opened the popup and chooses nothing. Without it, click_entry would never choose.
    menu.handle(mouse(UiEvent::MouseMove, cx(r), cy(r)));
    return menu.handle(mouse(UiEvent::MouseUp, cx(r), cy(r), button));
}

// Feeds keys; the last result.
MenuResult press(PopupMenu& menu, const std::vector<int>& keys) {
    // Only the last result is returned, and earlier ones are dropped. An empty key list returns a
    // default-constructed MenuResult.
    MenuResult r;
    for (int k : keys) r = menu.handle(key(k));
    return r;
}

// apple 1, separator, banana 2 (disabled), cherry 3, date 4
std::vector<MenuEntry> fruit() {
    // Indices 0 to 4. Only 0, 3 and 4 can be highlighted, which the key-movement cases depend on
    // when they skip indices 1 and 2.
    return {entry("&Apple", 1), separator(), entry("&Banana", 2, false), entry("&Cherry", 3), entry("&Date", 4)};
}

// File (New 11, Open 12, Recent (One 131, Two 132)), Edit (Undo 21)
std::vector<MenuEntry> nested() {
    // Three levels deep through File, then Recent at index 2 of File's children. Edit has a single
    // child, and File's first child carries tab shortcut text.
    return {entry("&File", 1, true, false,
                  {entry("&New\tCtrl+N", 11), entry("&Open", 12),
                   entry("&Recent", 13, true, false, {entry("One", 131), entry("Two", 132)})}),
            entry("&Edit", 2, true, false, {entry("&Undo", 21)})};
}

// ---- Popup menu ----

TEST(PopupMenu, MouseReleaseChoosesEnabledEntriesOnly) {
    // Each row opens a fresh menu at (20,30) and releases on entry `index` with `button`. The rows
    // expect enabled entries to be chosen with either button, and the separator and the disabled
    // Banana to leave the menu open.
    struct Case {
        int index, button;
        MenuResult::Kind kind;
        int64_t id;
    } cases[] = {
        {0, 1, MenuResult::Chosen, 1},                                   // left button
        {3, 2, MenuResult::Chosen, 3},                                   // the popup tracks the right button too
        {4, 1, MenuResult::Chosen, 4},  {1, 1, MenuResult::Pending, 0},  // separator
        {2, 1, MenuResult::Pending, 0},                                  // disabled
        {2, 2, MenuResult::Pending, 0},
    };
    for (const Case& c : cases) {
        PopupMenu menu;
        menu.open(fruit(), 20, 30, 640, 480, theme());
        const MenuResult r = click_entry(menu, 0, c.index, c.button);
        EXPECT_EQ(r.kind, c.kind) << c.index;
        EXPECT_EQ(r.id, c.id) << c.index;
        // The menu closes exactly when it returns a result other than Pending.
        EXPECT_EQ(menu.is_open(), c.kind == MenuResult::Pending) << c.index;
        // A result is given once: afterwards the closed menu ignores events.
        if (!menu.is_open()) {
            // A second click on the same spot after closing must give Pending, so the caller sees
            // the choice only once.
            EXPECT_EQ(click_entry(menu, 0, c.index).kind, MenuResult::Pending);
        }
    }
}

TEST(PopupMenu, ReleaseOfTheOpeningClickChoosesNothing) {
    PopupMenu menu;
    menu.open(fruit(), 20, 30, 640, 480, theme());
    const Rect r = menu.entry_rect(0, 0);
    // A right-button release with no prior movement is treated as ending the press that opened the
    // popup, so nothing is chosen and the menu stays open. The next click_entry moves first and so
    // chooses Apple, id 1.
    EXPECT_EQ(menu.handle(mouse(UiEvent::MouseUp, cx(r), cy(r), 2)).kind, MenuResult::Pending);
    EXPECT_TRUE(menu.is_open());
    EXPECT_EQ(click_entry(menu, 0, 0, 2).id, 1);
}

// The highlight starts on nothing. Down goes to the first enabled entry and Up to the last, and
// both skip disabled entries and separators. For example, four Downs visit Apple, Cherry, Date and
// then wrap to Apple (id 1), while End then Up goes from Date to Cherry (id 3).
TEST(PopupMenu, KeysMoveAmongEnabledEntriesWrapping) {
    struct Case {
        std::vector<int> keys;
        MenuResult::Kind kind;
        int64_t id;
    } cases[] = {
        {{VK_DOWN, VK_RETURN}, MenuResult::Chosen, 1},
        {{VK_DOWN, VK_DOWN, VK_RETURN}, MenuResult::Chosen, 3},  // past the separator and the disabled entry
        {{VK_UP, VK_RETURN}, MenuResult::Chosen, 4},             // from nothing up: the last
        {{VK_DOWN, VK_UP, VK_RETURN}, MenuResult::Chosen, 4},    // wraps upwards
        {{VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, MenuResult::Chosen, 1},  // wraps downwards
        {{VK_END, VK_UP, VK_RETURN}, MenuResult::Chosen, 3},
        {{VK_END, VK_HOME, VK_RETURN}, MenuResult::Chosen, 1},
        {{VK_RETURN}, MenuResult::Pending, 0},  // nothing highlighted yet
        {{VK_ESCAPE}, MenuResult::Cancelled, 0},
    };
    for (const Case& c : cases) {
        PopupMenu menu;
        menu.open(fruit(), 0, 0, 640, 480, theme());
        const MenuResult r = press(menu, c.keys);
        // Cases are told apart only by key count in failure messages, so two rows with equal
        // counts print the same tag.
        EXPECT_EQ(r.kind, c.kind) << c.keys.size();
        EXPECT_EQ(r.id, c.id) << c.keys.size();
    }
}

TEST(PopupMenu, HoveringASeparatorOrDisabledEntryHighlightsNothing) {
    // After Down highlights Apple, hovering the separator (1) or the disabled Banana (2) clears
    // the highlight. Enter then returns Pending instead of choosing Apple.
    for (int index : {1, 2}) {
        PopupMenu menu;
        menu.open(fruit(), 0, 0, 640, 480, theme());
        press(menu, {VK_DOWN});  // apple
        const Rect r = menu.entry_rect(0, index);
        menu.handle(mouse(UiEvent::MouseMove, cx(r), cy(r)));
        EXPECT_EQ(menu.handle(key(VK_RETURN)).kind, MenuResult::Pending) << index;
    }
}

// levels() counts open levels including the first one, and it drops to 0 once a choice closes the
// menu. Right and Enter on a submenu entry open it with its first child highlighted: Down, Right,
// Enter chooses New (11). For id 132: Down highlights File, Right opens it, Up wraps to Recent,
// Right opens Recent on One, and Down moves to Two.
TEST(PopupMenu, SubmenusOpenAndChooseTheirChildren) {
    struct Case {
        std::vector<int> keys;
        int levels;
        MenuResult::Kind kind;
        int64_t id;
    } cases[] = {
        {{VK_DOWN, VK_RIGHT}, 2, MenuResult::Pending, 0},
        {{VK_DOWN, VK_RETURN}, 2, MenuResult::Pending, 0},  // Enter on a submenu entry opens it
        {{VK_DOWN, VK_RIGHT, VK_RETURN}, 0, MenuResult::Chosen, 11},
        {{VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, 0, MenuResult::Chosen, 12},
        {{VK_DOWN, VK_RIGHT, VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, 0, MenuResult::Chosen, 132},
        {{VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}, 0, MenuResult::Chosen, 21},
        {{VK_DOWN, VK_RIGHT, VK_LEFT}, 1, MenuResult::Pending, 0},
        {{VK_DOWN, VK_RIGHT, VK_RIGHT}, 2, MenuResult::Pending, 0},  // Right on a plain entry does nothing
    };
    for (const Case& c : cases) {
        PopupMenu menu;
        menu.open(nested(), 10, 10, 800, 600, theme());
        const MenuResult r = press(menu, c.keys);
        EXPECT_EQ(r.kind, c.kind) << c.keys.size();
        EXPECT_EQ(r.id, c.id) << c.keys.size();
        // A Right on a plain entry such as New leaves two levels open, and a Left closes only the
        // innermost level.
        EXPECT_EQ(menu.levels(), c.levels) << c.keys.size();
    }
}

TEST(PopupMenu, HoveringOpensSubmenusAndTheMouseChoosesInThem) {
    PopupMenu menu;
    menu.open(nested(), 10, 10, 800, 600, theme());
    const Rect file = menu.entry_rect(0, 0);
    // Hovering alone opens a submenu; no press is needed.
    menu.handle(mouse(UiEvent::MouseMove, cx(file), cy(file)));
    ASSERT_EQ(menu.levels(), 2);
    const Rect open = menu.entry_rect(1, 1);
    // The child level sits at or past the right edge of its parent's row.
    EXPECT_GE(open.x, file.x + file.w);  // beside its parent, to the right
    const Rect recent = menu.entry_rect(1, 2);
    menu.handle(mouse(UiEvent::MouseMove, cx(recent), cy(recent)));
    ASSERT_EQ(menu.levels(), 3);
    // The first child row lines up vertically with the parent entry that opened it, here Recent.
    EXPECT_EQ(menu.entry_rect(2, 0).y, recent.y);  // first child level with its parent entry
    // Back on the first level: another entry replaces the open submenus.
    const Rect edit = menu.entry_rect(0, 1);
    // Hovering Edit on level 0 replaces both File's and Recent's levels with Edit's single level,
    // so levels() falls from 3 to 2.
    menu.handle(mouse(UiEvent::MouseMove, cx(edit), cy(edit)));
    EXPECT_EQ(menu.levels(), 2);
    const MenuResult r = click_entry(menu, 1, 0);
    EXPECT_EQ(r.kind, MenuResult::Chosen);
    EXPECT_EQ(r.id, 21);
}

TEST(PopupMenu, EscapeClosesOneLevelThenCancels) {
    PopupMenu menu;
    menu.open(nested(), 10, 10, 800, 600, theme());
    // Down, Right, Down, Down, Right opens File, moves from New past Open to Recent, and opens
    // Recent. That gives three levels.
    press(menu, {VK_DOWN, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RIGHT});
    ASSERT_EQ(menu.levels(), 3);
    // Each Escape closes only the innermost level and returns Pending until the first level
    // remains. The last Escape cancels, empties bounds() and leaves a closed menu that ignores
    // further keys.
    EXPECT_EQ(menu.handle(key(VK_ESCAPE)).kind, MenuResult::Pending);
    EXPECT_EQ(menu.levels(), 2);
    EXPECT_EQ(menu.handle(key(VK_ESCAPE)).kind, MenuResult::Pending);
    EXPECT_EQ(menu.levels(), 1);
    EXPECT_EQ(menu.handle(key(VK_ESCAPE)).kind, MenuResult::Cancelled);
    EXPECT_FALSE(menu.is_open());
    EXPECT_EQ(menu.levels(), 0);
    EXPECT_TRUE(is_empty(menu.bounds()));
    EXPECT_EQ(menu.handle(key(VK_ESCAPE)).kind, MenuResult::Pending);
}

// button 0 marks a row that presses at the first entry's centre instead of at the given point, and
// std::max turns that 0 into a left press. Every other point lies outside all levels: (0,0) is
// just above and to the left of a menu opened at (10,10).
TEST(PopupMenu, PressOutsideEveryLevelCancels) {
    struct Case {
        int x, y, button;
        MenuResult::Kind kind;
    } cases[] = {
        {600, 500, 1, MenuResult::Cancelled}, {600, 500, 2, MenuResult::Cancelled},
        {0, 0, 1, MenuResult::Cancelled},                                        // just above-left of the menu
        {-1, 9999, 1, MenuResult::Cancelled}, {-1, -1, 0, MenuResult::Pending},  // the entry centre (filled in below)
    };
    for (const Case& c : cases) {
        PopupMenu menu;
        menu.open(nested(), 10, 10, 800, 600, theme());
        int x = c.x, y = c.y;
        // Comma operator: both coordinates are replaced in one statement.
        if (c.button == 0) x = cx(menu.entry_rect(0, 0)), y = cy(menu.entry_rect(0, 0));
        const MenuResult r = menu.handle(mouse(UiEvent::MouseDown, x, y, std::max(c.button, 1)));
        EXPECT_EQ(r.kind, c.kind) << x << "," << y;
        EXPECT_EQ(menu.is_open(), c.kind == MenuResult::Pending);
    }
}

// "Save &As..." gives A and "E&xit\tAlt+F4" gives X, where the tab part is shortcut text.
// "&&Literal" has no key. A unique key chooses at once, or opens a submenu. Go and Get share G, so
// each G press moves the highlight between them, wrapping on the third, and Enter chooses. A
// disabled entry's key (Off) does nothing, and Ctrl+O is not an access key.
TEST(PopupMenu, AccessKeysChooseOrOpen) {
    const std::vector<MenuEntry> entries = {
        entry("&Open", 1),
        entry("Save &As...", 2),
        entry("E&xit\tAlt+F4", 3),
        entry("&&Literal", 4),
        entry("S&ub", 5, true, false, {entry("&Child", 51)}),
        entry("&Off", 6, false),
        entry("&Go", 7),
        entry("&Get", 8),
    };
    struct Case {
        std::vector<UiEvent> events;
        MenuResult::Kind kind;
        int64_t id;
        int levels;
    } cases[] = {
        {{key('O')}, MenuResult::Chosen, 1, 0},
        {{key('A')}, MenuResult::Chosen, 2, 0},
        {{key('X')}, MenuResult::Chosen, 3, 0},
        {{key('L')}, MenuResult::Pending, 0, 1},  // "&&" is a literal ampersand, no key
        {{key('U')}, MenuResult::Pending, 0, 2},  // opens the submenu
        {{key('U'), key('C')}, MenuResult::Chosen, 51, 0},
        {{key('O', false, true)}, MenuResult::Pending, 0, 1},    // Ctrl+O is not an access key
        {{key('G'), key(VK_RETURN)}, MenuResult::Chosen, 7, 0},  // two entries share G: it moves
        {{key('G'), key('G'), key(VK_RETURN)}, MenuResult::Chosen, 8, 0},
        {{key('G'), key('G'), key('G'), key(VK_RETURN)}, MenuResult::Chosen, 7, 0},
    };
    for (const Case& c : cases) {
        PopupMenu menu;
        menu.open(entries, 0, 0, 800, 600, theme());
        MenuResult r;
        for (const UiEvent& ev : c.events) r = menu.handle(ev);
        // Cases are tagged by the code of their first key.
        EXPECT_EQ(r.kind, c.kind) << c.events[0].key;
        EXPECT_EQ(r.id, c.id) << c.events[0].key;
        EXPECT_EQ(menu.levels(), c.levels) << c.events[0].key;
    }
}

// The menu is moved so that its box lies inside the area. For example, a menu opened at (630,470)
// in 640x480 ends with its last row's right edge and bottom at 639 and 479. INT_MAX coordinates
// must be clamped without overflow, and negative ones clamp to 0, so rows then start at 1.
TEST(PopupMenu, AMenuThatDoesNotFitIsMovedInside) {
    // The first level's rows lie one border pixel inside its box.
    struct Case {
        int x, y, area_w, area_h;
        bool flush_right, flush_bottom;
    } cases[] = {
        {630, 470, 640, 480, true, true},     {630, 20, 640, 480, true, false},
        {20, 470, 640, 480, false, true},     {INT_MAX, INT_MAX, 640, 480, true, true},
        {-500, -500, 640, 480, false, false},
    };
    for (const Case& c : cases) {
        PopupMenu menu;
        menu.open(fruit(), c.x, c.y, c.area_w, c.area_h, theme());
        const Rect first = menu.entry_rect(0, 0), last = menu.entry_rect(0, 4);
        EXPECT_GE(first.x, 1) << c.x;
        EXPECT_GE(first.y, 1) << c.y;
        EXPECT_LE(last.x + last.w, c.area_w - 1) << c.x;
        EXPECT_LE(last.y + last.h, c.area_h - 1) << c.y;
        if (c.flush_right) {
            EXPECT_EQ(last.x + last.w, c.area_w - 1) << c.x;
        }
        if (c.flush_bottom) {
            EXPECT_EQ(last.y + last.h, c.area_h - 1) << c.y;
        }
        if (!c.flush_right) {
            // A menu that fits keeps its requested left edge, one border pixel in: x 20 gives 21,
            // and x -500 is clamped to 0 and gives 1.
            EXPECT_EQ(first.x, std::max(c.x, 0) + 1) << c.x;
        }
        if (!c.flush_bottom) {
            EXPECT_EQ(first.y, std::max(c.y, 0) + 1) << c.y;
        }
    }
}

TEST(PopupMenu, ASubmenuWithoutRoomOnTheRightOpensToTheLeft) {
    PopupMenu menu;
    // x 10000 pushes the first level flush right, so its File submenu has no room on the right. It
    // must end at or before the parent's left edge while staying at x 0 or more.
    menu.open(nested(), 10000, 10, 800, 600, theme());
    press(menu, {VK_DOWN, VK_RIGHT});
    ASSERT_EQ(menu.levels(), 2);
    const Rect parent = menu.entry_rect(0, 0), child = menu.entry_rect(1, 0);
    EXPECT_LE(child.x + child.w, parent.x);
    EXPECT_GE(child.x, 0);
}

// Ids 1..n with captions "Entry i". At 16-pixel text, 200 rows are far taller than the 600-pixel
// area.
std::vector<MenuEntry> numbered(int n) {
    std::vector<MenuEntry> entries;
    for (int i = 1; i <= n; ++i) entries.push_back(entry("Entry " + std::to_string(i), i));
    return entries;
}

// At open only the top rows are visible, and entry 199 has an empty rect. Each key path must
// scroll the last entry into view and entry 0 out of it. End goes to the last entry directly. Up
// from nothing wraps to the last entry. 200 Downs highlight index 0 first and then reach 199
// without wrapping. Enter then returns id 200.
TEST(PopupMenu, ALevelTallerThanTheAreaScrolls) {
    struct Case {
        const char* how;
        std::vector<int> keys;
    } cases[] = {
        {"End", {VK_END}},
        {"Down x200", std::vector<int>(200, VK_DOWN)},
        {"Up", {VK_UP}},
    };
    for (const Case& c : cases) {
        PopupMenu menu;
        menu.open(numbered(200), 0, 0, 800, 600, theme());
        EXPECT_FALSE(is_empty(menu.entry_rect(0, 0))) << c.how;
        EXPECT_TRUE(is_empty(menu.entry_rect(0, 199))) << c.how;
        // The box may reach past the area's bottom only by the shadow, at most 8 pixels.
        EXPECT_LE(menu.bounds().y + menu.bounds().h, 600 + 8) << c.how;  // the area's height plus a shadow
        press(menu, c.keys);
        const Rect last = menu.entry_rect(0, 199);
        EXPECT_FALSE(is_empty(last)) << c.how;
        EXPECT_LE(last.y + last.h, 600) << c.how;
        EXPECT_TRUE(is_empty(menu.entry_rect(0, 0))) << c.how;
        EXPECT_EQ(menu.handle(key(VK_RETURN)).id, 200) << c.how;
    }
}

TEST(PopupMenu, TheWheelAndTheScrollArrowsScroll) {
    PopupMenu menu;
    menu.open(numbered(200), 0, 0, 800, 600, theme());
    const Rect top = menu.entry_rect(0, 0);
    // One notch towards the user hides row 0. Five notches back scroll only as far as the top,
    // which brings row 0 back to its original y.
    menu.handle(wheel(cx(top), cy(top), -1));  // towards the user: further down the list
    EXPECT_TRUE(is_empty(menu.entry_rect(0, 0)));
    menu.handle(wheel(cx(top), cy(top), 5));
    EXPECT_EQ(menu.entry_rect(0, 0).y, top.y);

    // The bottom arrow lies just below the last visible row.
    int visible = 0;
    while (!is_empty(menu.entry_rect(0, visible + 1))) ++visible;
    const Rect bottom_row = menu.entry_rect(0, visible);
    // 2 pixels below the last visible row is the down scroll arrow. A press there scrolls by at
    // least part of a row and neither chooses nor cancels.
    const MenuResult r = menu.handle(mouse(UiEvent::MouseDown, bottom_row.x + 5, bottom_row.y + bottom_row.h + 2));
    EXPECT_EQ(r.kind, MenuResult::Pending);
    EXPECT_TRUE(menu.is_open());
    // Row 0's rect is now shorter than at open, because its visible part shrank.
    EXPECT_LT(menu.entry_rect(0, 0).h, top.h);  // the first row moved up out of view
    EXPECT_EQ(menu.handle(mouse(UiEvent::MouseUp, bottom_row.x + 5, bottom_row.y + bottom_row.h + 2)).kind,
              MenuResult::Pending);
}

TEST(PopupMenu, AnEmptyMenuOpensAndCancels) {
    PopupMenu menu;
    // An empty list still opens one level with no rows. Keys find nothing to highlight, so Enter
    // stays Pending, and Escape cancels.
    menu.open({}, 5, 5, 100, 100, theme());
    EXPECT_TRUE(menu.is_open());
    EXPECT_EQ(menu.levels(), 1);
    EXPECT_TRUE(is_empty(menu.entry_rect(0, 0)));
    EXPECT_EQ(press(menu, {VK_DOWN, VK_RETURN}).kind, MenuResult::Pending);
    EXPECT_EQ(menu.handle(key(VK_ESCAPE)).kind, MenuResult::Cancelled);
}

// ---- Menu bar ----

std::vector<MenuEntry> bar_entries() {
    // File and Edit drop menus. Help has no children, so clicking it chooses 99 directly. Off is
    // disabled and never drops, although it has a child.
    return {entry("&File", 1, true, false, {entry("&New", 11), entry("E&xit", 12)}),
            entry("&Edit", 2, true, false, {entry("&Copy", 21)}), entry("&Help", 99),
            entry("&Off", 3, false, false, {entry("X", 31)})};
}

// Sends every event with a 640x480 area and lets the bar report through `consumed` whether it kept
// the event. The flag is rewritten on each send.
struct BarRun {
    MenuBar bar;
    bool consumed = false;
    BarRun() { bar.set_entries(bar_entries(), theme()); }
    MenuResult send(const UiEvent& ev) { return bar.handle(ev, 640, 480, &consumed); }
};

TEST(MenuBar, ClickingACaptionDropsItsMenuAndTheMouseChooses) {
    BarRun run;
    ASSERT_GT(run.bar.height(), 0);
    const Rect file = run.bar.caption_rect(0);
    EXPECT_EQ(file.y, 0);
    EXPECT_EQ(file.h, run.bar.height());
    // A press on a caption drops its menu, and the bar keeps both the press and its release. The
    // release on the caption leaves the drop-down open, so the next move and release choose inside
    // it: Exit gives 12 and closes the drop-down.
    run.send(mouse(UiEvent::MouseDown, cx(file), cy(file)));
    EXPECT_TRUE(run.consumed);
    ASSERT_TRUE(run.bar.dropped());
    // The drop-down's first row sits one border pixel below the caption strip.
    EXPECT_EQ(run.bar.drop_down().entry_rect(0, 0).y, run.bar.height() + 1);  // just below the strip
    run.send(mouse(UiEvent::MouseUp, cx(file), cy(file)));
    EXPECT_TRUE(run.consumed);
    EXPECT_TRUE(run.bar.dropped());
    const Rect exit = run.bar.drop_down().entry_rect(0, 1);
    run.send(mouse(UiEvent::MouseMove, cx(exit), cy(exit)));
    const MenuResult r = run.send(mouse(UiEvent::MouseUp, cx(exit), cy(exit)));
    EXPECT_TRUE(run.consumed);
    EXPECT_EQ(r.kind, MenuResult::Chosen);
    EXPECT_EQ(r.id, 12);
    EXPECT_FALSE(run.bar.dropped());
}

// F10, or Alt tapped alone, enters menu mode on the first caption without dropping it. Down then
// drops the menu with its first entry highlighted. With File dropped, Right on the plain entry New
// moves to the next drop-down, Edit. Left from File wraps to the disabled Off, skips it and lands
// on Help. Escape leaves menu mode, so the following Down drops nothing.
TEST(MenuBar, KeyboardMenuMode) {
    constexpr auto CHOSEN = MenuResult::Chosen;
    struct Case {
        MenuResult::Kind kind;
        int64_t id;
        bool dropped;
        std::vector<UiEvent> events;
    } cases[] = {
        {CHOSEN, 11, false, {key(VK_F10), key(VK_DOWN), key(VK_RETURN)}},
        {CHOSEN, 21, false, {key(VK_F10), key(VK_RIGHT), key(VK_DOWN), key(VK_RETURN)}},
        {CHOSEN, 12, false, {key(VK_MENU), key_up(VK_MENU), key(VK_DOWN), key(VK_DOWN), key(VK_RETURN)}},  // Alt alone
        {CHOSEN, 21, false, {alt_key(VK_MENU), alt_key('E'), key(VK_RETURN)}},
        {CHOSEN, 99, false, {alt_key(VK_MENU), alt_key('H')}},                            // a command caption
        {CHOSEN, 21, false, {key(VK_F10), key(VK_DOWN), key(VK_RIGHT), key(VK_RETURN)}},  // Right: the next drop-down
        {CHOSEN, 99, false, {key(VK_F10), key(VK_LEFT), key(VK_RETURN)}},            // wraps past the disabled caption
        {CHOSEN, 21, false, {key(VK_F10), key('E'), key(VK_DOWN), key(VK_RETURN)}},  // the access key drops Edit
        {MenuResult::Cancelled, 0, false, {key(VK_F10), key(VK_DOWN), key(VK_ESCAPE)}},
        {MenuResult::Pending, 0, true, {key(VK_F10), key(VK_DOWN), key(VK_DOWN)}},
        {MenuResult::Pending, 0, false, {key(VK_F10), key(VK_ESCAPE), key(VK_DOWN)}},  // Escape leaves menu mode
    };
    // The case index is the failure tag, because several rows share their first key.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        BarRun run;
        MenuResult r;
        for (const UiEvent& ev : c.events) r = run.send(ev);
        EXPECT_EQ(r.kind, c.kind) << i;
        EXPECT_EQ(r.id, c.id) << i;
        EXPECT_EQ(run.bar.dropped(), c.dropped) << i;
    }
}

TEST(MenuBar, AltWithAnotherKeyReachesTheGame) {
    BarRun run;
    // A bare Alt press is not consumed, and Alt with another key (Alt+Enter) goes to the game and
    // cancels the bare tap. The later Alt release therefore does not enter menu mode, so Down is
    // not consumed and drops nothing. An Alt+letter that matches no caption also passes through.
    run.send(alt_key(VK_MENU));
    EXPECT_FALSE(run.consumed);
    run.send(alt_key(VK_RETURN));  // Alt+Enter
    EXPECT_FALSE(run.consumed);
    run.send(key_up(VK_MENU));
    EXPECT_FALSE(run.consumed);
    run.send(key(VK_DOWN));
    EXPECT_FALSE(run.consumed);
    EXPECT_FALSE(run.bar.dropped());
    run.send(alt_key('Q'));  // no caption has Q
    EXPECT_FALSE(run.consumed);
}

TEST(MenuBar, CommandCaptionsAndDismissing) {
    BarRun run;
    const Rect help = run.bar.caption_rect(2), off = run.bar.caption_rect(3);
    run.send(mouse(UiEvent::MouseDown, cx(help), cy(help)));
    EXPECT_TRUE(run.consumed);
    // Help has no children, so a press and a release on it choose 99 instead of dropping a menu.
    const MenuResult chosen = run.send(mouse(UiEvent::MouseUp, cx(help), cy(help)));
    EXPECT_EQ(chosen.kind, MenuResult::Chosen);
    EXPECT_EQ(chosen.id, 99);

    // The disabled caption still consumes the press but drops nothing.
    run.send(mouse(UiEvent::MouseDown, cx(off), cy(off)));  // disabled: nothing drops
    EXPECT_TRUE(run.consumed);
    EXPECT_FALSE(run.bar.dropped());

    // A press in the game area dismisses an open drop-down; it and its release stay with the bar.
    const Rect file = run.bar.caption_rect(0);
    run.send(mouse(UiEvent::MouseDown, cx(file), cy(file)));
    run.send(mouse(UiEvent::MouseUp, cx(file), cy(file)));
    // With a drop-down open, a press in the game area cancels it, and the bar keeps both that
    // press and its release. Only the next press there reaches the game.
    EXPECT_EQ(run.send(mouse(UiEvent::MouseDown, 600, 400)).kind, MenuResult::Cancelled);
    EXPECT_TRUE(run.consumed);
    EXPECT_FALSE(run.bar.dropped());
    run.send(mouse(UiEvent::MouseUp, 600, 400));
    EXPECT_TRUE(run.consumed);
    // Afterwards the game area is the game's again.
    run.send(mouse(UiEvent::MouseDown, 600, 400));
    EXPECT_FALSE(run.consumed);
    run.send(mouse(UiEvent::MouseMove, 600, 400));
    EXPECT_FALSE(run.consumed);
    // y 2 lies in the bar strip to the right of the last caption. The bar takes pointer movement
    // over its whole strip, not only over captions.
    run.send(mouse(UiEvent::MouseMove, 600, 2));  // on the strip right of the captions
    EXPECT_TRUE(run.consumed);

    // Clicking the open caption again closes its drop-down.
    run.send(mouse(UiEvent::MouseDown, cx(file), cy(file)));
    ASSERT_TRUE(run.bar.dropped());
    run.send(mouse(UiEvent::MouseUp, cx(file), cy(file)));
    // A press on the caption whose drop-down is open closes it with Cancelled.
    EXPECT_EQ(run.send(mouse(UiEvent::MouseDown, cx(file), cy(file))).kind, MenuResult::Cancelled);
    EXPECT_FALSE(run.bar.dropped());
}

TEST(MenuBar, HoveringAnotherCaptionSwitchesTheDropDown) {
    BarRun run;
    const Rect file = run.bar.caption_rect(0), edit = run.bar.caption_rect(1);
    run.send(mouse(UiEvent::MouseDown, cx(file), cy(file)));
    run.send(mouse(UiEvent::MouseUp, cx(file), cy(file)));
    run.send(mouse(UiEvent::MouseMove, cx(edit), cy(edit)));
    ASSERT_TRUE(run.bar.dropped());
    // Once a drop-down is open, hovering Edit's caption replaces it with Edit's menu, left-aligned
    // one border pixel inside that caption.
    EXPECT_EQ(run.bar.drop_down().entry_rect(0, 0).x, edit.x + 1);
    const Rect copy = run.bar.drop_down().entry_rect(0, 0);
    run.send(mouse(UiEvent::MouseMove, cx(copy), cy(copy)));
    EXPECT_EQ(run.send(mouse(UiEvent::MouseUp, cx(copy), cy(copy))).id, 21);
}

TEST(MenuBar, AnEmptyBarTakesNothing) {
    MenuBar bar;
    bar.set_entries({}, theme());
    EXPECT_TRUE(bar.empty());
    EXPECT_EQ(bar.height(), 0);
    // consumed starts true to show that handle() writes false rather than leaving it. The F10 call
    // also shows that a null pointer for the flag is accepted.
    bool consumed = true;
    EXPECT_EQ(bar.handle(mouse(UiEvent::MouseDown, 0, 0), 640, 480, &consumed).kind, MenuResult::Pending);
    EXPECT_FALSE(consumed);
    EXPECT_EQ(bar.handle(key(VK_F10), 640, 480, nullptr).kind, MenuResult::Pending);
    EXPECT_TRUE(is_empty(bar.caption_rect(0)));
}

// ---- Message boxes ----

enum Action {
    // Inputs that act() performs. CLICKn presses and releases on button n. The two-step actions
    // move the focus with Tab, Shift+Tab, Right or Left, then press Enter.
    ENTER,
    ESCAPE,
    SPACE,
    CLICK0,
    CLICK1,
    CLICK2,
    KEY_Y,
    KEY_N,
    TAB_ENTER,
    SHIFT_TAB_ENTER,
    RIGHT_ENTER,
    LEFT_ENTER
};

BoxResult act(MessageBox& box, Action a) {
    // Presses and releases at the button's centre and returns the release's result, because the
    // answer comes with the release.
    auto click = [&](int i) {
        const Rect r = box.button_rect(i);
        box.handle(mouse(UiEvent::MouseDown, cx(r), cy(r)));
        return box.handle(mouse(UiEvent::MouseUp, cx(r), cy(r)));
    };
    switch (a) {
        case ENTER: return box.handle(key(VK_RETURN));
        case ESCAPE: return box.handle(key(VK_ESCAPE));
        case SPACE: return box.handle(key(0x20));
        case CLICK0: return click(0);
        case CLICK1: return click(1);
        case CLICK2: return click(2);
        case KEY_Y: return box.handle(key('Y'));
        case KEY_N: return box.handle(key('N'));
        case TAB_ENTER: box.handle(key(VK_TAB)); return box.handle(key(VK_RETURN));
        case SHIFT_TAB_ENTER: box.handle(key(VK_TAB, true)); return box.handle(key(VK_RETURN));
        case RIGHT_ENTER: box.handle(key(VK_RIGHT)); return box.handle(key(VK_RETURN));
        case LEFT_ENTER: box.handle(key(VK_LEFT)); return box.handle(key(VK_RETURN));
    }
    // Reached only for a value outside the enum, where it gives a default result.
    return {};
}

// Answers are 1-based button positions, left to right, and default_button is 1-based too. Tab from
// Ok moves to Cancel (2), and Shift+Tab from Yes wraps to Cancel (3). Left and Right both reach No
// from Yes. Escape answers the Ok-only box with 1, gives Cancel where there is one, and does
// nothing for Yes/No. Y and N answer only boxes that have Yes and No. A default of 9 falls back to
// the last button, and Space presses the focused button.
TEST(MessageBox, AnswersForEveryButtonKind) {
    using B = BoxSpec;
    struct Case {
        B::Buttons buttons;
        int default_button;
        Action action;
        int answer;  // 0: still open
    } cases[] = {
        {B::Ok, 1, ENTER, 1},
        {B::Ok, 1, ESCAPE, 1},
        {B::Ok, 1, CLICK0, 1},
        {B::Ok, 1, KEY_Y, 0},
        {B::Ok, 3, SPACE, 1},
        {B::OkCancel, 1, ENTER, 1},
        {B::OkCancel, 2, ENTER, 2},
        {B::OkCancel, 1, ESCAPE, 2},
        {B::OkCancel, 1, CLICK0, 1},
        {B::OkCancel, 1, CLICK1, 2},
        {B::OkCancel, 1, TAB_ENTER, 2},
        {B::OkCancel, 2, TAB_ENTER, 1},
        {B::OkCancel, 1, KEY_N, 0},
        {B::YesNo, 1, ENTER, 1},
        {B::YesNo, 2, ENTER, 2},
        {B::YesNo, 1, ESCAPE, 0},
        {B::YesNo, 1, KEY_Y, 1},
        {B::YesNo, 1, KEY_N, 2},
        {B::YesNo, 1, CLICK1, 2},
        {B::YesNo, 1, RIGHT_ENTER, 2},
        {B::YesNo, 1, LEFT_ENTER, 2},
        {B::YesNoCancel, 1, ESCAPE, 3},
        {B::YesNoCancel, 1, CLICK2, 3},
        {B::YesNoCancel, 3, ENTER, 3},
        {B::YesNoCancel, 1, SHIFT_TAB_ENTER, 3},
        {B::YesNoCancel, 1, KEY_N, 2},
        {B::YesNoCancel, 2, KEY_Y, 1},
        {B::YesNoCancel, 9, ENTER, 3},  // out of range: the last button
    };
    for (const Case& c : cases) {
        MessageBox box;
        BoxSpec spec;
        spec.caption = sj("確認");
        spec.text = sj("よろしいですか？");
        spec.buttons = c.buttons;
        spec.default_button = c.default_button;
        spec.icon = BoxSpec::Question;
        box.open(spec, 640, 480, theme());
        const BoxResult r = act(box, c.action);
        // The tag is the buttons value and the action number, for example "1/4".
        const std::string what = std::to_string(int(c.buttons)) + "/" + std::to_string(c.action);
        EXPECT_EQ(r.kind, c.answer != 0 ? BoxResult::Answered : BoxResult::Pending) << what;
        EXPECT_EQ(r.answer, c.answer) << what;
        EXPECT_EQ(box.is_open(), c.answer == 0) << what;
        // A box without an input field always answers with empty text.
        EXPECT_TRUE(r.text.empty()) << what;
    }
}

TEST(MessageBox, ButtonsAreLaidOutLeftToRightInsideTheArea) {
    // Counts for Buttons cast from 0 to 3. The test assumes that order is Ok, OkCancel, YesNo,
    // YesNoCancel, with 1, 2, 2 and 3 buttons.
    const int counts[] = {1, 2, 2, 3};
    for (int kind = 0; kind < 4; ++kind) {
        MessageBox box;
        BoxSpec spec;
        spec.buttons = BoxSpec::Buttons(kind);
        box.open(spec, 640, 480, theme());
        for (int i = 0; i < counts[kind]; ++i) {
            const Rect r = box.button_rect(i);
            EXPECT_FALSE(is_empty(r)) << kind;
            EXPECT_GE(r.x, 0);
            EXPECT_LE(r.x + r.w, 640);
            if (i > 0) {
                // Each button starts right of the previous one's last column, so buttons never
                // overlap.
                EXPECT_GT(r.x, box.button_rect(i - 1).x + box.button_rect(i - 1).w - 1) << kind;
            }
        }
        // One past the last button gives an empty rect, as does the field of a box without input.
        EXPECT_TRUE(is_empty(box.button_rect(counts[kind]))) << kind;
        EXPECT_TRUE(is_empty(box.field_rect()));
        // bounds() covers the whole area, not just the dialog, so painting may touch any pixel of
        // it.
        EXPECT_EQ(box.bounds().w, 640);
        EXPECT_EQ(box.bounds().h, 480);
    }
}

TEST(MessageBox, APressAndAReleaseOnDifferentButtonsAnswerNothing) {
    MessageBox box;
    BoxSpec spec;
    spec.buttons = BoxSpec::YesNo;
    box.open(spec, 640, 480, theme());
    const Rect yes = box.button_rect(0), no = box.button_rect(1);
    // A press on Yes released over No answers nothing, because a button answers only when released
    // over the same button that was pressed.
    box.handle(mouse(UiEvent::MouseDown, cx(yes), cy(yes)));
    EXPECT_EQ(box.handle(mouse(UiEvent::MouseUp, cx(no), cy(no))).kind, BoxResult::Pending);
    // Button 2 neither presses a button nor answers on release.
    box.handle(mouse(UiEvent::MouseDown, cx(no), cy(no), 2));  // the right button does not press
    EXPECT_EQ(box.handle(mouse(UiEvent::MouseUp, cx(no), cy(no), 2)).kind, BoxResult::Pending);
    EXPECT_TRUE(box.is_open());
}

TEST(MessageBox, ClosedBoxesIgnoreEvents) {
    // A box that was never opened returns Pending and reports empty rects.
    MessageBox box;
    EXPECT_FALSE(box.is_open());
    EXPECT_EQ(box.handle(key(VK_RETURN)).kind, BoxResult::Pending);
    EXPECT_TRUE(is_empty(box.bounds()));
    EXPECT_TRUE(is_empty(box.button_rect(0)));
}

// ---- Input box ----

struct EditCase {
    const char* name;
    std::string initial;  // cp932
    // A byte limit on the cp932 text. 0 and any value above 4095 both mean 4095, as the last limit
    // cases show.
    int limit;
    std::vector<UiEvent> events;
    std::string text;  // cp932
    // A byte offset into the cp932 text.
    int caret;
};

TEST(InputBox, EditsItsFieldInWholeCharacters) {
    // Characters are inserted or refused whole. With limit 5, "abcd" takes 4 bytes, so あ (2 bytes)
    // is refused, e then fits and f does not. Within one typed string, everything after a refused
    // character is dropped too: with limit 4, "abcあd" keeps "abc". Initial text is cut the same
    // way: あいう at limit 3 keeps あ. While a composition is active, keys such as Backspace go to the
    // input method, and an empty composition ends it.
    const EditCase cases[] = {
        {"ascii", "", 0, {typed("abc")}, "abc", 3},
        {"japanese", "", 0, {typed("日本語")}, sj("日本語"), 6},
        {"mixed", "", 0, {typed("a"), typed("ゲーム"), typed("1")}, "a" + sj("ゲーム") + "1", 8},
        {"backspace removes a double-byte character", "", 0, {typed("日本"), key(VK_BACK)}, sj("日"), 2},
        {"backspace at the start", "ab", 0, {key(VK_HOME), key(VK_BACK)}, "ab", 0},
        {"delete: the next character", sj("あいう"), 0, {key(VK_HOME), key(VK_DELETE)}, sj("いう"), 0},
        {"delete at the end", "ab", 0, {key(VK_DELETE)}, "ab", 2},
        {"left steps over a double-byte character", sj("あい"), 0, {key(VK_LEFT)}, sj("あい"), 2},
        {"insert in the middle", sj("あい"), 0, {key(VK_LEFT), typed("x")}, sj("あ") + "x" + sj("い"), 3},
        {"home then type", "xy", 0, {key(VK_HOME), typed("あ")}, sj("あ") + "xy", 2},
        {"home, right twice", "abc", 0, {key(VK_HOME), key(VK_RIGHT), key(VK_RIGHT)}, "abc", 2},
        {"left at the start, right at the end", "ab", 0, {key(VK_RIGHT), key(VK_HOME), key(VK_LEFT)}, "ab", 0},
        {"the limit refuses a character whole", "", 5, {typed("abcd"), typed("あ")}, "abcd", 4},
        {"a smaller character still fits", "", 5, {typed("abcd"), typed("あ"), typed("e"), typed("f")}, "abcde", 5},
        {"everything after a refused character is refused", "", 4, {typed("abcあd")}, "abc", 3},
        {"double-byte up to the limit", "", 4, {typed("あいう")}, sj("あい"), 4},
        {"initial text cut to the limit in whole characters", sj("あいう"), 3, {}, sj("あ"), 2},
        {"control characters are dropped", "", 0, {typed("a\tb\nc\r")}, "abc", 3},
        {"a lone lead byte ends the initial text", std::string("ab\x82", 3), 0, {}, "ab", 2},
        {"limit 0: 4095", std::string(4094, 'x'), 0, {typed("あ"), typed("yz")}, std::string(4094, 'x') + "y", 4095},
        {"larger limits are held to 4095", std::string(4095, 'x'), 99999, {typed("y")}, std::string(4095, 'x'), 4095},
        {"composition is not committed", "ab", 0, {composing("にほん", 2)}, "ab", 2},
        {"keys go to the input method while it composes", "ab", 0, {composing("に", 1), key(VK_BACK)}, "ab", 2},
        {"commit after composing", "ab", 0, {composing("にほん", 3), typed("日本"), key(VK_BACK)}, "ab" + sj("日"), 4},
        {"an empty composition ends it", "ab", 0, {composing("に", 1), composing("", 0), key(VK_BACK)}, "a", 1},
    };
    for (const EditCase& c : cases) {
        MessageBox box;
        BoxSpec spec;
        spec.input = true;
        spec.text = sj("名前を入力してください");
        spec.initial = c.initial;
        spec.limit = c.limit;
        box.open(spec, 640, 480, theme());
        // Focus -1 means the text field has it, and it starts there.
        EXPECT_EQ(box.focus(), -1) << c.name;
        // No edit ever answers the box; each event must return Pending.
        for (const UiEvent& ev : c.events) EXPECT_EQ(box.handle(ev).kind, BoxResult::Pending) << c.name;
        EXPECT_EQ(box.field_text(), c.text) << c.name;
        EXPECT_EQ(box.caret(), c.caret) << c.name;
    }
}

// The caret starts after the initial text, so typed ああ appends. Answers that mean OK return the
// edited text, and Cancel answers return 2 with empty text. Y only types, because the field has
// the focus.
TEST(InputBox, OkReturnsTheTextAndCancelReturnsTwo) {
    struct Case {
        Action action;
        int answer;
        bool with_text;
    } cases[] = {
        {ENTER, 1, true},
        {CLICK0, 1, true},
        {ESCAPE, 2, false},
        {CLICK1, 2, false},
        {TAB_ENTER, 1, true},         // the OK button has the focus
        {SHIFT_TAB_ENTER, 2, false},  // the Cancel button has the focus
        {KEY_Y, 0, false},            // letters are typed, not answers
    };
    for (const Case& c : cases) {
        MessageBox box;
        BoxSpec spec;
        spec.input = true;
        spec.caption = sj("入力");
        spec.initial = sj("勇者");
        box.open(spec, 640, 480, theme());
        EXPECT_FALSE(is_empty(box.field_rect()));
        box.handle(typed("ああ"));
        const BoxResult r = act(box, c.action);
        EXPECT_EQ(r.answer, c.answer) << c.action;
        EXPECT_EQ(r.text, c.with_text ? sj("勇者ああ") : "") << c.action;
    }
}

TEST(InputBox, AClickInTheFieldMovesTheCaret) {
    MessageBox box;
    BoxSpec spec;
    spec.input = true;
    spec.initial = "abcdef";
    box.open(spec, 640, 480, theme());
    const Rect f = box.field_rect();
    // Tab moves the focus from the field to OK, which is button index 0.
    box.handle(key(VK_TAB));  // focus to OK
    EXPECT_EQ(box.focus(), 0);
    // A press in the field takes the focus back. At the field's left edge the caret lands at 0,
    // and near its right edge after "abcdef" at 6.
    box.handle(mouse(UiEvent::MouseDown, f.x + 1, cy(f)));
    EXPECT_EQ(box.focus(), -1);
    EXPECT_EQ(box.caret(), 0);
    box.handle(mouse(UiEvent::MouseDown, f.x + f.w - 2, cy(f)));
    EXPECT_EQ(box.caret(), 6);
}

// ---- Edit field ----

constexpr Rect FIELD{40, 30, 200, 24};
// A limit in characters, not bytes. For two-byte characters the field can hold 512 bytes.
constexpr int FIELD_CHARS = 256;

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

UiEvent ctrl_key(int vk) { return key(vk, false, true); }

// A field at `rect` in 14-pixel text, with the focus when asked, copying to and pasting from *clip.
EditField open_field(std::string_view text, bool focused, std::string* clip = nullptr, Theme t = theme(),
                     Rect rect = FIELD) {
    // Fields use 14-pixel text. With no renderer, the scroll test assumes a 7-pixel advance per
    // byte.
    t.size = 14;
    Clipboard clipboard;
    if (clip != nullptr)
        clipboard = {[clip] { return *clip; }, [clip](std::string_view copied) { *clip = std::string(copied); }};
    EditField field;
    field.open(rect, text, FIELD_CHARS, t, clipboard);
    // open() leaves the field unfocused, so the focus is set afterwards.
    field.set_focus(focused);
    return field;
}

// The limit counts characters. 255 'x' plus あいう keeps only あ as the 256th character, giving 257
// bytes and caret 257, and 300 あ are cut to 256, giving 512 bytes. A selection is removed before
// new text is counted: after selecting the last 'a', typing "bcd" keeps only b. Shift+Left on
// "a日本" selects 本 and leaves the caret at byte 3. Left and Right collapse a selection to its start
// and end.
TEST(EditField, EditsInWholeCharactersUpTo256) {
    const std::string x255(255, 'x');
    struct Case {
        const char* name;
        std::string initial;  // cp932
        std::vector<UiEvent> events;
        std::string text;  // cp932
        int caret;
        std::string selection;
    } cases[] = {
        {"typing", "", {typed("abc")}, "abc", 3, ""},
        {"two-byte characters", "", {typed("日本語")}, sj("日本語"), 6, ""},
        {"backspace removes a two-byte character whole", "", {typed("a日本"), key(VK_BACK)}, "a" + sj("日"), 3, ""},
        {"delete before a two-byte character", sj("日本"), {key(VK_HOME), key(VK_DELETE)}, sj("本"), 0, ""},
        {"left steps over a two-byte character", "a" + sj("日"), {key(VK_LEFT), typed("b")}, "ab" + sj("日"), 2, ""},
        {"the limit counts characters, not bytes", x255, {typed("あいう")}, x255 + sj("あ"), 257, ""},
        {"a longer text is held to the limit", repeated(sj("あ"), 300), {}, repeated(sj("あ"), 256), 512, ""},
        {"home and end", "bc", {key(VK_HOME), typed("a"), key(VK_END), typed("d")}, "abcd", 4, ""},
        {"shift+left selects a two-byte character",
         "a" + sj("日本"),
         {key(VK_LEFT, true)},
         "a" + sj("日本"),
         3,
         sj("本")},
        {"shift+home selects to the start", "abc", {key(VK_LEFT), key(VK_HOME, true)}, "abc", 0, "ab"},
        {"typing replaces the selection",
         "abcdef",
         {key(VK_HOME), key(VK_RIGHT, true), key(VK_RIGHT, true), typed("X")},
         "Xcdef",
         1,
         ""},
        {"a replacement still keeps the limit", x255 + "a", {key(VK_LEFT, true), typed("bcd")}, x255 + "b", 256, ""},
        {"backspace removes the selection",
         "abcdef",
         {key(VK_LEFT, true), key(VK_LEFT, true), key(VK_BACK)},
         "abcd",
         4,
         ""},
        {"left collapses a selection to its start",
         "abcdef",
         {key(VK_HOME), key(VK_END, true), key(VK_LEFT)},
         "abcdef",
         0,
         ""},
        {"right collapses a selection to its end", "abcdef", {key(VK_HOME, true), key(VK_RIGHT)}, "abcdef", 6, ""},
        {"ctrl+a selects everything", sj("日本"), {key(VK_HOME), ctrl_key('A')}, sj("日本"), 4, sj("日本")},
        {"other ctrl keys change nothing", "abc", {ctrl_key('B'), ctrl_key('Z')}, "abc", 3, ""},
        {"control characters are never inserted", "", {typed("a\tb\r\nc\x7f")}, "abc", 3, ""},
        {"a composition is not committed", "ab", {composing("にほん", 2)}, "ab", 2, ""},
        {"keys go to the input method while it composes",
         "ab",
         {composing("に", 1), key(VK_BACK), key(VK_HOME)},
         "ab",
         2,
         ""},
        {"a composition replaces the selection",
         "abc",
         {ctrl_key('A'), composing("に", 1), typed("日")},
         sj("日"),
         2,
         ""},
    };
    for (const Case& c : cases) {
        EditField field = open_field(c.initial, true);
        // handle()'s return value is ignored here; TakesOnlyWhatIsItsOwn checks it.
        for (const UiEvent& ev : c.events) field.handle(ev);
        EXPECT_EQ(field.text(), c.text) << c.name;
        EXPECT_EQ(field.caret(), c.caret) << c.name;
        EXPECT_EQ(field.selection(), c.selection) << c.name;
    }
}

// Ctrl+A, C, X and V act through the callbacks passed to open(). Copy and cut change the clipboard
// only when there is a selection. A paste drops control characters and stops at the character
// limit: 254 'x' plus "abc" keeps "ab".
TEST(EditField, CopiesCutsAndPastesThroughItsClipboard) {
    struct Case {
        const char* name;
        std::string initial, clipboard;
        std::vector<UiEvent> events;
        std::string text, clipboard_after;
    } cases[] = {
        {"copy keeps the text", "abc", "", {ctrl_key('A'), ctrl_key('C'), key(VK_END), ctrl_key('V')}, "abcabc", "abc"},
        {"cut removes the selection",
         sj("日本") + "cd",
         "",
         {key(VK_HOME, true), ctrl_key('X')},
         "",
         sj("日本") + "cd"},
        {"paste replaces the selection",
         "abcd",
         "xy",
         {key(VK_LEFT, true), key(VK_LEFT, true), ctrl_key('V')},
         "abxy",
         "xy"},
        {"without a selection copy and cut keep the clipboard",
         "abc",
         "old",
         {ctrl_key('C'), ctrl_key('X')},
         "abc",
         "old"},
        {"pasted control characters are dropped", "", "one\r\ntwo\t", {ctrl_key('V')}, "onetwo", "one\r\ntwo\t"},
        {"a paste stops at the limit",
         std::string(254, 'x'),
         "abc",
         {ctrl_key('V')},
         std::string(254, 'x') + "ab",
         "abc"},
    };
    for (const Case& c : cases) {
        std::string clip = c.clipboard;
        EditField field = open_field(c.initial, true, &clip);
        // Every clipboard key and every move must be taken by the focused field.
        for (const UiEvent& ev : c.events) EXPECT_TRUE(field.handle(ev)) << c.name;
        EXPECT_EQ(field.text(), c.text) << c.name;
        EXPECT_EQ(clip, c.clipboard_after) << c.name;
    }
    // Without a clipboard the keys are still the field's, and change nothing.
    EditField field = open_field("abc", true);
    for (const UiEvent& ev : {ctrl_key('A'), ctrl_key('X'), ctrl_key('V')}) EXPECT_TRUE(field.handle(ev));
    EXPECT_EQ(field.text(), "abc");
}

// handle() returns whether the field used the event. With the focus it takes text, compositions,
// printable and editing keys, and its clipboard keys, but not other Ctrl or Alt keys, Enter,
// Escape, Tab, Up, function keys or releases. A press inside takes the focus with any button, and
// a release is taken only when its press began inside. Plain moves and the wheel are never taken.
TEST(EditField, TakesOnlyWhatIsItsOwn) {
    const Rect in = FIELD;
    const int outside_x = FIELD.x + FIELD.w + 5;
    // Button 3 shows that a press of any button inside is taken.
    UiEvent right_press = mouse(UiEvent::MouseDown, cx(in), cy(in), 3);
    struct Case {
        const char* name;
        bool focused;
        UiEvent event;
        bool taken;
    } cases[] = {
        {"text without the focus", false, typed("a"), false},
        {"a composition without the focus", false, composing("に", 1), false},
        {"a letter key without the focus", false, key('A'), false},
        {"backspace without the focus", false, key(VK_BACK), false},
        {"text", true, typed("a"), true},
        {"a composition", true, composing("に", 1), true},
        {"a letter key", true, key('A'), true},
        {"a shifted digit key", true, key('1', true), true},
        {"the space bar", true, key(0x20), true},
        {"a punctuation key", true, key(0xBD), true},
        {"a keypad digit", true, key(0x61), true},
        {"backspace", true, key(VK_BACK), true},
        {"delete", true, key(VK_DELETE), true},
        {"shift+left", true, key(VK_LEFT, true), true},
        {"end", true, key(VK_END), true},
        {"ctrl+v", true, ctrl_key('V'), true},
        {"another ctrl key", true, ctrl_key('S'), false},
        {"an alt key", true, alt_key('F'), false},
        {"enter", true, key(VK_RETURN), false},
        {"escape", true, key(VK_ESCAPE), false},
        {"tab", true, key(VK_TAB), false},
        {"up", true, key(VK_UP), false},
        {"a function key", true, key(VK_F10), false},
        {"a key release", true, key_up('A'), false},
        {"a press in the field", false, mouse(UiEvent::MouseDown, cx(in), cy(in)), true},
        {"a right press in the field", false, right_press, true},
        {"a press elsewhere", true, mouse(UiEvent::MouseDown, outside_x, cy(in)), false},
        {"a release in the field of a press elsewhere", false, mouse(UiEvent::MouseUp, cx(in), cy(in)), false},
        {"a release elsewhere", true, mouse(UiEvent::MouseUp, outside_x, cy(in)), false},
        {"the pointer passing over", true, mouse(UiEvent::MouseMove, cx(in), cy(in)), false},
        {"the wheel over the field", true, wheel(cx(in), cy(in), 1), false},
    };
    for (const Case& c : cases) {
        EditField field = open_field("ab", c.focused);
        EXPECT_EQ(field.handle(c.event), c.taken) << c.name;
    }
    // A default-constructed field that was never opened takes nothing and has no focus.
    EditField closed;
    EXPECT_FALSE(closed.handle(mouse(UiEvent::MouseDown, cx(in), cy(in))));
    EXPECT_FALSE(closed.focused());
}

TEST(EditField, AClickGivesTheFocusAndAClickElsewhereLeavesIt) {
    EditField field = open_field("", false);
    EXPECT_TRUE(field.is_open());
    EXPECT_FALSE(field.focused());
    field.handle(typed("a"));
    EXPECT_EQ(field.text(), "");
    // A press outside does not give the focus.
    field.handle(mouse(UiEvent::MouseDown, FIELD.x - 5, cy(FIELD)));
    EXPECT_FALSE(field.focused());
    EXPECT_TRUE(field.handle(mouse(UiEvent::MouseDown, cx(FIELD), cy(FIELD))));
    // The release belongs to the press that began inside, so it is taken although it is outside.
    EXPECT_TRUE(field.handle(mouse(UiEvent::MouseUp, FIELD.x - 5, cy(FIELD))));  // the release of that press
    EXPECT_TRUE(field.focused());
    field.handle(typed("a"));
    // Once focused, a press outside leaves the focus as it is, so "b" still types after "a".
    field.handle(mouse(UiEvent::MouseDown, FIELD.x - 5, cy(FIELD)));
    EXPECT_TRUE(field.focused());
    field.handle(typed("b"));
    EXPECT_EQ(field.text(), "ab");

    // Losing the focus drops an unfinished composition: Backspace then edits the text again.
    field.handle(composing("に", 1));
    field.set_focus(false);
    field.handle(typed("c"));
    field.set_focus(true);
    field.handle(key(VK_BACK));
    EXPECT_EQ(field.text(), "a");

    // Opening again replaces the field, without the focus; closing leaves nothing.
    field.open({0, 0, 50, 20}, "new", FIELD_CHARS, theme(), {});
    EXPECT_FALSE(field.focused());
    EXPECT_EQ(field.text(), "new");
    EXPECT_EQ(field.bounds().w, 50);
    field.close();
    EXPECT_FALSE(field.is_open());
    EXPECT_TRUE(is_empty(field.bounds()));
    EXPECT_FALSE(field.handle(mouse(UiEvent::MouseDown, 10, 10)));
}

TEST(EditField, ClicksAndDragsPlaceTheCaretAndSelect) {
    const int left = FIELD.x + 1, right = FIELD.x + FIELD.w - 2, y = cy(FIELD);
    EditField field = open_field("abc" + sj("日本"), false);
    // The left edge gives caret 0. Dragging with the button down to the right edge selects all
    // seven bytes, three ASCII plus two two-byte characters.
    field.handle(mouse(UiEvent::MouseDown, left, y));
    EXPECT_EQ(field.caret(), 0);
    field.handle(mouse(UiEvent::MouseMove, right, y));
    EXPECT_EQ(field.selection(), "abc" + sj("日本"));
    field.handle(mouse(UiEvent::MouseUp, right, y));
    // After the release, movement no longer extends the selection, so the caret stays at 7.
    field.handle(mouse(UiEvent::MouseMove, left, y));  // the button is up: nothing changes
    EXPECT_EQ(field.caret(), 7);
    EXPECT_EQ(field.selection(), "abc" + sj("日本"));

    UiEvent shift_press = mouse(UiEvent::MouseDown, left, y);
    shift_press.shift = true;
    // A plain press at the right edge collapses the selection there (caret 7). A shifted press
    // then selects from that caret back to 0.
    field.handle(mouse(UiEvent::MouseDown, right, y));
    EXPECT_EQ(field.selection(), "");
    field.handle(shift_press);
    EXPECT_EQ(field.caret(), 0);
    EXPECT_EQ(field.selection(), "abc" + sj("日本"));
}

// Columns of a painted row that show `colour`, inside the frame.
std::vector<int> columns_of(const std::vector<uint32_t>& px, int frame_w, int row, uint32_t colour) {
    std::vector<int> xs;
    for (int x = 0; x < frame_w; ++x)
        if (px[size_t(row) * size_t(frame_w) + size_t(x)] == colour) xs.push_back(x);
    return xs;
}

// Without a renderer nothing but the caret is drawn in ink, and every byte advances half the
// text size: the caret's column shows where it is.
TEST(EditField, TheTextScrollsToKeepTheCaretInView) {
    // Without a renderer, text is not inked. The single ink column on the middle row is the caret,
    // 7 pixels per byte.
    Theme t = theme();
    t.text = nullptr;
    const int per_char = 14 / 2, frame_w = 400, frame_h = 100;
    // A 100-pixel field, so 40 'a' at 7 pixels each (280 pixels) must scroll.
    const Rect r{40, 30, 100, 24};
    EditField field = open_field("", true, nullptr, t, r);
    auto caret_x = [&] {
        // An opaque black frame as wide as its stride, as columns_of needs.
        std::vector<uint32_t> px(size_t(frame_w) * size_t(frame_h), 0xFF000000u);
        field.paint(px.data(), frame_w, frame_h, frame_w);
        const std::vector<int> xs = columns_of(px, frame_w, cy(r), t.ink);
        // Exactly one ink pixel is expected on that row, the one-pixel caret.
        EXPECT_EQ(xs.size(), 1u);
        return xs.empty() ? -1 : xs[0];
    };
    field.handle(typed(std::string(40, 'a')));
    EXPECT_GT(field.scroll(), 0);
    const int end_x = caret_x();
    // At the end, the caret sits within the last 7 pixels before the field's right border.
    EXPECT_LT(end_x, r.x + r.w - 1);
    EXPECT_GT(end_x, r.x + r.w - 1 - per_char);

    for (int i = 0; i < 5; ++i) field.handle(key(VK_LEFT));  // still in view: no scrolling
    // Five Lefts stay in view, so the text does not scroll and the caret moves 35 pixels left.
    EXPECT_EQ(caret_x(), end_x - 5 * per_char);
    field.handle(key(VK_HOME));
    EXPECT_EQ(field.scroll(), 0);
    const int home_x = caret_x();
    // At Home the scroll is 0 and the caret sits inside the first character cell past the left
    // border.
    EXPECT_GT(home_x, r.x);
    EXPECT_LT(home_x, r.x + per_char);
    field.handle(typed(sj("あ")));
    // あ is two bytes, so the caret moves 14 pixels right of home.
    EXPECT_EQ(caret_x(), home_x + 2 * per_char);
    field.handle(key(VK_END));
    EXPECT_EQ(caret_x(), end_x);
    // A text that fits shows from its start.
    field.set_text("abc");
    EXPECT_EQ(field.scroll(), 0);
    EXPECT_EQ(caret_x(), home_x + 3 * per_char);
}

TEST(EditField, PaintsASunkenFrameAndShowsCaretAndSelectionOnlyWithTheFocus) {
    Theme t = theme();
    t.text = nullptr;
    // Distinct colours for each part of the frame, so every sampled pixel shows which part painted
    // it.
    t.border = 0xFF808080;
    t.lit_edge = 0xFFE0E0E0;
    t.field = 0xFFFFFFFF;
    const int frame_w = 300, frame_h = 100, row = cy(FIELD);
    struct Case {
        bool focused, select_all;
        size_t carets, highlights;
    } cases[] = {{false, false, 0, 0}, {true, false, 1, 0}, {false, true, 0, 0}, {true, true, 1, 3 * 7}};
    for (const Case& c : cases) {
        // Every case opens with the focus so Ctrl+A can select, then sets the focus wanted. A
        // selection made with the focus is kept, but not shown, when it is lost.
        EditField field = open_field("abc", true, nullptr, t);
        if (c.select_all) field.handle(ctrl_key('A'));
        field.set_focus(c.focused);
        std::vector<uint32_t> px(size_t(frame_w) * size_t(frame_h), 0xFF000000u);
        field.paint(px.data(), frame_w, frame_h, frame_w);
        auto at = [&](int x, int y) { return px[size_t(y) * size_t(frame_w) + size_t(x)]; };
        const int x1 = FIELD.x + FIELD.w - 1, y1 = FIELD.y + FIELD.h - 1;
        // The sunken look: the top and left edges use border and the right and bottom edges use
        // lit_edge. Inside is field, and the pixels just outside the rect stay black.
        EXPECT_EQ(at(FIELD.x, FIELD.y), t.border);
        EXPECT_EQ(at(FIELD.x, row), t.border);
        EXPECT_EQ(at(cx(FIELD), FIELD.y), t.border);
        EXPECT_EQ(at(x1, row), t.lit_edge);
        EXPECT_EQ(at(cx(FIELD), y1), t.lit_edge);
        EXPECT_EQ(at(x1 - 5, row), t.field);
        EXPECT_EQ(at(FIELD.x - 1, row), 0xFF000000u);
        EXPECT_EQ(at(x1 + 1, row), 0xFF000000u);
        EXPECT_EQ(columns_of(px, frame_w, row, t.ink).size(), c.carets) << c.focused << c.select_all;
        EXPECT_EQ(columns_of(px, frame_w, row, t.highlight).size(), c.highlights) << c.focused << c.select_all;
    }
}

// ---- Painting ----

// A frame with a recognisable pattern, a stride wider than the frame and guard words after it.
struct Frame {
    // stride may exceed w. The padding after each row and the GUARD words after the last row are
    // there so writes beyond the frame can be detected.
    int w, h, stride;
    std::vector<uint32_t> px;
    static constexpr int GUARD = 64;
    Frame(int w_, int h_, int stride_) : w(w_), h(h_), stride(stride_), px(size_t(stride_) * size_t(h_) + GUARD) {
        // Every word gets a value built from its index, by multiplying by a fixed constant and
        // shifting, with alpha forced to 0xFF. A plain colour written anywhere is then very likely
        // to differ from what was there.
        for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    }
    uint32_t* data() { return px.data(); }
    // Reads through the stride, so x may point into a row's padding.
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(stride) + size_t(x)]; }
};

// Counts pixels that changed inside `inside`, and fails for any change outside it (the padding
// past each row and the guard words included).
int changes(const Frame& before, const Frame& after, Rect inside) {
    int changed = 0;
    for (size_t i = 0; i < before.px.size(); ++i) {
        if (before.px[i] == after.px[i]) continue;
        const int x = int(i % size_t(before.stride)), y = int(i / size_t(before.stride));
        const bool in = y < before.h && x < before.w && x >= inside.x && y >= inside.y && x < inside.x + inside.w &&
                        y < inside.y + inside.h;
        EXPECT_TRUE(in) << "pixel " << x << "," << y << " outside " << inside.x << "," << inside.y << " " << inside.w
                        << "x" << inside.h;
        if (!in) return changed;
        ++changed;
    }
    return changed;
}

TEST(WidgetPaint, TouchesOnlyPixelsInsideBounds) {
    // Frames smaller and larger than the widgets' area, and widgets hanging off the frame.
    struct Case {
        // The cases are a stride wider than the frame, a menu at the area's bottom right in a
        // 400x300 frame, a 150x90 frame smaller than the widgets' 400x300 area, and a stride one
        // word wider than the frame.
        int frame_w, frame_h, stride, x, y;
    } cases[] = {{400, 300, 410, 20, 20}, {400, 300, 400, 380, 280}, {150, 90, 160, 100, 60}, {400, 300, 401, 0, 0}};
    for (const Case& c : cases) {
        PopupMenu menu;
        menu.open(nested(), c.x, c.y, 400, 300, theme());
        // Opens File, then Recent, so three levels are painted.
        press(menu, {VK_DOWN, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RIGHT});
        ASSERT_EQ(menu.levels(), 3);
        const Frame before(c.frame_w, c.frame_h, c.stride);
        Frame after = before;
        menu.paint(after.data(), after.w, after.h, after.stride);
        // Something must be painted, and only inside bounds().
        EXPECT_GT(changes(before, after, menu.bounds()), 0) << c.x;

        MessageBox box;
        BoxSpec spec;
        spec.input = true;
        // A long mixed-script text in a box whose 300x200 area is larger than some frames here and
        // smaller than others.
        spec.text = sj("長い説明文がここに入ります。") + " and some words";
        spec.icon = BoxSpec::Exclamation;
        box.open(spec, 300, 200, theme());
        // An active composition is painted too.
        box.handle(composing("かな", 1));
        Frame boxed = before;
        box.paint(boxed.data(), boxed.w, boxed.h, boxed.stride);
        EXPECT_GT(changes(before, boxed, box.bounds()), 0) << c.x;

        MenuBar bar;
        bar.set_entries(bar_entries(), theme());
        bool consumed = false;
        // F10 then Down drops File's menu.
        bar.handle(key(VK_F10), 400, 300, &consumed);
        bar.handle(key(VK_DOWN), 400, 300, &consumed);
        ASSERT_TRUE(bar.dropped());
        Frame barred = before;
        bar.paint(barred.data(), barred.w, barred.h, barred.stride);
        const Rect strip{0, 0, c.frame_w, bar.height()}, drop = bar.drop_down().bounds();
        // The allowed area runs from the origin to the farthest right and bottom edges of the
        // strip and the drop-down together.
        const int x1 = std::max(strip.x + strip.w, drop.x + drop.w), y1 = std::max(strip.h, drop.y + drop.h);
        EXPECT_GT(changes(before, barred, {0, 0, x1, y1}), 0) << c.x;

        // Placed 30 pixels left of and 5 above the case's point, so for (0,0) the field hangs off
        // the frame's top-left corner. Its long text forces scrolling.
        EditField field = open_field(sj("長い入力欄の文字列") + std::string(40, 'w'), true, nullptr, theme(),
                                     {c.x - 30, c.y - 5, 120, 24});
        field.handle(composing("かな", 1));
        Frame edited = before;
        field.paint(edited.data(), edited.w, edited.h, edited.stride);
        EXPECT_GT(changes(before, edited, field.bounds()), 0) << c.x;
    }
}

// Painting must never write outside a valid frame. For invalid ones (zero or negative width or
// height, or a stride narrower than the width, such as {2,2,1}) the test expects no write at all.
// The buffers are built from sizes clamped at 0, so they still hold the guard words.
TEST(WidgetPaint, IsSafeOnTinyAndDegenerateFrames) {
    PopupMenu menu;
    menu.open(numbered(50), 0, 0, 640, 480, theme());
    MessageBox box;
    BoxSpec spec;
    spec.input = true;
    spec.initial = "abc";
    box.open(spec, 640, 480, theme());
    MenuBar bar;
    bar.set_entries(bar_entries(), theme());
    EditField field = open_field("abc", true, nullptr, theme(), {0, 0, 30, 20});
    struct Case {
        int w, h, stride;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {3, 2, 3}, {0, 5, 4}, {5, 0, 5}, {2, 2, 1}, {-4, 3, 8}, {1, 40, 1}, {40, 1, 40}};
    for (const Case& c : cases) {
        const Frame before(std::max(c.w, 0), std::max(c.h, 0), std::max(c.stride, 0));
        Frame after = before;
        menu.paint(after.data(), c.w, c.h, c.stride);
        box.paint(after.data(), c.w, c.h, c.stride);
        bar.paint(after.data(), c.w, c.h, c.stride);
        field.paint(after.data(), c.w, c.h, c.stride);
        // Only a frame with positive size and a stride of at least its width may be painted.
        const bool valid = c.w > 0 && c.h > 0 && c.stride >= c.w;
        changes(before, after, valid ? Rect{0, 0, c.w, c.h} : Rect{});
    }
    // A null buffer must be ignored.
    menu.paint(nullptr, 10, 10, 10);
    box.paint(nullptr, 10, 10, 10);
    bar.paint(nullptr, 10, 10, 10);
    field.paint(nullptr, 10, 10, 10);
}

// Fields of no size, far off the frame or at the ends of int paint nothing outside the frame and
// take events without harm.
TEST(WidgetPaint, DegenerateEditFieldsAreSafe) {
    const Rect rects[] = {{0, 0, 0, 0},
                          {10, 10, -5, 20},
                          {-40, -10, 30, 8},
                          {5, 5, 1, 1},
                          {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                          {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                          {INT_MIN, 0, -1, INT_MIN}};
    for (const Rect& r : rects) {
        EditField field = open_field("abc" + sj("日本"), true, nullptr, theme(), r);
        for (const UiEvent& ev : {mouse(UiEvent::MouseDown, r.x, r.y), mouse(UiEvent::MouseMove, 0, 0),
                                  key(VK_END, true), typed("xyz"), composing("か", 1)})
            field.handle(ev);
        const Frame before(64, 48, 70);
        Frame after = before;
        field.paint(after.data(), after.w, after.h, after.stride);
        changes(before, after, {0, 0, after.w, after.h});
    }
}

// A row of the first level's entry as painted with no text renderer: only the face, the
// highlight, marks and arrows.
std::vector<uint32_t> painted_row(const std::vector<MenuEntry>& entries, int index, std::vector<int> keys, Rect* row) {
    Theme t = theme();
    t.text = nullptr;
    PopupMenu menu;
    menu.open(entries, 10, 10, 400, 300, t);
    press(menu, keys);
    *row = menu.entry_rect(0, index);
    Frame f(400, 300, 400);
    menu.paint(f.data(), f.w, f.h, f.stride);
    std::vector<uint32_t> px;
    for (int y = row->y; y < row->y + row->h; ++y)
        for (int x = row->x; x < row->x + row->w; ++x) px.push_back(f.at(x, y));
    return px;
}

// A plain Theme has the same colours as theme(), which changes only text, font and size.
TEST(WidgetPaint, MarksHighlightAndSubmenuArrows) {
    const Theme t;
    const std::vector<MenuEntry> entries = {entry("Plain", 1), entry("Checked", 2, true, true),
                                            entry("Sub", 3, true, false, {entry("x", 31)}), separator()};
    struct Case {
        int index;
        std::vector<int> keys;
        bool uniform;
        uint32_t colour;  // the colour of most of the row
    } cases[] = {
        {0, {}, true, t.face},  {0, {VK_DOWN}, false, t.highlight},  // highlighted: a 1-pixel face margin either side
        {1, {}, false, t.face},                                      // the check mark
        {2, {}, false, t.face},                                      // the submenu arrow
        {3, {}, false, t.face},                                      // the separator line
    };
    for (const Case& c : cases) {
        Rect row;
        const std::vector<uint32_t> px = painted_row(entries, c.index, c.keys, &row);
        // More than three quarters of the row must be the expected colour.
        const auto most = std::count(px.begin(), px.end(), c.colour);
        EXPECT_GT(most, int64_t(px.size()) * 3 / 4) << c.index;
        EXPECT_EQ(most == int64_t(px.size()), c.uniform) << c.index;
    }
}

// Two otherwise equal menus, one without a renderer. Over 20 differing pixels in the entry row
// show that caption text is drawn through the renderer.
TEST(WidgetPaint, TextIsDrawnWithTheRenderer) {
    PopupMenu with, without;
    Theme none = theme();
    none.text = nullptr;
    with.open({entry("Text", 1)}, 0, 0, 200, 100, theme());
    without.open({entry("Text", 1)}, 0, 0, 200, 100, none);
    Frame a(200, 100, 200), b(200, 100, 200);
    with.paint(a.data(), a.w, a.h, a.stride);
    without.paint(b.data(), b.w, b.h, b.stride);
    const Rect r = with.entry_rect(0, 0);
    int differ = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) differ += a.at(x, y) != b.at(x, y);
    EXPECT_GT(differ, 20);
}

// What a box paints with a clear veil: the box and its shadow.
Rect painted_box(const std::string& text, int area_w, int area_h) {
    Theme t = theme();
    t.veil = 0;
    MessageBox box;
    BoxSpec spec;
    spec.text = text;
    box.open(spec, area_w, area_h, t);
    const Frame before(area_w, area_h, area_w);
    Frame after = before;
    box.paint(after.data(), after.w, after.h, after.stride);
    int left = area_w, right = -1, top = area_h, bottom = -1;
    for (int y = 0; y < area_h; ++y)
        for (int x = 0; x < area_w; ++x)
            if (before.at(x, y) != after.at(x, y)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // For example, changes spanning x 64 to 575 give x 64 and width 512.
    return {left, top, right - left + 1, bottom - top + 1};
}

// For a 500-pixel area the box's left edge must be at least 49, its right edge at most 458
// (500-50+8 for the shadow), and its width over 250. This holds for text with no spaces, a long
// word among short ones, and Japanese without spaces.
TEST(WidgetPaint, LongTextWrapsWithinFourFifthsOfTheArea) {
    struct Case {
        std::string text;
        int area_w;
    } cases[] = {
        {std::string(400, 'a'), 500},
        {"many words " + std::string(60, 'w') + " in a sentence that goes on and on and on and on and on", 400},
        {sj("日本語の長い文章は空白がなくても折り返されます。日本語の長い文章は空白がなくても折り返されます。"), 400},
    };
    for (const Case& c : cases) {
        // A 400-pixel-high area, so the wrapped text has room to grow downwards.
        const Rect box = painted_box(c.text, c.area_w, 400);
        // 80% of the area, centred, plus the shadow's few pixels.
        EXPECT_GE(box.x, c.area_w / 10 - 1) << c.text.size();
        EXPECT_LE(box.x + box.w, c.area_w - c.area_w / 10 + 8) << c.text.size();
        EXPECT_GT(box.w, c.area_w / 2) << c.text.size();  // it did grow to the width it may take
    }
}

TEST(WidgetPaint, MoreLinesMakeATallerBox) {
    // "a\n\n" counts its trailing empty lines, so it is three lines like "a\nb\nc".
    const Rect one = painted_box("a", 640, 480), three = painted_box("a\nb\nc", 640, 480),
               blank = painted_box("a\n\n", 640, 480);
    // Two extra 16-pixel lines add at least 32 pixels, while single-character lines keep the
    // width.
    EXPECT_GE(three.h, one.h + 2 * 16);  // two more lines of 16-pixel text at least
    EXPECT_EQ(blank.h, three.h);         // empty lines count too
    EXPECT_EQ(three.w, one.w);
}

}  // namespace
}  // namespace zv::ui
