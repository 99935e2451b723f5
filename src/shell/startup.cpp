#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/config.h"
#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/worker_pool.h"
#include "diagnostics/editor_link.h"
#include "diagnostics/env_report.h"
#include "display/input_record.h"
#include "display/movie_commands.h"
#include "display/systemcall.h"
#include "display/window_records.h"
#include "display/windows.h"
#include "formats/bytes.h"
#include "formats/formats.h"
#include "graphics/blend_kernels.h"
#include "graphics/blend_tables.h"
#include "graphics/layer_commands.h"
#include "graphics/roots.h"
#include "graphics/text_commands.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/instance.h"
#include "platform/joystick.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/signals.h"
#include "script/assignment.h"
#include "script/control.h"
#include "script/info_commands.h"
#include "script/machine.h"
#include "script/mathfunc.h"
#include "script/message_text.h"
#include "script/varutil.h"
#include "shell/command_table.h"
#include "shell/engine.h"
#include "shell/frame_report.h"
#include "shell/loop.h"
#include "shell/shell_commands.h"
#include "sound/sound_engine.h"
#include "storage/companions.h"
#include "storage/compiler_link.h"
#include "storage/file_access.h"
#include "storage/loader.h"
#include "storage/pack.h"

namespace zv {

namespace {

platform::InstanceLock g_start_lock, g_exe_lock, g_folder_lock;
bool g_compile_sources = false;  // --compile: run the sources even when zvbin/ exists

const char* const USAGE =
    "usage: zevrin [--game DIR] [--headless] [--frames N] [--fixed-clock] [--capture DIR]\n"
    "              [--capture-ticks N,M,...] [--hold-after N] [--audio-out FILE] [--frame-report]\n"
    "              [--record-input FILE] [--replay-input FILE] [--no-sound] [--trace] [--env-report]\n"
    "              [--compile] [--messages ja|en] [script arguments...]\n";

std::string with_slash(std::string s) {
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
}

std::string absolute(const std::string& path) {
    const std::string real = platform::real_path(path);
    return real.empty() ? path : real;
}

// An option's path, taken relative to the folder the engine was started in (the engine later
// works in the game folder). It need not exist yet.
std::string from_start_folder(const char* path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? std::string(path) : p.lexically_normal().string();
}

// A folder holds a game when it has compiled tables or settings.
bool holds_game(const std::string& folder) {
    return platform::is_disk_file(folder + "zvcfg.dat") || platform::is_disk_folder(folder + "zvbin");
}

// cp932 form of a folder as scripts see it: backslashes, trailing backslash.
std::string script_folder(const std::string& utf8) {
    std::string s = platform::with_separators(platform::utf8_to_cp932(utf8), '\\');
    if (!platform::ends_with_separator(s)) s.push_back('\\');
    return s;
}

bool iequal_ascii(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Self-contained check: ZV_RES holds the size of the executable as built; data appended
// behind that offset starts with the "ZVER" trailer.
int check_self_contained() {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!platform::find_resource("ZV_RES", 201, &data, &size) || size < 4) {
        startup_message("", "FS");
        return -1;
    }
    uint32_t built = load_le32(data);
    const int64_t exe_size = platform::disk_file_size(host().exe_path);
    if (built == 4 || exe_size < 0 || uint64_t(exe_size) == built) return 0;
    FILE* f = std::fopen(host().exe_path.c_str(), "rb");
    if (!f) return 0;
    uint8_t trailer[12] = {};
    bool ok = std::fseek(f, long(built), SEEK_SET) == 0 && std::fread(trailer, 1, 12, f) == 12;
    std::fclose(f);
    if (ok && std::memcmp(trailer, "ZVER", 4) == 0) {
        host_setup().self_contained = 1;
        uint32_t location = load_le32(trailer + 4);
        host_setup().pack_base = uint64_t(built) + location;
        host_setup().screen_saver = (trailer[8] | trailer[9] | trailer[10] | trailer[11]) != 0;
    }
    return 0;
}

void read_local_time(uint32_t out[8]) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    uint32_t v[8] = {uint32_t(t.tm_year + 1900), uint32_t(t.tm_mon + 1),        uint32_t(t.tm_mday),
                     uint32_t(t.tm_wday),        uint32_t(t.tm_hour),           uint32_t(t.tm_min),
                     uint32_t(t.tm_sec),         uint32_t(ts.tv_nsec / 1000000)};
    std::memcpy(out, v, sizeof v);
}

// The project folder must be writable for saves; scripts read the answer as system value 9.
void check_writable() {
    if (!platform::folder_writable(host().game_folder)) host_setup().read_only_folder = 1;
}

int size_main_canvas() {
    int w = g_config.width, h = g_config.height;
    if (w == 0 && h == 0) w = host().desktop_w, h = host().desktop_h;
    if (w > host().desktop_w || h > host().desktop_h) {
        w = host().desktop_w / 2;
        h = host().desktop_h / 2;
    }
    if (w > 8192) {
        startup_message("", format_text_utf8(EngineText::PICTURE_TOO_LARGE, {w, h}));
        error_plain(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    host_setup().picture_w = w;
    host_setup().picture_h = h;
    WindowRecord& rec = g_windows[0];
    rec.picture_w = w;
    rec.picture_h = h;
    return 0;
}

// A stop signal ends the engine as closing its window does: the quit flag stops a running pass at
// its next instruction, a box on screen is closed with its default answer, and the close request
// reaches the message loop. During start-up the next step is not taken. (Runs on the signal
// watcher's thread.)
void stop_on_signal(int) {
    g_run.quit = 1;
    platform::post_quit(0);
    platform::close_open_boxes();
}

// A stop signal has come: start-up goes no further and the engine closes as after a normal run.
bool stop_requested() { return platform::stop_signal() != 0; }

// ---- the start-up sequence: named steps run in order; -1 stops the engine ----------------------

using Arguments = std::vector<std::string>;

int take_script_arguments(const Arguments& script_args) {
    host_setup().arg_count = 0;
    for (size_t i = 0; i < script_args.size() && i < size_t(ARGUMENT_COUNT); ++i) {
        host_setup().args[i] = platform::utf8_to_cp932(script_args[i]);
        host_setup().arg_count++;
    }
    return 0;
}

// What the lower layers borrow from the shell, the display and the diagnostics.
int lend_services(const Arguments&) {
    set_editor_opener(open_source_in_editor);
    g_machine_hooks.pause_wait = pause_wait;
    g_machine_hooks.debug_corner_exit = debug_corner_exit;
    set_picture_point_source(picture_point);
    sound::g_sound_hooks.window_active = [] { return g_windows[0].active != 0; };
    return 0;
}

int read_settings(const Arguments&) {
    if (read_engine_settings() != 0) return -1;
    read_save_settings();
    install_pixel_kernels(g_engine_settings.sse != 0);
    return 0;
}

// Processors, compositing workers and the desktop's display mode.
int learn_the_machine(const Arguments&) {
    // Linux builds report a fixed modern generation code.
    host_setup().os_generation = 255;
    unsigned cpus = std::thread::hardware_concurrency();
    host_setup().processor_count = int(cpus ? cpus : 1);
    host_setup().worker_count = std::min(host().worker_max, std::max(host().worker_min, host().processor_count));
    platform::DisplayMode mode;
    if (platform::desktop_mode(&mode)) {
        host_setup().desktop_w = mode.width;
        host_setup().desktop_h = mode.height;
        host_setup().desktop_depth = mode.depth;
        host_setup().desktop_refresh = mode.refresh;
    }
    if (host().desktop_refresh < 60) host_setup().desktop_refresh = -1;
    if (host().os_generation >= 1 && host().os_generation <= 19) {
        startup_message(text_utf8(EngineText::ERROR_CAPTION), text_utf8(EngineText::OLD_SYSTEM));
        return -1;
    }
    return 0;
}

// "/zvcfg" starts the settings tool and "/info" shows the licence notice instead of the game.
int answer_special_arguments(const Arguments& script_args) {
    if (host().arg_count > 0 && iequal_ascii(script_args[0], "/zvcfg")) {
        std::string tool = host().exe_folder + "zvsettings";
        platform::start_process(tool, {host().options.game_folder, "/zvcfg"}, false, nullptr);
        return 1;
    }
    if (host().arg_count > 0 && iequal_ascii(script_args[0], "/info")) {
        set_dialog_caption_utf8("License Information");
        error_plain(ERR_LICENCE_NOTICE, 1);
        return 1;
    }
    return 0;
}

// The companion libraries, the packs and the game folder's lock.
int open_game_data(const Arguments&) {
    std::vector<std::string> messages;
    int snappy = load_companions(host().exe_folder, &messages);
    for (const std::string& m : messages) startup_message("", m);
    if (open_packs(host().game_folder, host().self_contained != 0, host().pack_base) != 0) return -1;
    if (snappy != 0) return -1;
    if (!host().self_contained && !g_folder_lock.acquire(host().game_folder)) return -1;
    return 0;
}

int check_engine_resources(const Arguments&) {
    init_blend_tables();
    check_writable();
    const uint8_t* bin = nullptr;
    uint32_t bin_size = 0;
    if (!platform::find_resource("ZV_BIN", 148, &bin, &bin_size) || bin_size > 4) {
        startup_message("", "IDR miss.");
        return -1;
    }
    return 0;
}

// The loader threads: picture decoding, file loading, picture preloading.
int start_loaders(const Arguments&) {
    if (start_loader_threads() != 0) {
        startup_message("", text_utf8(EngineText::THREAD_START_FAILED));
        return -1;
    }
    // fontconfig takes a while to read the installed fonts: it does so while start-up goes on.
    start_reading_fonts();
    return 0;
}

// A game run from its script sources (not packed, *.zvs files in its folder or scripts/, no
// zvbin/ folder unless --compile) is compiled now, before any table is read: the compiler hands
// the tables over in memory. The blocks are named after this process, so that two engines
// starting two games at once do not meet in the same blocks.
int compile_script_sources(const Arguments&) {
    if (!wants_compiler_link(g_compile_sources)) return 0;
    return run_compiler_link(link_compiler_path(), host().game_folder, std::to_string(platform::process_id()),
                             host().options.messages);
}

int read_project_config(const Arguments&) {
    FileRequest config_file;
    if (load_file(&config_file, TABLE_CONFIG, true, true) != 0) return -1;
    if (parse_project_config(config_file.data, &g_config) != 0) return -1;
    g_run.engine_thread_mode = g_config.engine_thread;
    return size_main_canvas();
}

// The main window and the root node trees.
int open_main_window(const Arguments&) {
    if (create_main_window() != 0) {
        startup_message(text_utf8(EngineText::ERROR_CAPTION), text_utf8(EngineText::WINDOW_CREATE_FAILED));
        return -1;
    }
    g_engine.meter = FrameMeter{};
    open_input_devices();
    if (create_root_nodes() != 0) return -1;
    read_local_time(host_setup().start_time);
    load_webp_companion(host().exe_folder);
    return 0;
}

// --env-report: the facts about the machine go to info.txt in the game folder (and, with --trace,
// to stderr). A report that cannot be written does not stop the game.
int report_environment(const Arguments&) {
    if (host().options.env_report && write_environment_report() != 0)
        std::fprintf(stderr, "zevrin: cannot write the environment report in %s\n", host().game_folder.c_str());
    return 0;
}

int start_scripts(const Arguments&) {
    install_command_table();
    // The script generator and the C library's, which the scatter filter draws from.
    const uint32_t seed = platform::time_get_time();
    seed_random(seed);
    std::srand(seed);
    if (start_script_runtime() != 0) {
        request_close();
        return -1;
    }
    return 0;
}

// Sound: the device (or, headless and for --audio-out, the null device that follows the
// engine's clock) and the keep-alive sound. --no-sound runs the game without sound; the game's
// sound check makes a device a condition of starting.
int start_sound_output(const Arguments&) {
    const EngineOptions& o = host().options;
    sound::SoundStart s;
    s.mode = o.no_sound ? sound::SOUND_OFF : g_config.sound_check > 0 ? sound::SOUND_REQUIRED : sound::SOUND_WANTED;
    s.null_device = o.headless || !o.audio_out.empty();
    s.audio_out = o.audio_out;
    return sound::start_sound(s);
}

// The compositing workers, the frame clock and, in engine thread mode, the engine thread.
int start_frame_ticks(const Arguments&) {
    if (start_worker_pool() != 0) return -1;
    uint32_t now = platform::time_get_time();
    g_engine.pacing.base = now;
    if (g_run.engine_thread_mode && start_engine_thread() != 0) {
        startup_message("", text_utf8(EngineText::THREAD_START_FAILED));
        return -1;
    }
    for (uint32_t& base : g_run.clocks.base) base = now;
    return 0;
}

constexpr int (*kStartupSteps[])(const Arguments&) = {
    take_script_arguments, lend_services,          read_settings, learn_the_machine,      answer_special_arguments,
    open_game_data,        check_engine_resources, start_loaders, compile_script_sources, read_project_config,
    open_main_window,      report_environment,     start_scripts, start_sound_output,     start_frame_ticks,
};

// Engine initialisation: 0 to run, 1 when a special argument was answered instead of running the
// game or a stop signal came, -1 when start-up failed (the step has said why). A step that a stop
// cut short (a wait it ended, a box it closed) is not a failure.
int initialise(const Arguments& script_args) {
    for (auto step : kStartupSteps) {
        if (stop_requested()) return 1;
        if (int r = step(script_args); r != 0) return stop_requested() ? 1 : r < 0 ? -1 : 1;
    }
    return stop_requested() ? 1 : 0;
}

void shutdown() {
    g_run.quit = 1;
    close_input_recording();
    platform::close_joysticks();
    join_engine_thread();
    stop_loader_threads();
    stop_worker_pool();
    stop_movies();
    sound::stop_sound();
    close_packs();
    for (WindowRecord& w : g_windows) w.window.reset();
    free_companions();
    destroy_root_nodes();
    reset_machine();
    destroy_engine_locks();
    g_folder_lock.release();
    g_exe_lock.release();
    g_start_lock.release();
    if (g_engine.relaunch) {
        std::vector<std::string> args = {"--game", host().options.game_folder};
        platform::start_process(host().exe_path, args, false, nullptr);
    }
}

}  // namespace

void install_stop_handling() { platform::install_stop_signals(stop_on_signal, &g_run.quit); }

int parse_command_line(int argc, char** argv, std::vector<std::string>* script_args) {
    EngineOptions& o = host_setup().options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zevrin: %s needs a value\n%s", name, USAGE);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--game") {
            const char* v = value("--game");
            if (!v) return EXIT_USAGE;
            o.game_folder = v;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--no-sound") {
            o.no_sound = true;
        } else if (a == "--frames" || a == "--hold-after") {
            const char* v = value(a.c_str());
            if (!v) return EXIT_USAGE;
            char* end = nullptr;
            const long long least = a == "--frames" ? 0 : 1;
            long long n = std::strtoll(v, &end, 10);
            if (!end || *end || n < least) {
                std::fprintf(stderr, "zevrin: %s takes a whole number of at least %lld\n", a.c_str(), least);
                return EXIT_USAGE;
            }
            (a == "--frames" ? o.frame_limit : o.hold_after) = n;
        } else if (a == "--compile") {
            g_compile_sources = true;
        } else if (a == "--messages") {
            const char* v = value("--messages");
            if (!v) return EXIT_USAGE;
            if (std::strcmp(v, "ja") != 0 && std::strcmp(v, "en") != 0) {
                std::fprintf(stderr, "zevrin: --messages takes ja or en, not '%s'\n%s", v, USAGE);
                return EXIT_USAGE;
            }
            o.messages = v;
            choose_text_language(o.messages == "en" ? TextLanguage::English : TextLanguage::Japanese);
        } else if (a == "--fixed-clock") {
            o.fixed_clock = true;
        } else if (a == "--frame-report") {
            o.frame_report = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--env-report") {
            o.env_report = true;
        } else if (a == "--capture") {
            const char* v = value("--capture");
            if (!v) return EXIT_USAGE;
            o.capture_dir = from_start_folder(v);
        } else if (a == "--capture-ticks") {
            const char* v = value("--capture-ticks");
            if (!v) return EXIT_USAGE;
            o.capture_ticks.clear();
            for (const char* p = v; *p;) {
                char* end = nullptr;
                long long n = std::strtoll(p, &end, 10);
                if (end == p || n < 1 || (*end && *end != ',')) {
                    std::fprintf(stderr, "zevrin: --capture-ticks takes tick numbers separated by commas\n");
                    return EXIT_USAGE;
                }
                o.capture_ticks.push_back(uint64_t(n));
                p = *end ? end + 1 : end;
            }
        } else if (a == "--audio-out" || a == "--record-input" || a == "--replay-input") {
            const char* v = value(a.c_str());
            if (!v) return EXIT_USAGE;
            (a == "--audio-out"      ? o.audio_out
             : a == "--record-input" ? o.record_input
                                     : o.replay_input) = from_start_folder(v);
        } else if (a == "--help") {
            std::fputs(USAGE, stdout);
            return 1;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "zevrin: unknown option %s\n%s", a.c_str(), USAGE);
            return EXIT_USAGE;
        } else {
            script_args->push_back(a);
        }
    }
    return 0;
}

