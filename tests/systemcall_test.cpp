// SYSTEMCALL's numbered functions, run in-process: the date arithmetic with a fixed "now", the
// file functions in a temporary folder, the listings into the dropped-file list, the reference
// functions 22 and 23, and the desktop helpers (pickers, opening a document), which start
// programs only when a display is named and the engine is not headless. Fake zenity and xdg-open
// scripts on PATH stand in for the real ones.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "core/config.h"
#include "core/host.h"
#include "core/input.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "display/systemcall.h"
#include "formats/commands.h"
#include "formats/pack_format.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/desktop_apps.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/pickers.h"
#include "script/machine.h"
#include "script/tables.h"
#include "storage/file_access.h"
#include "storage/pack.h"
#include "test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::Arg;
using test::EnvGuard;
using test::number_arg;
using test::text_arg;
namespace S = argid::SYSTEMCALL;

constexpr uint16_t INT_RESULT = 1000, TEXT_RESULT = 1001, TEXTS = 1002, NUMBERS = 1003, STATE = 1004;
constexpr int64_t UNTOUCHED = 99;

// "@NAME" and "@NAME[i]": the reference a result argument gives, or a reference number as a value.
Arg var_ref(uint8_t id, uint16_t var) { return Arg{id, 1, test::Tokens().var(var, '`')}; }
Arg elem_ref(uint8_t id, uint16_t var, int8_t index) {
    return Arg{id, 1, test::Tokens().sub(var, '`').i8(index).op(TK_CLOSE)};
}

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A path with Windows separators as a script literal writes it (a backslash is written twice).
std::string backslashed(std::string_view path) {
    std::string s;
    for (char c : path) s += c == '/' ? std::string_view("\\\\") : std::string_view(&c, 1);
    return s;
}

// The same path as the engine hands it to scripts: backslashes.
std::string windows_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

class SystemCall : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        reset_machine();
        reset_script_tables();
        test::load_catalogue_commands();
        test::declare(INT_RESULT, VT_INT);
        test::declare(TEXT_RESULT, VT_TEXT);
        preset_results();
        std::string tmpl = (fs::path(::testing::TempDir()) / "zv-systemcall-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        fs::create_directories(root / "game");
        saved_game_folder = host().game_folder;
        host_setup().game_folder = (root / "game").string() + "/";
        platform::set_game_root((root / "game").string() + "/");
        platform::invalidate_file_cache();
        g_config = ProjectConfig{};
        g_file_hooks = FileSourceHooks{};
        set_memory_files({});
        g_input.dropped = {"preset"};
        // Outside the game folder, scripts write only into the save folder.
        saved_save = g_save_settings;
        g_save_settings.folder = windows_path((root / "save").string()) + "\\";
        fs::create_directories(root / "save");
    }
    void TearDown() override {
        g_save_settings = saved_save;
        close_packs();
        platform::set_headless(true);
        host_setup().game_folder = saved_game_folder;
        g_input.dropped.clear();
        g_machine.task_node = nullptr;
        reset_machine();
        reset_script_tables();
        std::error_code ec;
        fs::remove_all(root, ec);
        g_run.quit = 0;
    }
    void preset_results() {
        g_vars[INT_RESULT].ints[0] = UNTOUCHED;
        g_vars[TEXT_RESULT].texts[0] = "untouched";
    }
    // SYSTEMCALL func with the given arguments.
    int call(int64_t func, std::vector<Arg> args = {}) {
        args.insert(args.begin(), number_arg(S::func, func));
        return mRunner.run(SLOT_SYSTEMCALL, cmd_SYSTEMCALL, args);
    }
    int64_t int_result() const { return g_vars[INT_RESULT].ints[0]; }
    const std::string& text_result() const { return g_vars[TEXT_RESULT].texts[0]; }
    bool logged(const std::string& utf8) const {
        for (const std::string& m : platform::message_log())
            if (m.find(utf8) != std::string::npos) return true;
        return false;
    }
    // An executable shell script in bin/ (the fake helper programs).
    void fake_program(const std::string& name, const std::string& body) {
        fs::create_directories(root / "bin");
        const fs::path p = root / "bin" / name;
        ASSERT_TRUE(test::write_file(p, "#!/bin/sh\n" + body));
        ::chmod(p.c_str(), 0755);
    }

    fs::path root;
    std::string saved_game_folder;
    SaveSettings saved_save;
    test::CommandRunner mRunner;
};

