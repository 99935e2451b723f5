// Input as scripts see it: never events, but state sampled once per frame tick.
//
// The key table has 1024 entries, each with a current byte (bit 7: down in this tick's sample), a
// state (0 up, 2 down), a hold counter (n >= 1: down for n ticks, 1 on the tick it went down;
// -n: up for n ticks, -1 on the tick it went up) and a press counter (times it went down).
//
// Key numbers: 0 any keyboard key; 1 left button (and touch); 2 right; 3 key code 3; 4 middle
// button or the wheel turned up this tick; 5 first extra button or the wheel turned down; 6 second
// extra button or the mouse moved this tick; 7 key code 7; 8..255 the keyboard's virtual-key
// codes, of which KEYBOARD_KEYS are sampled; 384 + 36 j + 0..3 joystick j left, right, up, down;
// 384 + 36 j + 4..35 its buttons 1..32.
//
// The display layer feeds the window messages in (key_message, button_message, ...) and samples
// at the start of a tick (begin_sample); the frame tick runs update_input after the script
// passes. Everything here runs on the thread of the message loop and the frame tick, except the
// dropped-file list, which the engine lock guards.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

inline constexpr int KEY_TABLE_SIZE = 1024;
inline constexpr int JOYSTICK_FIRST_KEY = 384;
inline constexpr int JOYSTICK_KEYS = 36;  // left, right, up, down, buttons 1..32
inline constexpr int JOYSTICK_MAX = 16;
inline constexpr int DISPLAY_WINDOWS = 4;
inline constexpr size_t DROPPED_FILES_MAX = 65536;

// The 117 keyboard keys the update samples, in ascending order.
extern const std::array<uint16_t, 117> KEYBOARD_KEYS;

struct KeyTable {
    std::array<uint8_t, KEY_TABLE_SIZE> current{};
    std::array<uint8_t, KEY_TABLE_SIZE> state{};
    std::array<int64_t, KEY_TABLE_SIZE> hold{};
    std::array<int64_t, KEY_TABLE_SIZE> presses{};
};

// A display window's cursor in picture coordinates.
struct WindowCursor {
    int64_t x = 0, y = 0;
    uint8_t outside_picture = 1;
    uint8_t outside_window = 1;
};

// A joystick as polled: axes 0..65535 with 0x7FFF in the middle, 32 buttons.
struct JoystickReading {
    bool connected = false;
    uint32_t x = 0x7FFF, y = 0x7FFF;
    uint32_t buttons = 0;
};

struct InputState {
    KeyTable keys;
    // The down state (bit 7) of every key and button as the window messages left it, which a
    // sample copies into the key table while an engine window is active.
    std::array<uint8_t, 256> keyboard{};
    int64_t last_key = 0;    // the code of the last key pressed
    int64_t last_click = 0;  // 1 left or touch, 2 right, 4 middle
    int32_t wheel = 0;       // wheel delta of the tick, multiples of 120
    uint8_t mouse_moved = 0;
    int32_t touch_countdown = 0;
    int32_t active_window = -1;  // the display window that has the focus, -1 for none
    uint8_t keyboard_on = 1;     // INPUTSET 0: the keyboard keys are updated
    uint8_t mouse_on = 1;
    uint8_t joysticks_on = 1;    // INPUTSET 1: the joysticks are polled
    int64_t cursor_request = 1;  // INPUTSET 2: last value given
    uint8_t cursor_shown = 1;
    std::array<WindowCursor, DISPLAY_WINDOWS> cursors{};
    int32_t joystick_count = 0;
    std::array<JoystickReading, JOYSTICK_MAX> joysticks{};
    std::vector<std::string> dropped;  // under the engine lock; folders end in a backslash
};
extern InputState g_input;

// Forgets everything (start-up, and tests).
void reset_input();

// ---- window messages ------------------------------------------------------------------------

// A key went down or up (virtual-key code 1..255). A side-specific shift, control or alt key also
// moves the shared code (160/161 -> 16, 162/163 -> 17, 164/165 -> 18), as the system's keyboard
// state does; a key down also becomes the last key code (for a modifier its shared code).
void key_message(int vk, bool down);
// A mouse button went down or up: key 1 left, 2 right, 4 middle, 5 and 6 the extra buttons.
// A press of the left, right or middle button becomes the last click code (1, 2, 4).
void button_message(int key, bool down);
void wheel_message(int delta);
void mouse_move_message();
// A touch: the last click is 1 and the left button reads down on the second tick after it.
void touch_message();
// Dropped paths (cp932), replacing the previous list; at most DROPPED_FILES_MAX are kept.
void drop_message(std::vector<std::string> paths);

// ---- the tick ---------------------------------------------------------------------------------

// The start of a tick: with an active window (index 0..3) its keyboard state becomes the current
// bytes of entries 0..255 and a pending touch counts down; with none (-1) every current byte and
// the kept keyboard state are cleared. Returns whether a window is active (the caller then
// updates the cursors).
bool begin_sample(int active_window);
// After the script passes: the mouse keys (1..7), the keyboard keys and key 0, and the
// joysticks run the state machine, by the switches; the wheel and the mouse-moved byte are
// cleared. `joysticks_enabled` is the project's joystick option.
void update_input(bool joysticks_enabled);
// One entry through the state machine with its current byte.
void run_key(int key);

// ---- script access ------------------------------------------------------------------------------

// The entry of script key n through the key map (0 when n is outside the map).
int mapped_key(const std::array<uint8_t, 256>& keymap, int64_t n);
// The entry 384 + 36 j + d of joystick j's direction d (0..3), or 388 + 36 (s / 32) + s % 32 of
// button s (division toward zero); -1 when that lies outside the table.
int joystick_direction_key(int64_t j, int d);
int joystick_button_key(int64_t s);
// A hold counter as a script assigns it: while the key is down a value of 1 or more is kept and
// anything else stores 0; while it is up a negative value is kept and anything else stores 0.
void assign_hold(int key, int64_t value);

}  // namespace zv
