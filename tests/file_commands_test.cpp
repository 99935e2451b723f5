// The file commands run in-process on a temporary game folder: the field scanner, the field
// counter and the line splitter on their own, CSVREAD, CSVCOUNT and TEXTREAD into string arrays,
// FILEINFO's queries, and FILE saving a layer in each picture format (read back through the
// engine's decoders), queueing a preload, making, copying and deleting files and folders inside
// the game folder, refusing paths outside it, and starting a program. Fake xdg-mime and program
// scripts stand in for the desktop's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/config.h"
#include "core/error_numbers.h"
#include "core/host.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "display/systemcall.h"
#include "formats/commands.h"
#include "graphics/file_commands.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/text_buffers.h"
#include "shell/command_table.h"
#include "storage/companions.h"
#include "storage/csv_scan.h"
#include "storage/file_access.h"
#include "storage/game_paths.h"
#include "storage/loader.h"
#include "storage/picture.h"
#include "test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::Arg;
using test::EnvGuard;
using test::number_arg;
using test::text_arg;
using Strings = std::vector<std::string>;

// Ids of the script variables the tests declare. TEXTS and SMALL are text arrays of 10 and 2
// elements, the three results take one value of each type, and BIG holds one element more than the
// hundred thousand fields its test writes.
constexpr uint16_t TEXTS = 1000, SMALL = 1001, INT_RESULT = 1002, REAL_RESULT = 1003, TEXT_RESULT = 1004, BIG = 1005;
constexpr int TEXTS_SIZE = 10;
constexpr int BIG_SIZE = 100001;

// "@NAME": the reference a result argument gives.
Arg result_ref(uint8_t id, uint16_t var) { return Arg{id, 1, test::Tokens().var(var, '`')}; }
// A text literal in single quote marks, so that it may hold double ones.
Arg quoted_text(uint8_t id, std::string_view text) { return Arg{id, 3, test::Tokens().text(text, '\'')}; }

// Reads the whole file as raw bytes; a missing file gives an empty string, because the stream
// starts out failed.
std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using test::companion_dir;

// ---- the scanners on their own -------------------------------------------------------------------

// CSVREAD's fields: the scanner over the data with CR LF appended.
Strings read_fields(std::string data) {
    // With the break appended, "a\r\n" becomes "a\r\n\r\n", whose final blank line is one more,
    // empty field, as the table below expects.
    data += "\r\n";
    CsvScanner scanner(data);
    CsvField f;
    Strings out;
    while (scanner.next(&f)) out.emplace_back(f.text);
    return out;
}

// Collects each line without its break; the table below shows that empty data still yields one
// empty line.
Strings split(std::string_view data) {
    LineSplitter lines(data);
    std::string_view line;
    Strings out;
    while (lines.next(&line)) out.emplace_back(line);
    return out;
}

// Each case checks the fields and the count together. The count leaves out fields that come from
// blank lines, so "a\r\n\r\nb" gives three fields but a count of 2.
TEST(CsvScan, FieldsAndCounts) {
    using namespace std::string_literals;
    struct Case {
        std::string data;
        Strings fields;
        uint64_t count;
    };
    const Case cases[] = {
        {"a, b,\"c,d\"\r\nx", {"a", "b", "\"c,d\"", "x"}, 4},
        {"a\r\n", {"a", ""}, 1},                                 // a final line break: one more, empty, field
        {"a\r\n\r\nb", {"a", "", "b"}, 2},                       // a blank line is a field, but not counted
        {"", {""}, 0},                                           // an empty file is one blank line
        {"   \t\r\nq", {"", "q"}, 1},                            // blanks only: still a blank line
        {",,", {"", "", ""}, 3},                                 // commas make a line that is not blank
        {"a,\r\n", {"a", "", ""}, 2},                            // an empty last field
        {"  x  ,\ty\t", {"x  ", "y\t"}, 2},                      // blanks before the text are dropped
        {"\"a,b\r\nc,d", {"\"a,b", "c", "d"}, 3},                // an unterminated double quote ends with its line
        {"'a,b\r\nc,d'\r\ne,f", {"'a,b", "c,d'", "e", "f"}, 4},  // an open single quote spans lines
        {"'x\r\n,y", {"'x", ",y"}, 2},                           // ... also at the start of the next line
        {"a\rb\nc\n\rd", {"a", "b", "c", "", "d"}, 4},           // lone CR, lone LF, LF then CR
        {"\x82,x,y", {"\x82,x", "y"}, 2},                        // a lead byte takes the comma after it
        {"a\0b,c"s, {"a\0b"s, "c"}, 2},                          // NUL is an ordinary byte
        {"\"\"\r\nz", {"", "z"}, 1},                             // quote marks alone are no text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_fields(c.data), c.fields) << c.data;
        EXPECT_EQ(count_csv_fields(c.data), c.count) << c.data;
    }
}

// Unlike read_fields, this scans the data exactly as given, so "a\r\n" yields only "a": the blank
// line after the last break is not closed by the end of the data.
TEST(CsvScan, TheEndOfTheDataClosesOnlyALineThatIsNotBlank) {
    // Without CR LF appended: a last line with text is a field, a last blank line is none.
    const std::string data = "a,b\r\nc";
    CsvScanner scanner(data);
    CsvField f;
    Strings fields;
    std::vector<bool> blank;
    while (scanner.next(&f)) {
        fields.emplace_back(f.text);
        blank.push_back(f.blank_line);
    }
    EXPECT_EQ(fields, (Strings{"a", "b", "c"}));
    EXPECT_EQ(blank, (std::vector<bool>{false, false, false}));
    // Once the data is exhausted, next keeps returning false.
    EXPECT_FALSE(scanner.next(&f));
    CsvScanner ending("a\r\n");
    ASSERT_TRUE(ending.next(&f));
    EXPECT_FALSE(ending.next(&f));
}

// LF then CR are two separate breaks, so "\n\r" splits into three empty lines, while CR LF counts
// as one break.
TEST(CsvScan, LinesAndCuts) {
    using namespace std::string_literals;
    const std::pair<std::string, Strings> lines[] = {
        {"", {""}},
        {"l1\r\nl2\r\nl3", {"l1", "l2", "l3"}},
        {"l1\r\nl2\r\nl3\r\n", {"l1", "l2", "l3", ""}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"\n\r", {"", "", ""}},
        {"x\0y\r\nz"s, {"x\0y"s, "z"}},
    };
    for (const auto& [data, expected] : lines) EXPECT_EQ(split(data), expected) << data;

    // The limit is in bytes. A cut never separates a lead byte from its trail, but text within the
    // limit is kept as it is, even when it ends in a lone lead byte.
    struct Cut {
        std::string text;
        size_t limit;
        std::string expected;
    };
    const Cut cuts[] = {
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"a\x82\xa0", 2, "a"},  // the two-byte character would straddle the cut
        {"\x82\xa0\x82\xa0", 3, "\x82\xa0"},
        {"ab\x82", 3, "ab\x82"},  // short enough: left as it is
        {"ab\x82\xa0", 3, "ab"},
    };
    // cut_at_character's result is converted to a string only for the comparison and the failure
    // message.
    for (const Cut& c : cuts) EXPECT_EQ(std::string(cut_at_character(c.text, c.limit)), c.expected) << c.text;
}

