// Menus and the engine's own boxes.
//
// Scripts build menus as a tree of items under the menu root ("M0"): MENUITEM creates and changes
// items, MENUDELETE removes them, MENUINFO reads them. A tree is shown as a window's menu bar
// (WINDOW menu=...), as a popup at the cursor (MENUPOPUP) or as the tray menu (TRAYICON). The
// engine draws every menu itself, over the presented picture in the game's window, so menus work
// the same windowed and full screen; a chosen item's command id becomes sys[132]. While windowed
// a menu bar takes a strip above the picture; full screen it appears while the cursor is at the
// top of the screen.
//
// Message boxes and the input box (MESSAGEBOX) are drawn the same way; while one is open it takes
// every input event of its window. Headless they are answered at once with their default.
//
// So is the one-line edit field a game puts on its main window (SYSTEMCALL 10102..10105, 20005,
// 20006; display/edit_field.h): it lies on the picture, below menus and boxes, and takes the
// input they leave before the game does. Its rectangle is in client pixels below the menu bar.
// While it has the focus the window system's text input is on, so typed text and the input
// method's composition reach it. It works the same headless, where replayed input reaches it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "display/edit_field.h"
#include "display/ui_widgets.h"
#include "platform/window.h"
#include "script/command_handlers.h"

namespace zv {

// Shows the menu tree at `path` (a menu path; empty: no menu) as the menu bar of window `index`.
// 0, or -1 after error 101250 (command slot `slot`) for a path that names no item.
int set_window_menu(int slot, int index, std::string_view path);
// Height of the strip the menu bar of window `index` takes above its picture (0 without a bar,
// and while full screen).
int menu_bar_height(int index);

// One input event of window `index` (client coordinates). True when a menu or a box took it and
// the game must not see it.
bool interface_input(int index, const platform::WindowEvent& ev);
// The end of a frame tick: opens a popup that MENUPOPUP or the tray asked for, rebuilds menu bars
// whose tree changed, and lets full screen show or hide the bar as the cursor comes and goes.
void update_interface();
// True while window `index` shows a menu, a popup or a box over its picture.
bool interface_shown(int index);
// Paints what interface_shown reports onto a client-size frame of window `index`.
void paint_interface(int index, uint32_t* frame, int width, int height);
// Asks a message box (or input box) and waits for the answer while the game's frames stay on
// screen. Returns the answer (1 OK/Yes, 2 No or the Cancel of OK/Cancel, 3 the Cancel of
// Yes/No/Cancel), with the typed text in *text for a confirmed input box.
struct BoxRequest {
    std::string caption, text;  // cp932
    int buttons = 0;            // 0 OK, 1 OK/Cancel, 2 Yes/No, 3 Yes/No/Cancel
    int default_button = 1;
    int icon = 0;  // 0 none, 1 information, 2 question, 3 exclamation, 4 stop
    bool input = false;
    std::string initial;  // cp932
    int limit = 0;
};
int ask_box(const BoxRequest& request, std::string* text);
// The shell's step of waiting while a box is open: takes the window system's events (or lets the
// thread that takes them run) and returns false once the engine is ending.
void set_interface_wait(bool (*wait_step)());

// The edit field: opened (or replaced) at (x, y), w x h with `text` (cp932, held to 256
// characters), in 14-pixel text, without the focus. The others do nothing without a field, whose
// text then reads empty.
void open_edit_field(std::string_view text, int64_t x, int64_t y, int64_t w, int64_t h);
void close_edit_field();
void set_edit_field_text(std::string_view text);
std::string edit_field_text();
void focus_edit_field(bool on);
// True while window `index` shows the edit field; paint_edit_field paints it onto a client-size
// frame of the window (the presenter does so before the capture and before paint_interface).
bool edit_field_shown(int index);
void paint_edit_field(int index, uint32_t* frame, int width, int height);
// The edit field as it stands (tests read its rectangle, focus and caret).
const ui::EditField& edit_field();

// The popup on screen and the menu bar of a window (tests and automation find entries by them).
const ui::PopupMenu& shown_popup();
const ui::MenuBar& menu_bar(int index);

// Drops every menu, popup, box and the edit field (shutdown and tests).
void reset_interface();

}  // namespace zv
