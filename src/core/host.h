// Host facts: what start-up learns about the machine, the game folder and the command line. They
// are written once while the engine starts (through host_setup) and only read afterwards
// (through host).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

inline constexpr int WINDOW_COUNT = 4;    // the main window and three sub-windows
inline constexpr int ARGUMENT_COUNT = 8;  // script arguments kept from the command line

// Start-up options taken from the command line (the engine's own "--" options).
struct EngineOptions {
    std::string game_folder;  // absolute, with a trailing '/'
    bool headless = false;
    int64_t frame_limit = -1;  // --frames N: close after N frame ticks
    bool fixed_clock = false;
    std::string capture_dir;              // --capture DIR
    std::vector<uint64_t> capture_ticks;  // --capture-ticks: only these ticks (else every tick)
    int64_t hold_after = -1;              // --hold-after N: stop running ticks after tick N, window kept
    std::string audio_out;                // --audio-out FILE: the null device's mix as a WAV file
    bool no_sound = false;                // --no-sound
    bool frame_report = false;            // --frame-report: per-phase frame times on stderr at exit
    std::string record_input;             // --record-input FILE
    std::string replay_input;             // --replay-input FILE
    bool trace = false;                   // --trace: trace lines on stderr
    bool env_report = false;              // --env-report: the environment report at start-up
    std::string messages;                 // --messages ja|en: the language of the engine's texts
};

struct HostFacts {
    int os_generation = 0;
    int processor_count = 1;
    int worker_count = 1;  // compositing workers (the pool stores how many it started)
    int worker_max = 4;
    int worker_min = 1;
    int desktop_w = 1280;
    int desktop_h = 720;
    int desktop_depth = 32;
    int desktop_refresh = 60;
    int picture_w = 0;  // the main window's picture: the game's screen size
    int picture_h = 0;

    std::array<std::string, ARGUMENT_COUNT> args;  // cp932
    int arg_count = 0;

    std::string exe_path;     // the engine binary
    std::string exe_folder;   // folder of the engine binary (companion libraries), with '/'
    std::string game_folder;  // the game ("executable's folder" of the game), with '/'
    std::string app_data_folder;
    std::string documents_folder;
    // The same folders as scripts read them: cp932, backslash-separated, trailing backslash.
    std::string game_folder_cp932;
    std::string app_data_cp932;
    std::string documents_cp932;
    uint8_t self_contained = 0;  // packs appended to the executable
    uint64_t pack_base = 0;      // where the appended packs start in the executable
    uint8_t read_only_folder = 0;
    uint8_t screen_saver = 0;
    uint32_t start_time[8] = {};  // local time at start-up: y, m, d, wday, h, min, s, ms

    EngineOptions options;
};

namespace detail {
extern HostFacts g_host;
}

// The facts, for reading.
inline const HostFacts& host() { return detail::g_host; }
// The facts, for start-up to fill in (and for tests standing in for start-up).
inline HostFacts& host_setup() { return detail::g_host; }

}  // namespace zv