// This is a plain TEST without a fixture, so the save folder and game root it changes are saved
// first and restored at the end by hand.
TEST(FilePaths, ZonesAndProgramParameters) {
    const std::string saved = g_save_settings.folder;
    const std::string saved_root = platform::game_root();
    // The save folder is given absolute, in backslashes and with its trailing backslash. Matching
    // ignores case, and "\\srv\\save2" is outside because it only shares a text prefix.
    g_save_settings.folder = "\\srv\\Save\\";
    // The game root has no trailing slash here; "/games/one/..." still matches it
    // case-insensitively, and a ".." that leaves it makes the path outside.
    platform::set_game_root("/games/One");
    const std::pair<std::string, PathZone> paths[] = {
        {"a\\b.png", PathZone::game},
        {"a/b.png", PathZone::game},
        {"", PathZone::game},
        {"a\\..\\b", PathZone::game},
        {"..\\x", PathZone::outside},
        {"../x", PathZone::outside},
        {"a\\..\\..\\x", PathZone::outside},
        {"/tmp/x", PathZone::outside},
        {"\\tmp\\x", PathZone::outside},
        {"c:\\x", PathZone::outside},
        {"\\srv\\save\\x.png", PathZone::save},  // inside the absolute save folder, whatever the case
        {"\\SRV\\SAVE\\a\\b", PathZone::save},
        {"\\srv\\save", PathZone::save},
        {"\\srv\\save2\\x", PathZone::outside},
        {"\\srv\\save\\..\\x", PathZone::outside},
        {"/games/one/pics/a.png", PathZone::game},  // the game folder named absolutely
        {"/games/one/../two/a.png", PathZone::outside},
        {"\x95\\..\\x", PathZone::game},      // 0x95 0x5C is one character: no ".." component
        {"\x95/../../x", PathZone::outside},  // 0x2F is no second byte: this climbs out
    };
    for (const auto& [path, expected] : paths) EXPECT_EQ(path_zone(path), expected) << path;
    // A relative save folder makes only relative paths under it the save zone, so the absolute
    // path that matched before is now outside.
    g_save_settings.folder = "save\\";  // a save folder in the game folder adds nothing absolute
    EXPECT_EQ(path_zone("\\srv\\save\\x"), PathZone::outside);
    EXPECT_EQ(path_zone("save\\x.sd"), PathZone::save);
    // allow_picked_path opens one folder and everything below it, not its siblings, until
    // clear_picked_paths removes it again.
    allow_picked_path("\\home\\p\\Pictures\\");
    EXPECT_EQ(path_zone("\\home\\p\\pictures\\shot.png"), PathZone::picked);
    EXPECT_EQ(path_zone("\\home\\p\\other.png"), PathZone::outside);
    clear_picked_paths();
    EXPECT_EQ(path_zone("\\home\\p\\pictures\\shot.png"), PathZone::outside);
    g_save_settings.folder = saved;
    platform::set_game_root(saved_root);

    // Parameters are split at blanks and tabs. Double quotes group words and are removed, an empty
    // pair gives an empty parameter, quotes inside a word join its parts, and an unclosed quote
    // runs to the end.
    const std::pair<std::string, Strings> params[] = {
        {"", {}},
        {"a b", {"a", "b"}},
        {"  a\t b  ", {"a", "b"}},
        {"one \"two words\" \"\"", {"one", "two words", ""}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"open quote", {"open quote"}},
    };
    for (const auto& [text, expected] : params) EXPECT_EQ(split_program_parameters(text), expected) << text;
}

// ---- the commands --------------------------------------------------------------------------------

class FileCommands : public ::testing::Test {
protected:
    // Companions are loaded once for the whole suite and freed after its last test; their messages
    // are not checked. The WebP companion is needed to save and decode WebP.
    static void SetUpTestSuite() {
        std::vector<std::string> messages;
        load_companions(companion_dir(), &messages);
        load_webp_companion(companion_dir());
    }
    static void TearDownTestSuite() { free_companions(); }

    // Every writable array element starts as "old", so a test can see exactly which elements a
    // command wrote.
    void SetUp() override {
        test::fresh_command_engine();
        test::declare(TEXTS, VT_TEXT, {TEXTS_SIZE});
        test::declare(SMALL, VT_TEXT, {2});
        test::declare(INT_RESULT, VT_INT);
        test::declare(REAL_RESULT, VT_REAL);
        test::declare(TEXT_RESULT, VT_TEXT);
        for (std::string& t : g_vars[TEXTS].texts) t = "old";
        for (std::string& t : g_vars[SMALL].texts) t = "old";
        std::string tmpl = (fs::path(::testing::TempDir()) / "zv-files-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates a folder with a unique name, so runs
        // cannot collide.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        game = root / "game";
        fs::create_directories(game);
        // The host's game folder, the save settings and the engine settings are global; they are
        // saved here and restored in TearDown because tests change them.
        saved_game_folder = host().game_folder;
        host_setup().game_folder = game.string() + "/";
        platform::set_game_root(game.string() + "/");
        platform::invalidate_file_cache();
        g_config = ProjectConfig{};
        g_file_hooks = FileSourceHooks{};
        set_memory_files({});
        saved_save = g_save_settings;
        saved_engine = g_engine_settings;
        // One worker and a 64 x 48 layer tree are enough for the small layers these tests save.
        host_setup().worker_count = 1;
        ASSERT_EQ(create_layer_tree(64, 48), 0);
    }
    // Loader threads are stopped before the engine locks are destroyed, and only when a test
    // started them. Headless mode is switched back on because some tests turn it off.
    void TearDown() override {
        if (loaders) {
            stop_loader_threads();
            destroy_engine_locks();
        }
        destroy_layer_tree();
        platform::set_headless(true);
        host_setup().game_folder = saved_game_folder;
        g_save_settings = saved_save;
        g_engine_settings = saved_engine;
        g_machine.task_node = nullptr;
        reset_machine();
        reset_script_tables();
        clear_shared_text_buffers();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
        g_run.quit = 0;
    }

    // Runs the handler installed in the slot with the given arguments and returns its result: 0 on
    // success, -1 on a reported error.
    int run(int slot, const std::vector<Arg>& args) {
        return test::CommandRunner().run(slot, g_machine.handlers[size_t(slot)], args);
    }
    void put(const std::string& rel, std::string_view bytes) { ASSERT_TRUE(test::write_file(game / rel, bytes)); }
    // An executable shell script.
    void put_program(const fs::path& p, const std::string& body) {
        // The script gets a sh shebang and mode 0755 so that it can be started directly.
        ASSERT_TRUE(test::write_file(p, "#!/bin/sh\n" + body));
        ::chmod(p.c_str(), 0755);
    }
    const Strings& texts(uint16_t var) const { return g_vars[var].texts; }
    uint32_t last_error() const { return error_state().last_number; }
    // Tests whether any logged message contains the text.
    bool logged(const std::string& utf8) const {
        for (const std::string& m : platform::message_log())
            if (m.find(utf8) != std::string::npos) return true;
        return false;
    }
    // Clears the error state, the message log and the quit flag, so that a check inside a loop
    // sees only the errors of its own case.
    void fresh_errors() {
        reset_error_state();
        platform::clear_message_log();
        g_run.quit = 0;
    }
    // A picture layer in the main canvas with the given pixels (0xAARRGGBB, rows top-down).
    LayerRecord* make_layer(const std::string& name, int w, int h, const std::vector<uint32_t>& pixels, bool alpha) {
        // The layer is a leaf under "W0/". A name such as "ev.3" is what FILE finds for layer "ev"
        // with number 3. On failure the test records a non-fatal failure and gets nullptr.
        Node* node = create_layer_node(&g_layer_root, "W0/" + name, NODE_LEAF, 1);
        EXPECT_NE(node, nullptr);
        if (!node) return nullptr;
        LayerRecord* r = attach_new_record(node);
        EXPECT_EQ(allocate_layer_pixels(r, w, h, 0), 0);
        r->width = r->base_width = w;
        r->height = r->base_height = h;
        // The copy writes pixels.size() values, so the caller must pass no more than w x h of
        // them.
        std::copy(pixels.begin(), pixels.end(), r->base.begin());
        r->alpha = alpha ? 1 : 0;
        return r;
    }
    // Decodes the saved bytes with the decoder for the given kind and expects DECODE_OK, so a
    // picture that fails to decode fails the test.
    Picture decode(const fs::path& p, uint8_t kind) {
        const std::string bytes = read_all(p);
        Picture pic;
        EXPECT_EQ(decode_picture("test", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kind, &pic),
                  DECODE_OK)
            << p;
        return pic;
    }

    fs::path root, game;
    std::string saved_game_folder;
    SaveSettings saved_save;
    EngineSettings saved_engine;
    // Tells TearDown to stop the loader threads and destroy the locks that
    // PreloadQueuesOnlyWhileAllowed created.
    bool loaders = false;  // the loader threads run (and the engine locks exist)
};

// The small picture the save tests write: 3 x 2, every byte different.
const std::vector<uint32_t> SMALL_PICTURE = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203};

// Checks that each of the five file commands' slots holds its own handler.
TEST_F(FileCommands, InstallsItsSlots) {
    EXPECT_EQ(g_machine.handlers[SLOT_CSVREAD], cmd_CSVREAD);
    EXPECT_EQ(g_machine.handlers[SLOT_CSVCOUNT], cmd_CSVCOUNT);
    EXPECT_EQ(g_machine.handlers[SLOT_TEXTREAD], cmd_TEXTREAD);
    EXPECT_EQ(g_machine.handlers[SLOT_FILEINFO], cmd_FILEINFO);
    EXPECT_EQ(g_machine.handlers[SLOT_FILE], cmd_FILE);
}