int engine_main(const std::vector<std::string>& script_args) {
    EngineOptions& o = host_setup().options;
    host_setup().exe_path = platform::executable_path();
    host_setup().exe_folder = platform::executable_folder();
    if (o.game_folder.empty())
        o.game_folder = holds_game(host().exe_folder) ? host().exe_folder : with_slash(platform::current_folder());
    o.game_folder = with_slash(absolute(o.game_folder));
    host_setup().game_folder = o.game_folder;
    // Recorded input: a replay file with a fault names its line before anything starts.
    std::string input_error;
    if ((!o.replay_input.empty() && load_input_replay(o.replay_input, &input_error) != 0) ||
        (!o.record_input.empty() && start_input_record(o.record_input, &input_error) != 0)) {
        std::fprintf(stderr, "zevrin: %s\n", input_error.c_str());
        return EXIT_USAGE;
    }

    // One engine per game: the lock is named after the engine and the game it runs. A second start
    // leaves silently in a window; headless, it says so and fails.
    if (!g_start_lock.acquire("zevrin1") || !g_exe_lock.acquire(host().exe_path + ":" + host().game_folder)) {
        // (A second start never starts the video system: the environment tells whether it has one.)
        if (!o.headless && platform::display_named()) return EXIT_OK;
        std::fprintf(stderr, "zevrin: the game in %s is already running; this start ends\n",
                     host().game_folder.c_str());
        return EXIT_ALREADY_RUNNING;
    }
    g_start_lock.release();

    if (!platform::set_current_folder(host().game_folder)) {
        std::fprintf(stderr, "zevrin: cannot enter the game folder %s\n", host().game_folder.c_str());
        return EXIT_STARTUP_FAILED;
    }
    platform::set_game_root(host().game_folder);
    if (o.fixed_clock) platform::use_fixed_clock(true, 0);
    if (!o.headless && !platform::display_available()) {
        o.headless = true;
        std::fprintf(stderr, "zevrin: no display found, running headless\n");
    }
    platform::set_headless(o.headless);
    init_error_texts();

    host_setup().app_data_folder = platform::app_data_folder();
    host_setup().documents_folder = platform::documents_folder();
    host_setup().game_folder_cp932 = script_folder(host().game_folder);
    host_setup().app_data_cp932 = script_folder(host().app_data_folder);
    host_setup().documents_cp932 = script_folder(host().documents_folder);

    if (check_self_contained() != 0) return EXIT_STARTUP_FAILED;
    if (host().screen_saver) {
        // Screen-saver builds: "/c" or no argument shows the information box; others exit.
        std::string first = script_args.empty() ? "" : script_args[0];
        if (first.empty() || iequal_ascii(first, "/c") || iequal_ascii(first, "-c"))
            startup_message(text_utf8(EngineText::INFORMATION_CAPTION), text_utf8(EngineText::SCREEN_SAVER_ABOUT));
        return 0;
    }
    create_engine_locks();

    int code = EXIT_OK;
    g_frame_report.on = o.frame_report;
    const int started = initialise(script_args);
    if (started == 0) run_message_loop();
    if (started < 0) {
        code = EXIT_STARTUP_FAILED;
        if (o.headless)
            std::fprintf(stderr, "zevrin: start-up failed for the game in %s\n", host().game_folder.c_str());
    } else if (o.headless && error_state().dialog_shown && started == 0) {
        // Headless runs report a script error through the exit code, for automation.
        code = EXIT_SCRIPT_ERROR;
    }
    shutdown();
    g_frame_report.print(stderr);  // the ticks have stopped, the engine thread too
    return code;
}

}  // namespace zv
