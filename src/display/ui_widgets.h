// Menus, message boxes and the one-line input box, drawn by the engine itself over the presented
// frame. SDL has neither menus nor dialogs, and both must keep working in full screen, so the
// widgets live in the game's own window: they take input events in client pixels, keep their
// state, and paint into a 32-bit frame (0xAARRGGBB words, rows top-down, `stride_px` words apart).
// Nothing here knows SDL or the engine's globals (button captions come from the engine's texts);
// the window procedure feeds the events and the presenter calls paint() after the game's picture
// is in the frame.
//
// Layout (text widths, wrapping, positions) is worked out when a widget opens or its content
// changes, so paint() only draws: a menu of hundreds of entries paints just its visible rows.
// Painting clips to the frame whatever the widget's position, and never writes outside it.
// Texts are cp932, as everywhere in the engine; glyphs come from the engine's TextRenderer.
// The edit field a game puts on its window is one of these widgets too (edit_field.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/text.h"

namespace zv::ui {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// One input event in client pixels of the window the widget is drawn in.
struct UiEvent {
    // KeyUp is only looked at for the Alt key: Alt pressed and released alone enters the menu
    // bar's keyboard mode, as on the desktop, while Alt+Enter and the like reach the game.
    enum Kind { MouseMove, MouseDown, MouseUp, Wheel, KeyDown, TextInput, TextEditing, KeyUp } kind = MouseMove;
    int x = 0, y = 0;  // pointer (mouse kinds)
    int button = 1;    // 1 left, 2 right, 3 middle
    int wheel = 0;     // notches, positive away from the user
    int key = 0;       // Windows virtual-key code (VK_RETURN 0x0D, VK_ESCAPE 0x1B, arrows 0x25..0x28,
                       // VK_TAB 0x09, VK_BACK 0x08, VK_DELETE 0x2E, VK_HOME 0x24, VK_END 0x23,
                       // letters 'A'..'Z', digits '0'..'9'); shift/control state in `shift`, `ctrl`
    bool shift = false, ctrl = false;
    std::string text;  // TextInput: committed UTF-8 text; TextEditing: the IME composition (UTF-8)
    int cursor = 0;    // TextEditing: caret position in the composition, in characters
    bool alt = false;  // KeyDown: Alt is held (Alt+letter drops the menu bar's matching caption)
};

// Fonts and colours every widget draws with: the renderer, and the font index in its list.
// Without a renderer the widgets still lay out (half the size per byte) and work, without text.
struct Theme {
    TextRenderer* text = nullptr;
    int font = 0;
    int size = 16;  // text size in pixels (held to 6..128)
    // Colours, 0xAARRGGBB. Those with an alpha below 0xFF are laid over what lies beneath.
    uint32_t face = 0xFFF9F9F9;           // menu and box background
    uint32_t ink = 0xFF1B1B1B;            // text, marks
    uint32_t grey_ink = 0xFF9D9D9D;       // disabled entries
    uint32_t border = 0xFFA0A0A0;         // 1-pixel frames, the shaded upper and left edges of a sunken one
    uint32_t lit_edge = 0xFFFFFFFF;       // the lower and right edges of a sunken frame
    uint32_t separator = 0xFFD7D7D7;      // separator lines, the menu bar's lower edge
    uint32_t highlight = 0xFFCCE8FF;      // highlighted entry or caption
    uint32_t highlight_ink = 0xFF000000;  // text on the highlight
    uint32_t bar = 0xFFFFFFFF;            // menu bar strip
    uint32_t title = 0xFFE6ECF4;          // caption strip of a box
    uint32_t title_ink = 0xFF1B1B1B;      // text on the caption strip
    uint32_t field = 0xFFFFFFFF;          // input field
    uint32_t button = 0xFFE8E8E8;         // button face
    uint32_t button_down = 0xFFCCE4F7;    // a button held under the pointer
    uint32_t focus = 0xFF0067C0;          // focus frame, caret, composition underline
    uint32_t shadow = 0x48000000;         // drop shadow of menus and boxes
    uint32_t veil = 0x70000000;           // darkens the frame behind a box
};

// A menu entry (cp932 caption; empty caption = separator, drawn greyed; `&` marks the access key,
// "&&" is a literal ampersand; a tab character right-aligns the rest, as in "Save\tCtrl+S").
struct MenuEntry {
    std::string caption;
    int64_t id = 0;
    bool enabled = true;
    bool checked = false;
    std::vector<MenuEntry> children;  // not empty: the entry opens a submenu
};

struct MenuResult {
    enum Kind { Pending, Chosen, Cancelled } kind = Pending;
    int64_t id = 0;  // Chosen: the entry's id
};

namespace detail {

// An 8-bit coverage picture of a small shape (check mark, arrow, icon part), made once at layout.
struct Mask {
    int w = 0, h = 0;
    std::vector<uint8_t> alpha;
};

struct Canvas;  // a clipped view of the frame being painted (ui_canvas.h)

// A caption as drawn: the text without its `&` marks, split at the first tab, with the access key.
struct Label {
    std::string text;   // left part
    std::string right;  // after the tab (shortcut), right-aligned
    int width = 0, right_width = 0;
    int key_x = -1, key_w = 0;  // underline of the access key within `text` (key_x -1: none)
    char key = 0;               // access key as an upper-case ASCII letter or digit, 0: none
};

// A line of a box text after wrapping.
struct TextLine {
    std::string text;
    int width = 0;
};

// One line of editable cp932 text, the input box's field and the edit field's. It holds whole
// characters only (a lead byte and its trail byte are one character) and no control character,
// at most `max_bytes` bytes and `max_chars` characters: a character that does not fit is refused
// whole, with everything after it. The caret and the other end of the selection (the anchor) are
// byte offsets on character boundaries. An input method's composition shows at the caret without
// being part of the text; a selection goes when a composition starts. The text scrolls sideways
// to keep the caret in a view `view_w` pixels wide, with as much text showing as fits.
class LineEdit {
public:
    void reset(const Theme& theme, std::string_view text, size_t max_bytes, size_t max_chars, int view_w);
    // Replaces the text (held to the limits); the caret goes to the end.
    void set_text(std::string_view cp932);
    // Ends the composition and puts the text at the caret in place of the selection.
    void insert(std::string_view cp932);
    // Removes the selection, or else the character before or after the caret.
    void erase(bool before_caret);
    // Left, Right (over whole characters; without `extend` a selection collapses to its start or
    // end), Home and End; `extend` keeps the anchor where it is, selecting up to the caret.
    void move(int key, bool extend);
    void select_all();
    // The caret to the character boundary nearest `view_x` pixels right of the view's left edge.
    void place_caret(int view_x, bool extend);
    // The input method's composition (cp932) with its caret in characters; empty ends it.
    void compose(std::string_view cp932, int cursor);

