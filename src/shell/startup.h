// Process entry, engine initialisation and shutdown.
#pragma once
#include <string>
#include <vector>

namespace zv {

// Parses the engine's "--" options; the rest become script arguments. Returns 0, or a
// non-zero exit code after printing usage.
int parse_command_line(int argc, char** argv, std::vector<std::string>* script_args);
// The whole life of the engine process; returns the exit code.
int engine_main(const std::vector<std::string>& script_args);

}  // namespace zv
