// Recorded input: `--record-input FILE` writes every input event with the tick whose sample
// takes it; `--replay-input FILE` feeds such events back at the same ticks (the window system's
// own input is then ignored), so a replay with the fixed clock runs frame for frame like the
// recorded run.
//
// The file is text, one event per line; `#` starts a comment, blank lines are skipped:
//     TICK [wN] EVENT ARGUMENTS
// TICK is the frame tick (from 1) whose input sample takes the event; ticks never go backwards.
// wN names the display window (w0 the main window, the default; w1..w3 sub-windows).
// Events (coordinates in the window's client area, key codes the virtual-key numbers scripts use):
//     key-down CODE          key-up CODE
//     mouse-move X Y         mouse-leave
//     mouse-down BUTTON X Y  mouse-up BUTTON X Y      BUTTON: left right middle x1 x2
//     wheel DELTA            (120 per notch, positive away from the user)
//     touch X Y
//     drop PATH              (the rest of the line, UTF-8; a drop of several paths is several
//     drop-end                lines, then drop-end)
//     activate               deactivate
//     text TEXT              (typed text, UTF-8: the rest of the line after one space)
//     compose CARET TEXT     (an input method's composition, not yet typed)
// For example `120 mouse-down left 400 300` presses the left button at (400, 300) in tick 120.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window.h"

namespace zv {

// Reads a replay file. 0, or -1 with *error naming the file, the line and what is wrong. While
// the replay runs the message boxes are unattended (platform/dialogs.h): logged, default answer.
int load_input_replay(const std::string& path, std::string* error);
// Starts writing the events of this run to path. 0, or -1 with *error.
int start_input_record(const std::string& path, std::string* error);
// True while a replay file drives the input.
bool replaying_input();
// Whether an event is input (keys, mouse, wheel, touch, drops, focus) rather than window
// housekeeping (closing, sizing, drawing), which a replay leaves to the window system.
bool is_input_event(const platform::WindowEvent& ev);
// Writes an input event taken in for tick `tick` (when recording).
void record_input(const platform::WindowEvent& ev, uint64_t tick);
// The replayed events of tick `tick`, in file order, through `deliver`.
void replay_input(uint64_t tick, void (*deliver)(const platform::WindowEvent& ev));
// One event as a line of the file (without the tick), and back. parse_input_event returns false
// with *error for a line it does not understand.
std::string format_input_event(const platform::WindowEvent& ev);
bool parse_input_event(const std::string& text, platform::WindowEvent* ev, std::string* error);
// Closes the record file and ends any replay (shutdown; also safe when neither runs).
void close_input_recording();

}  // namespace zv
