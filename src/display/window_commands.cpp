/*
 * Carries out the script commands that drive the game's windows and cursor. WINDOW creates a
 * window or changes its size, title, position, stacking, state, shown layer, menu and drag area;
 * WINDOWHIDE hides one; WINDOWINFO writes one fact about a window into a script variable.
 * SCREENSET covers the screen saver, background running, the main picture size and pausing four
 * clocks, and CURSOR covers cursor visibility, position, shape and picture. Per-window state lives
 * in the `g_windows` records and `g_window_canvases`, while cursor and close state sits in the
 * file-local `g_wc`. `update_cursor` reads `g_wc`, `close_requested` hands a close to
 * `answer_close_request` through it, and `reset_window_commands` clears it.
 */
#include "display/window_commands.h"

#include <algorithm>
#include <string>

#include "core/config.h"
#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/input.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "display/geometry.h"
#include "display/menus.h"
#include "display/presenter.h"
#include "display/window_records.h"
#include "display/windows.h"
#include "formats/commands.h"
#include "graphics/layer.h"
#include "graphics/layer_args.h"
#include "graphics/roots.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "script/assignment.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"

namespace zv {

namespace {

// Width and height a new window gets when WINDOW gives no size, so a bare create makes a 128 by
// 128 picture.
constexpr int NEW_SUBWINDOW_SIZE = 128;
// A window shape is made of at most this many one-pixel-high runs.
constexpr int MAX_SHAPE_RUNS = 1999;

// Cursor, close and screen saver settings shared by the commands below and the tick-side functions
// at the end of the file.
struct WindowCommandState {
    bool close_pending = false;  // the player closed the main window; the tick asks
    // CURSOR: 0 shown, 1 hidden after `idle_ms` without movement, 2 hidden.
    int cursor_mode = 0;
    // Milliseconds without pointer movement before mode 1 hides the cursor; CURSOR clamps it to
    // 0..INT32_MAX.
    uint32_t idle_ms = 0;
    // Whether `update_cursor` currently has the cursor hidden for idleness; CURSOR mode clears it
    // so the next update decides afresh.
    bool idle_hidden = false;
    // Set by CURSOR behave1..behave3, each value cut to a byte.
    uint8_t behaviour[3] = {};
    // Hot spot passed with a cursor picture; CURSOR reads hotx and hoty before its layer option,
    // so both can be given in one command.
    int hot_x = 0, hot_y = 0;
    bool screen_saver_blocked = false;
};
// The one instance; `reset_window_commands` puts it back to its defaults.
WindowCommandState g_wc;

// The WINDOW command's name, used in the error messages below.
const char* name() { return command_name(SLOT_WINDOW); }

// Flags the window for repaint and marks its shown layer changed, if it has one, so both the
// record and the layer tree ask for a redraw.
void redraw_canvas(int index) {
    g_windows[size_t(index)].repaint = 1;
    if (Node* canvas = g_window_canvases[size_t(index)].shown_layer) mark_layer_changed(canvas);
}

// A canvas for a new sub-window: "Wn" under the layer root, or the one a script made already.
Node* subwindow_canvas(int index, int w, int h) {
    // Index 2 gives "W2".
    const std::string name = "W" + std::to_string(index);
    if (Node* n = find_child(&g_layer_root, name, FIND_CONTAINER)) return n;
    return create_canvas(&g_layer_root, name, w, h, index + 1);
}

// Makes the platform window and fills its record; -1 if either the window or its canvas cannot be
// made. The main window is created here too, and its `close_behaviour` of 3 falls to the quitting
// default in `close_requested`.
int create_subwindow(int index, std::string_view title, int w, int h, bool shown) {
    WindowRecord& r = g_windows[size_t(index)];
    r.window = platform::create_window(index, title, w, h, shown);
    if (!r.window) return -1;
    r.picture_w = w;
    r.picture_h = h;
    r.close_behaviour = 3;
    // The client size is read back from the window rather than taken to be w by h.
    r.window->client_size(&r.client_w, &r.client_h);
    r.active = 0;
    r.repaint = 1;
    Node* canvas = subwindow_canvas(index, w, h);
    if (!canvas) return -1;
    g_window_canvases[size_t(index)].shown_layer = canvas;
    return 0;
}

// Gives a window a new picture size: its client area follows (below any menu bar), and a
// sub-window's own canvas takes the size too.
void resize_picture(int index, int w, int h) {
    WindowRecord& r = g_windows[size_t(index)];
    r.picture_w = w;
    r.picture_h = h;
    if (index == 0) {
        host_setup().picture_w = w;
        host_setup().picture_h = h;
    }
    // A full-screen or maximised window keeps its size; only the picture size changes, and it is
    // placed inside the existing client area.
    if (r.window->fullscreen() || r.window->maximized()) {
        redraw_canvas(index);
        return;
    }
    // The menu bar height is added so the part below it stays w by h.
    r.window->set_client_size(w, h + menu_bar_height(index));
    r.window->client_size(&r.client_w, &r.client_h);
    if (index == 0) apply_window_size_limits(0);
    Node* canvas = g_window_canvases[size_t(index)].shown_layer;
    // Only a canvas hanging straight under the layer root is resized; a layer chosen with WINDOW
    // layer from deeper in the tree, or the main window's, keeps its size.
    if (index != 0 && canvas && canvas->parent == &g_layer_root) resize_canvas(canvas, w, h);
    redraw_canvas(index);
}

// The window as wide (or as high) as `limit`, the other side by the picture's aspect.
void fit_window(int index, int64_t limit, bool by_width) {
    // Example by width: picture 640x480, limit 800, desktop 1920 wide gives w = 800 and h =
    // 800*480/640 = 600. The limit is capped at the desktop size.
    WindowRecord& r = g_windows[size_t(index)];
    if (r.picture_w <= 0 || r.picture_h <= 0 || limit <= 0) return;
    int w, h;
    if (by_width) {
        w = int(std::min<int64_t>(limit, host().desktop_w));
        h = int(int64_t(w) * r.picture_h / r.picture_w);
    } else {
        h = int(std::min<int64_t>(limit, host().desktop_h));
        w = int(int64_t(h) * r.picture_w / r.picture_h);
    }
    // Rounding can reach zero: a 1000x1 picture fitted to width 500 gives h = 0, and nothing
    // changes.
    if (w < 1 || h < 1) return;
    r.window->set_client_size(w, h + menu_bar_height(index));
    r.window->client_size(&r.client_w, &r.client_h);
    redraw_canvas(index);
}

// A layer's pixels as a mask: 1 where the pixel is not opaque black (alpha ignored).
std::vector<uint8_t> non_black_mask(const LayerRecord* r) {
    std::vector<uint8_t> mask;
    // `pixels()` is not const, hence the cast.
    const uint32_t* px = const_cast<LayerRecord*>(r)->pixels();
    if (!px || r->width <= 0 || r->height <= 0) return mask;
    mask.resize(size_t(r->width) * size_t(r->height));
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = (px[i] & 0x00FFFFFFu) != 0;
    return mask;
}

// Runs of shape pixels, row by row: what a window region would be made of.
int64_t shape_runs(const std::vector<uint8_t>& mask, int w, int h) {
    int64_t runs = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask[size_t(y) * w + x] && (x == 0 || !mask[size_t(y) * w + x - 1])) ++runs;
    return runs;
}

// Resolves a layer-name argument; null when the lookup itself fails or when no layer has that
// name, the latter raising ERR_LAYER_NOT_FOUND with the path. Callers treat null as a failed
// command.
Node* layer_argument(int id) {
    Node* node = nullptr;
    std::string path;
    int kind = 0;
    if (find_named(LayerName{arg_text(id)}, &node, &path, &kind) != 0) return nullptr;
    if (!node) error_positioned_formatted(ERR_LAYER_NOT_FOUND, 1, {name(), path});
    return node;
}

// WINDOW hitlayer: presses on the layer's non-black pixels drag the window. The pixels are taken
// now; the window system asks for each press where it lies.
int set_drag_layer(int index) {
    WindowRecord& r = g_windows[size_t(index)];
    // An empty hitlayer removes the drag area.
    if (arg_text(argid::WINDOW::hitlayer).empty()) {
        r.drag_mask.clear();
        r.window->set_drag_test({});
        return 0;
    }
    Node* node = layer_argument(argid::WINDOW::hitlayer);
    if (!node) return -1;
    const LayerRecord* lr = layer_of(node);
    // A node without a layer record leaves the drag area as it was and still succeeds.
    if (!lr) return 0;
    r.drag_mask = non_black_mask(lr);
    r.drag_w = lr->width;
    r.drag_h = lr->height;
    // The test captures only the index and rereads the record on each press, so later resizes and
    // placement changes are followed. Example: a 320-wide picture placed at x 40 with width 640,
    // press at client x 100, gives (100-40)*320/640 = 30 in picture pixels. Points outside the
    // layer's own size never drag.
    r.window->set_drag_test([index](int cx, int cy) {
        const WindowRecord& w = g_windows[size_t(index)];
        const Placement p = picture_placement(index, w.picture_w, w.picture_h);
        if (p.width <= 0 || p.height <= 0) return false;
        const int64_t x = int64_t(cx - p.x) * w.picture_w / p.width;
        const int64_t y = int64_t(cy - p.y) * w.picture_h / p.height;
        if (x < 0 || y < 0 || x >= w.drag_w || y >= w.drag_h) return false;
        return w.drag_mask[size_t(y) * size_t(w.drag_w) + size_t(x)] != 0;
    });
    return 0;
}

int set_shown_layer(int index) {
    Node* node = layer_argument(argid::WINDOW::layer);
    if (!node) return -1;
    const LayerRecord* lr = layer_of(node);
    // A zero-sized layer shows a message, sets the quit flag and fails the command.
    if (lr && (lr->width == 0 || lr->height == 0)) {
        text_box(EngineText::EMPTY_LAYER_SHOWN);
        g_run.quit = 1;
        return -1;
    }
    g_window_canvases[size_t(index)].shown_layer = node;
    g_window_canvases[size_t(index)].picture_shown = 0;
    redraw_canvas(index);
    return 0;
}

// A window picture size above what a picture may be: the size message and error 100010. -1.
int too_large(int64_t w, int64_t h) {
    text_box(EngineText::PICTURE_TOO_LARGE, {w, h});
    error_positioned(ERR_OUT_OF_MEMORY, 1);
    return -1;
}

}  // namespace

