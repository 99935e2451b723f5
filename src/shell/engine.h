// The one global engine record: the state the shell owns (quit and running flags, counters,
// pacing, the frame-rate meter, pausable clocks, window records, arguments, locks) and the
// options the command line gives.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/window.h"
#include "shell/pacing.h"

namespace zv {

inline constexpr int WINDOW_COUNT = 4;
inline constexpr int ARGUMENT_COUNT = 8;
inline constexpr int LOCK_COUNT = 5;

struct Node;

// Main window record (index 0) and the three sub-windows.
struct WindowRecord {
    std::unique_ptr<platform::Window> window;
    int client_w = 0;
    int client_h = 0;
    int picture_w = 0;  // size of the picture the window shows (the canvas)
    int picture_h = 0;
    std::atomic<uint8_t> active{0};  // written by the window procedure, read by the tick
    uint8_t close_state = 0;   // 2 once a close was requested
    uint8_t show_first = 1;    // show the window on the first frame tick
    Node* shown_layer = nullptr;   // the canvas layer this window shows
    uint8_t picture_shown = 0;     // a picture is on screen (else the window is kept black)
    uint8_t repaint = 1;           // present again even if nothing changed (exposed, resized)
    std::vector<uint32_t> present_buffer;  // client-size frame when the picture is scaled
};

// Four millisecond bases that scripts read; paused time is added to those whose switch is on.
struct PausableClocks {
    uint32_t base[4] = {0, 0, 0, 0};
    uint8_t add_paused[4] = {1, 1, 1, 1};
    uint32_t held_at[4] = {0, 0, 0, 0};  // time a script stopped the clock (switch 0)
};

// Start-up options taken from the command line (the engine's own "--" options).
struct EngineOptions {
    std::string game_folder;     // absolute, with a trailing '/'
    bool headless = false;
    int64_t frame_limit = -1;    // --frames N: close after N frame ticks
    bool fixed_clock = false;
    std::string capture_dir;     // --capture DIR
    std::vector<uint64_t> capture_ticks;  // --capture-ticks: only these ticks (else every tick)
    int64_t hold_after = -1;     // --hold-after N: stop running ticks after tick N, window kept
    std::string audio_out;       // --audio-out FILE
};

struct Engine {
    std::atomic<uint8_t> quit{0};
    uint8_t running = 1;
    uint64_t frame_counter = 0;
    uint64_t pass_counter = 0;
    int64_t rerun_request = 0;
    int64_t resume_marker = 0;
    uint8_t relaunch = 0;
    int exit_code = 0;

    Pacing pacing;
    FrameMeter meter;
    PausableClocks clocks;
    uint8_t paused = 0;
    uint32_t pause_start = 0;
    uint8_t run_while_inactive = 0;
    uint8_t frames_frozen = 0;
    uint8_t skip_next_draw = 0;
    uint8_t first_tick_done = 0;

    // Engine thread mode: frame ticks run on a thread of their own. The main thread takes a
    // window message only while all four idle flags are set (engine thread inside pacing,
    // compositing worker, file loader and decode thread waiting); the engine thread leaves
    // pacing only while no window message is being handled.
    uint8_t engine_thread_mode = 0;
    std::atomic<uint8_t> idle[4] = {0, 1, 1, 1};
    std::atomic<int> wndproc_busy{1};
    std::atomic<uint8_t> engine_thread_done{0};

    int os_generation = 0;
    int processor_count = 1;
    int worker_count = 1;
    int worker_max = 4;
    int worker_min = 1;
    int desktop_w = 1280;
    int desktop_h = 720;
    int desktop_depth = 32;
    int desktop_refresh = 60;

    std::array<WindowRecord, WINDOW_COUNT> windows;
    std::array<std::string, ARGUMENT_COUNT> args;  // cp932
    int arg_count = 0;

    std::array<platform::CriticalSection, LOCK_COUNT> locks;
    uint8_t locks_ready = 0;

    std::string exe_path;        // the engine binary
    std::string exe_folder;      // folder of the engine binary (companion libraries), with '/'
    std::string game_folder;     // the game ("executable's folder" of the game), with '/'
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

extern Engine g_engine;

// Sets the quit flag, marks the main window's close state and asks it to close.
void request_close();
// Pause bookkeeping for scripts while the main window is inactive.
void pause_scripts();
void resume_scripts();
void pause_decision();
// Runs one frame tick; returns non-zero when the engine must close.
int frame_tick();

}  // namespace zv