    const std::string& text() const { return mText; }
    size_t caret() const { return mCaret; }
    std::string_view selection() const;
    bool composing() const { return !mComp.empty(); }
    int scroll() const { return mScroll; }  // pixels of text scrolled off the view's left edge

    // The text in the view, clipped to it and centred in its height: the composition underlined,
    // and with the focus the selection highlighted and the caret as a bar.
    void paint(const Canvas& cv, Rect view, bool focused) const;

private:
    void changed();
    size_t index_of(size_t offset) const;
    void remove_selection();

    Theme mTheme;
    size_t mMaxBytes = 0, mMaxChars = 0;
    int mViewW = 1;
    std::string mText;
    size_t mCaret = 0, mAnchor = 0;
    std::vector<size_t> mStarts;  // character boundaries of the text, its end included
    std::vector<int> mXs;         // their x offsets
    std::string mComp;
    std::vector<int> mCompXs;
    int mCompCaret = 0;
    int mScroll = 0;
};

}  // namespace detail

// A popup menu with cascading submenus.
class PopupMenu {
public:
    // Opens at (x, y) (top-left of the first level) inside an area of area_w x area_h client
    // pixels; a menu that does not fit is moved left/up to fit (as desktop menus do), and a level
    // taller than the area scrolls (scroll arrows at the ends, the wheel, and keyboard moves keep
    // the highlighted entry visible). An empty list opens an empty level that only cancels.
    void open(std::vector<MenuEntry> entries, int x, int y, int area_w, int area_h, const Theme& theme);
    void close();
    bool is_open() const;
    // One event. Mouse: moving highlights (hovering a submenu entry opens it at once), a button
    // release on an enabled entry chooses it (left or right: the popup tracks the right button
    // too; a release before any pointer move or press since open() is the release of the click
    // that opened the menu and chooses nothing), a press outside every open level cancels, a
    // press on a scroll arrow scrolls one entry. Keys: Up/Down move among enabled non-separator
    // entries (wrapping), Home/End go to the first/last, Right or Enter opens a submenu, Left or
    // Escape closes the innermost level (Escape on the first level cancels), Enter chooses, an
    // access key chooses/opens the entry it marks (several entries with one key: moves among
    // them). Returns Chosen/Cancelled once, then the menu is closed.
    MenuResult handle(const UiEvent& ev);
    // Paints every open level (with a 1-pixel border and a small drop shadow) onto a frame.
    void paint(uint32_t* frame, int frame_w, int frame_h, int stride_px) const;
    // The union of what paint() touches (empty when closed).
    Rect bounds() const;
    // Geometry for tests and automation: open level count, and entry i of level `level` in client
    // pixels, cut to the level's visible rows (empty Rect when not visible at all).
    int levels() const;
    Rect entry_rect(int level, int index) const;

private:
    friend class MenuBar;