// Main window only; false when there is no window, it is already in the asked state, or no
// full-screen mode could be set, otherwise true after the client size is reread and a redraw is
// asked for.
bool set_full_screen(bool on) {
    WindowRecord& r = g_windows[0];
    if (!r.window || r.window->fullscreen() == on) return false;
    if (!on) {
        r.window->set_fullscreen(false);
    } else if (g_engine_settings.fullscreen_mode_change) {
        // A display mode of its own: the smallest one of the monitor's shape that holds the game.
        platform::DisplayMode desk;
        platform::desktop_mode(&desk);
        int w = 0, h = 0;
        // With no suitable mode the desktop's own size is used.
        if (!choose_fullscreen_mode(platform::display_modes(), desk.width, desk.height, r.picture_w, r.picture_h,
                                    desk.depth, &w, &h)) {
            w = desk.width;
            h = desk.height;
        }
        if (!r.window->set_fullscreen_mode(w, h)) {
            text_box(EngineText::NO_FULL_SCREEN_MODE, {int64_t(w), int64_t(h)});
            return false;
        }
    } else {
        r.window->set_fullscreen(true);
    }
    r.window->client_size(&r.client_w, &r.client_h);
    redraw_canvas(0);
    return true;
}

// Options are applied in the order below; an error part way leaves the earlier ones in effect.
int cmd_WINDOW() {
    namespace W = argid::WINDOW;
    if (fetch_arguments(SLOT_WINDOW) != 0) return -1;
    const int index = int(arg_int(W::window, 0));
    // An index out of range is ignored without error.
    if (index < 0 || index >= WINDOW_COUNT) return 0;
    WindowRecord& r = g_windows[size_t(index)];
    // A window that does not exist yet is created, which needs a title.
    if (!r.window) {
        if (!has_arg(W::title)) {
            error_positioned_formatted(ERR_WINDOW_NEEDS_TITLE, 1, {name()});
            return -1;
        }
        const int64_t w = arg_int(W::width, NEW_SUBWINDOW_SIZE), h = arg_int(W::height, NEW_SUBWINDOW_SIZE);
        if (w > LAYER_MAX_WIDTH || h > LAYER_MAX_WIDTH) return too_large(w, h);
        // A size below 1 makes the command do nothing, without error.
        if (w < 1 || h < 1) return 0;
        // Only the main window can start hidden; sub-windows are always shown when created.
        const bool shown = index != 0 || arg_int(W::show, 1) != 0;
        // A failed creation ends the command with 0.
        if (create_subwindow(index, arg_text(W::title), int(w), int(h), shown) != 0) return 0;
    } else if (has_arg(W::width) || has_arg(W::height)) {
        const int64_t w = arg_int(W::width, r.picture_w), h = arg_int(W::height, r.picture_h);
        if (w > LAYER_MAX_WIDTH || h > LAYER_MAX_WIDTH) return too_large(w, h);
        // An unchanged size is skipped; a missing side keeps its current value.
        if (w >= 1 && h >= 1 && (w != r.picture_w || h != r.picture_h)) resize_picture(index, int(w), int(h));
    }
    if (has_arg(W::title)) {
        r.title = arg_text(W::title);
        r.window->set_caption(r.title);
    }
    // Only stored in the record; WINDOWINFO reports it.
    if (has_arg(W::alpha)) r.alpha = arg(W::alpha).value;
    if (has_arg(W::x) || has_arg(W::y)) {
        int x = 0, y = 0;
        r.window->position(&x, &y);
        // A missing coordinate keeps the window's current one.
        r.window->set_position(int(arg_int(W::x, x)), int(arg_int(W::y, y)));
    }
    if (has_arg(W::zorder)) {
        const int64_t z = arg(W::zorder).value;
        // Value 3 is refused for the main window; any value other than 1 clears always-on-top.
        if (z == 3 && index == 0) {
            error_positioned_formatted(ERR_NOT_FOR_THIS_WINDOW, 1, {name(), argument_name(SLOT_WINDOW, W::zorder)});
            return -1;
        }
        // The window systems here stack windows themselves: on top or not is all a window asks.
        r.window->set_always_on_top(z == 1);
    }
    // With both fitwidth and fitheight, the height fit runs last and sets the final size.
    if (has_arg(W::fitwidth)) fit_window(index, arg(W::fitwidth).value, true);
    if (has_arg(W::fitheight)) fit_window(index, arg(W::fitheight).value, false);
    if (arg_int(W::foreground, 0) == 1) r.window->raise();
    // Ignored while full screen.
    if (has_arg(W::maxbox) && !r.window->fullscreen()) r.maximise_box = arg(W::maxbox).value == 1;
    // Ignored for sub-windows.
    if (has_arg(W::fullscreen) && index == 0) set_full_screen(arg(W::fullscreen).value != 0);
    if (has_arg(W::state)) {
        // 0 shows and restores, 1 minimises, 2 minimises and hides; other values do nothing.
        switch (arg(W::state).value) {
            case 0:
                r.window->show(true);
                r.window->restore();
                redraw_canvas(index);
                break;
            case 1: r.window->minimize(); break;
            case 2:
                r.window->minimize();
                r.window->show(false);
                break;
            default: break;
        }
    }
    // A toggle: the option's value is not read.
    if (has_arg(W::maximize) && !r.window->fullscreen()) {
        if (r.window->maximized())
            r.window->restore();
        else
            r.window->maximize();
        redraw_canvas(index);
    }
    if (has_arg(W::allowmax)) r.allow_maximise = arg(W::allowmax).value == 1;
    if (has_arg(W::allowmin)) r.allow_minimise = arg(W::allowmin).value == 1;
    if (has_arg(W::close)) {
        if (index != 0) {
            error_positioned_formatted(ERR_NOT_FOR_THIS_WINDOW, 1, {name(), argument_name(SLOT_WINDOW, W::close)});
            return -1;
        }
        // Main window only; values are clamped, so 5 becomes 2 (quit) and -1 becomes 0.
        r.close_behaviour = uint8_t(std::clamp<int64_t>(arg(W::close).value, 0, 2));
    }
    if (arg_int(W::flash, 0) > 0) r.window->flash();
    if (has_arg(W::layer) && set_shown_layer(index) != 0) return -1;
    if (has_arg(W::menu) && set_window_menu(SLOT_WINDOW, index, arg_text(W::menu)) != 0) return -1;
    // Main window only. A shape of more than MAX_SHAPE_RUNS runs ends the command with 0, so
    // hitlayer, resizable and show after it are skipped.
    if (has_arg(W::shape) && index == 0) {
        // The window systems here cannot cut a window that exists already; a shape that would
        // need too many pieces still ends the command as the game expects.
        Node* node = layer_argument(W::shape);
        if (!node) return -1;
        if (const LayerRecord* lr = layer_of(node))
            if (shape_runs(non_black_mask(lr), lr->width, lr->height) > MAX_SHAPE_RUNS) return 0;
    }
    if (has_arg(W::hitlayer) && set_drag_layer(index) != 0) return -1;
    if (has_arg(W::resizable)) {
        if (index != 0) {
            error_positioned_formatted(ERR_NOT_FOR_THIS_WINDOW, 1, {name(), argument_name(SLOT_WINDOW, W::resizable)});
            return -1;
        }
        r.window->set_resizable(arg(W::resizable).value != 0);
    }
    // Applied last, after every other option.
    if (has_arg(W::show) && !(index != 0 && !r.window)) r.window->show(arg(W::show).value != 0);
    return 0;
}