// ---- dates --------------------------------------------------------------------------------------

LocalDateTime at(int64_t y, int64_t m, int64_t d, int64_t h = 0, int64_t mi = 0, int64_t s = 0, int64_t ms = 0) {
    return LocalDateTime{y, m, d, h, mi, s, ms};
}

TEST(SystemCallDates, IntervalsSince1601) {
    struct Case {
        LocalDateTime t;
        bool valid;
        int64_t expected;
    };
    const Case cases[] = {
        {at(1601, 1, 1), true, 0},
        {at(1601, 1, 1, 0, 0, 0, 1), true, 10000},
        {at(1601, 1, 2), true, 864000000000},
        {at(1970, 1, 1), true, 116444736000000000},  // the Unix epoch in these units
        {at(2024, 3, 15, 12, 30, 15, 250), true, 133549794152500000},
        {at(1600, 12, 31), false, 0},
        {at(2023, 2, 29), false, 0},
        {at(2024, 13, 1), false, 0},
        {at(2024, 1, 1, 24), false, 0},
        {at(2024, 1, 1, 0, 60), false, 0},
        {at(2024, 1, 1, 0, 0, 0, 1000), false, 0},
    };
    for (const Case& c : cases) {
        int64_t out = -1;
        EXPECT_EQ(intervals_since_1601(c.t, &out), c.valid) << c.t.year << "-" << c.t.month << "-" << c.t.day;
        if (c.valid) {
            EXPECT_EQ(out, c.expected) << c.t.year;
        }
    }
}