    struct Item {
        detail::Label label;
        bool separator = false, enabled = true, checked = false;
        int64_t id = 0;
        int submenu = -1;         // index into mMenus
        int top = 0, height = 0;  // within the menu's rows
    };
    struct Menu {
        std::vector<Item> items;
        int width = 0;      // outer width, border included
        int content_h = 0;  // all rows
    };
    struct Level {
        int menu = 0;
        Rect box;              // outer rectangle, border included
        int highlight = -1;    // item index
        int scroll = 0;        // row pixels scrolled off the top
        bool scrolls = false;  // taller than the area: scroll arrows at both ends
        int parent_item = -1;  // the item of the level before that opened this one
    };
    enum Part { NOWHERE = -3, ARROW_UP = -2, ARROW_DOWN = -1 };  // item indexes are >= 0

    int build(const std::vector<MenuEntry>& entries, int depth);
    void push_level(int menu, int x, int y, int parent_item);
    void open_submenu(int level, int item, bool highlight_first);
    Rect viewport(const Level& lv) const;
    int level_at(int x, int y) const;
    int part_at(const Level& lv, int x, int y) const;
    bool selectable(const Level& lv, int item) const;
    int step_highlight(const Level& lv, int from, int dir) const;
    void set_highlight(Level& lv, int item);
    void scroll_by(Level& lv, int pixels);
    bool highlighted_opens_submenu() const;
    MenuResult finish(MenuResult::Kind kind, int64_t id);
    MenuResult on_mouse(const UiEvent& ev);
    MenuResult on_key(const UiEvent& ev);
    MenuResult activate(int level, int item, bool from_keyboard);
    void paint_level(const detail::Canvas& cv, const Level& lv) const;

    std::vector<Menu> mMenus;
    std::vector<Level> mLevels;
    Theme mTheme;
    int mAreaW = 0, mAreaH = 0;
    bool mPointerSeen = false;
    detail::Mask mCheck, mArrowRight, mArrowUp, mArrowDown;
};

// A window menu bar: a strip of top-level captions; clicking one (or Alt / F10 then arrows) drops
// its submenu down as a PopupMenu. Alt+letter drops the caption with that access key; a top-level
// entry without children is a command of its own (a click or Enter chooses it).
class MenuBar {
public:
    void set_entries(std::vector<MenuEntry> entries, const Theme& theme);  // empty: no bar
    bool empty() const;
    int height() const;  // pixel height of the strip (0 when empty)
    // Events in client pixels with the strip at (0, 0, width, height()). Returns Chosen with the id,
    // Cancelled when an open drop-down was dismissed, Pending otherwise. `consumed` tells whether
    // the event belonged to the bar or its drop-down (the game must not see it).
    MenuResult handle(const UiEvent& ev, int width, int area_h, bool* consumed);
    void paint(uint32_t* frame, int frame_w, int frame_h, int stride_px) const;  // strip + open drop-down
    bool dropped() const;                                                        // a drop-down is open
    Rect caption_rect(int index) const;
    const PopupMenu& drop_down() const;

private:
    struct Caption {
        detail::Label label;
        Rect rect;
        bool selectable = false;  // enabled and not a separator
    };

    MenuResult on_dropped(const UiEvent& ev);
    MenuResult on_keyboard_mode(const UiEvent& ev, bool* consumed);
    MenuResult on_idle(const UiEvent& ev, bool* consumed);
    MenuResult press_caption(int index, bool from_keyboard);
    void drop(int index, bool highlight_first);
    void leave_menu_mode();
    int caption_at(int x, int y) const;
    int caption_with_key(int key) const;
    int next_caption(int from, int dir, bool needs_children) const;
    bool on_strip(int x, int y) const;