// For each file, CSVREAD fills TEXTS and CSVCOUNT with its count switch set gives the number of
// fields. The upper-case name still finds the file, while the fields keep their case. end.csv ends
// in a line break, so it gives a third, empty field, which is not counted.
TEST_F(FileCommands, CsvReadAndCount) {
    put("data/t.csv", "A, b,\"c,d\"\r\nx");
    put("data/end.csv", "a,b\r\n");
    // The byte-order mark is dropped from the first field and the UTF-8 text is converted, as the
    // expected bytes show.
    put("data/utf8.csv",
        "\xef\xbb\xbf"
        "名前,b");  // UTF-8 with its mark: no mark in the first field
    struct Case {
        const char* file;
        Strings fields;  // the first five elements afterwards
        int64_t count;
    };
    const Case cases[] = {
        {"DATA/T.CSV", {"A", "b", "\"c,d\"", "x", "old"}, 4},  // the name is lowered, the fields are not
        {"data/end.csv", {"a", "b", "", "old", "old"}, 2},
        {"data/utf8.csv", {"\x96\xbc\x91\x4f", "b", "old", "old", "old"}, 2},
    };
    for (const Case& c : cases) {
        // The reset is needed because the previous case wrote the first elements.
        for (std::string& t : g_vars[TEXTS].texts) t = "old";
        ASSERT_EQ(
            run(SLOT_CSVREAD, {text_arg(argid::CSVREAD::file, c.file), result_ref(argid::CSVREAD::result, TEXTS)}), 0)
            << c.file;
        EXPECT_EQ(Strings(texts(TEXTS).begin(), texts(TEXTS).begin() + 5), c.fields) << c.file;
        // 99 is never a correct count here, so it shows whether CSVCOUNT wrote the result.
        g_vars[INT_RESULT].ints[0] = 99;
        ASSERT_EQ(run(SLOT_CSVCOUNT, {text_arg(argid::CSVCOUNT::file, c.file), number_arg(argid::CSVCOUNT::count, 1),
                                      result_ref(argid::CSVCOUNT::result, INT_RESULT)}),
                  0);
        EXPECT_EQ(g_vars[INT_RESULT].ints[0], c.count) << c.file;
    }
    // Without the count switch CSVCOUNT does nothing, not even read the file.
    g_vars[INT_RESULT].ints[0] = 99;
    // The missing file gives no error and the result keeps 99, which shows that the file is never
    // opened without the switch.
    EXPECT_EQ(run(SLOT_CSVCOUNT,
                  {text_arg(argid::CSVCOUNT::file, "data/none.csv"), result_ref(argid::CSVCOUNT::result, INT_RESULT)}),
              0);
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 99);
    // Into two elements: the fields that fit.
    ASSERT_EQ(
        run(SLOT_CSVREAD, {text_arg(argid::CSVREAD::file, "data/t.csv"), result_ref(argid::CSVREAD::result, SMALL)}),
        0);
    // The fields past the array's two elements are dropped without an error.
    EXPECT_EQ(texts(SMALL), (Strings{"A", "b"}));
}

// A missing file gives ERR_FILE_NOT_FOUND and -1 and leaves the array as it was. A text command
// with a number result, or a count with a text result, gives ERR_RESULT_TYPE_MISMATCH.
TEST_F(FileCommands, CsvReadErrors) {
    put("data/t.csv", "a,b");
    EXPECT_EQ(
        run(SLOT_CSVREAD, {text_arg(argid::CSVREAD::file, "data/none.csv"), result_ref(argid::CSVREAD::result, TEXTS)}),
        -1);
    EXPECT_EQ(last_error(), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(texts(TEXTS)[0], "old");
    fresh_errors();
    EXPECT_EQ(
        run(SLOT_CSVCOUNT, {text_arg(argid::CSVCOUNT::file, "data/none.csv"), number_arg(argid::CSVCOUNT::count, 1),
                            result_ref(argid::CSVCOUNT::result, INT_RESULT)}),
        -1);
    EXPECT_EQ(last_error(), ERR_FILE_NOT_FOUND);
    fresh_errors();
    EXPECT_EQ(run(SLOT_CSVREAD,
                  {text_arg(argid::CSVREAD::file, "data/t.csv"), result_ref(argid::CSVREAD::result, INT_RESULT)}),
              -1);
    EXPECT_EQ(last_error(), ERR_RESULT_TYPE_MISMATCH);
    fresh_errors();
    EXPECT_EQ(run(SLOT_CSVCOUNT, {text_arg(argid::CSVCOUNT::file, "data/t.csv"), number_arg(argid::CSVCOUNT::count, 1),
                                  result_ref(argid::CSVCOUNT::result, TEXT_RESULT)}),
              -1);
    EXPECT_EQ(last_error(), ERR_RESULT_TYPE_MISMATCH);
}

// The line "0,1,2,...,99999" has no final break, so exactly 100000 fields are written and element
// 100000 keeps "last". Reading the same file into SMALL keeps only the first two fields.
TEST_F(FileCommands, AHundredThousandFieldsOnOneLine) {
    std::string line;
    for (int k = 0; k < 100000; ++k) line += (k ? "," : "") + std::to_string(k);
    put("big.csv", line);
    test::declare(BIG, VT_TEXT, {BIG_SIZE});
    g_vars[BIG].texts.back() = "last";
    ASSERT_EQ(run(SLOT_CSVREAD, {text_arg(argid::CSVREAD::file, "big.csv"), result_ref(argid::CSVREAD::result, BIG)}),
              0);
    EXPECT_EQ(texts(BIG)[0], "0");
    EXPECT_EQ(texts(BIG)[12345], "12345");
    EXPECT_EQ(texts(BIG)[99999], "99999");
    EXPECT_EQ(texts(BIG)[100000], "last");
    ASSERT_EQ(run(SLOT_CSVREAD, {text_arg(argid::CSVREAD::file, "big.csv"), result_ref(argid::CSVREAD::result, SMALL)}),
              0);
    EXPECT_EQ(texts(SMALL), (Strings{"0", "1"}));
    ASSERT_EQ(run(SLOT_CSVCOUNT, {text_arg(argid::CSVCOUNT::file, "big.csv"), number_arg(argid::CSVCOUNT::count, 1),
                                  result_ref(argid::CSVCOUNT::result, INT_RESULT)}),
              0);
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 100000);
}

// A field is cut to at most 4095 bytes. The 5000 x's keep 4095. The wide field, "ab" and 3000
// two-byte pairs, is 6002 bytes; after "ab" and 2046 pairs (4094 bytes), one more pair would reach
// 4096, so the cut is made there.
TEST_F(FileCommands, LongFieldsAndLinesAreCutAtACharacter) {
    const std::string pair = "\x82\xa0";
    std::string wide = "ab";
    for (int k = 0; k < 3000; ++k) wide += pair;
    put("long.csv", std::string(5000, 'x') + "," + wide + ",short");
    ASSERT_EQ(
        run(SLOT_CSVREAD, {text_arg(argid::CSVREAD::file, "long.csv"), result_ref(argid::CSVREAD::result, TEXTS)}), 0);
    EXPECT_EQ(texts(TEXTS)[0], std::string(4095, 'x'));
    std::string wide_cut = "ab";
    for (int k = 0; k < 2046; ++k) wide_cut += pair;  // 4094 bytes: one more character would be 4096
    EXPECT_EQ(texts(TEXTS)[1], wide_cut);
    EXPECT_EQ(texts(TEXTS)[2], "short");

    put("long.txt", std::string(5000, 'y') + "\n" + wide);
    ASSERT_EQ(
        run(SLOT_TEXTREAD, {text_arg(argid::TEXTREAD::file, "long.txt"), result_ref(argid::TEXTREAD::result, TEXTS)}),
        0);
    // TEXTREAD appends "\r" to every line, and the cut leaves room for it: 4094 y's plus the CR
    // make 4095 bytes, and the wide line, already 4094 bytes at the character, gets its CR as
    // well.
    EXPECT_EQ(texts(TEXTS)[0], std::string(4094, 'y') + "\r");
    EXPECT_EQ(texts(TEXTS)[1], wide_cut + "\r");
}

