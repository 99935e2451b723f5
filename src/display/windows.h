// Display windows: the main window (record 0) and its window procedure, the per-frame input
// poll, and presentation of each window's canvas.
#pragma once
#include <cstdint>

#include "platform/window.h"
#include "script/command_handlers.h"

namespace zv {

// Creates the main window with the configured caption, sized to the canvas; 0 or -1.
int create_main_window();
void show_window(int index, bool show);
void destroy_window(int index);
// The window procedure: one platform event.
void window_event(const platform::WindowEvent& ev);
// The start of a frame tick: marks minimised windows inactive and samples the input of the
// active window into the key table, with every window's cursor in picture coordinates.
void poll_input();
// Start-up, after the main window: opens the joysticks (at most 16; none during a replay).
void open_input_devices();
// After the script passes: reads the joysticks, then the key table's state machine runs (mouse,
// keyboard, joysticks).
void finish_input_tick();
// INPUTSET: the keyboard and joystick switches and the cursor's visibility.
// The cursor position on the desktop; false when it cannot be known (no window system).
bool cursor_on_screen(int* x, int* y);
// A point of window `index`'s picture: with from_mouse the mouse mapped from the client area
// into the picture, else (x, y) as given. False when the window does not exist, the mouse cannot
// be read or the point lies outside the picture.
bool picture_point(int index, bool from_mouse, int64_t* x, int64_t* y);

// The pointer's last position in window `index`'s client area; false when none is known.
bool pointer_in_client(int index, int* x, int* y);
// Engine-clock time of the last pointer movement (the cursor's idle hiding reads it).
uint32_t last_pointer_move();
// Feeds the replayed input of the next tick now (a box that waits inside a tick takes it).
void replay_pending_input();

}  // namespace zv