TEST(SystemCallDates, DaysSinceADate) {
    const LocalDateTime noon = at(2024, 3, 15, 12);
    struct Case {
        int64_t y, m, d;
        int64_t expected;
    };
    const Case cases[] = {
        {2024, 3, 15, 0},      // half a day
        {2024, 3, 14, 1},      // a day and a half
        {2024, 3, 16, 0},      // half a day ahead truncates toward zero
        {2024, 3, 17, -1},     // a day and a half ahead
        {2023, 3, 15, 366},    // across 29 February 2024
        {2000, 1, 1, 8840},    // 24 years with 6 leap days, then 74 days of 2024
        {1970, 1, 1, 19797},   // 1 January 2024 is day 19723 of the Unix count
        {1601, 1, 1, 154571},  // 134774 days from 1601 to 1970
        {2023, 2, 29, 0},      // not a date
        {1600, 1, 1, 0},       // before the count begins
        {2024, 0, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(days_since_date(c.y, c.m, c.d, noon), c.expected) << c.y << "-" << c.m << "-" << c.d;
}

TEST(SystemCallDates, AgeInYearsAndDays) {
    struct Case {
        LocalDateTime now;
        int64_t y, m, d;
        int64_t expected;
    };
    const Case cases[] = {
        {at(2024, 3, 15, 23, 59), 2024, 3, 15, 0},  // born today
        {at(2024, 3, 15), 2024, 3, 16, -1},         // tomorrow
        {at(2024, 3, 15), 2030, 1, 1, -1},          // years ahead
        {at(2024, 3, 15), 2024, 1, 1, 74},          // this year
        {at(2024, 3, 15), 1990, 12, 25, 33081},     // last anniversary 2023-12-25
        {at(2024, 3, 15), 1990, 3, 15, 34000},      // the anniversary itself
        {at(2024, 3, 15), 1990, 3, 16, 33365},      // the day before it (2023-03-16 + 365 days)
        {at(2023, 2, 28), 2000, 2, 29, 22364},      // common year: 2023-03-01 is still ahead
        {at(2023, 3, 1), 2000, 2, 29, 23000},       // common year: 1 March is the anniversary
        {at(2024, 2, 29), 2000, 2, 29, 24000},      // leap year: the day itself
        {at(2024, 2, 28), 2000, 2, 29, 23364},      // since 2023-03-01
        {at(2024, 3, 15), 2023, 2, 29, -1},         // not a date
        {at(2024, 3, 15), 2024, 4, 31, -1},         // not a date
    };
    for (const Case& c : cases)
        EXPECT_EQ(age_since_date(c.y, c.m, c.d, c.now), c.expected)
            << c.y << "-" << c.m << "-" << c.d << " on " << c.now.year << "-" << c.now.month << "-" << c.now.day;
}

TEST_F(SystemCall, DateFunctionsThroughTheCommand) {
    // 7: between the clock read before and after, as 100-ns units of the local time in whole
    // milliseconds. (The same clock as the engine's: time() reads a coarser one, which can lag.)
    auto local_units_now = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::tm tm{};
        localtime_r(&ts.tv_sec, &tm);
        return (int64_t(ts.tv_sec) + tm.tm_gmtoff) * 10000000 + ts.tv_nsec / 1000000 * 10000 + 116444736000000000;
    };
    const int64_t before = local_units_now();
    ASSERT_EQ(call(SYSCALL_LOCAL_TIME, {var_ref(S::result, INT_RESULT)}), 0);
    const int64_t after = local_units_now();
    EXPECT_GE(int_result(), before);
    EXPECT_LE(int_result(), after);

    // 5 and 6 with the date in n1..n3: one far ahead, one not on the calendar.
    const auto date = [](int64_t y, int64_t m, int64_t d) {
        return std::vector<Arg>{number_arg(S::n1, y), number_arg(S::n2, m), number_arg(S::n3, d),
                                var_ref(S::result, INT_RESULT)};
    };
    ASSERT_EQ(call(SYSCALL_AGE, date(30000, 1, 1)), 0);
    EXPECT_EQ(int_result(), -1);
    ASSERT_EQ(call(SYSCALL_DAYS_SINCE, date(30000, 1, 1)), 0);
    EXPECT_LT(int_result(), -365 * 27000);
    ASSERT_EQ(call(SYSCALL_DAYS_SINCE, date(2023, 2, 29)), 0);
    EXPECT_EQ(int_result(), 0);
    ASSERT_EQ(call(SYSCALL_AGE, date(1601, 1, 1)), 0);
    EXPECT_GE(int_result(), 423000);  // at least 423 years (1601 to 2024)
}

// ---- plain answers and switches -----------------------------------------------------------------

TEST_F(SystemCall, FixedAnswers) {
    struct Case {
        int64_t func;
        int64_t expected;
    };
    const Case cases[] = {
        {SYSCALL_ENGINE_CODE, 502},
        {SYSCALL_ZERO_A, 0},
        {SYSCALL_ZERO_B, 0},
        {SYSCALL_PACKED_GAME, 0},  // no packs
        {SYSCALL_ADMINISTRATOR, ::geteuid() == 0 ? 1 : 0},
        {2, UNTOUCHED},  // numbers without a function do nothing
        {33, UNTOUCHED},
        {80, UNTOUCHED},
        {1001, UNTOUCHED},
        {-5, UNTOUCHED},
    };
    for (const Case& c : cases) {
        preset_results();
        EXPECT_EQ(call(c.func, {var_ref(S::result, INT_RESULT), number_arg(S::n1, 1), number_arg(S::n2, 2)}), 0)
            << c.func;
        EXPECT_EQ(int_result(), c.expected) << c.func;
    }
    // The Windows folder does not exist: the empty text.
    ASSERT_EQ(call(SYSCALL_SYSTEM_FOLDER, {var_ref(S::result, TEXT_RESULT)}), 0);
    EXPECT_EQ(text_result(), "");
    // A number result into a string variable is error 101140.
    EXPECT_EQ(call(SYSCALL_ENGINE_CODE, {var_ref(S::result, TEXT_RESULT)}), -1);
    EXPECT_EQ(error_state().last_number, 101140u);
}

TEST_F(SystemCall, RemovedFunctionsSayWhichOne) {
    for (int64_t func : {10, 30, 31}) {
        platform::clear_message_log();
        EXPECT_EQ(call(func), 0);
        ASSERT_EQ(platform::message_log().size(), 1u) << func;
        EXPECT_EQ(platform::message_log()[0], "COM:" + std::to_string(func) + " Deleted.");
    }
}

TEST_F(SystemCall, OptionSwitches) {
    struct Case {
        int64_t func;
        uint8_t movie, drag;
    };
    const Case cases[] = {
        {SYSCALL_COMPOSE_DURING_MOVIE_ON, 1, 0},  {SYSCALL_DRAG_PAUSE_ON, 1, 1},
        {SYSCALL_COMPOSE_DURING_MOVIE_OFF, 0, 1}, {SYSCALL_COMPOSE_DURING_MOVIE_OFF, 0, 1},
        {SYSCALL_DRAG_PAUSE_OFF, 0, 0},           {SYSCALL_DRAG_PAUSE_ON, 0, 1},
    };
    g_system_options = SystemOptions{};
    for (const Case& c : cases) {
        ASSERT_EQ(call(c.func), 0);
        EXPECT_EQ(g_system_options.compose_during_movie, c.movie) << c.func;
        EXPECT_EQ(g_system_options.pause_clocks_while_dragging, c.drag) << c.func;
    }
    g_system_options = SystemOptions{};
}

TEST_F(SystemCall, PauseAndResumeTheClocks) {
    platform::use_fixed_clock(true, 1000);
    g_run.paused = 0;
    g_run.clocks = PausableClocks{};
    g_run.clocks.add_paused[2] = 0;
    ASSERT_EQ(call(SYSCALL_PAUSE_CLOCKS), 0);
    EXPECT_EQ(g_run.paused, 1);
    platform::advance_fixed_clock(250);
    ASSERT_EQ(call(SYSCALL_PAUSE_CLOCKS), 0);  // a second pause keeps the first start
    platform::advance_fixed_clock(50);
    ASSERT_EQ(call(SYSCALL_RESUME_CLOCKS), 0);
    EXPECT_EQ(g_run.paused, 0);
    const uint32_t expected[4] = {300, 300, 0, 300};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g_run.clocks.base[k], expected[k]) << k;
    platform::advance_fixed_clock(400);
    ASSERT_EQ(call(SYSCALL_RESUME_CLOCKS), 0);  // not paused: nothing to add
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g_run.clocks.base[k], expected[k]) << k;
    platform::use_fixed_clock(false);
    g_run.clocks = PausableClocks{};
}