// A missing or out-of-range window raises ERR_WINDOW_NOT_FOUND with the index.
int cmd_WINDOWHIDE() {
    if (fetch_arguments(SLOT_WINDOWHIDE) != 0) return -1;
    const int64_t index = arg_int(argid::WINDOWHIDE::window, 0);
    if (index < 0 || index >= WINDOW_COUNT || !g_windows[size_t(index)].window) {
        error_positioned_formatted(ERR_WINDOW_NOT_FOUND, 1, {command_name(SLOT_WINDOWHIDE), index});
        return -1;
    }
    g_windows[size_t(index)].window->show(false);
    return 0;
}

// Writes one fact only: title first, then exists, then the first requested entry of `facts` in its
// order.
int cmd_WINDOWINFO() {
    namespace WI = argid::WINDOWINFO;
    if (fetch_arguments(SLOT_WINDOWINFO) != 0) return -1;
    // Without a result variable nothing is written.
    if (!has_arg(WI::result)) return 0;
    const VarRef ref = arg(WI::result).ref;
    const int64_t index = arg_int(WI::window, 0);
    // An index out of range gives no record, so every fact reads as zero or empty.
    const WindowRecord* r = index >= 0 && index < WINDOW_COUNT ? &g_windows[size_t(index)] : nullptr;
    const platform::Window* win = r ? r->window.get() : nullptr;
    if (has_arg(WI::title)) return write_text_result(ref, win ? std::string_view(r->title) : "");
    if (has_arg(WI::exists)) {
        const Variable* v = variable(ref.num);
        // A text variable gets "1" or an empty text; any other gets 1 or 0.
        if (v && v->type == VT_TEXT) return write_text_result(ref, win ? "1" : "");
        return write_int_result(ref, win ? 1 : 0);
    }
    int x = 0, y = 0;
    if (win) win->position(&x, &y);
    // clientwidth and clientheight are the size the picture is drawn at inside the client area,
    // not the client area itself.
    const Placement p = win ? picture_placement(int(index), r->picture_w, r->picture_h) : Placement{};
    struct Fact {
        int id;
        int64_t value;
    };
    const Fact facts[] = {
        {WI::alpha, r ? r->alpha : 0},
        {WI::shown, win && win->visible()},
        {WI::active, r && r->active},
        {WI::left, x},
        {WI::top, y},
        {WI::width, win ? r->picture_w : 0},
        {WI::height, win ? r->picture_h : 0},
        {WI::clientwidth, p.width},
        {WI::clientheight, p.height},
        {WI::display, win ? win->display_index() : 0},
        {WI::fullscreen, win && win->fullscreen()},
        {WI::maximized, win && win->maximized()},
        {WI::minimized, win && win->minimized()},
    };
    for (const Fact& f : facts)
        if (has_arg(f.id)) return write_int_result(ref, win ? f.value : 0);
    return 0;
}