    std::vector<MenuEntry> mEntries;
    std::vector<Caption> mCaptions;
    Theme mTheme;
    int mHeight = 0;
    int mWidth = 0, mAreaH = 0;
    int mHot = -1;            // caption under the pointer, outside menu mode
    int mCurrent = -1;        // caption highlighted in keyboard mode, or the dropped one
    int mPressed = -1;        // command caption pressed, chosen by the release over it
    bool mKeyboard = false;   // keyboard menu mode without a drop-down
    bool mAltArmed = false;   // Alt went down with no key after it yet
    bool mSwallowUp = false;  // the next button release belongs to the bar
    PopupMenu mDrop;
};

// A message box or a one-line input box, centred in the area, over a darkened veil.
struct BoxSpec {
    std::string caption;  // cp932
    std::string text;     // cp932, '\n' breaks lines; long lines wrap at the box width (max ~80% of the area)
    enum Buttons { Ok, OkCancel, YesNo, YesNoCancel } buttons = Ok;
    int default_button = 1;  // 1..3: which button has the focus first
    enum Icon { NoIcon, Information, Question, Exclamation, Stop } icon = NoIcon;  // drawn as simple shapes
    bool input = false;   // one-line input box (OK and Cancel buttons, text field above them)
    std::string initial;  // cp932: the field's starting text
    int limit = 0;        // bytes of cp932 the field may hold (0: 4095); characters stay whole
};
struct BoxResult {
    enum Kind { Pending, Answered } kind = Pending;
    int answer = 0;  // 1 OK/Yes, 2 No or the Cancel of OK/Cancel (and of the input box), 3 the Cancel of Yes/No/Cancel
    std::string text;  // cp932: the field's text when the input box was confirmed
};
class MessageBox {
public:
    void open(const BoxSpec& spec, int area_w, int area_h, const Theme& theme);
    bool is_open() const;
    // Mouse on buttons (press and release on the same button), Tab/Shift+Tab and Left/Right move
    // the focus, Enter (or Space) presses the focused button (in the input box Enter = OK unless
    // a button has the focus), Escape = Cancel when there is one (not in Yes/No; OK alone answers
    // 1, as desktop boxes do), Y/N keys for Yes/No. The input box edits its field: TextInput
    // inserts (UTF-8 converted to cp932, control characters dropped; a character that does not
    // fit the limit is refused whole, with everything after it), TextEditing shows the
    // composition underlined at the caret without committing it, Backspace and Delete remove
    // whole characters (a double-byte character is one character), Left/Right/Home/End move the
    // caret, a click in the field puts the caret there, Ctrl+V is NOT handled here.
    BoxResult handle(const UiEvent& ev);
    void paint(uint32_t* frame, int frame_w, int frame_h, int stride_px) const;
    Rect bounds() const;                    // the whole area while open (the veil darkens everything)
    Rect button_rect(int i) const;          // button i (0-based, left to right)
    Rect field_rect() const;                // the input field (empty when not an input box)
    const std::string& field_text() const;  // cp932
    int focus() const;                      // focused button, -1: the input field (or closed)
    int caret() const;                      // caret as a byte offset into field_text()

private:
    struct Button {
        std::string caption;  // cp932
        int width = 0;        // caption width
        int answer = 0;
        Rect rect;
    };
    void layout(const BoxSpec& spec);
    void move_focus(int dir);
    int cancel_answer() const;
    BoxResult answer(int value);
    BoxResult on_key(const UiEvent& ev);
    BoxResult on_mouse(const UiEvent& ev);
    void paint_field(const detail::Canvas& cv) const;
    void paint_buttons(const detail::Canvas& cv) const;

    bool mOpen = false;
    bool mInput = false;
    BoxSpec::Buttons mKind = BoxSpec::Ok;
    Theme mTheme;
    Rect mArea, mBox, mTitleRect, mIconRect, mTextRect, mField;
    std::string mCaption;
    int mCaptionW = 0;
    std::vector<detail::TextLine> mLines;
    std::vector<Button> mButtons;
    std::vector<std::pair<detail::Mask, uint32_t>> mIcon;  // layers, bottom first
    int mFocus = 0;                                        // button index, -1 the field
    int mPressed = -1;                                     // button pressed with the mouse
    bool mPressedInside = false;
    detail::LineEdit mEdit;  // the input field
};

}  // namespace zv::ui