// Each line is stored with "\r" appended, and after the last line come two empty elements as end
// marks. "ended.txt" has an empty fourth line, which becomes "\r". SMALL takes only two lines,
// with no room for the marks. A lone LF breaks a line, and NUL is kept as data.
TEST_F(FileCommands, TextRead) {
    using namespace std::string_literals;
    put("t/three.txt", "l1\r\nl2\r\nl3");
    put("t/ended.txt", "l1\r\nl2\r\nl3\r\n");
    put("t/nul.txt", "a\0b\nc\0"s);
    put("t/utf8.txt",
        "\xef\xbb\xbf"
        "あ\r\nb");  // saved as UTF-8 with its mark: read as cp932
    struct Case {
        const char* file;
        uint16_t var;
        Strings expected;  // the whole array afterwards
    };
    const Case cases[] = {
        {"t/three.txt", TEXTS, {"l1\r", "l2\r", "l3\r", "", "", "old", "old", "old", "old", "old"}},
        {"t/ended.txt", TEXTS, {"l1\r", "l2\r", "l3\r", "\r", "", "", "old", "old", "old", "old"}},
        {"t/three.txt", SMALL, {"l1\r", "l2\r"}},
        {"T/NUL.TXT", TEXTS, {"a\0b\r"s, "c\0\r"s, "", "", "old", "old", "old", "old", "old", "old"}},
        {"t/utf8.txt", TEXTS, {"\x82\xa0\r", "b\r", "", "", "old", "old", "old", "old", "old", "old"}},
    };
    for (const Case& c : cases) {
        // Only the array under test is reset, because TEXTS and SMALL alternate between cases.
        for (std::string& t : g_vars[c.var].texts) t = "old";
        ASSERT_EQ(
            run(SLOT_TEXTREAD, {text_arg(argid::TEXTREAD::file, c.file), result_ref(argid::TEXTREAD::result, c.var)}),
            0)
            << c.file;
        EXPECT_EQ(texts(c.var), c.expected) << c.file;
    }
    EXPECT_EQ(
        run(SLOT_TEXTREAD, {text_arg(argid::TEXTREAD::file, "t/none.txt"), result_ref(argid::TEXTREAD::result, TEXTS)}),
        -1);
    EXPECT_EQ(last_error(), ERR_FILE_NOT_FOUND);
    fresh_errors();
    EXPECT_EQ(run(SLOT_TEXTREAD,
                  {text_arg(argid::TEXTREAD::file, "t/three.txt"), result_ref(argid::TEXTREAD::result, REAL_RESULT)}),
              -1);
    EXPECT_EQ(last_error(), ERR_RESULT_TYPE_MISMATCH);
}

// With clear set to 1, TEXTREAD empties shared text elements 0 and 1; with 0 they are kept.
// Without a file it reads no lines and writes only the two end marks into elements 0 and 1,
// leaving element 2 and the shared text alone.
TEST_F(FileCommands, TextReadClearsTheMessageBuffers) {
    put("a.txt", "x");
    g_shared_text[0] = "message";
    g_shared_text[1] = "1111111";
    ASSERT_EQ(run(SLOT_TEXTREAD, {text_arg(argid::TEXTREAD::file, "a.txt"), result_ref(argid::TEXTREAD::result, TEXTS),
                                  number_arg(argid::TEXTREAD::clear, 0)}),
              0);
    EXPECT_EQ(g_shared_text[0], "message");
    ASSERT_EQ(run(SLOT_TEXTREAD, {text_arg(argid::TEXTREAD::file, "a.txt"), result_ref(argid::TEXTREAD::result, TEXTS),
                                  number_arg(argid::TEXTREAD::clear, 1)}),
              0);
    EXPECT_EQ(g_shared_text[0], "");
    EXPECT_EQ(g_shared_text[1], "");
    // Without a file no line is read: only the two end marks are written.
    g_shared_text[0] = "kept";
    for (std::string& t : g_vars[TEXTS].texts) t = "old";
    ASSERT_EQ(run(SLOT_TEXTREAD, {result_ref(argid::TEXTREAD::result, TEXTS)}), 0);
    EXPECT_EQ(texts(TEXTS)[0], "");
    EXPECT_EQ(texts(TEXTS)[1], "");
    EXPECT_EQ(texts(TEXTS)[2], "old");
    EXPECT_EQ(g_shared_text[0], "kept");
}

// Each case gives path arguments and one query, exists or size. The picture and sound ids probe
// for extensions, folder and file take the name as written, and when several path ids are given,
// the highest one is used. size answers only for the file id and gives 0 for a folder or a missing
// file; with no path argument, exists gives 0.
TEST_F(FileCommands, FileInfoExistsAndSize) {
    namespace FI = argid::FILEINFO;
    put("data/t.csv", std::string(1234, 'z'));
    put("bg/sky.png", "not really a picture");
    put("se/ding.ogg", "sound");
    fs::create_directories(game / "Saves");
    struct Case {
        std::vector<Arg> path;  // the path arguments
        int query;              // exists or size
        int64_t expected;
    };
    const Case cases[] = {
        {{text_arg(FI::folder, "saves")}, FI::exists, 1},
        {{text_arg(FI::folder, "nothing")}, FI::exists, 0},
        {{text_arg(FI::file, "Data/T.csv")}, FI::exists, 1},
        {{text_arg(FI::file, "data/none.csv")}, FI::exists, 0},
        {{text_arg(FI::picture, "bg/sky")}, FI::exists, 1},  // the picture probe finds bg\sky.png
        {{text_arg(FI::picture, "bg/cloud")}, FI::exists, 0},
        {{text_arg(FI::sound, "se/ding")}, FI::exists, 1},
        {{text_arg(FI::folder, "nothing"), text_arg(FI::file, "data/t.csv")},
         FI::exists,
         1},  // the highest id given is used
        {{text_arg(FI::file, "data/none.csv"), text_arg(FI::picture, "bg/sky")}, FI::exists, 1},
        {{text_arg(FI::file, "data/t.csv")}, FI::size, 1234},
        {{text_arg(FI::file, "DATA/T.CSV")}, FI::size, 1234},
        {{text_arg(FI::file, "saves")}, FI::size, 0},  // a folder
        {{text_arg(FI::file, "data/none.csv")}, FI::size, 0},
        {{text_arg(FI::picture, "bg/sky.png")}, FI::size, 0},  // size works only with `file`
        {{}, FI::exists, 0},
    };
    // The query id is set to 1 and the result goes to INT_RESULT, which starts at 99. A failure
    // prints the query and the case's index.
    for (const Case& c : cases) {
        std::vector<Arg> args = c.path;
        args.push_back(number_arg(uint8_t(c.query), 1));
        args.push_back(result_ref(FI::result, INT_RESULT));
        g_vars[INT_RESULT].ints[0] = 99;
        ASSERT_EQ(run(SLOT_FILEINFO, args), 0);
        EXPECT_EQ(g_vars[INT_RESULT].ints[0], c.expected) << c.query << " " << &c - cases;
    }
    // exists wins over size; a real variable gets 1.0.
    ASSERT_EQ(run(SLOT_FILEINFO, {text_arg(FI::file, "data/t.csv"), number_arg(FI::size, 1), number_arg(FI::exists, 1),
                                  result_ref(FI::result, REAL_RESULT)}),
              0);
    // With both exists and size given, the answer is 1 from exists, stored as 1.0 in the real
    // variable.
    EXPECT_EQ(g_vars[REAL_RESULT].reals[0], 1.0);
    // A string variable for exists or size is an error.
    for (int query : {FI::exists, FI::size}) {
        // A text result cannot hold exists or size, so either query is ERR_RESULT_TYPE_MISMATCH.
        fresh_errors();
        EXPECT_EQ(run(SLOT_FILEINFO, {text_arg(FI::file, "data/t.csv"), number_arg(uint8_t(query), 1),
                                      result_ref(FI::result, TEXT_RESULT)}),
                  -1);
        EXPECT_EQ(last_error(), ERR_RESULT_TYPE_MISMATCH);
    }
}

