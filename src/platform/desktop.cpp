/*
 * Answers desktop queries from SDL when a video window system is up, and otherwise from headless
 * state guarded by g_mutex: a 256-entry key table, the cursor position, visibility and shape, and
 * an in-memory clipboard. Headless, detail::headless_track_event feeds the key table and cursor
 * from window events, and the getters copy them out under the lock. show_cursor and
 * set_cursor_shape record their values in both modes, so cursor_shown and cursor_shape never ask
 * SDL. Clipboard text stays cp932 inside the engine and is converted to UTF-8 only at SDL's edge.
 */
#include "platform/desktop.h"

#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sdl_video.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zv::platform {

namespace {

std::mutex g_mutex;  // guards the headless desktop below
uint8_t g_keys[256] = {};
int g_cursorX = 0, g_cursorY = 0;
bool g_cursorShown = true;
int g_cursorShape = 0;
// Owned here: use_sdl_cursor frees the previous cursor only after SDL has switched to the new one.
SDL_Cursor* g_sdlCursor = nullptr;  // the cursor made last (SDL keeps using it until replaced)
std::string g_clipboard;            // cp932

// SDL is used only when not headless and the SDL video layer reports ready; otherwise each query
// falls back to the in-memory state.
bool use_sdl() { return !headless() && detail::sdl_video_ready(); }

// Maps the engine's button constants to the virtual-key codes of the key table; an unknown button
// gives 0, which set_key ignores.
int button_key(int button) {
    switch (button) {
        case MOUSE_LEFT: return 1;
        case MOUSE_RIGHT: return 2;
        case MOUSE_MIDDLE: return 4;
        case MOUSE_X1: return 5;
        case MOUSE_X2: return 6;
        default: return 0;
    }
}

// The generic Shift, Ctrl and Alt codes are down while either of their sides is.
void derive_generic_modifiers(uint8_t* keys) {
    // Bit 0 of the generic code is kept, and bit 7 is the OR of both sides' down bits, e.g.
    // keys[160]=0x80 and keys[161]=0 give keys[16]=0x80.
    keys[16] = uint8_t((keys[16] & 1) | ((keys[160] | keys[161]) & 0x80));
    keys[17] = uint8_t((keys[17] & 1) | ((keys[162] | keys[163]) & 0x80));
    keys[18] = uint8_t((keys[18] & 1) | ((keys[164] | keys[165]) & 0x80));
}

void set_key(uint8_t* keys, int vk, bool down) {
    // Codes outside 1..255 are dropped, so an unmapped key or button (0) never touches the table.
    if (vk <= 0 || vk > 255) return;
    // A generic code without a side counts as the left one.
    if (vk == 16) vk = 160;
    if (vk == 17) vk = 162;
    if (vk == 18) vk = 164;
    if (down) {
        keys[vk] |= 0x80;
    } else {
        keys[vk] &= 0x7F;
    }
    // Recomputed after every change so that releasing left Shift while right Shift is held still
    // leaves code 16 down.
    derive_generic_modifiers(keys);
}

}  // namespace

namespace detail {

void headless_track_event(const WindowEvent& ev, int window_x, int window_y) {
    std::lock_guard<std::mutex> lock(g_mutex);
    switch (ev.type) {
        case WindowEvent::KeyDown:
        case WindowEvent::KeyUp:
            // Caps Lock, Num Lock and Scroll Lock flip bit 0 on presses only, so a press and
            // release pair toggles once; bit 7 still follows the key through set_key.
            if (ev.key == 20 || ev.key == 144 || ev.key == 145) {
                if (ev.type == WindowEvent::KeyDown) g_keys[ev.key] ^= 1;  // toggle state
            }
            set_key(g_keys, ev.key, ev.type == WindowEvent::KeyDown);
            break;
        case WindowEvent::MouseDown:
        case WindowEvent::MouseUp:
            set_key(g_keys, button_key(ev.button), ev.type == WindowEvent::MouseDown);
            // Event coordinates are relative to the window, so the window's position is added to
            // give the screen position that get_cursor_pos reports.
            g_cursorX = window_x + ev.x;
            g_cursorY = window_y + ev.y;
            break;
        case WindowEvent::MouseMove:
        case WindowEvent::Wheel:
        case WindowEvent::Touch:
            g_cursorX = window_x + ev.x;
            g_cursorY = window_y + ev.y;
            break;
        default: break;
    }
}

}  // namespace detail

bool desktop_mode(DisplayMode* mode) {
    if (!mode) return false;
    if (!use_sdl()) {
        *mode = DisplayMode{1920, 1080, 32, 60};
        return true;
    }
    SDL_DisplayMode dm{};
    // A failed SDL query returns false and leaves *mode untouched.
    if (SDL_GetDesktopDisplayMode(0, &dm) != 0) return false;
    int bits = int(SDL_BITSPERPIXEL(dm.format));
    mode->width = dm.w;
    mode->height = dm.h;
    mode->depth = bits == 24 ? 32 : bits;  // true colour is reported as 32 bits
    mode->refresh = dm.refresh_rate;
    return true;
}

