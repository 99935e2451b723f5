// The stop signals: SIGTERM and SIGINT (a logout, `timeout`, a service manager, Ctrl+C) end the
// engine whatever it is doing. The handler only notes the signal; a watcher thread then calls the
// engine's stop routine outside signal context, and ends the process itself if the engine has not
// ended a few seconds later (a stop that cannot be honoured in time must not leave it hanging).
#pragma once
#include <atomic>
#include <cstdint>

namespace zv::platform {

using StopRoutine = void (*)(int signal_number);

// Installs the handlers and starts the watcher. Call it first thing in main, before any other
// thread starts and before the window system does (SDL is told to leave these signals to the
// engine). The two signals are unblocked in the calling thread: a stop that came while a
// launcher kept them blocked is honoured as soon as the handlers are in. The handler itself sets
// *quit_flag (when given) before anything wakes, so that whatever a stop interrupts (a wait for
// a program, say) already sees the flag when it goes on.
void install_stop_signals(StopRoutine on_stop, std::atomic<uint8_t>* quit_flag = nullptr);
// The stop signal received, 0 while none has come.
int stop_signal();
// A descriptor that becomes readable (and stays so) once a stop signal has come, for waits that
// poll(): a wait for a program, say, can end at once on a stop. -1 before the handlers exist.
int stop_signal_fd();
// How long the watcher gives the engine to end after the stop routine ran, in milliseconds.
inline constexpr int STOP_GRACE_MS = 3000;

}  // namespace zv::platform