// The program query asks the desktop which program opens a file. A script named xdg-mime on PATH
// answers "query filetype" with a MIME type and "query default" with a desktop entry; the Exec
// line of that entry names a program, which is then located on PATH.
TEST_F(FileCommands, FileInfoProgram) {
    put("doc.zvt", "text");
    // A fake xdg-mime that knows one file type and its desktop entry, which names a program on PATH.
    fs::create_directories(root / "bin");
    // In `xdg-mime query filetype FILE` the second argument is "filetype", and in `xdg-mime query
    // default TYPE` the third is the type.
    put_program(root / "bin" / "xdg-mime",
                "if [ \"$2\" = filetype ]; then echo text/x-zvtest; exit 0; fi\n"
                "[ \"$3\" = text/x-zvtest ] && echo zvtest-viewer.desktop\n");
    put_program(root / "bin" / "zvtest-viewer", "exit 0\n");
    ASSERT_TRUE(test::write_file(root / "share" / "applications" / "zvtest-viewer.desktop",
                                 "[Desktop Entry]\nName=Viewer\nExec=zvtest-viewer %f\n"));
    // PATH starts with the test's bin folder so that its xdg-mime and viewer are found first, and
    // XDG_DATA_HOME points at the folder holding the desktop entry.
    EnvGuard path("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    EnvGuard data("XDG_DATA_HOME", (root / "share").string());

    // Adds the program query and the text result, then returns what the command wrote; "untouched"
    // shows whether it wrote at all.
    auto program = [&](std::vector<Arg> args) {
        args.push_back(number_arg(argid::FILEINFO::program, 1));
        args.push_back(result_ref(argid::FILEINFO::result, TEXT_RESULT));
        g_vars[TEXT_RESULT].texts[0] = "untouched";
        EXPECT_EQ(run(SLOT_FILEINFO, args), 0);
        return g_vars[TEXT_RESULT].texts[0];
    };
    // Headless, nothing is asked.
    EXPECT_EQ(program({text_arg(argid::FILEINFO::file, "doc.zvt")}), "");
    // Only with headless mode off is the desktop asked at all.
    platform::set_headless(false);
    // The answer is the program's absolute path with its slashes turned into backslashes.
    std::string expected = (root / "bin" / "zvtest-viewer").string();
    for (char& c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(program({text_arg(argid::FILEINFO::file, "DOC.zvt")}), expected);
    // A missing file and a folder both give an empty answer rather than an error.
    EXPECT_EQ(program({text_arg(argid::FILEINFO::file, "missing.zvt")}), "");
    EXPECT_EQ(program({text_arg(argid::FILEINFO::folder, "")}), "");  // a folder has no program
    // A number variable receives 0.
    g_vars[INT_RESULT].ints[0] = 99;
    ASSERT_EQ(run(SLOT_FILEINFO, {text_arg(argid::FILEINFO::file, "doc.zvt"), number_arg(argid::FILEINFO::program, 1),
                                  result_ref(argid::FILEINFO::result, INT_RESULT)}),
              0);
    // A number variable cannot hold a program path, so it is set to 0.
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 0);
}

// Layer "ev" with number 3 selects the layer named "ev.3", and .bmp is appended to "shot". The
// file is compared byte for byte, so any change in the header fields, the row padding, the row
// order or the channel order fails.
TEST_F(FileCommands, SavesABmpWithExactBytes) {
    make_layer("ev.3", 3, 2, SMALL_PICTURE, false);
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "shot"), text_arg(argid::FILE::layer, "ev"),
                              number_arg(argid::FILE::num, 3), number_arg(argid::FILE::bmp, 1)}),
              0);
    const std::vector<uint8_t> expected = {
        'B',
        'M',
        78,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        54,
        0,
        0,
        0,  // file header: 54 + 12 x 2
            // bytes
        40,
        0,
        0,
        0,
        3,
        0,
        0,
        0,
        2,
        0,
        0,
        0,
        1,
        0,
        24,
        0,  // info header
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0xC0,
        0xB0,
        0xA0,
        0xF0,
        0xE0,
        0xD0,
        0x03,
        0x02,
        0x01,
        0,
        0,
        0,  // the bottom row
            // first
        0x30,
        0x20,
        0x10,
        0x60,
        0x50,
        0x40,
        0x90,
        0x80,
        0x70,
        0,
        0,
        0,
    };
    const std::string bytes = read_all(game / "shot.bmp");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

// The opaque layer saved in the default format must decode to the same pixels. The layer with
// alpha keeps its translucent pixels through PNG and through WebP with quality 101, which the
// case's comment marks as lossless. Only the first six decoded pixels, the 3 x 2 picture, are
// compared.
TEST_F(FileCommands, SavesPngAndWebpThatDecodeToTheLayer) {
    std::vector<uint32_t> translucent = SMALL_PICTURE;
    translucent[1] = 0x80405060;
    translucent[4] = 0x10D0E0F0;
    make_layer("opaque", 3, 2, SMALL_PICTURE, false);
    make_layer("glass", 3, 2, translucent, true);
    struct Case {
        const char* layer;
        std::vector<Arg> format;
        const char* file;
        uint8_t kind;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"opaque", {}, "a.png", FK_PNG, SMALL_PICTURE},  // PNG is the default format
        {"glass", {number_arg(argid::FILE::png, 1)}, "b.png", FK_PNG, translucent},
        {"glass",
         {number_arg(argid::FILE::webp, 1), number_arg(argid::FILE::quality, 101)},
         "c.webp",
         FK_WEBP,
         translucent},  // lossless
    };
    for (const Case& c : cases) {
        std::vector<Arg> args = {text_arg(argid::FILE::path, c.file), text_arg(argid::FILE::layer, c.layer)};
        args.insert(args.end(), c.format.begin(), c.format.end());
        ASSERT_EQ(run(SLOT_FILE, args), 0) << c.file;
        // The decoded size must match before the pixels are compared, or the comparison would read
        // past the picture.
        const Picture pic = decode(game / c.file, c.kind);
        ASSERT_EQ(pic.width, 3);
        ASSERT_EQ(pic.height, 2);
        EXPECT_EQ(std::vector<uint32_t>(pic.pixels.begin(), pic.pixels.begin() + 6), c.expected) << c.file;
    }
    // The colour type: RGB without alpha, RGBA with it.
    EXPECT_EQ(read_all(game / "a.png")[25], 2);
    // PNG's colour type sits at byte 25: 8 signature bytes, the IHDR length and type (8), the
    // width and height (8), then the bit depth. So this byte is 2 for the opaque layer and 6 for
    // the layer with alpha.
    EXPECT_EQ(read_all(game / "b.png")[25], 6);
}

// The zlib compression level class (FLEVEL) of a PNG file's first IDAT chunk.
int png_level_class(const std::string& png) {
    // "IDAT" is the chunk type, the zlib header's CMF byte follows it and FLG comes next, at at +
    // 5; its top two bits are FLEVEL. The result is -1 when no IDAT is found or the data ends too
    // soon.
    const size_t at = png.find("IDAT");
    return at == std::string::npos || at + 6 > png.size() ? -1 : uint8_t(png[at + 5]) >> 6;
}

// The first luminance quantiser of a JPEG file.
int jpeg_first_quantiser(const std::string& jpg) {
    // After the FF DB marker come a two-byte length and the precision and table byte, so at + 5
    // holds the table's first value, for 8-bit tables. The result is -1 when no marker is found.
    const size_t at = jpg.find("\xFF\xDB");
    return at == std::string::npos || at + 5 > jpg.size() ? -1 : uint8_t(jpg[at + 5]);
}

