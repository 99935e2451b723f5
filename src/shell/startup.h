// Process entry, engine initialisation and shutdown.
#pragma once
#include <string>
#include <vector>

namespace zv {

// The engine's exit statuses.
enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_SCRIPT_ERROR = 1,     // headless: a script or data error was reported
    EXIT_USAGE = 2,            // an unknown option or a missing option value
    EXIT_STARTUP_FAILED = 3,   // settings, tables, packs, companions, window or threads
    EXIT_ALREADY_RUNNING = 4,  // headless: the game is running in another engine
};

// Makes SIGTERM and SIGINT close the engine at any stage (a stop during start-up is a normal
// close, status 0). First thing in main: until then the signals end the process outright.
void install_stop_handling();
// Parses the engine's "--" options; the rest become script arguments. Returns 0, or a
// non-zero exit code after printing usage.
int parse_command_line(int argc, char** argv, std::vector<std::string>* script_args);
// The whole life of the engine process; returns the exit code.
int engine_main(const std::vector<std::string>& script_args);

}  // namespace zv
