#include "platform/window.h"

#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sdl_video.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

namespace zv::platform {

// ---------------------------------------------------------------------------------------------
// SDL video subsystem

namespace {
std::mutex g_videoMutex;
int g_videoState = 0;  // 0 not tried, 1 running, -1 failed
SDL_threadID g_videoThread = 0;

constexpr int MAX_CLIENT = 16384;
}  // namespace

namespace detail {

bool sdl_video_init() {
    std::lock_guard<std::mutex> lock(g_videoMutex);
    if (g_videoState != 0) return g_videoState > 0;
    // Closing the last window is a request to the engine, not the end of the program.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        g_videoState = -1;
        return false;
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    SDL_StopTextInput();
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

struct Window::Impl {
    int index = 0;
    bool headless = true;
    SDL_Window* win = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureW = 0, textureH = 0;
    std::string caption;  // UTF-8
    // Headless state (an SDL window asks SDL).
    int w = 0, h = 0, x = 0, y = 0;
    bool visible = false;
    bool active = true;
    bool minimized = false;
    bool fullscreen = false;
    bool keepFrame = false;
    bool maximized = false;
    // Full screen without a window manager that honours the request: the window itself covers
    // the display, borderless, and gets its windowed place back afterwards.
    bool covered = false;
    int savedX = 0, savedY = 0, savedW = 0, savedH = 0;
    std::function<bool(int, int)> dragTest;
    std::vector<uint32_t> frame;
    int frameW = 0, frameH = 0;
};

namespace {

std::mutex g_registryMutex;
Window* g_windows[MAX_WINDOWS] = {};

std::mutex g_queueMutex;
std::deque<WindowEvent> g_posted;      // post_event / post_quit
std::deque<WindowEvent> g_translated;  // taken from SDL, not yet handed out

int clamp_size(int v) { return v < 1 ? 1 : v > MAX_CLIENT ? MAX_CLIENT : v; }

}  // namespace

struct WindowAccess {
    static Window::Impl* impl(Window* w) { return w ? w->m.get() : nullptr; }
    static std::unique_ptr<Window> make(std::unique_ptr<Window::Impl> impl) {
        return std::unique_ptr<Window>(new Window(std::move(impl)));
    }
};

namespace detail {
SDL_Window* sdl_window_of(int index) {
    if (index < 0 || index >= MAX_WINDOWS) return nullptr;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Window::Impl* impl = WindowAccess::impl(g_windows[index]);
    return impl ? impl->win : nullptr;
}
}  // namespace detail

Window::Window(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

Window::~Window() {
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        if (g_windows[m->index] == this) g_windows[m->index] = nullptr;
    }
    if (m->texture) SDL_DestroyTexture(m->texture);
    if (m->renderer) SDL_DestroyRenderer(m->renderer);
    if (m->win) SDL_DestroyWindow(m->win);
}

std::unique_ptr<Window> create_window(int index, std::string_view caption_cp932, int client_w, int client_h,
                                      bool visible) {
    if (index < 0 || index >= MAX_WINDOWS) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        if (g_windows[index]) return nullptr;
    }
    auto impl = std::make_unique<Window::Impl>();
    impl->index = index;
    impl->caption = cp932_to_utf8(caption_cp932);
    impl->w = clamp_size(client_w);
    impl->h = clamp_size(client_h);
    impl->visible = visible;
    impl->headless = headless();
    impl->keepFrame = impl->headless;

    if (!impl->headless) {
        if (!detail::sdl_video_init()) return nullptr;
        Uint32 flags = visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        impl->win = SDL_CreateWindow(impl->caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, impl->w,
                                     impl->h, flags);
        if (!impl->win) return nullptr;
        // The engine paces its own frames: no waiting for the vertical blank.
        impl->renderer = SDL_CreateRenderer(impl->win, -1, SDL_RENDERER_ACCELERATED);
        if (!impl->renderer) impl->renderer = SDL_CreateRenderer(impl->win, -1, SDL_RENDERER_SOFTWARE);
        if (!impl->renderer) {
            SDL_DestroyWindow(impl->win);
            return nullptr;
        }
        SDL_SetRenderDrawColor(impl->renderer, 0, 0, 0, 255);
        // Only the main window takes the keyboard when it appears: a sub-window that took it would
        // make the main window inactive, which pauses the game.
        if (visible && index == 0) {
            SDL_RaiseWindow(impl->win);
            SDL_SetWindowInputFocus(impl->win);
        }
    }
    std::unique_ptr<Window> window = WindowAccess::make(std::move(impl));
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (g_windows[index]) return nullptr;  // another thread was quicker
    g_windows[index] = window.get();
    return window;
}

Window* window_of(int index) {
    if (index < 0 || index >= MAX_WINDOWS) return nullptr;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return g_windows[index];
}

int Window::index() const { return m->index; }
bool Window::is_headless() const { return m->headless; }

void Window::show(bool visible) {
    m->visible = visible;
    if (!m->win) return;
    if (visible) {
        SDL_ShowWindow(m->win);
        if (m->index == 0) {
            SDL_RaiseWindow(m->win);
            SDL_SetWindowInputFocus(m->win);
        }
    } else {
        SDL_HideWindow(m->win);
    }
}

bool Window::visible() const {
    if (m->win) return (SDL_GetWindowFlags(m->win) & SDL_WINDOW_SHOWN) != 0;
    return m->visible;
}

void Window::set_caption(std::string_view caption_cp932) {
    m->caption = cp932_to_utf8(caption_cp932);
    if (m->win) SDL_SetWindowTitle(m->win, m->caption.c_str());
}

std::string Window::caption_utf8() const { return m->caption; }

void Window::client_size(int* w, int* h) const {
    int cw = m->w, ch = m->h;
    if (m->win) SDL_GetWindowSize(m->win, &cw, &ch);
    if (w) *w = cw;
    if (h) *h = ch;
}

void Window::set_client_size(int w, int h) {
    m->w = clamp_size(w);
    m->h = clamp_size(h);
    if (m->win) SDL_SetWindowSize(m->win, m->w, m->h);
}

void Window::position(int* x, int* y) const {
    int px = m->x, py = m->y;
    if (m->win) SDL_GetWindowPosition(m->win, &px, &py);
    if (x) *x = px;
    if (y) *y = py;
}

void Window::set_position(int x, int y) {
    m->x = x;
    m->y = y;
    if (m->win) SDL_SetWindowPosition(m->win, x, y);
}

void Window::set_resizable(bool on) {
    if (m->win) SDL_SetWindowResizable(m->win, on ? SDL_TRUE : SDL_FALSE);
}

void Window::set_bordered(bool on) {
    if (m->win) SDL_SetWindowBordered(m->win, on ? SDL_TRUE : SDL_FALSE);
}

namespace {

bool sdl_fullscreen(SDL_Window* w) {
    return (SDL_GetWindowFlags(w) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

// Makes the window cover its display, borderless: full screen where the desktop has nobody to
// honour the request (a bare X server has no window manager).
void cover_display(Window::Impl* m) {
    SDL_Rect b{};
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(m->win)), &b) != 0) return;
    m->covered = true;
    if (sdl_fullscreen(m->win)) SDL_SetWindowFullscreen(m->win, 0);
    SDL_SetWindowBordered(m->win, SDL_FALSE);
    SDL_SetWindowPosition(m->win, b.x, b.y);
    SDL_SetWindowSize(m->win, b.w, b.h);
}

}  // namespace

void Window::set_fullscreen(bool on) {
    if (on == m->fullscreen) return;
    m->fullscreen = on;
    if (!m->win) return;
    if (on) {
        SDL_GetWindowPosition(m->win, &m->savedX, &m->savedY);
        SDL_GetWindowSize(m->win, &m->savedW, &m->savedH);
        // On a bare X server nobody would carry out the request: the window covers the display.
        const char* driver = SDL_GetCurrentVideoDriver();
        const bool x11 = driver && std::string_view(driver) == "x11";
        if (x11 && !detail::x11_window_manager_running()) {
            cover_display(m.get());
            return;
        }
        SDL_SetWindowFullscreen(m->win, SDL_WINDOW_FULLSCREEN_DESKTOP);
        if (!sdl_fullscreen(m->win)) cover_display(m.get());
    } else {
        // The windowed place comes back however full screen was made (the window system may
        // have let go of its full screen already and keep the display's size).
        if (m->covered)
            SDL_SetWindowBordered(m->win, SDL_TRUE);
        else
            SDL_SetWindowFullscreen(m->win, 0);
        m->covered = false;
        SDL_SetWindowSize(m->win, m->savedW, m->savedH);
        SDL_SetWindowPosition(m->win, m->savedX, m->savedY);
    }
}

void Window::check_fullscreen() {
    if (m->win && m->fullscreen && !m->covered && !sdl_fullscreen(m->win)) cover_display(m.get());
}

bool Window::set_fullscreen_mode(int w, int h) {
    if (!m->win) {
        m->fullscreen = true;
        return true;
    }
    SDL_DisplayMode want{}, got{};
    want.w = w;
    want.h = h;
    const int display = SDL_GetWindowDisplayIndex(m->win);
    if (display < 0 || !SDL_GetClosestDisplayMode(display, &want, &got) || got.w != w || got.h != h) return false;
    if (SDL_SetWindowDisplayMode(m->win, &got) != 0) return false;
    if (SDL_SetWindowFullscreen(m->win, SDL_WINDOW_FULLSCREEN) != 0) return false;
    m->fullscreen = true;
    return true;
}

bool Window::fullscreen() const { return m->fullscreen; }

int Window::display_index() const { return m->win ? std::max(0, SDL_GetWindowDisplayIndex(m->win)) : 0; }

void Window::raise() {
    if (m->win) {
        SDL_RaiseWindow(m->win);
        SDL_SetWindowInputFocus(m->win);
    }
}

void Window::minimize() {
    if (m->win)
        SDL_MinimizeWindow(m->win);
    else
        m->minimized = true;
}

void Window::maximize() {
    if (m->win)
        SDL_MaximizeWindow(m->win);
    else
        m->maximized = true;
}

void Window::restore() {
    if (m->win) {
        SDL_RestoreWindow(m->win);
    } else {
        m->minimized = false;
        m->maximized = false;
    }
}

void Window::set_always_on_top(bool on) {
    if (m->win) SDL_SetWindowAlwaysOnTop(m->win, on ? SDL_TRUE : SDL_FALSE);
}

void Window::flash() {
    if (m->win) SDL_FlashWindow(m->win, SDL_FLASH_BRIEFLY);
}

namespace {
SDL_HitTestResult drag_hit_test(SDL_Window*, const SDL_Point* point, void* data) {
    const Window::Impl* impl = static_cast<const Window::Impl*>(data);
    return impl->dragTest && impl->dragTest(point->x, point->y) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}
}  // namespace

void Window::set_drag_test(std::function<bool(int x, int y)> draggable) {
    m->dragTest = std::move(draggable);
    if (m->win) SDL_SetWindowHitTest(m->win, m->dragTest ? drag_hit_test : nullptr, m.get());
}

bool Window::active() const {
    if (m->win) return (SDL_GetWindowFlags(m->win) & SDL_WINDOW_INPUT_FOCUS) != 0;
    return m->active && !m->minimized;
}

bool Window::minimized() const {
    if (m->win) return (SDL_GetWindowFlags(m->win) & SDL_WINDOW_MINIMIZED) != 0;
    return m->minimized;
}

void Window::screen_to_client(int* x, int* y) const {
    int px = 0, py = 0;
    position(&px, &py);
    if (x) *x -= px;
    if (y) *y -= py;
}

bool Window::maximized() const {
    if (m->win) return (SDL_GetWindowFlags(m->win) & SDL_WINDOW_MAXIMIZED) != 0;
    return m->maximized;
}

void Window::set_size_limits(int min_w, int min_h, int max_w, int max_h) {
    if (!m->win) return;
    if (min_w > 0 && min_h > 0) SDL_SetWindowMinimumSize(m->win, min_w, min_h);
    if (max_w > 0 && max_h > 0) SDL_SetWindowMaximumSize(m->win, max_w, max_h);
}

bool Window::present(const uint32_t* bgra, int w, int h, int stride_bytes, int x, int y) {
    if (!bgra || w <= 0 || h <= 0 || w > MAX_CLIENT || h > MAX_CLIENT || stride_bytes < w * 4) return false;
    if (m->keepFrame) {
        try {
            m->frame.resize(size_t(w) * size_t(h));
        } catch (...) {
            m->frame.clear();
            m->frameW = m->frameH = 0;
            return false;
        }
        const uint8_t* src = reinterpret_cast<const uint8_t*>(bgra);
        for (int row = 0; row < h; ++row)
            std::memcpy(m->frame.data() + size_t(row) * size_t(w), src + size_t(row) * size_t(stride_bytes),
                        size_t(w) * 4);
        m->frameW = w;
        m->frameH = h;
    }
    if (!m->renderer) return true;
    if (!m->texture || m->textureW != w || m->textureH != h) {
        if (m->texture) SDL_DestroyTexture(m->texture);
        // ARGB8888 is B,G,R,A in memory on a little-endian machine: the canvas goes in as it is.
        m->texture = SDL_CreateTexture(m->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!m->texture) {
            m->textureW = m->textureH = 0;
            return false;
        }
        SDL_SetTextureBlendMode(m->texture, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(m->texture, SDL_ScaleModeLinear);
        m->textureW = w;
        m->textureH = h;
    }
    if (SDL_UpdateTexture(m->texture, nullptr, bgra, stride_bytes) != 0) return false;
    SDL_RenderClear(m->renderer);
    const SDL_Rect dst{x, y, w, h};
    if (SDL_RenderCopy(m->renderer, m->texture, nullptr, &dst) != 0) return false;
    SDL_RenderPresent(m->renderer);
    return true;
}

void Window::keep_last_frame(bool on) {
    m->keepFrame = on || m->headless;
    if (!m->keepFrame) {
        m->frame.clear();
        m->frame.shrink_to_fit();
        m->frameW = m->frameH = 0;
    }
}

const std::vector<uint32_t>& Window::last_frame(int* w, int* h) const {
    if (w) *w = m->frameW;
    if (h) *h = m->frameH;
    return m->frame;
}

// ---------------------------------------------------------------------------------------------
// Keys

int virtual_key_from_sdl(int scancode, int keycode) {
    // Letters follow the keyboard layout, as the system's key codes do.
    if (keycode >= 'a' && keycode <= 'z') return keycode - 'a' + 'A';
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return scancode - SDL_SCANCODE_A + 'A';
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return scancode - SDL_SCANCODE_1 + '1';
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return scancode - SDL_SCANCODE_F1 + 112;
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return scancode - SDL_SCANCODE_F13 + 124;
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) return scancode - SDL_SCANCODE_KP_1 + 97;
    switch (scancode) {
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_BACKSPACE: return 8;
        case SDL_SCANCODE_TAB: return 9;
        case SDL_SCANCODE_RETURN:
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
        default: return 0;
    }
}

namespace {

int window_index_of(Uint32 window_id) {
    SDL_Window* w = SDL_GetWindowFromID(window_id);
    if (!w) return -1;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (int i = 0; i < MAX_WINDOWS; ++i) {
        Window::Impl* impl = WindowAccess::impl(g_windows[i]);
        if (impl && impl->win == w) return i;
    }
    return -1;
}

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
            ev.window = -1;
            break;
        case SDL_WINDOWEVENT:
            ev.window = window_index_of(e.window.windowID);
            if (ev.window < 0) return false;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: ev.type = WindowEvent::Close; break;
                case SDL_WINDOWEVENT_FOCUS_GAINED: ev.type = WindowEvent::Activate; break;
                case SDL_WINDOWEVENT_FOCUS_LOST: ev.type = WindowEvent::Deactivate; break;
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
            ev.key = virtual_key_from_sdl(e.key.keysym.scancode, e.key.keysym.sym);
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
            if (ev.button == 0) return false;
            ev.x = e.button.x;
            ev.y = e.button.y;
            break;
        case SDL_MOUSEWHEEL: {
            ev.type = WindowEvent::Wheel;
            ev.window = window_index_of(e.wheel.windowID);
            float notches = e.wheel.preciseY;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
            ev.wheel = int(std::lround(notches * WHEEL_DELTA));
            if (ev.wheel == 0) return false;
            SDL_GetMouseState(&ev.x, &ev.y);
            break;
        }
        case SDL_DROPFILE:
            ev.type = WindowEvent::DropFile;
            ev.window = window_index_of(e.drop.windowID);
            if (e.drop.file) {
                ev.text = utf8_to_cp932(e.drop.file);
                SDL_free(e.drop.file);
            }
            SDL_GetMouseState(&ev.x, &ev.y);
            break;
        case SDL_DROPCOMPLETE:
            ev.type = WindowEvent::DropComplete;
            ev.window = window_index_of(e.drop.windowID);
            break;
        case SDL_FINGERDOWN: {
            ev.type = WindowEvent::Touch;
            ev.window = window_index_of(e.tfinger.windowID);
            if (ev.window < 0) ev.window = 0;
            int w = 0, h = 0;
            if (SDL_Window* sw = detail::sdl_window_of(ev.window)) SDL_GetWindowSize(sw, &w, &h);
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
            ev.x = e.edit.start;
            break;
        default: return false;
    }
    *out = std::move(ev);
    return true;
}

// Moves window-system events into g_translated until one is there or none is left.
void pump_sdl() {
    if (headless() || !detail::sdl_video_ready()) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        WindowEvent ev;
        if (!translate(e, &ev)) continue;
        // The window system may let go of full screen by itself (no window manager to keep it).
        if (ev.type == WindowEvent::Resize)
            if (Window* w = window_of(ev.window)) w->check_fullscreen();
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_translated.push_back(std::move(ev));
        return;
    }
}

