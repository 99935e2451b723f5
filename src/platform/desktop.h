// Desktop-wide state the engine samples: display metrics, the keyboard state by virtual-key
// code, the cursor, the clipboard. Headless, the keyboard and cursor follow the events posted
// with post_event() as the message loop takes them, and the clipboard lives in memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::platform {

struct DisplayMode {
    int width = 0;
    int height = 0;
    int depth = 32;   // bits per pixel
    int refresh = 0;  // Hz, 0 when unknown
};

// The desktop of the main display (headless: 1920 x 1080, 32 bits, 60 Hz).
bool desktop_mode(DisplayMode* mode);

// 256 entries indexed by virtual-key code: bit 7 set while down, bit 0 the toggle state of
// Caps Lock, Num Lock and Scroll Lock. Mouse buttons appear as codes 1, 2, 4, 5, 6.
void get_keyboard_state(uint8_t state[256]);
// Clears the headless keyboard state (the window system's own state cannot be changed).
void clear_keyboard_state();

// Cursor position on the screen.
bool get_cursor_pos(int* x, int* y);
void show_cursor(bool on);

// Clipboard text in cp932.
bool set_clipboard_text(std::string_view cp932);
std::string clipboard_text();

}  // namespace zv::platform