int cmd_SCREENSET() {
    namespace SS = argid::SCREENSET;
    if (fetch_arguments(SLOT_SCREENSET) != 0) return -1;
    if (has_arg(SS::noscreensaver)) {
        g_wc.screen_saver_blocked = arg(SS::noscreensaver).value != 0;
        platform::allow_screen_saver(!g_wc.screen_saver_blocked);
    }
    // Only honoured while the main window is active.
    if (has_arg(SS::background) && g_windows[0].active) g_run.run_while_inactive = arg(SS::background).value != 0;
    // Needs both width and height and an existing main window.
    if (has_arg(SS::width) && has_arg(SS::height) && g_windows[0].window) {
        const int64_t w = arg(SS::width).value, h = arg(SS::height).value;
        if (w > LAYER_MAX_WIDTH || h > LAYER_MAX_WIDTH) return too_large(w, h);
        if (w > 0 && h > 0) resize_picture(0, int(w), int(h));
    }
    // Pausing and resuming four clocks. A clock paused at 1000 ms and resumed at 1500 ms gets 500
    // added to its base; the unsigned subtraction stays right across a timer wrap.
    const int clocks[4] = {SS::clock1, SS::clock2, SS::clock3, SS::clock4};
    PausableClocks& c = g_run.clocks;
    for (int k = 0; k < 4; ++k) {
        if (!has_arg(clocks[k])) continue;
        const uint8_t on = arg(clocks[k]).value != 0;
        // Asking for the state a clock is already in does nothing, so a second pause keeps the
        // first pause time.
        if (on == c.add_paused[k]) continue;
        const uint32_t now = platform::time_get_time();
        if (!on) {
            c.held_at[k] = now;
        } else {
            c.base[k] += now - c.held_at[k];
            c.held_at[k] = 0;
        }
        c.add_paused[k] = on;
    }
    return 0;
}

