// The window system's windows: SDL windows with a renderer, and the SDL video subsystem and
// events they come with.
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sdl_video.h"
#include "platform/window_drivers.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace zv::platform {

// ---------------------------------------------------------------------------------------------
// SDL video subsystem

namespace {
// One mutex guards the video state, its thread and every call below that reads or changes them.
std::mutex g_videoMutex;
// A failure sticks: later init calls return false without trying SDL again until sdl_video_quit()
// puts the state back to 0.
int g_videoState = 0;  // 0 not tried, 1 running, -1 failed
SDL_threadID g_videoThread = 0;
}  // namespace

namespace detail {

bool sdl_video_init() {
    std::lock_guard<std::mutex> lock(g_videoMutex);
    // Only the first call does the work; later ones report the stored outcome, so creating several
    // windows initialises SDL once.
    if (g_videoState != 0) return g_videoState > 0;
    // Closing the last window is a request to the engine, not the end of the program.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Without this SDL would minimize a full-screen window whenever it loses the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // A click that brings the window to the front also reaches the engine as a MouseDown instead
    // of being swallowed by the activation.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        g_videoState = -1;
        return false;
    }
    // Dropped files come through as DROPFILE (translated to DropFile); dropped text is switched
    // off and never reaches the queue.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    // SDL may start text input on its own when video starts; it stays off until text_input(true)
    // asks for it.
    SDL_StopTextInput();
    // The thread that brought video up is recorded for sdl_main_thread().
    g_videoThread = SDL_ThreadID();
    g_videoState = 1;
    return true;
}

bool sdl_video_ready() {
    std::lock_guard<std::mutex> lock(g_videoMutex);
    return g_videoState > 0;
}

void sdl_video_quit() {
    std::lock_guard<std::mutex> lock(g_videoMutex);
    // The subsystem is shut only if it is running, but the state always returns to 0, so a failed
    // start can be tried again afterwards.
    if (g_videoState > 0) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    g_videoState = 0;
    g_videoThread = 0;
}