// ---- files --------------------------------------------------------------------------------------

TEST_F(SystemCall, CopyAGameFileOut) {
    ASSERT_TRUE(test::write_file(root / "game" / "Data" / "Note.TXT", std::string("bytes\0\x82\xa0", 8)));
    platform::invalidate_file_cache();
    const fs::path dest = root / "save" / "copy.bin";
    ASSERT_TRUE(test::write_file(dest, "an older, longer file"));
    // The game names the file with slashes and capitals; the destination is a Windows-style path.
    ASSERT_EQ(call(SYSCALL_COPY_OUT, {text_arg(S::s1, "DATA/note.txt"), text_arg(S::s2, backslashed(dest.string()))}),
              0);
    EXPECT_EQ(read_all(dest), std::string("bytes\0\x82\xa0", 8));
    EXPECT_EQ(error_state().reports, 0);

    // A missing game file: error 104060 shown, nothing written.
    const fs::path none = root / "save" / "none.bin";
    EXPECT_EQ(call(SYSCALL_COPY_OUT, {text_arg(S::s1, "data/missing.txt"), text_arg(S::s2, none.string())}), -1);
    EXPECT_EQ(error_state().last_number, 104060u);
    EXPECT_FALSE(fs::exists(none));
}

TEST_F(SystemCall, WriteATextFile) {
    const fs::path file = root / "save" / "note.txt";
    ASSERT_TRUE(test::write_file(file, "something much longer than the new text"));
    ASSERT_EQ(
        call(SYSCALL_WRITE_TEXT_FILE, {text_arg(S::s1, backslashed(file.string())), text_arg(S::s2, "a\x82\xa0")}), 0);
    EXPECT_EQ(read_all(file), "a\x82\xa0\n");
    ASSERT_EQ(call(SYSCALL_WRITE_TEXT_FILE, {text_arg(S::s1, file.string())}), 0);
    EXPECT_EQ(read_all(file), "\n");
}

TEST_F(SystemCall, TwoByteCharactersKeepTheirSecondByte) {
    // "ソ" is 0x83 0x5C in cp932: its second byte is no separator.
    const std::string so = "\x83\x5c";
    ASSERT_EQ(call(SYSCALL_WRITE_TEXT_FILE,
                   {text_arg(S::s1, backslashed((root / "save" / "").string()) + so + ".txt"), text_arg(S::s2, "x")}),
              0);
    EXPECT_EQ(read_all(root / "save" / "ソ.txt"), "x\n");
}