// PNG: with no quality the level class is 1, 0 and -3 clamp to level 0 (class 0), and 9 and 20
// give class 3. JPEG: q 90 scales the base value 16 by 20%, giving 3, which is also the default. q
// 100 gives 0%, raised to 1, and 500 is clamped to 100. q 50 keeps 16. q 1 gives 5000% of 16,
// which is 800, capped at 255, and -7 is clamped to 1, giving the same 255.
TEST_F(FileCommands, PictureSettingsAreClamped) {
    make_layer("p", 3, 2, SMALL_PICTURE, false);
    // zlib's level classes: 0-1 fastest, 2-5 fast, 6 default, 7-9 best.
    const std::pair<std::optional<int64_t>, int> levels[] = {{std::nullopt, 1}, {0, 0}, {-3, 0}, {9, 3}, {20, 3}};
    for (const auto& [level, expected] : levels) {
        std::vector<Arg> args = {text_arg(argid::FILE::path, "level"), text_arg(argid::FILE::layer, "p")};
        if (level) args.push_back(number_arg(argid::FILE::quality, *level));
        ASSERT_EQ(run(SLOT_FILE, args), 0);
        EXPECT_EQ(png_level_class(read_all(game / "level.png")), expected) << level.value_or(-100);
    }
    // libjpeg scales its base table (16 first) by 200 - 2q percent from quality 50 up, and by
    // 5000 / q percent below; baseline keeps every value at most 255.
    const std::pair<std::optional<int64_t>, int> qualities[] = {{std::nullopt, 3}, {90, 3},  {100, 1}, {500, 1},
                                                                {50, 16},          {1, 255}, {-7, 255}};
    for (const auto& [quality, expected] : qualities) {
        std::vector<Arg> args = {text_arg(argid::FILE::path, "q"), text_arg(argid::FILE::layer, "p"),
                                 number_arg(argid::FILE::jpeg, 1)};
        if (quality) args.push_back(number_arg(argid::FILE::quality, *quality));
        ASSERT_EQ(run(SLOT_FILE, args), 0);
        EXPECT_EQ(jpeg_first_quantiser(read_all(game / "q.jpg")), expected) << quality.value_or(-100);
    }
}

// The arguments come in a different order from the BMP test, and the layer is still found. JPEG is
// lossy, so each channel only has to stay within 8 of the original.
TEST_F(FileCommands, SavesAJpegOfTheNumberedLayer) {
    // A smooth picture, so that the subsampled colours stay close.
    std::vector<uint32_t> gradient;
    // Red rises with x and green with y in steps of 8, while blue stays 0x60: no two neighbours
    // differ much, so subsampling loses little.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            gradient.push_back(0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | 0x60);
    make_layer("ev.3", 16, 16, gradient, false);
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::layer, "ev"), number_arg(argid::FILE::num, 3),
                              text_arg(argid::FILE::path, "shot"), number_arg(argid::FILE::jpeg, 1)}),
              0);
    const Picture pic = decode(game / "shot.jpg", FK_JPEG);
    ASSERT_EQ(pic.width, 16);
    ASSERT_EQ(pic.height, 16);
    for (size_t i = 0; i < gradient.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const int want = int(gradient[i] >> shift & 0xFF), got = int(pic.pixels[i] >> shift & 0xFF);
            EXPECT_NEAR(got, want, 8) << "pixel " << i << " shift " << shift;
        }
    }
}

// Format switches are applied in id order, and the last one that applies decides. bmp with a value
// other than 1 falls back to PNG, and webp 0 does not apply. The path is lowered, and the
// extension is appended unless the path already ends in the chosen format's, so "f5.png" saved as
// BMP becomes f5.png.bmp.
TEST_F(FileCommands, FormatChoiceAndExtensions) {
    make_layer("p", 3, 2, SMALL_PICTURE, false);
    fs::create_directories(game / "out");
    struct Case {
        std::vector<Arg> format;
        const char* path;
        const char* file;  // what appears in the game folder
    };
    const Case cases[] = {
        {{number_arg(argid::FILE::bmp, 2)}, "f1", "f1.png"},  // bmp other than 1 selects PNG
        {{number_arg(argid::FILE::bmp, 1), number_arg(argid::FILE::jpeg, 1)},
         "f2",
         "f2.jpg"},  // the last that applies wins
        {{number_arg(argid::FILE::jpeg, 1), number_arg(argid::FILE::webp, 0)},
         "f3",
         "f3.jpg"},  // webp=0 does not apply
        {{number_arg(argid::FILE::webp, 1), number_arg(argid::FILE::bmp, 1)},
         "f4",
         "f4.webp"},                                                          // ids apply in id order
        {{number_arg(argid::FILE::png, 1)}, "Out/Shot.PNG", "out/shot.png"},  // lowered; the extension is there
        {{number_arg(argid::FILE::bmp, 1)}, "f5.png", "f5.png.bmp"},
    };
    for (const Case& c : cases) {
        std::vector<Arg> args = {text_arg(argid::FILE::path, c.path), text_arg(argid::FILE::layer, "p")};
        args.insert(args.end(), c.format.begin(), c.format.end());
        ASSERT_EQ(run(SLOT_FILE, args), 0) << c.path;
        // Each case checks that the file exists under the expected name, not what is in it.
        EXPECT_TRUE(fs::is_regular_file(game / c.file)) << c.file;
    }
}

// A layer name that matches nothing, or a number with no such numbered layer ("p.7"), is
// ERR_LAYER_NOT_FOUND and writes no file. A missing target folder makes every format fail with -1
// and a create message: PNG and WebP name their saver in brackets, BMP and JPEG do not.
TEST_F(FileCommands, SaveFailures) {
    make_layer("p", 3, 2, SMALL_PICTURE, false);
    EXPECT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "x"), text_arg(argid::FILE::layer, "nolayer")}), -1);
    EXPECT_EQ(last_error(), ERR_LAYER_NOT_FOUND);
    fresh_errors();
    EXPECT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "x"), text_arg(argid::FILE::layer, "p"),
                              number_arg(argid::FILE::num, 7)}),
              -1);  // p.7
    EXPECT_EQ(last_error(), ERR_LAYER_NOT_FOUND);
    EXPECT_FALSE(fs::exists(game / "x.png"));
    const struct {
        std::vector<Arg> format;
        const char* message;
    } missing_folder[] = {
        {{number_arg(argid::FILE::bmp, 1)}, "File Create Error."},
        {{}, "[SavePNG] File Create Error."},
        {{number_arg(argid::FILE::jpeg, 1)}, "File Create Error."},
        {{number_arg(argid::FILE::webp, 1)}, "[SaveWEBP] File Create Error."},
    };
    for (const auto& c : missing_folder) {
        fresh_errors();
        std::vector<Arg> args = {text_arg(argid::FILE::path, "nofolder/x"), text_arg(argid::FILE::layer, "p")};
        args.insert(args.end(), c.format.begin(), c.format.end());
        EXPECT_EQ(run(SLOT_FILE, args), -1) << c.message;
        EXPECT_TRUE(logged(c.message)) << c.message;
    }
}

// mkdir lowers the path and creates every level. A copy over an existing file replaces it, and a
// missing source copies nothing without an error. A folder can be deleted with a trailing slash,
// but deleting a folder that still has contents quietly leaves it, and nothing at all is logged.
TEST_F(FileCommands, FoldersCopiesAndDeletionsInsideTheGameFolder) {
    put("data/t.csv", "first");
    put("data/u.csv", "second");
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::folder, "Made/Deep/Er"), number_arg(argid::FILE::mkdir, 1)}), 0);
    EXPECT_TRUE(fs::is_directory(game / "made" / "deep" / "er"));
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "Data/T.csv"), text_arg(argid::FILE::dest, "made/copy.csv"),
                              number_arg(argid::FILE::copy, 1)}),
              0);
    EXPECT_EQ(read_all(game / "made" / "copy.csv"), "first");
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "data/u.csv"), text_arg(argid::FILE::dest, "MADE/COPY.CSV"),
                              number_arg(argid::FILE::copy, 1)}),
              0);
    EXPECT_EQ(read_all(game / "made" / "copy.csv"), "second");  // replaced
    // A missing source copies nothing and is no error.
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "data/none.csv"),
                              text_arg(argid::FILE::dest, "made/none.csv"), number_arg(argid::FILE::copy, 1)}),
              0);
    EXPECT_FALSE(fs::exists(game / "made" / "none.csv"));
    EXPECT_EQ(error_state().reports, 0);

    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "made/copy.csv"), number_arg(argid::FILE::delete_, 1)}), 0);
    EXPECT_FALSE(fs::exists(game / "made" / "copy.csv"));
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::folder, "made/deep/er/"), number_arg(argid::FILE::delete_, 1)}), 0);
    EXPECT_FALSE(fs::exists(game / "made" / "deep" / "er"));
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::folder, "made"), number_arg(argid::FILE::delete_, 1)}), 0);
    EXPECT_TRUE(fs::is_directory(game / "made" / "deep"));  // not empty: it stays
    EXPECT_TRUE(platform::message_log().empty());
}