SDL_threadID sdl_main_thread() {
    std::lock_guard<std::mutex> lock(g_videoMutex);
    return g_videoThread;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Windows

namespace {

// True for both an exclusive display mode and full screen over the desktop.
bool sdl_fullscreen(SDL_Window* w) {
    return (SDL_GetWindowFlags(w) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

// Declared ahead because set_drag_test hands it to SDL before SdlWindow is complete.
SDL_HitTestResult drag_hit_test(SDL_Window*, const SDL_Point* point, void* data);

// Owns an SDL window, its renderer and one streaming texture; visibility, size, focus and
// minimized state are read back from SDL each time rather than stored, and only the full-screen
// cover and the drag test keep state here.
class SdlWindow final : public Window {
public:
    SdlWindow(int index, std::string_view caption_cp932) : Window(index, caption_cp932) {}

    ~SdlWindow() override {
        // Torn down in reverse order: the texture belongs to the renderer and the renderer to the
        // window.
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (win_) SDL_DestroyWindow(win_);
    }

    // Makes the SDL window and its renderer; false when the window system refuses.
    bool open(int w, int h, bool visible) {
        const Uint32 flags = visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        // The base constructor has already stored the caption; sizes are clamped, so a request of
        // 0 x 20000 opens a 1 x 16384 window.
        win_ = SDL_CreateWindow(caption_utf8().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                detail::clamp_client_size(w), detail::clamp_client_size(h), flags);
        if (!win_) return false;
        // The engine paces its own frames: no waiting for the vertical blank.
        renderer_ = SDL_CreateRenderer(win_, -1, SDL_RENDERER_ACCELERATED);
        // Falls back to the software renderer when no accelerated one can be made.
        if (!renderer_) renderer_ = SDL_CreateRenderer(win_, -1, SDL_RENDERER_SOFTWARE);
        // win_ may already exist here; it is released by the destructor when create_sdl_window
        // drops the object.
        if (!renderer_) return false;
        // Black is the colour RenderClear paints in show_frame, which gives the black client area
        // around a picture.
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        // Only the main window takes the keyboard when it appears: a sub-window that took it would
        // make the main window inactive, which pauses the game.
        if (visible && index() == 0) raise();
        return true;
    }

    SDL_Window* sdl() const { return win_; }

    bool is_headless() const override { return false; }

    void show(bool visible) override {
        if (!visible) {
            SDL_HideWindow(win_);
            return;
        }
        SDL_ShowWindow(win_);
        // Only the main window takes the focus on showing, for the same reason as in open().
        if (index() == 0) raise();
    }
    bool visible() const override { return (SDL_GetWindowFlags(win_) & SDL_WINDOW_SHOWN) != 0; }
    void client_size(int* w, int* h) const override {
        int cw = 0, ch = 0;
        SDL_GetWindowSize(win_, &cw, &ch);
        if (w) *w = cw;
        if (h) *h = ch;
    }
    void set_client_size(int w, int h) override {
        SDL_SetWindowSize(win_, detail::clamp_client_size(w), detail::clamp_client_size(h));
    }
    void position(int* x, int* y) const override {
        int px = 0, py = 0;
        SDL_GetWindowPosition(win_, &px, &py);
        if (x) *x = px;
        if (y) *y = py;
    }
    void set_position(int x, int y) override { SDL_SetWindowPosition(win_, x, y); }
    void set_resizable(bool on) override { SDL_SetWindowResizable(win_, on ? SDL_TRUE : SDL_FALSE); }
    void set_bordered(bool on) override { SDL_SetWindowBordered(win_, on ? SDL_TRUE : SDL_FALSE); }
    // SDL reports a negative index on failure; that becomes display 0.
    int display_index() const override { return std::max(0, SDL_GetWindowDisplayIndex(win_)); }
    void raise() override {
        SDL_RaiseWindow(win_);
        // Raising alone may leave the keyboard elsewhere, so the input focus is asked for too.
        SDL_SetWindowInputFocus(win_);
    }
    void minimize() override { SDL_MinimizeWindow(win_); }
    void maximize() override { SDL_MaximizeWindow(win_); }
    void restore() override { SDL_RestoreWindow(win_); }
    void set_always_on_top(bool on) override { SDL_SetWindowAlwaysOnTop(win_, on ? SDL_TRUE : SDL_FALSE); }
    void flash() override { SDL_FlashWindow(win_, SDL_FLASH_BRIEFLY); }
    void set_drag_test(std::function<bool(int x, int y)> draggable) override {
        drag_test_ = std::move(draggable);
        // SDL gets this object as its data pointer and calls drag_hit_test; an empty function
        // removes the hit test altogether.
        SDL_SetWindowHitTest(win_, drag_test_ ? drag_hit_test : nullptr, this);
    }
    // False when no test is set, so every point is a normal client point.
    bool draggable_at(int x, int y) const { return drag_test_ && drag_test_(x, y); }
    bool active() const override { return (SDL_GetWindowFlags(win_) & SDL_WINDOW_INPUT_FOCUS) != 0; }
    bool minimized() const override { return (SDL_GetWindowFlags(win_) & SDL_WINDOW_MINIMIZED) != 0; }
    bool maximized() const override { return (SDL_GetWindowFlags(win_) & SDL_WINDOW_MAXIMIZED) != 0; }
    void set_size_limits(int min_w, int min_h, int max_w, int max_h) override {
        // A limit only applies when both of its sides are positive: (640, 0, ...) sets no minimum,
        // and earlier limits stay as they were.
        if (min_w > 0 && min_h > 0) SDL_SetWindowMinimumSize(win_, min_w, min_h);
        if (max_w > 0 && max_h > 0) SDL_SetWindowMaximumSize(win_, max_w, max_h);
    }

protected:
    void show_caption() override { SDL_SetWindowTitle(win_, caption_utf8().c_str()); }

    void change_fullscreen(bool on) override {
        if (on) {
            // The windowed place is saved before anything changes, so turning full screen off can
            // put the window back where it was.
            SDL_GetWindowPosition(win_, &saved_x_, &saved_y_);
            SDL_GetWindowSize(win_, &saved_w_, &saved_h_);
            // On a bare X server nobody would carry out the request: the window covers the display.
            const char* driver = SDL_GetCurrentVideoDriver();
            // Only the x11 driver is checked for a missing window manager; other drivers go
            // straight to the desktop full-screen request.
            const bool x11 = driver && std::string_view(driver) == "x11";
            if (x11 && !detail::x11_window_manager_running()) {
                cover_display();
                return;
            }
            SDL_SetWindowFullscreen(win_, SDL_WINDOW_FULLSCREEN_DESKTOP);
            // When SDL's flags do not show full screen after the request, the window covers its
            // display by itself instead.
            if (!sdl_fullscreen(win_)) cover_display();
        } else {
            // The windowed place comes back however full screen was made (the window system may
            // have let go of its full screen already and keep the display's size).
            if (covered_)
                SDL_SetWindowBordered(win_, SDL_TRUE);
            else
                SDL_SetWindowFullscreen(win_, 0);
            // Cleared on either path, so a later Resize in follow() can cover the display again if
            // full screen is still asked for.
            covered_ = false;
            // Size is set before position, both from the values saved when full screen was turned
            // on.
            SDL_SetWindowSize(win_, saved_w_, saved_h_);
            SDL_SetWindowPosition(win_, saved_x_, saved_y_);
        }
    }

    // SDL picks the closest mode its display offers; anything but an exact width and height match
    // is refused, e.g. asking for 800 x 600 and being offered 1024 x 768 returns false before the
    // window is touched.
    bool enter_display_mode(int w, int h) override {
        SDL_DisplayMode want{}, got{};
        want.w = w;
        want.h = h;
        const int display = SDL_GetWindowDisplayIndex(win_);
        if (display < 0 || !SDL_GetClosestDisplayMode(display, &want, &got) || got.w != w || got.h != h) return false;
        // The mode is set on the window first, then exclusive full screen uses it; a failure of
        // either returns false.
        if (SDL_SetWindowDisplayMode(win_, &got) != 0) return false;
        return SDL_SetWindowFullscreen(win_, SDL_WINDOW_FULLSCREEN) == 0;
    }

    bool show_frame(const uint32_t* bgra, int w, int h, int stride_bytes, int x, int y) override {
        // A texture is remade only when the frame size changes, so frames of the same size reuse
        // the one streaming texture.
        if (!texture_ || texture_w_ != w || texture_h_ != h) {
            if (texture_) SDL_DestroyTexture(texture_);
            // ARGB8888 is B,G,R,A in memory on a little-endian machine: the canvas goes in as it is.
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
            if (!texture_) {
                // The stored size is cleared so the next call tries to create the texture again.
                texture_w_ = texture_h_ = 0;
                return false;
            }
            // No blending: the alpha byte of the picture is ignored and pixels reach the screen as
            // they are.
            SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
            // The copy target has the texture's own size, so pixels map 1:1 and the linear filter
            // only matters if the renderer scales.
            SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
            texture_w_ = w;
            texture_h_ = h;
        }
        // The stride goes to SDL in bytes as given, so rows may carry padding.
        if (SDL_UpdateTexture(texture_, nullptr, bgra, stride_bytes) != 0) return false;
        // Clearing to black first leaves everything outside the picture's rectangle black.
        SDL_RenderClear(renderer_);
        // The picture sits with its top-left corner at (x, y) in its own size; the renderer clips
        // any part outside the client area.
        const SDL_Rect dst{x, y, w, h};
        if (SDL_RenderCopy(renderer_, texture_, nullptr, &dst) != 0) return false;
        // Only reached when the upload and the copy both succeeded.
        SDL_RenderPresent(renderer_);
        return true;
    }

    // The window system may let go of full screen by itself (no window manager to keep it): a
    // window that should be full screen then covers its display by itself.
    void follow(const WindowEvent& ev) override {
        // Covers the display only once per loss: covered_ stops repeated Resize events from
        // redoing it.
        if (ev.type == WindowEvent::Resize && fullscreen() && !covered_ && !sdl_fullscreen(win_)) cover_display();
    }

private:
    // Makes the window cover its display, borderless: full screen where the desktop has nobody to
    // honour the request (a bare X server has no window manager).
    void cover_display() {
        SDL_Rect b{};
        // A negative display index is taken as display 0; if its bounds cannot be read nothing
        // changes and covered_ stays false.
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(win_)), &b) != 0) return;
        covered_ = true;
        // SDL's own full screen is left first, otherwise the border, place and size below would
        // not take effect.
        if (sdl_fullscreen(win_)) SDL_SetWindowFullscreen(win_, 0);
        SDL_SetWindowBordered(win_, SDL_FALSE);
        SDL_SetWindowPosition(win_, b.x, b.y);
        SDL_SetWindowSize(win_, b.w, b.h);
    }

    SDL_Window* win_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texture_w_ = 0, texture_h_ = 0;
    // Full screen without a window manager that honours the request: the window itself covers
    // the display, borderless, and gets its windowed place back afterwards.
    bool covered_ = false;
    // Written only when full screen is turned on; turning it off reads them back.
    int saved_x_ = 0, saved_y_ = 0, saved_w_ = 0, saved_h_ = 0;
    // Kept here because SDL only holds a pointer to this window, and drag_hit_test reaches the
    // function through it.
    std::function<bool(int, int)> drag_test_;
};

// The data pointer is the SdlWindow given in set_drag_test, and the point is in client
// coordinates, as the drag test expects.
SDL_HitTestResult drag_hit_test(SDL_Window*, const SDL_Point* point, void* data) {
    return static_cast<const SdlWindow*>(data)->draggable_at(point->x, point->y) ? SDL_HITTEST_DRAGGABLE
                                                                                 : SDL_HITTEST_NORMAL;
}

}  // namespace