int cmd_CURSOR() {
    namespace C = argid::CURSOR;
    if (fetch_arguments(SLOT_CURSOR) != 0) return -1;
    if (has_arg(C::idle)) g_wc.idle_ms = uint32_t(std::clamp<int64_t>(arg(C::idle).value, 0, INT32_MAX));
    if (has_arg(C::mode)) {
        g_wc.cursor_mode = int(arg(C::mode).value);
        g_wc.idle_hidden = false;
        // Mode 1 starts shown and `update_cursor` hides it later; mode 2 and any other value hide
        // it.
        platform::show_cursor(g_wc.cursor_mode == 0 || g_wc.cursor_mode == 1);
    }
    const int behaviours[3] = {C::behave1, C::behave2, C::behave3};
    for (int i = 0; i < 3; ++i)
        if (has_arg(behaviours[i])) g_wc.behaviour[i] = uint8_t(arg(behaviours[i]).value);
    if ((has_arg(C::x) || has_arg(C::y)) && g_windows[0].window) {
        // A picture point into the client area, through the same placement the presenter uses.
        const WindowRecord& w = g_windows[0];
        const Placement p = picture_placement(0, w.picture_w, w.picture_h);
        int cx = 0, cy = 0;
        pointer_in_client(0, &cx, &cy);
        // Example: a 640-wide picture placed at x 80 with width 1280, x = 100 gives 80 +
        // 100*1280/640 = 280. An axis not given keeps the pointer where it is.
        if (has_arg(C::x) && w.picture_w > 0) cx = p.x + int(arg(C::x).value * p.width / w.picture_w);
        if (has_arg(C::y) && w.picture_h > 0) cy = p.y + int(arg(C::y).value * p.height / w.picture_h);
        platform::warp_cursor(0, cx, cy);
    }
    // Clamped to -1..100 before being passed on.
    if (has_arg(C::system)) platform::set_cursor_shape(int(std::clamp<int64_t>(arg(C::system).value, -1, 100)));
    if (has_arg(C::hotx)) g_wc.hot_x = int(arg(C::hotx).value);
    if (has_arg(C::hoty)) g_wc.hot_y = int(arg(C::hoty).value);
    if (has_arg(C::layer)) {
        Node* node = nullptr;
        // A failed lookup fails the command.
        if (find_named(LayerName{arg_text(C::layer)}, &node) != 0) return -1;
        // A missing layer keeps the cursor as it is.
        LayerRecord* lr = layer_of(node);
        // A cursor picture that cannot be set shows a message but the command still succeeds.
        if (lr && lr->pixels() &&
            !platform::set_cursor_picture(lr->pixels(), lr->width, lr->height, g_wc.hot_x, g_wc.hot_y))
            text_box(EngineText::CURSOR_FAILED);
    }
    return 0;
}