// An absolute save folder, stored with backslashes like the script gives it, lets a copy go
// outside the game folder, even when the destination is written with forward slashes. A sibling of
// that folder is refused, with 0 returned and no file made.
TEST_F(FileCommands, CopiesIntoAnAbsoluteSaveFolder) {
    put("data/t.csv", "payload");
    fs::create_directories(root / "save");
    std::string folder = (root / "save").string() + "/";
    for (char& c : folder)
        if (c == '/') c = '\\';
    g_save_settings.folder = folder;
    const std::string dest = (root / "save" / "c.csv").string();
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "data/t.csv"), text_arg(argid::FILE::dest, dest),
                              number_arg(argid::FILE::copy, 1)}),
              0);
    EXPECT_EQ(read_all(root / "save" / "c.csv"), "payload");
    EXPECT_TRUE(platform::message_log().empty());
    // Next to it, outside the save folder: refused.
    ASSERT_EQ(
        run(SLOT_FILE, {text_arg(argid::FILE::path, "data/t.csv"),
                        text_arg(argid::FILE::dest, (root / "c.csv").string()), number_arg(argid::FILE::copy, 1)}),
        0);
    EXPECT_FALSE(fs::exists(root / "c.csv"));
}

// Each refused command returns 0, logs the refusal naming FILE and reports no error. This holds
// for "..", for absolute paths as source or destination of a copy, for a delete, for a picture
// save and for mkdir. The file outside and the paths around it must remain unchanged afterwards.
TEST_F(FileCommands, RefusesPathsOutsideTheWritableFolders) {
    put("data/t.csv", "inside");
    ASSERT_TRUE(test::write_file(root / "victim.txt", "outside"));
    make_layer("p", 3, 2, SMALL_PICTURE, false);
    const std::string absolute = (root / "victim.txt").string();
    const std::string outside_dir = (root / "made").string();
    const std::vector<std::vector<Arg>> commands = {
        {text_arg(argid::FILE::path, "data/t.csv"), text_arg(argid::FILE::dest, "../copied.txt"),
         number_arg(argid::FILE::copy, 1)},
        {text_arg(argid::FILE::path, "data/t.csv"), text_arg(argid::FILE::dest, root.string() + "/copied.txt"),
         number_arg(argid::FILE::copy, 1)},
        {text_arg(argid::FILE::path, "../victim.txt"), text_arg(argid::FILE::dest, "data/stolen.txt"),
         number_arg(argid::FILE::copy, 1)},
        {text_arg(argid::FILE::path, absolute), text_arg(argid::FILE::dest, "data/stolen.txt"),
         number_arg(argid::FILE::copy, 1)},
        {text_arg(argid::FILE::path, "../victim.txt"), number_arg(argid::FILE::delete_, 1)},
        {text_arg(argid::FILE::path, absolute), number_arg(argid::FILE::delete_, 1)},
        {text_arg(argid::FILE::path, "data/../../shot"), text_arg(argid::FILE::layer, "p")},
        {text_arg(argid::FILE::path, root.string() + "/shot"), text_arg(argid::FILE::layer, "p")},
        {text_arg(argid::FILE::folder, "../made"), number_arg(argid::FILE::mkdir, 1)},
        {text_arg(argid::FILE::folder, outside_dir), number_arg(argid::FILE::mkdir, 1)},
    };
    for (const std::vector<Arg>& args : commands) {
        fresh_errors();
        EXPECT_EQ(run(SLOT_FILE, args), 0);
        EXPECT_TRUE(logged("[FILE] ゲームフォルダの外は指定できません。")) << &args - commands.data();
        EXPECT_EQ(error_state().reports, 0);
    }
    EXPECT_EQ(read_all(root / "victim.txt"), "outside");
    EXPECT_FALSE(fs::exists(root / "copied.txt"));
    EXPECT_FALSE(fs::exists(game / "data" / "stolen.txt"));
    EXPECT_FALSE(fs::exists(root / "shot.png"));
    EXPECT_FALSE(fs::exists(root / "made"));
}

// One rule for every command that touches files: "..", absolute paths outside the game and save
// folders and links inside the game folder that lead out of it are each refused with a message
// naming the command, and nothing outside is read into the script or changed; a link planted where
// a temporary file goes is replaced, never written through.
TEST_F(FileCommands, EveryFileCommandKeepsToTheGameAndSaveFolders) {
    namespace S = argid::SYSTEMCALL;
    namespace CR = argid::CSVREAD;
    namespace CC = argid::CSVCOUNT;
    namespace TR = argid::TEXTREAD;
    namespace FI = argid::FILEINFO;
    // "link" is a folder link and "linked.txt" a file link inside the game folder, both leading to
    // the outside folder. A path through them passes the "..", absolute and zone checks, so they
    // test the link check alone.
    put("data/t.csv", "inside");
    const fs::path outside = root / "outside";
    ASSERT_TRUE(test::write_file(outside / "victim.txt", "outside"));
    fs::create_directory_symlink(outside, game / "link");
    fs::create_symlink(outside / "victim.txt", game / "linked.txt");
    fs::create_directories(root / "save");
    std::string save_folder = (root / "save").string() + "/";
    std::replace(save_folder.begin(), save_folder.end(), '/', '\\');
    g_save_settings.folder = save_folder;
    make_layer("p", 3, 2, SMALL_PICTURE, false);
    const std::string up = "../outside/victim.txt", absolute = (outside / "victim.txt").string();
    // The starting working folder is recorded so that a refused change of folder can be shown to
    // have left it unchanged.
    const fs::path start_folder = fs::current_path();
    // Builds SYSTEMCALL arguments by putting the function number first.
    auto sys = [](int64_t func, std::vector<Arg> args) {
        args.insert(args.begin(), number_arg(S::func, func));
        return args;
    };
    struct Case {
        const char* what;
        int slot;
        std::vector<Arg> args;
        std::string command;
    };
    const Case cases[] = {
        {"CSVREAD climbing out", SLOT_CSVREAD, {text_arg(CR::file, up), result_ref(CR::result, TEXTS)}, "CSVREAD"},
        {"CSVREAD absolute", SLOT_CSVREAD, {text_arg(CR::file, absolute), result_ref(CR::result, TEXTS)}, "CSVREAD"},
        {"CSVCOUNT",
         SLOT_CSVCOUNT,
         {text_arg(CC::file, up), number_arg(CC::count, 1), result_ref(CC::result, INT_RESULT)},
         "CSVCOUNT"},
        {"TEXTREAD", SLOT_TEXTREAD, {text_arg(TR::file, absolute), result_ref(TR::result, TEXTS)}, "TEXTREAD"},
        {"FILEINFO size",
         SLOT_FILEINFO,
         {text_arg(FI::file, up), number_arg(FI::size, 1), result_ref(FI::result, INT_RESULT)},
         "FILEINFO"},
        {"FILEINFO exists",
         SLOT_FILEINFO,
         {text_arg(FI::file, absolute), number_arg(FI::exists, 1), result_ref(FI::result, INT_RESULT)},
         "FILEINFO"},
        {"FILE copy into a link",
         SLOT_FILE,
         {text_arg(argid::FILE::path, "data/t.csv"), text_arg(argid::FILE::dest, "link/copied.txt"),
          number_arg(argid::FILE::copy, 1)},
         "FILE"},
        {"FILE copy over a linked file",
         SLOT_FILE,
         {text_arg(argid::FILE::path, "data/t.csv"), text_arg(argid::FILE::dest, "linked.txt"),
          number_arg(argid::FILE::copy, 1)},
         "FILE"},
        {"FILE delete through a link",
         SLOT_FILE,
         {text_arg(argid::FILE::path, "link/victim.txt"), number_arg(argid::FILE::delete_, 1)},
         "FILE"},
        {"FILE delete a linked file",
         SLOT_FILE,
         {text_arg(argid::FILE::path, "linked.txt"), number_arg(argid::FILE::delete_, 1)},
         "FILE"},
        {"FILE folder through a link",
         SLOT_FILE,
         {text_arg(argid::FILE::folder, "link/made"), number_arg(argid::FILE::mkdir, 1)},
         "FILE"},
        {"FILE picture through a link",
         SLOT_FILE,
         {text_arg(argid::FILE::path, "link/shot"), text_arg(argid::FILE::layer, "p")},
         "FILE"},
        {"copy out from outside", SLOT_SYSTEMCALL, sys(12, {text_arg(S::s1, up), text_arg(S::s2, "data/x.txt")}),
         "SYSTEMCALL 12"},
        {"copy out to an absolute path", SLOT_SYSTEMCALL,
         sys(12, {text_arg(S::s1, "data/t.csv"), text_arg(S::s2, (outside / "copied.txt").string())}), "SYSTEMCALL 12"},
        {"copy out into a link", SLOT_SYSTEMCALL,
         sys(12, {text_arg(S::s1, "data/t.csv"), text_arg(S::s2, "link/copied.txt")}), "SYSTEMCALL 12"},
        {"text file absolute", SLOT_SYSTEMCALL, sys(15, {text_arg(S::s1, absolute), text_arg(S::s2, "x")}),
         "SYSTEMCALL 15"},
        {"text file climbing out", SLOT_SYSTEMCALL, sys(15, {text_arg(S::s1, up), text_arg(S::s2, "x")}),
         "SYSTEMCALL 15"},
        {"text file over a linked file", SLOT_SYSTEMCALL,
         sys(15, {text_arg(S::s1, "linked.txt"), text_arg(S::s2, "x")}), "SYSTEMCALL 15"},
        {"list a folder outside", SLOT_SYSTEMCALL, sys(21, {text_arg(S::s1, outside.string())}), "SYSTEMCALL 21"},
        {"change to a folder outside", SLOT_SYSTEMCALL, sys(32, {text_arg(S::s1, "../outside")}), "SYSTEMCALL 32"},
    };
    // INT_RESULT starts at 99 and is reset after each case, so that a FILEINFO answer can be told
    // from no write. TEXTS is not reset, so a read that wrote any case's data would still show at
    // the end.
    g_vars[INT_RESULT].ints[0] = 99;
    for (const Case& c : cases) {
        fresh_errors();
        EXPECT_EQ(run(c.slot, c.args), 0) << c.what;
        EXPECT_TRUE(logged("[" + c.command + "] ゲームフォルダの外は指定できません。")) << c.what;
        EXPECT_EQ(error_state().reports, 0) << c.what;
        // A refused read leaves TEXTS as it was.
        EXPECT_EQ(texts(TEXTS)[0], "old") << c.what;
        // Untouched, or 0 from FILEINFO: never the outside file's size (7) or that it exists (1).
        const int64_t answer = g_vars[INT_RESULT].ints[0];
        // A refused FILEINFO may write 0, but the outside file's size (7) or its existence (1)
        // must never come back.
        EXPECT_TRUE(answer == 99 || answer == 0) << c.what << ": " << answer;
        g_vars[INT_RESULT].ints[0] = 99;
    }
    // Outside is unchanged: victim.txt keeps its text, the folder holds only that file, linked.txt
    // is still a link, nothing was copied in, and the working folder is where it started.
    EXPECT_EQ(read_all(outside / "victim.txt"), "outside");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink(game / "linked.txt"));
    EXPECT_FALSE(fs::exists(game / "data" / "x.txt"));
    EXPECT_EQ(fs::current_path(), start_folder);

    // A link left where the temporary file of a write goes: the write replaces it.
    ASSERT_TRUE(test::write_file(outside / "target.txt", "untouched"));
    // Links are planted at the ".zvtmp" name of each write's destination. Both writes must succeed
    // without a message, replace the link instead of writing through it, and leave no ".zvtmp"
    // behind. The text written by SYSTEMCALL 15 gains a final line feed.
    fs::create_symlink(outside / "target.txt", game / "data" / "c.txt.zvtmp");
    fs::create_symlink(outside / "target.txt", root / "save" / "note.txt.zvtmp");
    fresh_errors();
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "data/t.csv"), text_arg(argid::FILE::dest, "data/c.txt"),
                              number_arg(argid::FILE::copy, 1)}),
              0);
    ASSERT_EQ(run(SLOT_SYSTEMCALL,
                  sys(15, {text_arg(S::s1, (root / "save" / "note.txt").string()), text_arg(S::s2, "saved")})),
              0);
    EXPECT_TRUE(platform::message_log().empty());
    EXPECT_EQ(read_all(outside / "target.txt"), "untouched");
    EXPECT_EQ(read_all(game / "data" / "c.txt"), "inside");
    EXPECT_EQ(read_all(root / "save" / "note.txt"), "saved\n");
    for (const fs::path& p : {game / "data" / "c.txt", root / "save" / "note.txt"}) {
        EXPECT_FALSE(fs::is_symlink(p)) << p;
        EXPECT_FALSE(fs::exists(fs::path(p.string() + ".zvtmp"))) << p;
    }
}

