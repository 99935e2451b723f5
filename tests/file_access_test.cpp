/*
 * Checks the engine's file lookup against a small game folder that is rebuilt for every test. It
 * covers how object paths are normalised, how media names are probed for extensions in the
 * configured order, how files load with and without an error report, memory files winning over
 * loose files, and a pack hook competing with loose files. The fixture writes the files, points
 * the game root at them and resets g_config, g_file_hooks and the memory files, so each test
 * starts from default settings. Found names come back lowered and with backslashes, whatever case
 * or slashes were asked for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "core/config.h"
#include "platform/files.h"
#include "storage/file_access.h"
#include "test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class FileAccess : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        // The process id in the folder name keeps parallel test processes apart, and remove_all
        // clears whatever an interrupted earlier run left behind.
        root = fs::path(::testing::TempDir()) / ("fa_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "BG");
        fs::create_directories(root / "se");
        // Sky.bmp and sky.png share a stem in different case, so the extension that is found shows
        // which configured order was followed.
        write("BG/Sky.bmp", "bmp");
        write("BG/sky.png", "png");
        write("se/se01.wav", "wav");
        write("se/x.zcg", "zcg");
        platform::set_game_root(root.string() + "/");
        platform::invalidate_file_cache();
        g_config = ProjectConfig{};
        g_file_hooks = FileSourceHooks{};
        set_memory_files({});
    }
    void TearDown() override { fs::remove_all(root); }
    // A failing ASSERT_TRUE inside this helper returns only from the helper, not from the test
    // that called it.
    void write(const std::string& rel, const std::string& text) { ASSERT_TRUE(test::write_file(root / rel, text)); }
    fs::path root;
};

// Each pair is an input and its result. ".." removes the component before it and is dropped when
// there is none, "." is dropped, and a leading ":" or "/" is stripped, so "a/b/../c/./d" loses b
// and the dot and gives "a/c/d".
TEST_F(FileAccess, ObjectPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/../c/./d", "a/c/d"},    {":/x/y", "x/y"}, {":x", "x"},      {"/abs/p", "abs/p"},
        {"plain name", "plain name"}, {"../up", "up"},  {"a/./b", "a/b"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(resolve_object_path(in), out) << in;
}

TEST_F(FileAccess, ProbingFollowsTheConfiguredOrder) {
    FileRequest req;
    std::string name;
    // Here codes 2 and 1 pick .bmp and .png, as the two lookups below show; the other six entries
    // keep their defaults.
    g_config.probe_pictures[0] = 2;  // bmp first
    g_config.probe_pictures[1] = 1;
    ASSERT_EQ(find_media_file(&req, &name, "bg/sky", MEDIA_PICTURE), 0);
    EXPECT_EQ(name, "bg\\sky.bmp");
    EXPECT_EQ(req.kind, FK_BMP);
    EXPECT_EQ(req.source, SRC_LOOSE);
    // The whole eight-entry order is replaced: png first, then bmp, then no further codes.
    uint8_t order[8] = {1, 2, 0, 0, 0, 0, 0, 0};
    std::copy(order, order + 8, g_config.probe_pictures);
    ASSERT_EQ(find_media_file(&req, &name, "BG\\SKY", MEDIA_PICTURE), 0);
    EXPECT_EQ(name, "bg\\sky.png");
    // A sound with its own extension is found without probing, whatever its case.
    ASSERT_EQ(find_media_file(&req, &name, "se/se01.WAV", MEDIA_SOUND), 0);
    EXPECT_EQ(name, "se\\se01.wav");
    // .zcg is no probed picture extension, but a name written with it is found as written.
    ASSERT_EQ(find_media_file(&req, &name, "se/x.zcg", MEDIA_PICTURE), 0);
    EXPECT_EQ(req.kind, FK_ZCG);
    EXPECT_EQ(find_media_file(&req, &name, "se/x.zcg", MEDIA_ANY), 0);
    // find_media_file gives 0 when found, 1 when no candidate exists and -1 for the media type 5,
    // which is outside the known ones.
    EXPECT_EQ(find_media_file(&req, &name, "bg/none", MEDIA_PICTURE), 1);
    EXPECT_EQ(find_media_file(&req, &name, "bg/sky", 5), -1);
    // Any other extension is tried as written before the probing appends one.
    write("BG/Photo.JPEG", "jpeg");
    write("BG/bell.oga", "ogg");
    write("BG/day.v2.png", "png");
    ASSERT_EQ(find_media_file(&req, &name, "bg/photo.jpeg", MEDIA_PICTURE), 0);
    EXPECT_EQ(name, "bg\\photo.jpeg");
    EXPECT_EQ(req.kind, FK_JPEG);
    ASSERT_EQ(find_media_file(&req, &name, "bg/bell.oga", MEDIA_SOUND), 0);
    EXPECT_EQ(req.kind, FK_OGG);
    // ".v2" is no known extension, so the name as written is tried and fails, and probing then
    // appends .png to give day.v2.png.
    ASSERT_EQ(find_media_file(&req, &name, "bg/day.v2", MEDIA_PICTURE), 0);
    EXPECT_EQ(name, "bg\\day.v2.png");
}

// The third argument decides whether a failure is reported: clear, a missing file gives -1 and no
// report; set, the error number is recorded. With the fourth argument false, even the existing
// file gives -2.
TEST_F(FileAccess, LoadAndErrors) {
    FileRequest req;
    ASSERT_EQ(load_file(&req, "bg\\sky.png", true, true), 0);
    EXPECT_EQ(std::string(req.data.begin(), req.data.end()), "png");
    EXPECT_EQ(req.size, 3);
    FileRequest none;
    EXPECT_EQ(load_file(&none, "missing.txt", false, true), -1);
    EXPECT_EQ(error_state().reports, 0);  // show-errors clear: nothing shown
    EXPECT_EQ(load_file(&none, "missing.txt", true, true), -1);
    EXPECT_EQ(error_state().last_number, 104060u);
    FileRequest empty;
    EXPECT_EQ(load_file(&empty, "bg\\sky.png", true, false), -2);
}

// Memory keys are stored lowered with backslashes, the upper-case query still matches them, and
// load_file then returns the memory bytes instead of the loose file's.
TEST_F(FileAccess, MemoryFilesComeBeforeLooseFiles) {
    set_memory_files({{"bg\\sky.png", {'m', 'e', 'm'}}});
    FileRequest req;
    ASSERT_EQ(find_file(&req, "BG\\SKY.PNG", true), SRC_MEMORY);
    EXPECT_EQ(req.kind, FK_OTHER);  // a memory hit leaves kind 0
    ASSERT_EQ(load_file(&req, "bg\\sky.png", true, true), 0);
    EXPECT_EQ(std::string(req.data.begin(), req.data.end()), "mem");
}

// Reports a pack hit, 1, for bg\sky.png only and 0 for every other name, without touching the
// request.
int fake_pack(FileRequest* req, const char* name) { return std::string(name) == "bg\\sky.png" ? 1 : 0; }

// With the same name both loose and in a pack, loose_first_dev set picks the loose file and clear
// picks the pack, but packs_appended lets the pack win even with the switch set.
TEST_F(FileAccess, LooseFirstSwitchDecidesAgainstPacks) {
    g_file_hooks.find_in_packs = fake_pack;
    FileRequest req;
    g_config.loose_first_dev = 1;
    EXPECT_EQ(find_file(&req, "bg\\sky.png", false), SRC_LOOSE);
    g_config.loose_first_dev = 0;
    EXPECT_EQ(find_file(&req, "bg\\sky.png", false), SRC_PACK);
    g_config.loose_first_dev = 1;
    g_file_hooks.packs_appended = true;  // appended packs always win
    EXPECT_EQ(find_file(&req, "bg\\sky.png", false), SRC_PACK);
}

// lower_ascii leaves the pair's trail byte 'Z' upper case, so it steps over a lead byte and its
// trail as one character.
TEST_F(FileAccess, NamesAndKinds) {
    std::string s = "BG/Sky\x83\x5A/X.PNG";  // a cp932 pair whose trail byte is 'Z'
    lower_ascii(s);
    slashes_to_backslashes(s);
    EXPECT_EQ(s, "bg\\sky\x83\x5A\\x.png");
    // ends_with ignores case, and a text shorter than the suffix gives false.
    EXPECT_TRUE(ends_with("A.OGG", ".ogg"));
    EXPECT_FALSE(ends_with("g", ".ogg"));
    EXPECT_EQ(kind_of_name("a.WebP"), FK_WEBP);
    EXPECT_EQ(kind_of_name("a.zcg"), FK_ZCG);
    EXPECT_EQ(kind_of_name("a.txt"), FK_OTHER);
}

}  // namespace
}  // namespace zv
