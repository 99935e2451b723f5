#include "display/windows.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/input.h"
#include "core/run_state.h"
#include "core/shell_messages.h"
#include "display/input_record.h"
#include "display/menus.h"
#include "display/presenter.h"
#include "display/window_commands.h"
#include "display/window_records.h"
#include "formats/commands.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/joystick.h"
#include "script/assignment.h"
#include "script/machine.h"

namespace zv {

std::array<WindowRecord, WINDOW_COUNT> g_windows;

int create_main_window() {
    WindowRecord& w = g_windows[0];
    w.window = platform::create_window(0, g_config.caption, w.picture_w, w.picture_h, false);
    if (!w.window) return -1;
    w.window->client_size(&w.client_w, &w.client_h);
    w.show_first = g_config.show_window;
    w.active = 1;
    // Bit 0 of the first window option gives the main window a sizing frame; the picture keeps
    // its aspect ratio whatever size the player drags it to.
    w.window->set_resizable((g_config.window_option1 & 1) != 0);
    apply_window_size_limits(0);
    return 0;
}

void show_window(int index, bool show) {
    WindowRecord& w = g_windows[size_t(index)];
    if (w.window) w.window->show(show);
}

void destroy_window(int index) {
    if (index < 0 || index >= WINDOW_COUNT) return;
    g_windows[size_t(index)].window.reset();
}

namespace {

// Where the pointer is: the screen position the last mouse event gave, or none known (before the
// first one, and after it left every window).
struct Pointer {
    bool known = false;
    int x = 0, y = 0;
};
Pointer g_pointer;
uint32_t g_last_pointer_move = 0;  // engine clock

// The paths of a drop being delivered, until its end.
std::vector<std::string> g_dropping;

void pointer_at(int index, int x, int y) {
    const WindowRecord& w = g_windows[size_t(index)];
    int ox = 0, oy = 0;
    if (w.window) w.window->position(&ox, &oy);
    g_pointer = {true, ox + x, oy + y};
}

// The key of a mouse button: 1 left, 2 right, 4 middle, 5 and 6 the extra buttons.
int button_key(int button) {
    switch (button) {
        case platform::MOUSE_LEFT: return 1;
        case platform::MOUSE_RIGHT: return 2;
        case platform::MOUSE_MIDDLE: return 4;
        case platform::MOUSE_X1: return 5;
        case platform::MOUSE_X2: return 6;
        default: return 0;
    }
}

// A dropped path (cp932) with a backslash after a folder's name.
std::string dropped_path(const std::string& cp932) {
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(std::filesystem::path(platform::cp932_to_utf8(cp932)), ec);
    return folder ? cp932 + "\\" : cp932;
}

// The cursor of window `index` in picture coordinates, from the pointer's screen position: into
// the client area, less the offset the picture is drawn at, scaled from the drawn size to the
// picture's. Outside the picture sets outside_picture; outside the client area as well
// outside_window. A window without a handle, or no known pointer, reads (0, 0) and outside.
WindowCursor cursor_of(int index) {
    const WindowRecord& w = g_windows[size_t(index)];
    WindowCursor c;
    if (!w.window || !g_pointer.known || w.picture_w <= 0 || w.picture_h <= 0) return c;
    int cx = g_pointer.x, cy = g_pointer.y;
    w.window->screen_to_client(&cx, &cy);
    const Placement p = picture_placement(index, w.picture_w, w.picture_h);
    if (p.width <= 0 || p.height <= 0) return c;
    c.x = int64_t(cx - p.x) * w.picture_w / p.width;
    c.y = int64_t(cy - p.y) * w.picture_h / p.height;
    c.outside_picture = c.x < 0 || c.y < 0 || c.x >= w.picture_w || c.y >= w.picture_h;
    int cw = 0, ch = 0;
    w.window->client_size(&cw, &ch);
    c.outside_window = cx < 0 || cy < 0 || cx >= cw || cy >= ch;
    return c;
}

// One input event: into the key table's messages and the pointer, as the window procedure takes
// it from the window system or a replay feeds it.
void input_event(const platform::WindowEvent& ev) {
    using E = platform::WindowEvent;
    const int index = ev.window >= 0 && ev.window < WINDOW_COUNT ? ev.window : 0;
    switch (ev.type) {
        case E::MouseMove:
        case E::MouseDown:
        case E::MouseUp:
        case E::Touch: pointer_at(index, ev.x, ev.y); break;
        case E::MouseLeave: g_pointer.known = false; break;
        default: break;
    }
    if (ev.type == E::MouseMove) g_last_pointer_move = platform::time_get_time();
    // An open menu or box takes the input before the game does.
    if (interface_input(index, ev)) return;
    switch (ev.type) {
        case E::Activate: g_windows[size_t(index)].active = 1; break;
        case E::Deactivate: g_windows[size_t(index)].active = 0; break;
        case E::KeyDown:
        case E::KeyUp: key_message(ev.key, ev.type == E::KeyDown); break;
        case E::MouseMove: mouse_move_message(); break;
        case E::MouseDown:
        case E::MouseUp: button_message(button_key(ev.button), ev.type == E::MouseDown); break;
        case E::Wheel: wheel_message(ev.wheel); break;
        case E::Touch: touch_message(); break;
        case E::DropFile: g_dropping.push_back(dropped_path(ev.text)); break;
        case E::DropComplete: drop_message(std::exchange(g_dropping, {})); break;
        default: break;
    }
}

// A replayed event goes in like a live one, and into the record of this run when there is one:
// recording a replayed run writes the same input again.
void replayed_event(const platform::WindowEvent& ev) {
    record_input(ev, g_run.frame_counter + 1);
    input_event(ev);
}

}  // namespace

void window_event(const platform::WindowEvent& ev) {
    using E = platform::WindowEvent;
    if (is_input_event(ev)) {
        // A replay is the only input of its run; otherwise the event is recorded for the tick
        // whose sample takes it.
        if (replaying_input()) return;
        record_input(ev, g_run.frame_counter + 1);
        input_event(ev);
        return;
    }
    int index = ev.window >= 0 && ev.window < WINDOW_COUNT ? ev.window : 0;
    WindowRecord& w = g_windows[size_t(index)];
    switch (ev.type) {
        case E::Close: close_requested(index); break;
        case E::Quit: post_shell_message(MSG_CLOSE, 0); break;
        case E::Restore: w.active = 1; break;
        // The caption buttons: the request is reported to the script (sys[118], sys[117] = the
        // window's number + 1), and undone when the game does not allow it.
        case E::Minimize:
            w.active = 0;
            g_sysvals.window_requests[1] = index + 1;
            if (!w.allow_minimise && w.window) w.window->restore();
            break;
        case E::Maximize:
            g_sysvals.window_requests[0] = index + 1;
            if ((!w.allow_maximise || !w.maximise_box || (w.window && w.window->fullscreen())) && w.window)
                w.window->restore();
            break;
        case E::Resize: window_resized(index); break;
        case E::Expose: w.repaint = 1; break;
        default: break;
    }
}

void poll_input() {
    replay_input(g_run.frame_counter + 1, replayed_event);
    int active = -1;
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        WindowRecord& w = g_windows[size_t(i)];
        if (!w.window) continue;
        if (w.window->minimized()) w.active = 0;
        if (active < 0 && w.active) active = i;
    }
    if (!begin_sample(active)) return;
    for (int i = 0; i < WINDOW_COUNT; ++i) g_input.cursors[size_t(i)] = cursor_of(i);
}

