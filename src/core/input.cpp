/*
 * Turns window messages into the per-tick key table. The message handlers set kept bytes in
 * g_input, begin_sample copies them into the current bytes, and update_input runs each sampled
 * entry through run_key's state machine. Only reset_input and drop_message take the State lock.
 */
#include "core/input.h"

#include <algorithm>
#include <utility>

#include "core/locks.h"

namespace zv {

namespace {

// Built from inclusive code ranges in ascending order; the ranges must total exactly 117 codes
// (2+1+4+1+9+14+26+40+2+6+7+4+1) to fill the array.
constexpr std::array<uint16_t, 117> make_keyboard_keys() {
    std::array<uint16_t, 117> keys{};
    size_t n = 0;
    auto add = [&](int from, int to) {
        for (int k = from; k <= to; ++k) keys[n++] = uint16_t(k);
    };
    add(8, 9), add(13, 13), add(16, 19), add(27, 27), add(32, 40), add(44, 57), add(65, 90), add(96, 135);
    add(144, 145), add(160, 165), add(186, 192), add(219, 222), add(226, 226);
    return keys;
}

constexpr uint8_t DOWN = 0x80;

// The shared code of a side-specific modifier key, or 0.
int shared_modifier(int vk) {
    switch (vk) {
        case 160:
        case 161: return 16;
        case 162:
        case 163: return 17;
        case 164:
        case 165: return 18;
        default: return 0;
    }
}

}  // namespace

const std::array<uint16_t, 117> KEYBOARD_KEYS = make_keyboard_keys();

InputState g_input;

void reset_input() {
    ScopedLock lock(Lock::State);
    g_input = InputState{};
}

// ---- window messages ------------------------------------------------------------------------

void key_message(int vk, bool down) {
    if (vk < 1 || vk > 255) return;
    g_input.keyboard[size_t(vk)] = down ? DOWN : 0;
    if (const int shared = shared_modifier(vk)) {
        // The shared code is down while either side is.
        const int other = vk ^ 1;
        g_input.keyboard[size_t(shared)] = (down || g_input.keyboard[size_t(other)] != 0) ? DOWN : 0;
    }
    // The last key code is the one the key-down message names: the shared code of a modifier.
    if (down) g_input.last_key = shared_modifier(vk) ? shared_modifier(vk) : vk;
}

void button_message(int key, bool down) {
    // Buttons 5 and 6 move their keys but never set the last click.
    if (key != 1 && key != 2 && key != 4 && key != 5 && key != 6) return;
    g_input.keyboard[size_t(key)] = down ? DOWN : 0;
    if (down && key <= 4) g_input.last_click = key;
}

void wheel_message(int delta) { g_input.wheel = delta; }

void mouse_move_message() { g_input.mouse_moved = DOWN; }

// begin_sample counts 2 to 1 on the next sampled tick without a press, then on the tick after sees
// 1, forces the left button down and counts to 0.
void touch_message() {
    g_input.last_click = 1;
    g_input.touch_countdown = 2;
}

void drop_message(std::vector<std::string> paths) {
    if (paths.size() > DROPPED_FILES_MAX) paths.resize(DROPPED_FILES_MAX);
    ScopedLock lock(Lock::State);
    g_input.dropped = std::move(paths);
}

// ---- the tick ---------------------------------------------------------------------------------

bool begin_sample(int active_window) {
    KeyTable& t = g_input.keys;
    // With no focused window both the current bytes and the kept keyboard are cleared, so a key
    // still held when focus returns reads up until a down message arrives for it.
    if (active_window < 0) {
        g_input.active_window = -1;
        t.current.fill(0);
        g_input.keyboard.fill(0);
        return false;
    }
    g_input.active_window = active_window;
    std::copy(g_input.keyboard.begin(), g_input.keyboard.end(), t.current.begin());
    if (g_input.touch_countdown > 0) {
        if (g_input.touch_countdown == 1) t.current[1] = DOWN;
        g_input.touch_countdown--;
    }
    return true;
}

// Trace: a key up for three ticks (state 0, hold -3) that goes down gets hold 1, state 2 and one
// more press; held, hold 2; released, hold -1 and state 0; still up, hold -2.
void run_key(int key) {
    KeyTable& t = g_input.keys;
    const size_t k = size_t(key);
    const bool down = (t.current[k] & DOWN) != 0;
    if (t.state[k] == 0) {
        if (down) {
            t.hold[k] = 1;
            t.state[k] = 2;
            t.presses[k]++;
        } else {
            t.hold[k]--;
        }
    } else if (down) {
        t.hold[k]++;
    } else {
        t.hold[k] = -1;
        t.state[k] = 0;
    }
}

void update_input(bool joysticks_enabled) {
    KeyTable& t = g_input.keys;
    const int active = g_input.active_window;
    if (g_input.mouse_on && active >= 0) {
        if (g_input.cursors[size_t(active)].outside_window) {
            // Outside the window a button held before leaving stays down; a new press is dropped.
            for (int k = 1; k <= 6; ++k)
                if (t.hold[size_t(k)] < 1) t.current[size_t(k)] = 0;
        } else {
            if (g_input.wheel > 0) t.current[4] = DOWN;
            if (g_input.wheel < 0) t.current[5] = DOWN;
            t.current[6] = g_input.mouse_moved;
        }
        for (int k = 1; k <= 7; ++k) run_key(k);
    }
    // Cleared every tick, even when the mouse keys were not run, so wheel turns and moves in that
    // time are dropped.
    g_input.wheel = 0;
    g_input.mouse_moved = 0;
    if (g_input.keyboard_on) {
        bool any = false;
        for (uint16_t k : KEYBOARD_KEYS) {
            run_key(k);
            any = any || (t.current[k] & DOWN) != 0;
        }
        t.current[0] = any ? DOWN : 0;
        run_key(0);
    }
    if (joysticks_enabled && g_input.joysticks_on) {
        for (int j = 0; j < std::min(g_input.joystick_count, JOYSTICK_MAX); ++j) {
            const JoystickReading& r = g_input.joysticks[size_t(j)];
            const int base = JOYSTICK_FIRST_KEY + JOYSTICK_KEYS * j;
            // 0x7FFF itself is the middle: neither left nor right, neither up nor down.
            const bool on = r.connected;
            // Example: x = 0 reads left, x = 0x8000 right, x = 0x7FFF neither; a disconnected
            // stick clears all 36 bytes, so held entries go up.
            t.current[size_t(base + 0)] = on && r.x < 0x7FFF ? DOWN : 0;
            t.current[size_t(base + 1)] = on && r.x >= 0x8000 ? DOWN : 0;
            t.current[size_t(base + 2)] = on && r.y < 0x7FFF ? DOWN : 0;
            t.current[size_t(base + 3)] = on && r.y >= 0x8000 ? DOWN : 0;
            for (int b = 0; b < 32; ++b) t.current[size_t(base + 4 + b)] = on && (r.buttons >> b & 1) ? DOWN : 0;
            for (int k = 0; k < JOYSTICK_KEYS; ++k) run_key(base + k);
        }
    }
}

// ---- script access ------------------------------------------------------------------------------

int mapped_key(const std::array<uint8_t, 256>& keymap, int64_t n) {
    return n >= 0 && n < int64_t(keymap.size()) ? keymap[size_t(n)] : 0;
}

// Both read the table wherever their arithmetic lands inside it, as the script values name them.
int joystick_direction_key(int64_t j, int d) {
    // Example: j = 1, d = 2 gives 422; j = -11, d = 0 gives -12, so -1; j = 17 lands at 996, still
    // inside the table.
    if (d < 0 || d > 3 || j < -64 || j > 64) return -1;
    const int64_t key = JOYSTICK_FIRST_KEY + JOYSTICK_KEYS * j + d;
    return key >= 0 && key < KEY_TABLE_SIZE ? int(key) : -1;
}

int joystick_button_key(int64_t s) {
    // Joystick s / 32, button s % 32, both with division toward zero.
    if (s < -4096 || s > 4096) return -1;
    // Example: s = 33 gives 388 + 36 + 1 = 425, joystick 1 button 2; s = -1 gives 388 + 0 - 1 =
    // 387, joystick 0's down entry.
    const int64_t key = JOYSTICK_FIRST_KEY + 4 + JOYSTICK_KEYS * (s / 32) + s % 32;
    return key >= 0 && key < KEY_TABLE_SIZE ? int(key) : -1;
}

void assign_hold(int key, int64_t value) {
    if (key < 0 || key >= KEY_TABLE_SIZE) return;
    const bool down = g_input.keys.state[size_t(key)] == 2;
    // Example: assigning 5 to an up key stores 0, and the next run_key while it stays up makes
    // that -1.
    g_input.keys.hold[size_t(key)] = down ? (value >= 1 ? value : 0) : (value < 0 ? value : 0);
}

}  // namespace zv