// ---- listings -----------------------------------------------------------------------------------

std::vector<std::string> dropped() { return g_input.dropped; }

TEST_F(SystemCall, ListAFolder) {
    const fs::path dir = root / "game" / "list";
    for (const char* name : {"b.PNG", "a.png", "c.txt", "png", "d.apng", "e.png.txt"})
        ASSERT_TRUE(test::write_file(dir / name, "x"));
    fs::create_directories(dir / "Sub");
    fs::create_directories(dir / "zeta.png");
    struct Case {
        const char* what;
        std::string folder;
        int64_t relative, folders;
        const char* suffix;
        std::vector<std::string> expected;
    };
    const std::string absolute = backslashed(dir.string());
    const Case cases[] = {
        {"every file", absolute, 0, 0, "", {"a.png", "b.PNG", "c.txt", "d.apng", "e.png.txt", "png"}},
        {"one suffix, any case", absolute, 0, 0, "png", {"a.png", "b.PNG"}},
        {"suffix and folders", absolute, 0, 1, "PNG", {"a.png", "b.PNG", "Sub/", "zeta.png/"}},
        {"relative to the game folder", "list", 1, 0, "txt", {"c.txt", "e.png.txt"}},
        {"a folder that is not there", backslashed((dir / "none").string()), 0, 1, "", {}},
    };
    for (const Case& c : cases) {
        g_input.dropped = {"preset"};
        std::vector<Arg> args = {text_arg(S::s1, c.folder), text_arg(S::s2, c.suffix)};
        if (c.relative) args.push_back(number_arg(S::n1, c.relative));
        if (c.folders) args.push_back(number_arg(S::n2, c.folders));
        ASSERT_EQ(call(SYSCALL_LIST_FOLDER, args), 0) << c.what;
        EXPECT_EQ(dropped(), c.expected) << c.what;
    }
    EXPECT_TRUE(platform::message_log().empty());
}

TEST_F(SystemCall, ListingsStopAt8192Names) {
    const fs::path dir = root / "game" / "many";
    fs::create_directories(dir);
    for (int i = 0; i < 8200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        std::ofstream(dir / name).put('x');
    }
    ASSERT_EQ(call(SYSCALL_LIST_FOLDER, {text_arg(S::s1, dir.string())}), 0);
    ASSERT_EQ(g_input.dropped.size(), 8192u);
    EXPECT_EQ(g_input.dropped.front(), "f0000.txt");
    EXPECT_EQ(g_input.dropped.back(), "f8191.txt");
    ASSERT_EQ(platform::message_log().size(), 1u);
    EXPECT_EQ(platform::message_log()[0], "リストが 8192 個に達しました. 取得を中断します。");
}

// A pack file holding only its header and index (listing reads nothing else).
std::vector<uint8_t> index_only_pack(const std::vector<std::string>& names) {
    ByteWriter index;
    for (const std::string& n : names) write_pack_index_entry(index, n, 0, PackAttributes{});
    ByteWriter w;
    PackHeader h;
    h.count = uint32_t(names.size());
    h.index_size = uint32_t(index.size());
    write_pack_header(w, h);
    w.bytes(index.buffer().data(), index.size());
    return w.buffer();
}

TEST_F(SystemCall, ListPackEntries) {
    ASSERT_TRUE(test::write_file(
        root / "game" / "data.zpf",
        index_only_pack({"image\\bg01.png", "image\\ev01.png", "image\\bg02.png", "bgm.ogg", "bgm.ogg.bak"})));
    // An update pack shadows an entry of the same name: listed once.
    ASSERT_TRUE(
        test::write_file(root / "game" / "update1.zpf", index_only_pack({"IMAGE\\BG01.PNG", "image\\bg03.png"})));
    ASSERT_EQ(open_packs((root / "game").string() + "/", false, 0), 0);
    struct Case {
        const char* wanted;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"image/bg0", {"image\\bg01.png", "image\\bg02.png", "image\\bg03.png"}},
        {"IMAGE\\\\BG0 and more", {"image\\bg01.png", "image\\bg02.png", "image\\bg03.png"}},  // 9 bytes compared
        {"bgm.ogg", {"bgm.ogg"}},  // shorter than 9: the whole name
        {"image", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        g_input.dropped = {"preset"};
        ASSERT_EQ(call(SYSCALL_LIST_PACKS, {text_arg(S::s1, c.wanted)}), 0) << c.wanted;
        EXPECT_EQ(dropped(), c.expected) << c.wanted;
    }
    // A pack that is gone: error 901040, the list stays.
    fs::remove(root / "game" / "update1.zpf");
    g_input.dropped = {"preset"};
    EXPECT_EQ(call(SYSCALL_LIST_PACKS, {text_arg(S::s1, "image/bg0")}), -1);
    EXPECT_EQ(error_state().last_number, 901040u);
    EXPECT_EQ(dropped(), std::vector<std::string>{"preset"});
}