void get_keyboard_state(uint8_t state[256]) {
    if (!state) return;
    if (!use_sdl()) {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::memcpy(state, g_keys, 256);
        return;
    }
    // The table is rebuilt on each call: each pressed scancode is translated by
    // virtual_key_from_sdl, and codes outside 1..255 are skipped.
    std::memset(state, 0, 256);
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    for (int sc = 0; keys && sc < count; ++sc) {
        if (!keys[sc]) continue;
        int vk = virtual_key_from_sdl(sc, SDL_GetKeyFromScancode(SDL_Scancode(sc)));
        if (vk > 0 && vk < 256) state[vk] |= 0x80;
    }
    // Buttons come from SDL's global mouse state and set bit 7 of the same codes button_key gives
    // headless.
    Uint32 buttons = SDL_GetGlobalMouseState(nullptr, nullptr);
    if (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) state[1] |= 0x80;
    if (buttons & SDL_BUTTON(SDL_BUTTON_RIGHT)) state[2] |= 0x80;
    if (buttons & SDL_BUTTON(SDL_BUTTON_MIDDLE)) state[4] |= 0x80;
    if (buttons & SDL_BUTTON(SDL_BUTTON_X1)) state[5] |= 0x80;
    if (buttons & SDL_BUTTON(SDL_BUTTON_X2)) state[6] |= 0x80;
    SDL_Keymod mods = SDL_GetModState();
    // Lock states go into bit 0 from SDL's modifier flags, matching the headless toggle bit.
    if (mods & KMOD_CAPS) state[20] |= 1;
    if (mods & KMOD_NUM) state[144] |= 1;
    if (mods & KMOD_SCROLL) state[145] |= 1;
    // Runs last so the generic Shift, Ctrl and Alt codes reflect the side codes filled in above.
    derive_generic_modifiers(state);
}

// Clears the lock toggles too; with SDL the table is not read, because get_keyboard_state rebuilds
// its answer from SDL.
void clear_keyboard_state() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::memset(g_keys, 0, sizeof g_keys);
}

bool get_cursor_pos(int* x, int* y) {
    int cx = 0, cy = 0;
    if (use_sdl()) {
        SDL_GetGlobalMouseState(&cx, &cy);
    } else {
        std::lock_guard<std::mutex> lock(g_mutex);
        cx = g_cursorX;
        cy = g_cursorY;
    }
    // Either pointer may be null to skip that coordinate; the result is always true.
    if (x) *x = cx;
    if (y) *y = cy;
    return true;
}

void show_cursor(bool on) {
    {
        // Recorded in both modes so cursor_shown can answer from memory; the lock is released
        // before SDL is called.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_cursorShown = on;
    }
    if (use_sdl()) SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE);
}

std::vector<DisplayMode> display_modes() {
    std::vector<DisplayMode> modes;
    if (use_sdl()) {
        const int n = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m{};
            if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
            // Uses the same 24-to-32 depth rule as desktop_mode; modes that SDL fails to report
            // are skipped.
            modes.push_back({m.w, m.h, int(SDL_BITSPERPIXEL(m.format)) == 24 ? 32 : int(SDL_BITSPERPIXEL(m.format)),
                             m.refresh_rate});
        }
        return modes;
    }
    // Headless, the list is the single desktop mode.
    DisplayMode d;
    if (desktop_mode(&d)) modes.push_back(d);
    return modes;
}

std::vector<DisplayDevice> display_devices() {
    std::vector<DisplayDevice> displays;
    if (!use_sdl()) {
        DisplayMode d;
        if (desktop_mode(&d)) displays.push_back({"headless", 0, 0, d.width, d.height, true});
        return displays;
    }
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        DisplayDevice d;
        const char* name = SDL_GetDisplayName(i);
        d.name = name ? name : "";
        SDL_Rect r{};
        // If the bounds query fails, the entry keeps only its name and a zero area; on success the
        // assignment rebuilds it and resets primary, which is set just below.
        if (SDL_GetDisplayBounds(i, &r) == 0) d = {d.name, r.x, r.y, r.w, r.h, false};
        // SDL lists the primary display first.
        d.primary = i == 0;
        displays.push_back(std::move(d));
    }
    return displays;
}

std::vector<SoundDevice> sound_devices(bool capture) {
    std::vector<SoundDevice> devices;
    if (headless()) return devices;
    // The audio subsystem counts its users: this does not disturb an open device.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return devices;
    const int iscapture = capture ? 1 : 0;
    const int n = SDL_GetNumAudioDevices(iscapture);
    for (int i = 0; i < n; ++i) {
        SoundDevice d;
        const char* name = SDL_GetAudioDeviceName(i, iscapture);
        d.name = name ? name : "";
#if SDL_VERSION_ATLEAST(2, 0, 16)
        SDL_AudioSpec spec{};
        if (SDL_GetAudioDeviceSpec(i, iscapture, &spec) == 0) {
            d.channels = spec.channels;
            d.rate = spec.freq;
            d.bits = int(SDL_AUDIO_BITSIZE(spec.format));
        }
#endif
        devices.push_back(std::move(d));
    }
    // Balances the successful SDL_InitSubSystem above, so the subsystem's user count is what it
    // was before the call.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return devices;
}