void open_input_devices() {
    // A replay is the only input of its run: the joysticks stay closed.
    g_input.joystick_count = replaying_input() ? 0 : platform::open_joysticks(JOYSTICK_MAX);
}

void finish_input_tick() {
    // An unplugged joystick reads as released.
    if (g_input.joysticks_on)
        for (int j = 0; j < g_input.joystick_count; ++j) {
            platform::JoystickPosition p;
            const bool connected = platform::read_joystick(j, &p);
            g_input.joysticks[size_t(j)] = {connected, p.x, p.y, p.buttons};
        }
    update_input(g_input.joystick_count > 0);
}

int cmd_INPUTSET() {
    namespace IS = argid::INPUTSET;
    if (fetch_arguments(SLOT_INPUTSET) != 0) return -1;
    if (has_arg(IS::keyboard)) g_input.keyboard_on = arg(IS::keyboard).value != 0;
    if (has_arg(IS::joystick)) g_input.joysticks_on = arg(IS::joystick).value != 0;
    if (has_arg(IS::cursor)) {
        const int64_t v = arg(IS::cursor).value;
        if (v != g_input.cursor_request) {
            g_input.cursor_request = v;
            g_input.cursor_shown = v == 1;
            platform::show_cursor(v == 1);
        }
    }
    return 0;
}

bool cursor_on_screen(int* x, int* y) {
    if (platform::headless()) return false;
    return platform::get_cursor_pos(x, y);
}

bool pointer_in_client(int index, int* x, int* y) {
    if (index < 0 || index >= WINDOW_COUNT) return false;
    const WindowRecord& w = g_windows[size_t(index)];
    if (!w.window || !g_pointer.known) return false;
    int cx = g_pointer.x, cy = g_pointer.y;
    w.window->screen_to_client(&cx, &cy);
    *x = cx;
    *y = cy;
    return true;
}

uint32_t last_pointer_move() { return g_last_pointer_move; }

void replay_pending_input() { replay_input(g_run.frame_counter + 1, replayed_event); }

bool picture_point(int index, bool from_mouse, int64_t* x, int64_t* y) {
    if (index < 0 || index >= WINDOW_COUNT) return false;
    const WindowRecord& w = g_windows[size_t(index)];
    if (!w.window) return false;
    if (from_mouse) {
        if (!g_pointer.known) return false;
        const WindowCursor c = cursor_of(index);
        *x = c.x;
        *y = c.y;
    }
    return *x >= 0 && *y >= 0 && *x < w.picture_w && *y < w.picture_h;
}

}  // namespace zv
