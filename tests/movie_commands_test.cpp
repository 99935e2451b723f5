// The movie commands' own rules: the movie volume in hundredths of a decibel, the Flash
// commands, which have no player here and answer as they do without a movie, and layer movies
// from good and damaged files (made here with zvmovie, played through the movie library of the
// build folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/run_state.h"
#include "display/movie_commands.h"
#include "formats/commands.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "script/variables.h"
#include "storage/file_access.h"
#include "test_support.h"

namespace zv {
namespace {

using test::Arg;
using test::number_arg;
using test::text_arg;

constexpr uint16_t RESULT = 1000;

TEST(MovieVolume, HundredthsOfADecibelRoundedAndClamped) {
    const std::pair<int64_t, int32_t> cases[] = {
        {256, 0}, {128, -1204}, {1, -9633}, {0, -10000}, {-5, -10000}, {64, -2408}, {300, 0},
    };
    for (auto [volume, db] : cases) EXPECT_EQ(movie_volume_db(volume), db) << volume;
}

class Flash : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_command_engine();
        test::declare(RESULT, VT_INT);
        platform::set_headless(true);
        platform::clear_message_log();
        set_memory_files({{"intro.swf", std::vector<uint8_t>(16, 0x46)}});
    }
    void TearDown() override { set_memory_files({}); }
    int run(int slot, const std::vector<Arg>& args) {
        return test::CommandRunner().run(slot, g_machine.handlers[size_t(slot)], args);
    }
    int64_t info(int selector) {
        g_vars[RESULT].ints[0] = -1;
        EXPECT_EQ(run(SLOT_FLASHINFO, {number_arg(uint8_t(selector), 1),
                                       Arg{argid::FLASHINFO::result, 1, test::Tokens().var(RESULT, '`')}}),
                  0);
        return g_vars[RESULT].ints[0];
    }
};

// The settings are kept for FLASHINFO; starting reports the missing player; nothing plays.
TEST_F(Flash, PlayKeepsItsSettingsAndReportsTheMissingPlayer) {
    namespace F = argid::FLASHPLAY;
    namespace FI = argid::FLASHINFO;
    ASSERT_EQ(run(SLOT_FLASHPLAY,
                  {text_arg(F::path, "intro.swf"), number_arg(F::start, 1), number_arg(F::x, 12), number_arg(F::y, 34),
                   number_arg(F::width, 160), number_arg(F::height, 90), number_arg(F::tag, 7)}),
              0);
    ASSERT_EQ(platform::message_log().size(), 1u);
    EXPECT_NE(platform::message_log()[0].find("ATL.DLLが見つかりませんでした。"), std::string::npos);
    const std::pair<int, int64_t> answers[] = {{FI::playing, 0}, {FI::x, 12},    {FI::y, 34},  {FI::width, 160},
                                               {FI::height, 90}, {FI::frame, 0}, {FI::tag, 7}, {FI::frames, 0}};
    for (auto [selector, value] : answers) EXPECT_EQ(info(selector), value) << selector;
    // The root variable is reported as not found, and reads 0.
    platform::clear_message_log();
    EXPECT_EQ(info(FI::rootvar), 0);
    ASSERT_EQ(platform::message_log().size(), 1u);
    EXPECT_NE(platform::message_log()[0].find("変数 zevrin が見つかりませんでした。"), std::string::npos);
    EXPECT_EQ(run(SLOT_FLASHSTOP, {}), 0);
}

TEST_F(Flash, AMissingFileIsError104060) {
    EXPECT_EQ(
        run(SLOT_FLASHPLAY, {text_arg(argid::FLASHPLAY::path, "none.swf"), number_arg(argid::FLASHPLAY::start, 1)}),
        -1);
    EXPECT_EQ(error_state().last_number, 104060u);
}

// ---- layer movies from good and damaged files ----------------------------------------------------

namespace fs = std::filesystem;

constexpr uint32_t MOVIE_COLOUR = 0x3050E0;
constexpr uint32_t LAYER_FILL = 0xFF112233;