// ---- references: 23 and 22 ----------------------------------------------------------------------

TEST_F(SystemCall, TextLengths) {
    Variable& texts = test::declare(TEXTS, VT_TEXT, {6});
    texts.texts = {"skip", "abc", "\x82\xa0\x82\xa2", "z", "", "after"};
    Variable& numbers = test::declare(NUMBERS, VT_INT, {6});
    for (int64_t& n : numbers.ints) n = UNTOUCHED;
    ASSERT_EQ(call(SYSCALL_TEXT_LENGTHS,
                   {elem_ref(S::n1, TEXTS, 1), elem_ref(S::n2, NUMBERS, 2), var_ref(S::result, INT_RESULT)}),
              0);
    EXPECT_EQ(int_result(), 3);
    EXPECT_EQ(numbers.ints, (std::vector<int64_t>{UNTOUCHED, UNTOUCHED, 3, 4, 1, 0}));

    // No empty text to the end: the walk stops at the last element; the integers that do not
    // exist are not written.
    texts.texts = {"a", "bb", "ccc", "dddd", "eeeee", "ffffff"};
    for (int64_t& n : numbers.ints) n = UNTOUCHED;
    ASSERT_EQ(call(SYSCALL_TEXT_LENGTHS,
                   {elem_ref(S::n1, TEXTS, 0), elem_ref(S::n2, NUMBERS, 3), var_ref(S::result, INT_RESULT)}),
              0);
    EXPECT_EQ(int_result(), 6);
    EXPECT_EQ(numbers.ints, (std::vector<int64_t>{UNTOUCHED, UNTOUCHED, UNTOUCHED, 1, 2, 3}));

    // The types swapped: error 108230.
    EXPECT_EQ(call(SYSCALL_TEXT_LENGTHS, {elem_ref(S::n1, NUMBERS, 0), elem_ref(S::n2, TEXTS, 0)}), -1);
    EXPECT_EQ(error_state().last_number, 108230u);
}

TEST(SystemCallTokens, SplitsALine) {
    struct Case {
        const char* what;
        std::string line;
        bool starts_in_comment;
        std::vector<std::pair<std::string, SourceTokenKind>> expected;
        bool ends_in_comment;
    };
    const Case cases[] = {
        {"a command line",
         "LET a_1 = 0x1F + 12.5e-3 * (b >= 2) ; note",
         false,
         {{"LET", TOKEN_WORD},
          {"a_1", TOKEN_WORD},
          {"=", TOKEN_OPERATOR},
          {"0x1F", TOKEN_NUMBER},
          {"+", TOKEN_OPERATOR},
          {"12.5e-3", TOKEN_NUMBER},
          {"*", TOKEN_OPERATOR},
          {"(", TOKEN_OPERATOR},
          {"b", TOKEN_WORD},
          {">=", TOKEN_OPERATOR},
          {"2", TOKEN_NUMBER},
          {")", TOKEN_OPERATOR},
          {"; note", TOKEN_COMMENT}},
         false},
        {"texts keep their quotes and what looks like a comment",
         "MSG \"a;b // \\\"c\\\"\", \"open",
         false,
         {{"MSG", TOKEN_WORD}, {"\"a;b // \\\"c\\\"\"", TOKEN_TEXT}, {",", TOKEN_OPERATOR}, {"\"open", TOKEN_TEXT}},
         false},
        {"a two-byte character whose second byte is a backslash",
         "\"\x83\x5c\" \x83\x5cx",
         false,
         {{"\"\x83\x5c\"", TOKEN_TEXT}, {"\x83\x5cx", TOKEN_WORD}},
         false},
        {"a comment that goes on", "x /* open", false, {{"x", TOKEN_WORD}, {"/* open", TOKEN_COMMENT}}, true},
        {"inside it", "  still ; inside", true, {{"  still ; inside", TOKEN_COMMENT}}, true},
        {"its end", "end */ y//z", true, {{"end */", TOKEN_COMMENT}, {"y", TOKEN_WORD}, {"//z", TOKEN_COMMENT}}, false},
        {"a closed one",
         "/**/.5 *LABEL",
         false,
         {{"/**/", TOKEN_COMMENT}, {".5", TOKEN_NUMBER}, {"*", TOKEN_OPERATOR}, {"LABEL", TOKEN_WORD}},
         false},
        {"an empty line inside a comment", "", true, {}, true},
        {"a lead byte at the end", "a \x83", false, {{"a", TOKEN_WORD}, {"\x83", TOKEN_WORD}}, false},
    };
    for (const Case& c : cases) {
        bool in_comment = c.starts_in_comment;
        const std::vector<SourceToken> tokens = tokenize_line(c.line, &in_comment);
        std::vector<std::pair<std::string, SourceTokenKind>> got;
        for (const SourceToken& t : tokens) got.emplace_back(t.text, t.kind);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(in_comment, c.ends_in_comment) << c.what;
    }
}

