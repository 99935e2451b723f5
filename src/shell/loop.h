// The message loop, the window procedure's shell part and the pause wait.
#pragma once

namespace zv {

// Takes every waiting message (platform events and shell messages) and dispatches it.
// Returns false when the quit message arrived (the running flag is then cleared).
bool pump_messages();
// The main thread's loop: frame ticks between messages until the quit message. In engine thread
// mode the ticks run on the engine thread and this loop only takes messages.
void run_message_loop();
// Engine thread mode: starts and joins the thread that runs the frame ticks.
int start_engine_thread();
void join_engine_thread();
// Shows a window from the thread that runs the ticks (the main thread does the showing).
void request_show_window(int index);
// Waits while scripts are paused; returns 1 when the task must yield (quit or close).
int pause_wait();
// The debug corner exit test, run every 1024 instructions in debug mode.
void debug_corner_exit();

}  // namespace zv