// A Theora movie of six 32 x 24 pictures in one colour at 30 frames a second, with zvmovie's silent
// sound track; empty when zvmovie fails.
std::vector<uint8_t> theora_movie(const fs::path& dir) {
    std::string pictures;
    for (int i = 0; i < 6; ++i) {
        const fs::path p = dir / ("p" + std::to_string(i) + ".png");
        if (!test::write_flat_png(p, 32, 24, MOVIE_COLOUR)) return {};
        pictures += " " + p.string();
    }
    const fs::path out = dir / "m.ogv";
    const std::string cmd =
        std::string(ZV_ZVMOVIE_PATH) + " --theora " + out.string() + " --fps 30" + pictures + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    const std::string bytes = test::read_file(out);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Offsets of the Ogg pages of a file.
std::vector<size_t> page_offsets(const std::vector<uint8_t>& b) {
    std::vector<size_t> pages;
    for (size_t at = 0; at + 27 <= b.size();) {
        size_t size = 27 + b[at + 26];
        for (size_t i = 0; i < b[at + 26]; ++i) size += b[at + 27 + i];
        pages.push_back(at);
        at += size;
    }
    return pages;
}

// The offset of the last page of the file's first stream (the video): the page that ends it.
size_t last_video_page(const std::vector<uint8_t>& b) {
    size_t last = 0;
    for (size_t at : page_offsets(b))
        if (std::equal(b.begin() + ptrdiff_t(at) + 14, b.begin() + ptrdiff_t(at) + 18, b.begin() + 14)) last = at;
    return last;
}

class LayerMovies : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_command_engine();
        test::declare(RESULT, VT_INT);
        saved_exe_folder = host().exe_folder;
        host_setup().exe_folder = test::companion_dir() + "/";
        platform::use_fixed_clock(true, 0);
        ASSERT_EQ(create_layer_tree(64, 48), 0);
        Node* node = create_layer_node(&g_layer_root, "W0/screen", NODE_LEAF, 1);
        ASSERT_NE(node, nullptr);
        layer = attach_new_record(node);
        ASSERT_EQ(allocate_layer_pixels(layer, 32, 24, LAYER_FILL), 0);
        layer->width = layer->base_width = 32;
        layer->height = layer->base_height = 24;
        set_message_table({{101520, "damaged movie [%s]"}});
    }
    void TearDown() override {
        stop_movies();
        destroy_layer_tree();
        set_memory_files({});
        set_message_table({});
        platform::use_fixed_clock(false);
        host_setup().exe_folder = saved_exe_folder;
        g_run.quit = 0;
    }
    int run(int slot, const std::vector<Arg>& args) {
        return test::CommandRunner().run(slot, g_machine.handlers[size_t(slot)], args);
    }
    int64_t sample() {
        g_vars[RESULT].ints[0] = -1;
        EXPECT_EQ(run(SLOT_OGVINFO, {number_arg(argid::OGVINFO::sample, 1),
                                     Arg{argid::OGVINFO::result, 1, test::Tokens().var(RESULT, '`')}}),
                  0);
        return g_vars[RESULT].ints[0];
    }

    std::string saved_exe_folder;
    LayerRecord* layer = nullptr;
    test::TempDir dir;
};

// A file the movie library cannot play is error 104010 naming it, and nothing plays; a file
// damaged past its headers is error 101520 naming it, and plays the frames it has; a whole movie
// raises nothing. None of them is fatal.
TEST_F(LayerMovies, DamagedFilesAreNamedAndTheGameGoesOn) {
    const std::vector<uint8_t> good = theora_movie(dir.path());
    ASSERT_FALSE(good.empty());
    const std::vector<size_t> pages = page_offsets(good);
    ASSERT_GE(pages.size(), 6u);
    std::vector<uint8_t> noise(4000);
    uint32_t x = 3;
    for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    auto first = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(n)); };
    std::vector<uint8_t> tail = good;  // bytes after its last page
    tail.insert(tail.end(), noise.begin(), noise.begin() + 64);
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        uint32_t error;  // 0: none
        const char* named;
        bool plays;
    };
    const Case cases[] = {
        {"good.ogv", good, 0, "", true},
        {"empty.ogv", {}, 104010, "[empty.ogv]", false},
        {"noise.ogv", noise, 104010, "[noise.ogv]", false},
        {"headers.ogv", first(pages[1] + 20), 104010, "[headers.ogv]", false},
        {"cut.ogv", first(last_video_page(good) + 30), 104010, "[cut.ogv]", false},  // no whole frame left
        {"tail.ogv", tail, 101520, "damaged movie [tail.ogv]", true},
    };
    std::vector<MemoryFile> files;
    for (const Case& c : cases) files.push_back({c.file, c.bytes});
    set_memory_files(files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        stop_movies();
        std::fill(layer->base.begin(), layer->base.end(), LAYER_FILL);
        reset_error_state();
        g_run.quit = 0;
        namespace O = argid::OGVPLAY;
        EXPECT_EQ(run(SLOT_OGVPLAY, {text_arg(O::layer, "screen"), text_arg(O::file, c.file)}), c.plays ? 0 : -1);
        EXPECT_EQ(error_state().reports, c.error ? 1 : 0);
        if (c.error) {
            EXPECT_EQ(error_state().last_number, c.error);
            EXPECT_NE(error_state().last_text.find(c.named), std::string::npos) << error_state().last_text;
        }
        EXPECT_EQ(g_run.quit.load(), 0);
        platform::advance_fixed_clock(100);
        advance_layer_movie();
        EXPECT_EQ(layer_movie_playing(), c.plays);
        // The layer shows the movie's colour, or keeps its own pixels.
        const uint32_t p = layer->base[size_t(12 * 32 + 16)];
        if (c.plays) {
            EXPECT_LE(std::abs(int(p >> 16 & 0xFF) - 0x30), 8) << std::hex << p;
            EXPECT_LE(std::abs(int(p & 0xFF) - 0xE0), 8) << std::hex << p;
        } else {
            EXPECT_EQ(p, LAYER_FILL) << std::hex << p;
        }
        // Where the sound stream stands: frame 3 of a movie that plays, nothing otherwise.
        EXPECT_EQ(sample(), c.plays ? 3 * 44100 / 30 : 0);
    }
}

}  // namespace
}  // namespace zv