TEST_F(SystemCall, TokenizeIntoArrays) {
    Variable& texts = test::declare(TEXTS, VT_TEXT, {4});
    Variable& kinds = test::declare(NUMBERS, VT_INT, {4});
    Variable& state = test::declare(STATE, VT_INT, {2});
    state.ints = {0, 1};
    // Four tokens into arrays with room for three from element 1: the count says four.
    ASSERT_EQ(call(SYSCALL_TOKENIZE,
                   {Arg{S::s1, 3, test::Tokens().text("A = \"t\" /* c", '\'')}, elem_ref(S::n1, TEXTS, 1),
                    elem_ref(S::n2, NUMBERS, 1), elem_ref(S::n3, STATE, 0), var_ref(S::result, INT_RESULT)}),
              0);
    EXPECT_EQ(int_result(), 4);
    EXPECT_EQ(texts.texts, (std::vector<std::string>{"", "A", "=", "\"t\""}));
    EXPECT_EQ(kinds.ints, (std::vector<int64_t>{0, 1, 4, 3}));
    EXPECT_EQ(state.ints, (std::vector<int64_t>{1, 1}));
    // The next line starts inside the comment.
    ASSERT_EQ(call(SYSCALL_TOKENIZE, {text_arg(S::s1, "c */ B"), elem_ref(S::n1, TEXTS, 0), elem_ref(S::n2, NUMBERS, 0),
                                      elem_ref(S::n3, STATE, 0), var_ref(S::result, INT_RESULT)}),
              0);
    EXPECT_EQ(int_result(), 2);
    EXPECT_EQ(texts.texts, (std::vector<std::string>{"c */", "B", "=", "\"t\""}));
    EXPECT_EQ(kinds.ints, (std::vector<int64_t>{5, 1, 4, 3}));
    EXPECT_EQ(state.ints, (std::vector<int64_t>{0, 1}));
    // An integer array where the texts go: error 108230.
    EXPECT_EQ(call(SYSCALL_TOKENIZE, {text_arg(S::s1, "x"), elem_ref(S::n1, NUMBERS, 0)}), -1);
    EXPECT_EQ(error_state().last_number, 108230u);
}

// ---- desktop helpers ----------------------------------------------------------------------------

TEST_F(SystemCall, PickersAnswerNothingWhenTheyCannotAsk) {
    fake_program("zenity", "echo asked > \"" + (root / "asked").string() + "\"\necho /tmp/chosen.png\n");
    EnvGuard path("PATH", (root / "bin").string());
    struct Case {
        const char* what;
        bool headless;
        std::optional<std::string> display;
    };
    const Case cases[] = {{"headless", true, ":0"}, {"no display named", false, std::nullopt}};
    for (const Case& c : cases) {
        platform::set_headless(c.headless);
        EnvGuard display("DISPLAY", c.display);
        EnvGuard wayland("WAYLAND_DISPLAY", std::nullopt);
        for (int64_t func : {SYSCALL_SAVE_BMP_PICKER, SYSCALL_SAVE_PNG_PICKER, SYSCALL_FOLDER_PICKER}) {
            preset_results();
            ASSERT_EQ(call(func, {text_arg(S::s1, "c:\\\\x"), var_ref(S::result, TEXT_RESULT)}), 0);
            EXPECT_EQ(text_result(), "") << c.what << " " << func;
        }
        EXPECT_FALSE(platform::open_with_desktop("/tmp/x.txt")) << c.what;
        EXPECT_EQ(call(SYSCALL_OPEN_DOCUMENT, {text_arg(S::s1, "c:\\\\x.txt")}), 0);
    }
    EXPECT_FALSE(fs::exists(root / "asked"));
}