// The engine locks must exist before the loader threads start, and the loaders flag makes TearDown
// stop them. While the hold is set, a queued preload stays pending and can be counted. With
// cpu_feature2 0, or with preload 0, nothing is queued; with cpu_feature2 1 and preload 2, one
// item is.
TEST_F(FileCommands, PreloadQueuesOnlyWhileAllowed) {
    ASSERT_TRUE(test::write_file(game / "pics" / "a.bmp", test::bmp24(3, 2, 0x123456)));
    create_engine_locks();
    loaders = true;
    ASSERT_EQ(start_loader_threads(), 0);
    set_preload_hold(true);
    g_engine_settings.cpu_feature2 = 0;
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "PICS/A"), number_arg(argid::FILE::preload, 2)}), 0);
    EXPECT_EQ(preload_pending(), 0);
    g_engine_settings.cpu_feature2 = 1;
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "PICS/A"), number_arg(argid::FILE::preload, 0)}),
              0);  // 0 does nothing
    EXPECT_EQ(preload_pending(), 0);
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "PICS/A"), number_arg(argid::FILE::preload, 2)}), 0);
    EXPECT_EQ(preload_pending(), 1);
    // Releasing the hold lets the loader take the item; the loop then waits until the queue is
    // empty.
    set_preload_hold(false);
    // Bounded only so that a broken loader cannot hang the run.
    for (int i = 0; i < 60000 && preload_pending() != 0; ++i) platform::real_sleep_ms(1);
    EXPECT_EQ(preload_pending(), 0);
    // Only the cache of the requested group gains an entry.
    EXPECT_EQ(cache_entry_count(0), 0);
    EXPECT_EQ(cache_entry_count(1), 1);  // script group 2 is the cache's group 1
    EXPECT_EQ(cache_entry_count(2), 0);
}

// mark.sh writes each argument followed by "|" into marker.txt in its own folder. With runwait the
// command returns only after the program ends, so the file can be read at once. The parameters are
// split like split_program_parameters does, and $HOME and ";" arrive literally, showing that no
// shell read them.
TEST_F(FileCommands, StartsAProgramWithoutAShell) {
    const std::string mark = "printf '%s|' \"$@\" > \"$(dirname \"$0\")/marker.txt\"\n";
    fs::create_directories(game / "tools");
    put_program(game / "tools" / "mark.sh", mark);
    fs::create_directories(root / "bin");
    // This script lies on PATH, so the command finds it by its bare name; it writes its arguments
    // into the game folder.
    put_program(root / "bin" / "zvtest-mark", "printf '%s|' \"$@\" > \"" + (game / "onpath.txt").string() + "\"\n");
    EnvGuard path("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    // The literal is in single quotes so that it can hold double quotes.
    const Arg params = quoted_text(8, "one \"two words\" \"\" $HOME;x");

    // Headless nothing starts.
    ASSERT_EQ(
        run(SLOT_FILE, {text_arg(argid::FILE::path, "Tools/Mark.sh"), params, number_arg(argid::FILE::runwait, 1)}), 0);
    // Headless, the program is not started, so no marker file appears.
    EXPECT_FALSE(fs::exists(game / "tools" / "marker.txt"));

    platform::set_headless(false);
    ASSERT_EQ(
        run(SLOT_FILE, {text_arg(argid::FILE::path, "Tools/Mark.sh"), params, number_arg(argid::FILE::runwait, 1)}), 0);
    // runwait returned after the program ended, and no shell read the parameters.
    EXPECT_EQ(read_all(game / "tools" / "marker.txt"), "one|two words||$HOME;x|");
    ASSERT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, "zvtest-mark"), quoted_text(8, "a b"),
                              number_arg(argid::FILE::runwait, 1)}),
              0);
    EXPECT_EQ(read_all(game / "onpath.txt"), "a|b|");
    // An empty path starts nothing.
    EXPECT_EQ(run(SLOT_FILE, {text_arg(argid::FILE::path, ""), number_arg(argid::FILE::runwait, 1)}), 0);
}

}  // namespace
}  // namespace zv
