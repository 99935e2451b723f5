// Desktop-wide state the engine samples: display metrics, the keyboard state by virtual-key
// code, the cursor, the clipboard. Headless, the keyboard and cursor follow the events posted
// with post_event() as the message loop takes them, and the clipboard lives in memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

struct DisplayMode {
    int width = 0;
    int height = 0;
    int depth = 32;   // bits per pixel
    int refresh = 0;  // Hz, 0 when unknown
};

// The desktop of the main display (headless: 1920 x 1080, 32 bits, 60 Hz).
bool desktop_mode(DisplayMode* mode);

// The display modes of the main display (headless: the desktop mode only).
std::vector<DisplayMode> display_modes();

// A display attached to the desktop.
struct DisplayDevice {
    std::string name;                         // UTF-8, as the window system names it
    int x = 0, y = 0, width = 0, height = 0;  // its area on the desktop
    bool primary = false;
};
// Every display, the primary one first (headless: one stand-in display of the desktop mode).
std::vector<DisplayDevice> display_devices();

// A sound device and the format it prefers, for reports. 0 where the sound system does not say.
struct SoundDevice {
    std::string name;  // UTF-8
    int channels = 0;
    int rate = 0;  // Hz
    int bits = 0;  // per sample
};
// The sound output devices, or with capture the input devices (headless: none, as the engine
// then opens no device).
std::vector<SoundDevice> sound_devices(bool capture);
// Lets the screen saver start, or keeps it from starting.
void allow_screen_saver(bool on);

// 256 entries indexed by virtual-key code: bit 7 set while down, bit 0 the toggle state of
// Caps Lock, Num Lock and Scroll Lock. Mouse buttons appear as codes 1, 2, 4, 5, 6.
void get_keyboard_state(uint8_t state[256]);
// Clears the headless keyboard state (the window system's own state cannot be changed).
void clear_keyboard_state();

// Cursor position on the screen.
bool get_cursor_pos(int* x, int* y);
void show_cursor(bool on);
bool cursor_shown();
// Moves the cursor to a client point of display window `index` (headless: the recorded position).
void warp_cursor(int index, int x, int y);

// Cursor shapes of the window system.
enum CursorShape {
    CURSOR_ARROW = 0,
    CURSOR_IBEAM = 1,
    CURSOR_WAIT = 2,
    CURSOR_CROSS = 3,
    CURSOR_UP_ARROW = 4,
    CURSOR_SIZE_NWSE = 5,
    CURSOR_SIZE_NESW = 6,
    CURSOR_SIZE_WE = 7,
    CURSOR_SIZE_NS = 8,
    CURSOR_SIZE_ALL = 9,
    CURSOR_NO = 10,
    CURSOR_HAND = 11,
    CURSOR_APP_STARTING = 12,
    CURSOR_HELP = 13,
};
// Sets the cursor of the engine's windows to a system shape (anything unknown is the arrow).
void set_cursor_shape(int shape);
// Sets it to a top-down B,G,R,A picture with its hot spot. False when the window system refuses.
bool set_cursor_picture(const uint32_t* bgra, int w, int h, int hot_x, int hot_y);
// What the cursor is: a shape number, or -1 for a picture (headless: what was last set).
int cursor_shape();

// Clipboard text in cp932.
bool set_clipboard_text(std::string_view cp932);
std::string clipboard_text();

}  // namespace zv::platform