// Only in mode 1. Time since the last pointer move is compared with `idle_ms` in unsigned
// arithmetic, and the platform is called only when the hidden state changes.
void update_cursor() {
    if (g_wc.cursor_mode != 1) return;
    const bool idle = platform::time_get_time() - last_pointer_move() >= g_wc.idle_ms;
    if (idle == g_wc.idle_hidden) return;
    g_wc.idle_hidden = idle;
    platform::show_cursor(!idle);
}

// Decides what a close request from the window system does.
void close_requested(int index) {
    WindowRecord& r = g_windows[size_t(index)];
    if (index != 0) {
        // A sub-window just closes; its canvas stays for the script.
        r.window.reset();
        return;
    }
    switch (r.close_behaviour) {
        // 0 raises a flag the script can read, 1 leaves the question to `answer_close_request`,
        // and 2 or any higher value quits.
        case 0: g_sysvals.window_requests[2] = 1; break;
        case 1: g_wc.close_pending = true; break;
        default: g_run.quit = 1; break;
    }
}

// One-shot: clears the pending flag and shows a two-button quit question; true only when the box
// returns 1.
bool answer_close_request() {
    if (!g_wc.close_pending) return false;
    g_wc.close_pending = false;
    BoxRequest q;
    q.caption = g_config.caption;
    q.text = text_cp932(EngineText::CONFIRM_QUIT);
    q.buttons = 2;
    q.icon = 1;
    return ask_box(q, nullptr) == 1;
}

void reset_window_commands() { g_wc = {}; }

}  // namespace zv
