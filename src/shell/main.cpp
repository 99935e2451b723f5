// The engine executable: zevrin [--game DIR] [--headless] [--frames N] [--fixed-clock]
// [--capture DIR] [--audio-out FILE] [script arguments...]
#include <string>
#include <vector>

#include "shell/startup.h"

int main(int argc, char** argv) {
    zv::install_stop_handling();
    std::vector<std::string> script_args;
    int r = zv::parse_command_line(argc, argv, &script_args);
    if (r != 0) return r == 1 ? 0 : r;
    return zv::engine_main(script_args);
}
