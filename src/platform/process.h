// Starting other programs: the engine itself again (relaunch after END), the settings tool and
// the script compiler.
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

}  // namespace zv::platform
