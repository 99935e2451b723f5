// Starting other programs: the engine itself again (relaunch after END), the settings tool, the
// script compiler, the desktop's helpers and the user's programs. Programs are always started
// with an argument vector, never through a shell, so every argument reaches the program as it is,
// whatever characters it holds.
#pragma once
#include <string>
#include <vector>

namespace zv::platform {

// The exit code reported for a program whose wait a stop signal ended (it runs on by itself).
inline constexpr int STOPPED_WAITING = -2;

// Starts the program at path (an on-disk path) with args (argv[1..]); the environment is
// inherited. With wait, waits for it and stores its exit code (128 + signal number when a
// signal ended it); a stop signal (signals.h) ends the wait at once, leaving the program
// running, and stores STOPPED_WAITING. Without wait, the program runs on and is reaped in the
// background. False when it could not be started.
bool start_process(const std::string& path, const std::vector<std::string>& args, bool wait, int* exit_code);

// Runs the program at path with args to its end and collects its standard output (at most 64 KB
// of it; the rest is read and dropped). Its error output is discarded. True when it started and
// ended with exit code 0. A stop signal ends the program (a picker on screen closes as if
// cancelled) and the wait: false.
bool program_output(const std::string& path, const std::vector<std::string>& args, std::string* out);

// Whether the on-disk path is a regular file this user may run.
bool is_program(const std::string& path);

// This process's id.
int process_id();

}  // namespace zv::platform