void allow_screen_saver(bool on) {
    // Headless, there is no screen saver to control, so the call does nothing.
    if (!use_sdl()) return;
    if (on)
        SDL_EnableScreenSaver();
    else
        SDL_DisableScreenSaver();
}

bool cursor_shown() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_cursorShown;
}

void warp_cursor(int index, int x, int y) {
    if (use_sdl()) {
        // With SDL the point stays client-relative and SDL moves the real pointer; an unknown
        // window index does nothing.
        if (SDL_Window* w = detail::sdl_window_of(index)) SDL_WarpMouseInWindow(w, x, y);
        return;
    }
    // Headless, the recorded position is the window position plus the client point; with no such
    // window the point is used as a screen point.
    int wx = 0, wy = 0;
    if (Window* w = window_of(index)) w->position(&wx, &wy);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cursorX = wx + x;
    g_cursorY = wy + y;
}

namespace {

SDL_SystemCursor sdl_shape(int shape) {
    switch (shape) {
        case CURSOR_IBEAM: return SDL_SYSTEM_CURSOR_IBEAM;
        case CURSOR_WAIT: return SDL_SYSTEM_CURSOR_WAIT;
        case CURSOR_CROSS: return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case CURSOR_UP_ARROW: return SDL_SYSTEM_CURSOR_ARROW;  // the window systems here have no up arrow
        case CURSOR_SIZE_NWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
        case CURSOR_SIZE_NESW: return SDL_SYSTEM_CURSOR_SIZENESW;
        case CURSOR_SIZE_WE: return SDL_SYSTEM_CURSOR_SIZEWE;
        case CURSOR_SIZE_NS: return SDL_SYSTEM_CURSOR_SIZENS;
        case CURSOR_SIZE_ALL: return SDL_SYSTEM_CURSOR_SIZEALL;
        case CURSOR_NO: return SDL_SYSTEM_CURSOR_NO;
        case CURSOR_HAND: return SDL_SYSTEM_CURSOR_HAND;
        case CURSOR_APP_STARTING: return SDL_SYSTEM_CURSOR_WAITARROW;
        case CURSOR_HELP: return SDL_SYSTEM_CURSOR_ARROW;  // no help shape either
        default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

// Both cursor constructors can return null, and then the current cursor stays. The new cursor is
// set before the old one is freed, so SDL never keeps using a freed cursor.
void use_sdl_cursor(SDL_Cursor* c) {
    if (!c) return;
    SDL_SetCursor(c);
    if (g_sdlCursor) SDL_FreeCursor(g_sdlCursor);
    g_sdlCursor = c;
}

}  // namespace

void set_cursor_shape(int shape) {
    // Out-of-range shapes become the arrow, and asking for the current shape again returns early
    // without creating another cursor.
    if (shape < CURSOR_ARROW || shape > CURSOR_HELP) shape = CURSOR_ARROW;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_cursorShape == shape) return;
        g_cursorShape = shape;
    }
    if (use_sdl()) use_sdl_cursor(SDL_CreateSystemCursor(sdl_shape(shape)));
}

bool set_cursor_picture(const uint32_t* bgra, int w, int h, int hot_x, int hot_y) {
    if (!bgra || w <= 0 || h <= 0 || w > 256 || h > 256) return false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // -1 marks a picture, which also lets a later set_cursor_shape go through even for the
        // shape used before the picture.
        g_cursorShape = -1;
    }
    if (!use_sdl()) return true;
    SDL_Surface* s =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(bgra), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return false;
    // The hot spot is clamped into the picture, e.g. hot_x 40 on a 32-wide picture becomes 31.
    SDL_Cursor* c = SDL_CreateColorCursor(s, std::clamp(hot_x, 0, w - 1), std::clamp(hot_y, 0, h - 1));
    SDL_FreeSurface(s);
    use_sdl_cursor(c);
    // Even when the window system refuses, the recorded shape stays -1.
    return c != nullptr;
}

int cursor_shape() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_cursorShape;
}

bool set_clipboard_text(std::string_view cp932) {
    // SDL's clipboard takes UTF-8, so the cp932 text is converted, with unconvertible characters
    // becoming '?'.
    if (use_sdl()) return SDL_SetClipboardText(cp932_to_utf8(cp932).c_str()) == 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clipboard.assign(cp932);
    return true;
}

std::string clipboard_text() {
    if (use_sdl()) {
        char* text = SDL_GetClipboardText();
        // Converted back to cp932, with unmappable characters as '?', before SDL's copy is
        // released with SDL_free.
        std::string result = text ? utf8_to_cp932(text) : std::string();
        SDL_free(text);
        return result;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_clipboard;
}

}  // namespace zv::platform