// A headless window follows the events that concern it.
void apply_headless(const WindowEvent& ev) {
    int wx = 0, wy = 0;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        Window::Impl* impl =
            ev.window >= 0 && ev.window < MAX_WINDOWS ? WindowAccess::impl(g_windows[ev.window]) : nullptr;
        if (impl && impl->headless) {
            switch (ev.type) {
                case WindowEvent::Activate: impl->active = true; break;
                case WindowEvent::Deactivate: impl->active = false; break;
                case WindowEvent::Minimize: impl->minimized = true; break;
                case WindowEvent::Restore: impl->minimized = false; break;
                case WindowEvent::Resize:
                    impl->w = clamp_size(ev.x);
                    impl->h = clamp_size(ev.y);
                    break;
                case WindowEvent::Move:
                    impl->x = ev.x;
                    impl->y = ev.y;
                    break;
                default: break;
            }
            wx = impl->x;
            wy = impl->y;
        }
    }
    detail::headless_track_event(ev, wx, wy);
}

}  // namespace

bool poll_event(WindowEvent* ev) {
    if (!ev) return false;
    bool fromQueue = false;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (!g_posted.empty()) {
            *ev = std::move(g_posted.front());
            g_posted.pop_front();
            fromQueue = true;
        }
    }
    if (!fromQueue) {
        // The queue lock is not held while pumping: translation takes the registry lock.
        bool empty;
        {
            std::lock_guard<std::mutex> lock(g_queueMutex);
            empty = g_translated.empty();
        }
        if (empty) pump_sdl();
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (g_translated.empty()) return false;
        *ev = std::move(g_translated.front());
        g_translated.pop_front();
    }
    if (headless()) apply_headless(*ev);
    return true;
}

bool peek_event() {
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (!g_posted.empty() || !g_translated.empty()) return true;
    }
    pump_sdl();
    std::lock_guard<std::mutex> lock(g_queueMutex);
    return !g_translated.empty();
}

void post_quit(int exit_code) {
    WindowEvent ev;
    ev.type = WindowEvent::Quit;
    ev.window = -1;
    ev.key = exit_code;
    post_event(ev);
}

void post_event(const WindowEvent& ev) {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_posted.push_back(ev);
}

void text_input(bool on, int index, int x, int y, int w, int h) {
    if (headless() || !detail::sdl_video_ready()) return;
    if (!on) {
        SDL_StopTextInput();
        return;
    }
    SDL_Rect r{x, y, w, h};
    (void)index;  // SDL keeps one input method area, for the window with the keyboard focus
    SDL_SetTextInputRect(&r);
    SDL_StartTextInput();
}

void shutdown_windows() {
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_translated.clear();
    }
    detail::sdl_video_quit();
}

}  // namespace zv::platform
