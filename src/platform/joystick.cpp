/*
 * Keeps the SDL joysticks opened by open_joysticks in a file-wide list, which read_joystick
 * indexes and close_joysticks empties. g_started records whether SDL's joystick subsystem was
 * started, so close_joysticks quits only what was started.
 */
#include "platform/joystick.h"

#include <cstdlib>
#include <vector>

#include "platform/dialogs.h"
#include "platform/sdl_video.h"

namespace zv::platform {

namespace {

std::vector<SDL_Joystick*> g_joysticks;
bool g_started = false;  // the joystick service is running

// An SDL axis value as the engine's 0..65535 scale; inside the dead zone exactly the middle.
uint32_t axis_value(Sint16 v) {
    constexpr int DEAD_ZONE = 8192;
    // 8192 is a quarter of the half range: -5000 reads 0x7FFF, -32768 reads 0, 32767 reads 65535
    // and 10000 reads 42768.
    if (std::abs(int(v)) < DEAD_ZONE) return 0x7FFF;
    return uint32_t(int(v) + 32768);
}

}  // namespace

int open_joysticks(int max) {
    // Reopening closes the previous set first, so repeated calls leave no handles open.
    close_joysticks();
    if (headless() || SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return 0;
    g_started = true;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n && int(g_joysticks.size()) < max; ++i)
        if (SDL_Joystick* j = SDL_JoystickOpen(i)) g_joysticks.push_back(j);
    return int(g_joysticks.size());
}

bool read_joystick(int j, JoystickPosition* out) {
    *out = JoystickPosition{};
    if (j < 0 || j >= int(g_joysticks.size()) || !SDL_JoystickGetAttached(g_joysticks[size_t(j)])) return false;
    SDL_Joystick* js = g_joysticks[size_t(j)];
    if (SDL_JoystickNumAxes(js) >= 2) {
        out->x = axis_value(SDL_JoystickGetAxis(js, 0));
        out->y = axis_value(SDL_JoystickGetAxis(js, 1));
    }
    if (SDL_JoystickNumHats(js) >= 1) {
        const Uint8 hat = SDL_JoystickGetHat(js, 0);
        // The hat is applied after the axes and overrides them in each direction it presses.
        if (hat & SDL_HAT_LEFT) out->x = 0;
        if (hat & SDL_HAT_RIGHT) out->x = 65535;
        if (hat & SDL_HAT_UP) out->y = 0;
        if (hat & SDL_HAT_DOWN) out->y = 65535;
    }
    const int buttons = SDL_JoystickNumButtons(js);
    for (int b = 0; b < buttons && b < 32; ++b)
        if (SDL_JoystickGetButton(js, b)) out->buttons |= uint32_t(1) << b;
    return true;
}

void close_joysticks() {
    for (SDL_Joystick* j : g_joysticks) SDL_JoystickClose(j);
    g_joysticks.clear();
    if (g_started) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    g_started = false;
}

}  // namespace zv::platform
