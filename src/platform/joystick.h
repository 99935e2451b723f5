// Joysticks and game controllers through SDL, read as the engine's joystick functions expect them:
// two axes from 0 to 65535 with 0x7FFF in the middle, and a mask of up to 32 buttons.
#pragma once
#include <cstdint>

namespace zv::platform {

struct JoystickPosition {
    uint32_t x = 0x7FFF, y = 0x7FFF;
    uint32_t buttons = 0;
};

// Opens the joysticks attached now, at most `max`, and returns how many there are (0 headless or
// when the joystick service cannot start).
int open_joysticks(int max);
// Reads joystick j (0-based among those opened). The first two axes map -32768..32767 onto
// 0..65535, with a dead zone of a quarter either side of the middle that reads exactly 0x7FFF;
// the first hat moves the axes to their ends as well. False when it was unplugged (or never
// opened).
bool read_joystick(int j, JoystickPosition* out);
// Closes them (shutdown).
void close_joysticks();

}  // namespace zv::platform