namespace detail {

std::unique_ptr<Window> create_sdl_window(int index, std::string_view caption_cp932, int client_w, int client_h,
                                          bool visible) {
    // Every window needs the video subsystem; nullptr when it cannot start.
    if (!sdl_video_init()) return nullptr;
    auto window = std::make_unique<SdlWindow>(index, caption_cp932);
    // On failure the unique_ptr destroys the half-made window, releasing whatever open() had
    // created.
    if (!window->open(client_w, client_h, visible)) return nullptr;
    return window;
}

SDL_Window* sdl_window_of(int index) {
    // Null both when no window of that index lives and when it is a headless window, so callers
    // get nullptr either way.
    const auto* w = dynamic_cast<const SdlWindow*>(window_of(index));
    return w ? w->sdl() : nullptr;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Keys

int virtual_key_from_sdl(int scancode, int keycode) {
    // Letters follow the keyboard layout, as the system's key codes do.
    if (keycode >= 'a' && keycode <= 'z') return keycode - 'a' + 'A';
    // Reached when the keycode is not a Latin letter: the key's position then decides, e.g.
    // SDL_SCANCODE_C gives 'A' + 2 = 'C'.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return scancode - SDL_SCANCODE_A + 'A';
    // Scancodes for 1..9 run in order with 0 after 9, so 0 is handled in the switch below.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return scancode - SDL_SCANCODE_1 + '1';
    // F1..F12 become 112..123, e.g. F5 gives 112 + 4 = 116; F13..F24 continue at 124..135.
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return scancode - SDL_SCANCODE_F1 + 112;
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return scancode - SDL_SCANCODE_F13 + 124;
    // Keypad 1..9 become 97..105; keypad 0 (96) is in the switch.
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) return scancode - SDL_SCANCODE_KP_1 + 97;
    switch (scancode) {
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_BACKSPACE: return 8;
        case SDL_SCANCODE_TAB: return 9;
        case SDL_SCANCODE_RETURN:
        // Both Enter keys give 13, so they cannot be told apart afterwards.
        case SDL_SCANCODE_KP_ENTER: return 13;
        case SDL_SCANCODE_PAUSE: return 19;
        case SDL_SCANCODE_CAPSLOCK: return 20;
        case SDL_SCANCODE_INTERNATIONAL4: return 28;  // convert
        case SDL_SCANCODE_INTERNATIONAL5: return 29;  // no convert
        case SDL_SCANCODE_ESCAPE: return 27;
        case SDL_SCANCODE_SPACE: return 32;
        case SDL_SCANCODE_PAGEUP: return 33;
        case SDL_SCANCODE_PAGEDOWN: return 34;
        case SDL_SCANCODE_END: return 35;
        case SDL_SCANCODE_HOME: return 36;
        case SDL_SCANCODE_LEFT: return 37;
        case SDL_SCANCODE_UP: return 38;
        case SDL_SCANCODE_RIGHT: return 39;
        case SDL_SCANCODE_DOWN: return 40;
        case SDL_SCANCODE_PRINTSCREEN: return 44;
        case SDL_SCANCODE_INSERT: return 45;
        case SDL_SCANCODE_DELETE: return 46;
        case SDL_SCANCODE_LGUI: return 91;
        case SDL_SCANCODE_RGUI: return 92;
        case SDL_SCANCODE_APPLICATION: return 93;
        case SDL_SCANCODE_KP_0: return 96;
        case SDL_SCANCODE_KP_MULTIPLY: return 106;
        case SDL_SCANCODE_KP_PLUS: return 107;
        case SDL_SCANCODE_KP_MINUS: return 109;
        case SDL_SCANCODE_KP_PERIOD: return 110;
        case SDL_SCANCODE_KP_DIVIDE: return 111;
        case SDL_SCANCODE_NUMLOCKCLEAR: return 144;
        case SDL_SCANCODE_SCROLLLOCK: return 145;
        // Shift, control and alt get their left and right codes, never a combined one.
        case SDL_SCANCODE_LSHIFT: return 160;
        case SDL_SCANCODE_RSHIFT: return 161;
        case SDL_SCANCODE_LCTRL: return 162;
        case SDL_SCANCODE_RCTRL: return 163;
        case SDL_SCANCODE_LALT: return 164;
        case SDL_SCANCODE_RALT: return 165;
        case SDL_SCANCODE_SEMICOLON: return 186;
        case SDL_SCANCODE_EQUALS: return 187;
        case SDL_SCANCODE_COMMA: return 188;
        case SDL_SCANCODE_MINUS: return 189;
        case SDL_SCANCODE_PERIOD: return 190;
        case SDL_SCANCODE_SLASH: return 191;
        case SDL_SCANCODE_GRAVE: return 192;
        case SDL_SCANCODE_LEFTBRACKET: return 219;
        case SDL_SCANCODE_BACKSLASH:
        case SDL_SCANCODE_INTERNATIONAL3: return 220;  // the yen key of Japanese keyboards
        case SDL_SCANCODE_RIGHTBRACKET: return 221;
        case SDL_SCANCODE_APOSTROPHE: return 222;
        case SDL_SCANCODE_NONUSBACKSLASH:
        case SDL_SCANCODE_INTERNATIONAL1: return 226;  // the "ro" key of Japanese keyboards
        // Keys without a code here give 0, which translate() drops.
        default: return 0;
    }
}

namespace {

// Finds the engine index by comparing the SDL window with each live window; -1 when the id belongs
// to none of them, e.g. a window already destroyed.
int window_index_of(Uint32 window_id) {
    SDL_Window* w = SDL_GetWindowFromID(window_id);
    if (!w) return -1;
    for (int i = 0; i < MAX_WINDOWS; ++i)
        if (detail::sdl_window_of(i) == w) return i;
    return -1;
}

// Any other button gives 0, and translate() drops the event.
int button_of(Uint8 sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return MOUSE_LEFT;
        case SDL_BUTTON_RIGHT: return MOUSE_RIGHT;
        case SDL_BUTTON_MIDDLE: return MOUSE_MIDDLE;
        case SDL_BUTTON_X1: return MOUSE_X1;
        case SDL_BUTTON_X2: return MOUSE_X2;
        default: return 0;
    }
}

// Turns one SDL event into an engine event; false for events the engine does not take.
bool translate(const SDL_Event& e, WindowEvent* out) {
    WindowEvent ev;
    switch (e.type) {
        case SDL_QUIT:
            ev.type = WindowEvent::Quit;
            // SDL_QUIT concerns the whole program, so it is tied to no window.
            ev.window = -1;
            break;
        case SDL_WINDOWEVENT:
            ev.window = window_index_of(e.window.windowID);
            // Window events for windows the engine does not know are dropped; the other events
            // below keep window -1 instead.
            if (ev.window < 0) return false;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: ev.type = WindowEvent::Close; break;
                case SDL_WINDOWEVENT_FOCUS_GAINED: ev.type = WindowEvent::Activate; break;
                case SDL_WINDOWEVENT_FOCUS_LOST: ev.type = WindowEvent::Deactivate; break;
                // SIZE_CHANGED is used because it follows every size change, including those the
                // program makes itself.
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    ev.type = WindowEvent::Resize;
                    ev.x = e.window.data1;
                    ev.y = e.window.data2;
                    break;
                case SDL_WINDOWEVENT_MINIMIZED: ev.type = WindowEvent::Minimize; break;
                case SDL_WINDOWEVENT_MAXIMIZED: ev.type = WindowEvent::Maximize; break;
                case SDL_WINDOWEVENT_RESTORED: ev.type = WindowEvent::Restore; break;
                case SDL_WINDOWEVENT_MOVED:
                    ev.type = WindowEvent::Move;
                    ev.x = e.window.data1;
                    ev.y = e.window.data2;
                    break;
                case SDL_WINDOWEVENT_EXPOSED: ev.type = WindowEvent::Expose; break;
                case SDL_WINDOWEVENT_LEAVE: ev.type = WindowEvent::MouseLeave; break;
                default: return false;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            ev.type = e.type == SDL_KEYDOWN ? WindowEvent::KeyDown : WindowEvent::KeyUp;
            ev.window = window_index_of(e.key.windowID);
            // Held keys arrive as repeated KeyDown events with the same code.
            ev.key = virtual_key_from_sdl(e.key.keysym.scancode, e.key.keysym.sym);
            // Keys with no virtual-key code are dropped.
            if (ev.key == 0) return false;
            break;
        case SDL_MOUSEMOTION:
            ev.type = WindowEvent::MouseMove;
            ev.window = window_index_of(e.motion.windowID);
            ev.x = e.motion.x;
            ev.y = e.motion.y;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // Touches arrive as Touch events; the mouse clicks SDL makes from them would count twice.
            if (e.button.which == SDL_TOUCH_MOUSEID) return false;
            ev.type = e.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::MouseDown : WindowEvent::MouseUp;
            ev.window = window_index_of(e.button.windowID);
            ev.button = button_of(e.button.button);
            // Buttons button_of does not know are dropped.
            if (ev.button == 0) return false;
            ev.x = e.button.x;
            ev.y = e.button.y;
            break;
        case SDL_MOUSEWHEEL: {
            ev.type = WindowEvent::Wheel;
            ev.window = window_index_of(e.wheel.windowID);
            // Fractional notches come through: 0.5 notches gives round(0.5 * 120) = 60, and a
            // flipped wheel is negated so positive always means away from the user.
            float notches = e.wheel.preciseY;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
            ev.wheel = int(std::lround(notches * WHEEL_DELTA));
            // Movements that round to 0 (under 1/240 of a notch) are dropped.
            if (ev.wheel == 0) return false;
            // The cursor comes from the current mouse state, not from the wheel event.
            SDL_GetMouseState(&ev.x, &ev.y);
            break;
        }
        case SDL_DROPFILE:
            ev.type = WindowEvent::DropFile;
            ev.window = window_index_of(e.drop.windowID);
            if (e.drop.file) {
                // The UTF-8 path is turned into cp932, and the string SDL allocated for the event
                // is freed here.
                ev.text = utf8_to_cp932(e.drop.file);
                SDL_free(e.drop.file);
            }
            // The drop point is the mouse position at translation time.
            SDL_GetMouseState(&ev.x, &ev.y);
            break;
        case SDL_DROPCOMPLETE:
            ev.type = WindowEvent::DropComplete;
            ev.window = window_index_of(e.drop.windowID);
            break;
        case SDL_FINGERDOWN: {
            ev.type = WindowEvent::Touch;
            ev.window = window_index_of(e.tfinger.windowID);
            // A finger with no known window is given to the main window.
            if (ev.window < 0) ev.window = 0;
            int w = 0, h = 0;
            if (SDL_Window* sw = detail::sdl_window_of(ev.window)) SDL_GetWindowSize(sw, &w, &h);
            // SDL gives the finger position as a fraction of the window, scaled here by the client
            // size: 0.25 in a 640-wide window gives x = 160; with no window both come out 0.
            ev.x = int(e.tfinger.x * float(w));
            ev.y = int(e.tfinger.y * float(h));
            break;
        }
        case SDL_TEXTINPUT:
            ev.type = WindowEvent::TextInput;
            ev.window = window_index_of(e.text.windowID);
            ev.text = e.text.text;
            break;
        case SDL_TEXTEDITING:
            ev.type = WindowEvent::TextEditing;
            ev.window = window_index_of(e.edit.windowID);
            ev.text = e.edit.text;
            // The caret position SDL reports as the edit start goes in x.
            ev.x = e.edit.start;
            break;
        default: return false;
    }
    *out = std::move(ev);
    return true;
}

}  // namespace

namespace detail {

bool next_sdl_event(WindowEvent* ev) {
    // Headless, or with video not running, there are no window-system events at all.
    if (headless() || !sdl_video_ready()) return false;
    SDL_Event e;
    // Events translate() refuses are consumed and lost; the loop stops at the first one the engine
    // takes.
    while (SDL_PollEvent(&e))
        if (translate(e, ev)) return true;
    return false;
}

}  // namespace detail

void text_input(bool on, int index, int x, int y, int w, int h) {
    // Does nothing headless or before the video subsystem runs.
    if (headless() || !detail::sdl_video_ready()) return;
    if (!on) {
        SDL_StopTextInput();
        return;
    }
    SDL_Rect r{x, y, w, h};
    (void)index;  // SDL keeps one input method area, for the window with the keyboard focus
    // The candidate rectangle is set before text input starts.
    SDL_SetTextInputRect(&r);
    SDL_StartTextInput();
}

}  // namespace zv::platform
