// The stop signals: SIGTERM and SIGINT (a logout, `timeout`, a service manager, Ctrl+C) end the
// engine whatever it is doing. The handler only notes the signal; a watcher thread then calls the
// engine's stop routine outside signal context, and ends the process itself if the engine has not
// ended a few seconds later (a stop that cannot be honoured in time must not leave it hanging).
#pragma once

namespace zv::platform {

using StopRoutine = void (*)(int signal_number);

// Installs the handlers and starts the watcher. Call once, before the window system starts (SDL
// is told to leave these signals to the engine).
void install_stop_signals(StopRoutine on_stop);
// The stop signal received, 0 while none has come.
int stop_signal();
// How long the watcher gives the engine to end after the stop routine ran, in milliseconds.
inline constexpr int STOP_GRACE_MS = 3000;

}  // namespace zv::platform
