#include "display/menus.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/run_state.h"
#include "display/input_record.h"
#include "display/presenter.h"
#include "display/ui_widgets.h"
#include "display/window_records.h"
#include "display/windows.h"
#include "formats/commands.h"
#include "graphics/layer.h"
#include "graphics/layer_args.h"
#include "graphics/roots.h"
#include "graphics/text_commands.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "script/assignment.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"

namespace zv {

namespace {

// ---- the menu tree ------------------------------------------------------------------------------

// What a menu node holds besides its name and order key.
struct MenuItem {
    std::string caption;  // cp932; empty: a separator
    uint8_t shown = 1;
    uint8_t enabled = 1;
    uint8_t checked = 0;
    int64_t id = 0;
};

// Submenus one build may make (a deeper or wider tree is not shown).
constexpr int MAX_SUBMENUS = 127;

// Changes whenever an item changes, so shown menus know to rebuild.
uint64_t g_menu_generation = 1;

MenuItem* item_of(Node* n) { return n ? static_cast<MenuItem*>(n->payload) : nullptr; }

void free_item(void* p) { delete static_cast<MenuItem*>(p); }

// A menu path below the menu root: ":/A/B" and ":A/B" from the root, anything else (also "/A")
// under the current menu tree "M0". A trailing slash is dropped.
std::string menu_path(std::string_view text) {
    std::string path;
    if (text.substr(0, 2) == ":/")
        path = text.substr(2);
    else if (!text.empty() && text[0] == ':')
        path = text.substr(1);
    else if (!text.empty() && text[0] == '/')
        path = "M0" + std::string(text);
    else
        path = "M0/" + std::string(text);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

Node* find_menu(std::string_view text) {
    if (text.empty()) return nullptr;
    return find_path(&g_menu_root, menu_path(text));
}

// The items of a tree as the widgets draw them: hidden items left out, an item with children a
// submenu. False when the tree needs more submenus than a build may make.
bool build_entries(const Node* parent, std::vector<ui::MenuEntry>* out, int* submenus) {
    for (const std::unique_ptr<Node>& child : parent->children) {
        const MenuItem* item = item_of(child.get());
        if (!item || !item->shown) continue;
        ui::MenuEntry e;
        e.caption = item->caption;
        e.id = item->id;
        e.enabled = item->enabled != 0 && !item->caption.empty();
        e.checked = item->checked == 1;
        if (!item->caption.empty() && !child->children.empty()) {
            if (++*submenus > MAX_SUBMENUS) return false;
            if (!build_entries(child.get(), &e.children, submenus)) return false;
        }
        out->push_back(std::move(e));
    }
    return true;
}

bool entries_of(const Node* tree, std::vector<ui::MenuEntry>* out) {
    out->clear();
    int submenus = 0;
    if (tree && build_entries(tree, out, &submenus)) return true;
    out->clear();
    return false;
}

// ---- what is on screen --------------------------------------------------------------------------

struct WindowMenu {
    std::string path;  // the tree shown as the menu bar (resolved), empty for none
    uint64_t built = 0;
    ui::MenuBar bar;
    int strip = 0;  // height reserved above the picture outside full screen
};

struct Popup {
    ui::PopupMenu menu;
    int window = 0;
    bool requested = false;
    std::vector<ui::MenuEntry> entries;
    int x = 0, y = 0;
};

struct Tray {
    bool shown = false;
    std::string tip;
    std::string menu;  // menu path of the tray menu
};

struct Interface {
    std::array<WindowMenu, WINDOW_COUNT> menus;
    Popup popup;
    ui::MessageBox box;
    int box_window = -1;
    ui::BoxResult box_result;
    Tray tray;
    ui::EditField edit;
    bool typing = false;  // the window system's text input is on for the edit field
    bool shift = false, ctrl = false, alt = false;
    bool theme_made = false;
    ui::Theme theme;
};
Interface g_ui;

const ui::Theme& theme() {
    if (!g_ui.theme_made) {
        g_ui.theme.text = &interface_text(&g_ui.theme.font);
        g_ui.theme_made = true;
    }
    return g_ui.theme;
}

void redraw(int index) {
    if (index >= 0 && index < WINDOW_COUNT) g_windows[size_t(index)].repaint = 1;
}

void menu_command(int64_t id) { g_sysvals.last_menu_command = id; }

bool fullscreen_window(int index) {
    const WindowRecord& w = g_windows[size_t(index)];
    return w.window && w.window->fullscreen();
}

// Full screen the bar shows while the cursor is within its height at the top of the screen, or
// while one of its menus is open.
bool bar_revealed(int index) {
    const WindowMenu& m = g_ui.menus[size_t(index)];
    if (m.bar.empty()) return false;
    if (!fullscreen_window(index) || m.bar.dropped()) return true;
    int x = 0, y = 0;
    return pointer_in_client(index, &x, &y) && y >= 0 && y < m.bar.height();
}

// Rebuilds a window's bar when its tree changed; a bar that appears, goes away or changes its
// height grows or shrinks a window that is neither full screen nor maximised by the difference,
// so the picture keeps its size below it.
void refresh_bar(int index) {
    WindowMenu& m = g_ui.menus[size_t(index)];
    if (m.built == g_menu_generation) return;
    m.built = g_menu_generation;
    std::vector<ui::MenuEntry> entries;
    if (!m.path.empty()) entries_of(find_path(&g_menu_root, m.path), &entries);
    m.bar.set_entries(std::move(entries), theme());
    redraw(index);
    const int delta = m.bar.height() - m.strip;
    if (delta == 0) return;
    m.strip = m.bar.height();
    WindowRecord& w = g_windows[size_t(index)];
    if (w.window && !w.window->maximized() && !w.window->fullscreen()) {
        int cw = 0, ch = 0;
        w.window->client_size(&cw, &ch);
        w.window->set_client_size(cw, ch + delta);
        w.window->client_size(&w.client_w, &w.client_h);
    }
}

ui::UiEvent ui_event(const platform::WindowEvent& ev, bool* usable) {
    using E = platform::WindowEvent;
    ui::UiEvent u;
    *usable = true;
    u.x = ev.x;
    u.y = ev.y;
    u.shift = g_ui.shift;
    u.ctrl = g_ui.ctrl;
    u.alt = g_ui.alt;
    switch (ev.type) {
        case E::MouseMove: u.kind = ui::UiEvent::MouseMove; break;
        case E::MouseDown:
        case E::MouseUp:
            u.kind = ev.type == E::MouseDown ? ui::UiEvent::MouseDown : ui::UiEvent::MouseUp;
            u.button = ev.button;
            break;
        case E::Touch:
            // A touch is a click at its point.
            u.kind = ui::UiEvent::MouseDown;
            u.button = platform::MOUSE_LEFT;
            break;
        case E::Wheel:
            u.kind = ui::UiEvent::Wheel;
            u.wheel = ev.wheel / platform::WHEEL_DELTA;
            break;
        case E::KeyDown:
        case E::KeyUp:
            u.kind = ev.type == E::KeyDown ? ui::UiEvent::KeyDown : ui::UiEvent::KeyUp;
            u.key = ev.key;
            break;
        case E::TextInput:
            u.kind = ui::UiEvent::TextInput;
            u.text = ev.text;
            break;
        case E::TextEditing:
            u.kind = ui::UiEvent::TextEditing;
            u.text = ev.text;
            u.cursor = ev.x;
            break;
        default: *usable = false; break;
    }
    return u;
}

void track_modifiers(const platform::WindowEvent& ev) {
    using E = platform::WindowEvent;
    if (ev.type != E::KeyDown && ev.type != E::KeyUp) return;
    const bool down = ev.type == E::KeyDown;
    if (ev.key == 16 || ev.key == 160 || ev.key == 161) g_ui.shift = down;
    if (ev.key == 17 || ev.key == 162 || ev.key == 163) g_ui.ctrl = down;
    if (ev.key == 18 || ev.key == 164 || ev.key == 165) g_ui.alt = down;
}

// Characters the edit field holds, and its text size.
constexpr size_t EDIT_FIELD_CHARS = 256;
constexpr int EDIT_FIELD_TEXT_SIZE = 14;

// Text input is on while the edit field has the focus, with the input method's candidates beside
// the field.
void follow_edit_focus() {
    const bool on = g_ui.edit.is_open() && g_ui.edit.focused();
    if (on == g_ui.typing) return;
    g_ui.typing = on;
    if (!on) {
        platform::text_input(false);
        return;
    }
    const ui::Rect r = g_ui.edit.bounds();
    platform::text_input(true, 0, r.x, r.y + menu_bar_height(0), r.w, r.h);
}

void box_input(const ui::UiEvent& u) {
    ui::BoxResult r = g_ui.box.handle(u);
    redraw(g_ui.box_window);
    if (r.kind == ui::BoxResult::Answered) g_ui.box_result = std::move(r);
}

// The cursor's client position in window `index`, or the window's centre when it is unknown.
void popup_position(int index, int* x, int* y) {
    if (pointer_in_client(index, x, y)) return;
    const WindowRecord& w = g_windows[size_t(index)];
    *x = w.client_w / 2;
    *y = w.client_h / 2;
}

void open_popup(int index, std::vector<ui::MenuEntry> entries, int x, int y) {
    const WindowRecord& w = g_windows[size_t(index)];
    int cw = 0, ch = 0;
    if (w.window) w.window->client_size(&cw, &ch);
    g_ui.popup.window = index;
    g_ui.popup.menu.open(std::move(entries), x, y, cw, ch, theme());
    redraw(index);
}

// ---- MENUITEM and the other menu commands -------------------------------------------------------

// A number-or-text result: a text variable receives the empty text for "nothing".
int write_flag_result(const VarRef& ref, int64_t value, bool empty_text) {
    const Variable* v = variable(ref.num);
    if (v && v->type == VT_TEXT) return write_text_result(ref, empty_text ? "" : std::to_string(value));
    return write_int_result(ref, value);
}

}  // namespace

int cmd_MENUITEM() {
    namespace MI = argid::MENUITEM;
    if (fetch_arguments(SLOT_MENUITEM) != 0) return -1;
    const std::string path = menu_path(arg_text(MI::path));
    Node* node = find_path(&g_menu_root, path);
    MenuItem* item = item_of(node);
    if (!node || (!item && node->parent != &g_menu_root)) {
        if (!has_arg(MI::caption)) {
            error_positioned_formatted(ERR_MENU_ITEM_NEEDS_CAPTION, 1, {command_name(SLOT_MENUITEM), path});
            return -1;
        }
        if (!has_arg(MI::order)) {
            error_positioned_formatted(ERR_NEW_LAYER_NEEDS_NUMBER, 1, {command_name(SLOT_MENUITEM)});
            return -1;
        }
        const size_t slash = path.rfind('/');
        Node* parent = slash == std::string::npos ? &g_menu_root : find_path(&g_menu_root, path.substr(0, slash));
        if (!parent) {
            error_positioned_formatted(ERR_LAYER_PATH_MISSING, 1, {path});
            return -1;
        }
        const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        node = create_child(parent, leaf, operated(MI::order, 1, 1), NODE_CONTAINER);
        if (!node) {
            error_positioned(ERR_NODE_FULL, 1);
            return -1;
        }
        node->payload = item = new MenuItem;
        node->free_payload = free_item;
    } else if (!item) {
        // A tree's own root ("M0") takes items but has no caption or flags of its own.
        return 0;
    } else if (has_arg(MI::order)) {
        rekey(node, operated(MI::order, node->key, 1));
    }
    if (has_arg(MI::caption)) item->caption = arg_text(MI::caption);
    if (has_arg(MI::shown)) item->shown = arg(MI::shown).value != 0;
    if (has_arg(MI::enabled)) item->enabled = arg(MI::enabled).value != 0;
    if (has_arg(MI::checked)) item->checked = arg(MI::checked).value == 1;
    if (has_arg(MI::id)) item->id = arg(MI::id).value;
    ++g_menu_generation;
    return 0;
}

int cmd_MENUPOPUP() {
    namespace MP = argid::MENUPOPUP;
    if (fetch_arguments(SLOT_MENUPOPUP) != 0) return -1;
    if (arg_int(MP::show, 0) != 1) return 0;
    std::vector<ui::MenuEntry> entries;
    // A missing tree, or one that cannot be built, shows nothing.
    if (!entries_of(find_menu(arg_text(MP::path)), &entries) || entries.empty()) return 0;
    g_ui.popup.entries = std::move(entries);
    g_ui.popup.requested = true;
    g_ui.popup.window = 0;
    popup_position(0, &g_ui.popup.x, &g_ui.popup.y);
    return 0;
}

int cmd_MENUDELETE() {
    if (fetch_arguments(SLOT_MENUDELETE) != 0) return -1;
    Node* node = find_menu(arg_text(argid::MENUDELETE::path));
    if (!node) return 0;
    // A tree root stays; deleting it empties it.
    if (node->parent == &g_menu_root)
        clear_children(node);
    else
        destroy_node(node);
    ++g_menu_generation;
    return 0;
}

int cmd_MENUINFO() {
    namespace MN = argid::MENUINFO;
    if (fetch_arguments(SLOT_MENUINFO) != 0) return -1;
    if (!has_arg(MN::result)) return 0;
    const VarRef ref = arg(MN::result).ref;
    Node* node = find_menu(arg_text(MN::path));
    const MenuItem* item = item_of(node);
    if (has_arg(MN::caption)) return write_text_result(ref, item ? std::string_view(item->caption) : "");
    if (has_arg(MN::exists)) return write_flag_result(ref, node ? 1 : 0, node == nullptr);
    struct Field {
        int id;
        int64_t value;
    };
    const Field fields[] = {
        {MN::order, node ? node->key : 0},       {MN::shown, item ? item->shown : 0},
        {MN::enabled, item ? item->enabled : 0}, {MN::checked, item ? item->checked : 0},
        {MN::id, item ? item->id : 0},
    };
    for (const Field& f : fields)
        if (has_arg(f.id)) return write_flag_result(ref, f.value, item == nullptr && node == nullptr);
    return 0;
}

// TRAYICON: this desktop has no notification area the engine can reach, so the icon is kept
// (its tip and menu are what WINDOWINFO-like queries and tests see) but nothing is shown. The
// icon picture must still be 16 x 16, as the game expects.
int cmd_TRAYICON() {
    namespace TI = argid::TRAYICON;
    if (fetch_arguments(SLOT_TRAYICON) != 0) return -1;
    if (arg_int(TI::show, 0) != 1) {
        g_ui.tray = {};
        return 0;
    }
    g_ui.tray.shown = true;
    if (has_arg(TI::tip)) g_ui.tray.tip = arg_text(TI::tip);
    if (has_arg(TI::menu)) g_ui.tray.menu = arg_text(TI::menu);
    if (has_arg(TI::icon)) {
        Node* node = nullptr;
        if (find_named(LayerName{arg_text(TI::icon)}, &node) != 0) return -1;
        const LayerRecord* r = layer_of(node);
        if (r && (r->width != 16 || r->height != 16)) text_box(EngineText::ICON_SIZE, {int64_t(16), int64_t(16)});
    }
    return 0;
}

int set_window_menu(int slot, int index, std::string_view path) {
    WindowMenu& m = g_ui.menus[size_t(index)];
    if (path.empty()) {
        m.path.clear();
    } else {
        const std::string resolved = menu_path(path);
        if (!find_path(&g_menu_root, resolved)) {
            error_positioned_formatted(ERR_LAYER_NOT_FOUND, 1, {command_name(slot), resolved});
            return -1;
        }
        m.path = resolved;
    }
    m.built = 0;
    refresh_bar(index);
    return 0;
}

int menu_bar_height(int index) {
    if (index < 0 || index >= WINDOW_COUNT || fullscreen_window(index)) return 0;
    return g_ui.menus[size_t(index)].strip;
}

// ---- input and drawing --------------------------------------------------------------------------

namespace {

// True when the menu bar of window `index` took the event.
bool menu_bar_input(int index, const platform::WindowEvent& ev, const ui::UiEvent& u) {
    WindowMenu& m = g_ui.menus[size_t(index)];
    if (m.bar.empty() || !g_windows[size_t(index)].window) return false;
    const bool revealed = bar_revealed(index);
    const bool was_dropped = m.bar.dropped();
    if (!revealed && !was_dropped) {
        // Full screen with the bar hidden: it comes into view when the cursor reaches it.
        if (ev.type == platform::WindowEvent::MouseMove && ev.y >= 0 && ev.y < m.bar.height()) redraw(index);
        return false;
    }
    int cw = 0, ch = 0;
    g_windows[size_t(index)].window->client_size(&cw, &ch);
    bool consumed = false;
    const ui::MenuResult r = m.bar.handle(u, cw, ch, &consumed);
    if (consumed || was_dropped != m.bar.dropped()) redraw(index);
    if (r.kind == ui::MenuResult::Chosen) menu_command(r.id);
    // Leaving the strip full screen hides the bar again: the picture under it is redrawn.
    if (fullscreen_window(index) && ev.type == platform::WindowEvent::MouseMove) redraw(index);
    return consumed;
}

// True when the edit field took the event; its rectangle lies below the menu bar's strip.
bool edit_field_input(int index, ui::UiEvent u) {
    if (index != 0 || !g_ui.edit.is_open()) return false;
    u.y -= menu_bar_height(0);
    const bool consumed = g_ui.edit.handle(u);
    if (consumed) redraw(0);
    follow_edit_focus();
    return consumed;
}

}  // namespace

bool interface_input(int index, const platform::WindowEvent& ev) {
    track_modifiers(ev);
    bool usable = false;
    const ui::UiEvent u = ui_event(ev, &usable);
    if (!usable) return false;
    // An open box takes every input of its window; the other windows wait.
    if (g_ui.box.is_open()) {
        if (index != g_ui.box_window) return true;
        if (u.kind == ui::UiEvent::KeyDown && u.ctrl && u.key == 'V') {
            // Paste: the clipboard's text is typed into the field.
            ui::UiEvent paste;
            paste.kind = ui::UiEvent::TextInput;
            paste.text = platform::cp932_to_utf8(platform::clipboard_text());
            box_input(paste);
            return true;
        }
        box_input(u);
        return true;
    }
    if (g_ui.popup.menu.is_open()) {
        if (index != g_ui.popup.window) return true;
        const ui::MenuResult r = g_ui.popup.menu.handle(u);
        redraw(index);
        if (r.kind != ui::MenuResult::Pending) menu_command(r.kind == ui::MenuResult::Chosen ? r.id : 0);
        return true;
    }
    return menu_bar_input(index, ev, u) || edit_field_input(index, u);
}

void update_interface() {
    for (int i = 0; i < WINDOW_COUNT; ++i)
        if (g_windows[size_t(i)].window) refresh_bar(i);
    Popup& p = g_ui.popup;
    if (p.requested) {
        p.requested = false;
        if (g_windows[size_t(p.window)].window && !g_ui.box.is_open()) {
            open_popup(p.window, std::move(p.entries), p.x, p.y);
        }
        p.entries.clear();
    }
}

bool interface_shown(int index) {
    if (index < 0 || index >= WINDOW_COUNT) return false;
    if (g_ui.box.is_open() && g_ui.box_window == index) return true;
    if (g_ui.popup.menu.is_open() && g_ui.popup.window == index) return true;
    return bar_revealed(index);
}

void paint_interface(int index, uint32_t* frame, int width, int height) {
    if (index < 0 || index >= WINDOW_COUNT || !frame) return;
    WindowMenu& m = g_ui.menus[size_t(index)];
    if (bar_revealed(index)) m.bar.paint(frame, width, height, width);
    if (g_ui.popup.menu.is_open() && g_ui.popup.window == index) g_ui.popup.menu.paint(frame, width, height, width);
    if (g_ui.box.is_open() && g_ui.box_window == index) g_ui.box.paint(frame, width, height, width);
}

void open_edit_field(std::string_view text, int64_t x, int64_t y, int64_t w, int64_t h) {
    auto pixels = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    ui::Theme t = theme();
    t.size = EDIT_FIELD_TEXT_SIZE;
    g_ui.edit.open({pixels(x), pixels(y), pixels(w), pixels(h)}, text, EDIT_FIELD_CHARS, t,
                   {platform::clipboard_text, platform::set_clipboard_text});
    follow_edit_focus();
    redraw(0);
}

void close_edit_field() {
    g_ui.edit.close();
    follow_edit_focus();
    redraw(0);
}

void set_edit_field_text(std::string_view text) {
    if (!g_ui.edit.is_open()) return;
    g_ui.edit.set_text(text);
    redraw(0);
}

std::string edit_field_text() { return g_ui.edit.is_open() ? g_ui.edit.text() : std::string(); }

void focus_edit_field(bool on) {
    if (!g_ui.edit.is_open()) return;
    g_ui.edit.set_focus(on);
    follow_edit_focus();
    redraw(0);
}

bool edit_field_shown(int index) { return index == 0 && g_ui.edit.is_open(); }

void paint_edit_field(int index, uint32_t* frame, int width, int height) {
    if (!edit_field_shown(index) || !frame || width <= 0) return;
    const int strip = std::clamp(menu_bar_height(0), 0, std::max(height, 0));
    g_ui.edit.paint(frame + size_t(strip) * size_t(width), width, height - strip, width);
}

const ui::EditField& edit_field() { return g_ui.edit; }

namespace {

bool (*g_wait_step)() = nullptr;

// The default answer of a box: its default button (OK for the input box, with its starting text).
int default_answer(const BoxRequest& r, std::string* text) {
    if (r.input) {
        if (text) *text = r.initial;
        return 1;
    }
    const int buttons = r.buttons == 3 ? 3 : r.buttons == 0 ? 1 : 2;
    return std::clamp(r.default_button, 1, buttons);
}

// A box nobody can see goes through the platform's message box, which logs it and answers with
// its default button (or the answer a test chose).
int logged_box(const BoxRequest& r, std::string* text) {
    using namespace platform;
    static constexpr unsigned TYPES[] = {MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL};
    static constexpr unsigned ICONS[] = {0, MB_ICONINFORMATION, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONERROR};
    unsigned flags = r.input ? MB_OKCANCEL : TYPES[std::clamp(r.buttons, 0, 3)];
    flags |= ICONS[std::clamp(r.icon, 0, 4)];
    if (r.default_button == 2) flags |= MB_DEFBUTTON2;
    if (r.default_button == 3) flags |= MB_DEFBUTTON3;
    const int answer = message_box(r.text, r.caption, flags);
    if (r.input) {
        if (answer != IDOK) return 2;
        if (text) *text = r.initial;
        return 1;
    }
    switch (answer) {
        case IDOK:
        case IDYES: return 1;
        case IDNO: return 2;
        case IDCANCEL: return r.buttons == 3 ? 3 : 2;
        default: return default_answer(r, text);
    }
}

}  // namespace

void set_interface_wait(bool (*wait_step)()) { g_wait_step = wait_step; }

int ask_box(const BoxRequest& request, std::string* text) {
    // Headless nobody can answer: the box is logged and gets its default answer, as every
    // message box does then.
    const bool replay = replaying_input();
    WindowRecord& w = g_windows[0];
    if ((platform::headless() && !replay) || !w.window) return logged_box(request, text);
    ui::BoxSpec spec;
    spec.caption = request.caption;
    spec.text = request.text;
    spec.buttons = ui::BoxSpec::Buttons(std::clamp(request.buttons, 0, 3));
    spec.default_button = request.default_button;
    spec.icon = ui::BoxSpec::Icon(std::clamp(request.icon, 0, 4));
    spec.input = request.input;
    spec.initial = request.initial;
    spec.limit = request.limit;
    int cw = 0, ch = 0;
    w.window->client_size(&cw, &ch);
    g_ui.popup.menu.close();
    g_ui.box_result = {};
    g_ui.box_window = 0;
    g_ui.box.open(spec, cw, ch, theme());
    if (request.input) platform::text_input(true, 0, 0, 0, cw, ch);
    redraw(0);
    present_windows();
    if (replay) {
        // A replay gives the box the input recorded while it was open: the events of the next
        // tick. Whatever they leave unanswered gets the default.
        replay_pending_input();
    } else {
        while (g_ui.box_result.kind == ui::BoxResult::Pending) {
            if (!g_wait_step || !g_wait_step() || g_run.quit) break;
            if (g_windows[0].repaint) present_windows();
        }
    }
    if (request.input) {
        // The edit field types again once the input box is gone, when it has the focus.
        platform::text_input(false);
        g_ui.typing = false;
        follow_edit_focus();
    }
    g_ui.box = ui::MessageBox{};
    g_ui.box_window = -1;
    redraw(0);
    // A box the replay left open is logged with its default answer, as the window system's are.
    if (replay && g_ui.box_result.kind != ui::BoxResult::Answered) return logged_box(request, text);
    if (g_ui.box_result.kind != ui::BoxResult::Answered) return default_answer(request, text);
    if (text) *text = g_ui.box_result.text;
    return g_ui.box_result.answer;
}

int cmd_MESSAGEBOX() {
    namespace MB = argid::MESSAGEBOX;
    if (fetch_arguments(SLOT_MESSAGEBOX) != 0) return -1;
    if (has_arg(MB::none)) return 0;
    BoxRequest q;
    q.caption = arg_text(MB::caption);
    q.text = arg_text(MB::text);
    q.input = has_arg(MB::inputbox);
    q.initial = arg_text(MB::default_);
    q.limit = int(std::clamp<int64_t>(arg_int(MB::limit, 0), 0, 4095));
    q.buttons = has_arg(MB::yesnocancel) ? 3 : has_arg(MB::yesno) ? 2 : has_arg(MB::okcancel) ? 1 : 0;
    q.default_button = int(std::clamp<int64_t>(arg_int(MB::defbutton, 1), 1, 3));
    const int64_t icon = arg_int(MB::icon, 0);
    q.icon = icon >= 1 && icon <= 4 ? int(icon) : 0;
    // The player answers with the cursor in view; the game's input waits meanwhile.
    const bool cursor = platform::cursor_shown();
    platform::show_cursor(true);
    std::string typed;
    const int answer = ask_box(q, &typed);
    platform::show_cursor(cursor);
    if (q.input && answer == 1 && has_arg(MB::input)) {
        if (typed.size() > 4096) typed.resize(4096);
        if (write_text_result(arg(MB::input).ref, typed) != 0) return -1;
    }
    if (has_arg(MB::result) && (!q.input || answer == 1))
        if (write_int_result(arg(MB::result).ref, answer) != 0) return -1;
    return 0;
}

const ui::PopupMenu& shown_popup() { return g_ui.popup.menu; }
const ui::MenuBar& menu_bar(int index) { return g_ui.menus[size_t(std::clamp(index, 0, WINDOW_COUNT - 1))].bar; }

void reset_interface() {
    for (WindowMenu& m : g_ui.menus) m = WindowMenu{};
    g_ui.popup = Popup{};
    g_ui.box = ui::MessageBox{};
    g_ui.box_window = -1;
    g_ui.tray = Tray{};
    g_ui.edit.close();
    follow_edit_focus();
    ++g_menu_generation;
}

}  // namespace zv