TEST_F(SystemCall, PickersRunZenityWithoutAShell) {
    // The fake writes each argument on a line of its own and answers with a path.
    const fs::path args_file = root / "args";
    fake_program("zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + args_file.string() +
                               "\"\nprintf '/home/u/\\343\\201\\202 dir/pic.png\\n'\n");
    EnvGuard path("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    EnvGuard display("DISPLAY", ":99");
    platform::set_headless(false);

    // The starting path holds shell syntax; it must reach zenity as it is.
    const fs::path pwned = root / "pwned";
    const std::string start = (root / "a b;$(touch ").string() + pwned.string() + ")'q";
    ASSERT_EQ(call(SYSCALL_SAVE_PNG_PICKER, {text_arg(S::s1, backslashed(start)), var_ref(S::result, TEXT_RESULT)}), 0);
    EXPECT_EQ(text_result(), "\\home\\u\\\x82\xa0 dir\\pic.png");  // cp932, backslashes
    EXPECT_EQ(read_all(args_file),
              "--file-selection\n--save\n--title=保存する場所を指定してください。\n"
              "--file-filter=PNG File(*.png) | *.png\n--filename=" +
                  start + "\n");
    EXPECT_FALSE(fs::exists(pwned));

    // A folder to start in is opened inside; the title comes from s2.
    ASSERT_EQ(call(SYSCALL_FOLDER_PICKER,
                   {text_arg(S::s1, root.string()), text_arg(S::s2, "\x82\xa0"), var_ref(S::result, TEXT_RESULT)}),
              0);
    EXPECT_EQ(read_all(args_file), "--file-selection\n--directory\n--title=あ\n--filename=" + root.string() + "/\n");

    // Cancelled: zenity ends with 1 and the answer is the empty text.
    fake_program("zenity", "echo /tmp/ignored\nexit 1\n");
    preset_results();
    ASSERT_EQ(call(SYSCALL_SAVE_BMP_PICKER, {var_ref(S::result, TEXT_RESULT)}), 0);
    EXPECT_EQ(text_result(), "");

    // No zenity on PATH.
    fs::remove(root / "bin" / "zenity");
    EnvGuard only_bin("PATH", (root / "bin").string());
    preset_results();
    ASSERT_EQ(call(SYSCALL_SAVE_BMP_PICKER, {var_ref(S::result, TEXT_RESULT)}), 0);
    EXPECT_EQ(text_result(), "");
}

TEST_F(SystemCall, OpenADocumentStartsXdgOpenOnlyWithADesktop) {
    // The fake opener writes what it was given; a name with shell syntax arrives as it is.
    const fs::path marker = root / "opened.txt";
    fake_program("xdg-open", "printf '%s' \"$1\" > " + marker.string() + ".part && mv " + marker.string() + ".part " +
                                 marker.string() + "\n");
    EnvGuard path("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    EnvGuard display("DISPLAY", ":99");
    platform::set_headless(false);
    EXPECT_EQ(platform::find_program("xdg-open"), (root / "bin" / "xdg-open").string());
    const std::string target = "/tmp/x $(touch y); z.txt";
    EXPECT_TRUE(platform::open_with_desktop(target));
    // It runs in the background: wait for it (at most five seconds).
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream opened(marker);
    std::string given;
    std::getline(opened, given);
    EXPECT_EQ(given, target);
    EXPECT_FALSE(platform::open_with_desktop(""));
    platform::set_headless(true);
    EXPECT_FALSE(platform::open_with_desktop("/tmp/x.txt"));
    EXPECT_EQ(platform::find_program("zenity"), "");
}

}  // namespace
}  // namespace zv
