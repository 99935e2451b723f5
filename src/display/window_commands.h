// The window commands: WINDOW creates and changes the main window and up to three sub-windows
// (caption, position, size, stacking, full screen, state, shown canvas, menu, shape, drag area,
// sizing frame), WINDOWHIDE hides one, WINDOWINFO reports on one, SCREENSET changes screen-wide
// settings and the pausable clocks, CURSOR shows, hides, moves and shapes the mouse cursor.
// Closing a window by its close box goes by the window's close behaviour.
#pragma once
#include "script/command_handlers.h"

namespace zv {

// The player asked to close window `index` (its close box). The main window reports it to the
// script (sys[119]), asks first or ends the engine, by its close behaviour; a sub-window closes.
// The question is asked from the frame tick (see answer_close_request).
void close_requested(int index);
// The frame tick: asks a pending close question. True when the engine is to end.
bool answer_close_request();
// Main window full screen on or off; true when it switched. A display-mode change that the
// display cannot make leaves the window as it was (with the message or error the player sees).
bool set_full_screen(bool on);
// The frame tick: hides the cursor once it has been idle for the time CURSOR set.
void update_cursor();
// Back to the start-up state of the window commands (tests).
void reset_window_commands();

}  // namespace zv
