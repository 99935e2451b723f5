// SAVE, LOAD and SAVECLEAR in-process, with the companion libraries and a save folder of their
// own: round trips of every record kind into files and memory saves (also the packed memory
// saves under 1024), the append and rewrite paths seen from the commands, the commands' errors,
// saves that cannot be written, damaged saves (one named report, nothing changed, replaced by
// the next SAVE with the old file kept beside it), saves without a check block, and the
// temporary files a killed run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/settings.h"
#include "formats/commands.h"
#include "graphics/blend_tables.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "graphics/save_commands.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "script/machine.h"
#include "script/tables.h"
#include "shell/command_table.h"
#include "storage/companions.h"
#include "storage/save_data.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::flag_arg;
using test::number_arg;
using test::ref_arg;
using test::text_arg;
namespace S = argid::SAVE;
namespace LD = argid::LOAD;
namespace L = argid::LAYER;

// Variable ids that SetUp declares: INTS holds four integers, REALS is a 2 by 3 real array (six
// values), TEXTS holds three texts, and ONE is a single integer. KIND2_A and KIND2_B are integers
// given attribute 2, which makes them the class of variables that the int2 flag saves.
constexpr uint16_t INTS = 1000, REALS = 1001, TEXTS = 1002, ONE = 1003, KIND2_A = 1004, KIND2_B = 1005;

using test::companion_dir;

// A variable named without an index: the whole variable.
test::Arg whole_arg(uint8_t id, uint16_t var) { return test::Arg{id, 1, test::Tokens().whole(var)}; }

// Each test starts from a fresh command engine, its own empty save folder, a 64x48 layer tree and
// the declared variables. TearDown undoes all of it, so a writer hook or message table set by one
// test never reaches the next.
class SaveCommands : public ::testing::Test {
protected:
    // The companion libraries are loaded once for the whole suite and freed after its last test,
    // because every test shares them.
    static void SetUpTestSuite() {
        std::vector<std::string> messages;
        // The load messages are collected only because the call needs somewhere to put them; their
        // contents are not checked.
        load_companions(companion_dir(), &messages);
    }
    static void TearDownTestSuite() { free_companions(); }
    void SetUp() override {
        test::fresh_command_engine();
        init_blend_tables();
        // The folder name joins the process id and the test name, so separate runs and separate
        // tests never share files.
        root = fs::temp_directory_path() / ("zv-save-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first removes anything left by an earlier run that ended before its TearDown.
        fs::remove_all(root);
        fs::create_directories(root);
        // The game root needs its trailing slash. The save folder is given relative to it, with a
        // backslash, so saves land in root/save, where the tests look for them.
        platform::set_game_root(root.string() + "/");
        g_save_settings.folder = "save\\";
        ASSERT_EQ(create_layer_tree(64, 48), 0);
        // Drops any pending records and memory saves. The tests call this same reset to stand for
        // the start of a new run.
        reset_save_state();
        test::declare(INTS, VT_INT, {4});
        test::declare(REALS, VT_REAL, {2, 3});
        test::declare(TEXTS, VT_TEXT, {3});
        test::declare(ONE, VT_INT);
        // Attribute 2 puts these two variables into integer kind 2; INTS and ONE keep the default
        // and stay out of that class.
        test::declare(KIND2_A, VT_INT, {2}).attribute = 2;
        test::declare(KIND2_B, VT_INT).attribute = 2;
    }
    void TearDown() override {
        // The default writer goes back first, so that a test ending with full_disk installed
        // cannot make the next test's saves fail.
        set_save_file_writer(nullptr);
        set_message_table({});
        reset_save_state();
        destroy_layer_tree();
        reset_machine();
        reset_script_tables();
        platform::set_game_root("");
        fs::remove_all(root);
    }
    // Runs the handler registered for the slot with the given arguments. The result is what the
    // handler returns: the tests expect 0 on success and -1 when an error was raised.
    int run(int slot, std::vector<test::Arg> args) {
        return test::CommandRunner().run(slot, g_machine.handlers[size_t(slot)], args);
    }
    int save(std::vector<test::Arg> args) { return run(SLOT_SAVE, std::move(args)); }
    int load(std::vector<test::Arg> args) { return run(SLOT_LOAD, std::move(args)); }
    uint32_t last_error() const { return error_state().last_number; }
    // Both the error record and the quit flag are cleared between cases, so each case sees only
    // its own report and its own quit state.
    void clear_errors() {
        reset_error_state();
        g_run.quit = 0;
    }
    // The read result is ignored. The tests rely on a file that was never written reading back as
    // an empty vector.
    std::vector<uint8_t> file(const std::string& name) {
        std::vector<uint8_t> bytes;
        platform::read_file("save\\" + name, &bytes);
        return bytes;
    }
    // Lets a test put arbitrary bytes, damaged or cut, under a save name, as if an earlier run had
    // left them there.
    void put_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(platform::write_file("save\\" + name, bytes.data(), bytes.size(), true), 0);
    }
    // System value 16: how the last SAVE or LOAD went, as a script reads it.
    int64_t result() const { return system_int(16, 0); }
    fs::path root;
};

// A disk that is full: every save file write fails.
int full_disk(std::string_view, const void*, size_t) { return -2; }

TEST_F(SaveCommands, EveryVariableKindRoundTripsThroughAFile) {
    g_vars[INTS].ints = {1, -2, 3, 1LL << 40};
    g_vars[REALS].reals = {0.5, -1.25, 3.0, 4.0, 5.5, 1e300};
    g_vars[TEXTS].texts = {"a", "", "\x82\xa0\x82\xa2"};
    g_vars[ONE].ints[0] = 77;
    // The first four SAVEs name no file, so they only add pending records 1 to 4. The fifth names
    // a file and writes all five records together.
    ASSERT_EQ(save({number_arg(S::data, 1), whole_arg(S::var, INTS)}), 0);
    ASSERT_EQ(save({number_arg(S::data, 2), whole_arg(S::var, REALS)}), 0);
    ASSERT_EQ(save({number_arg(S::data, 3), whole_arg(S::var, TEXTS)}), 0);
    // Saves only element 3 (the value 1 << 40), so record 4 is an element record rather than a
    // whole-array record.
    ASSERT_EQ(save({number_arg(S::data, 4), test::element_arg(S::var, INTS, 3)}), 0);
    ASSERT_EQ(save({text_arg(S::file, "Slot1"), number_arg(S::data, 5), ref_arg(S::var, ONE)}), 0);
    EXPECT_FALSE(file("slot1.sd").empty());  // lowered, ".sd" appended, in the save folder

    // Zeroing every variable first means each value checked after LOAD must have come from the
    // file.
    g_vars[INTS].ints = {0, 0, 0, 0};
    g_vars[REALS].reals.assign(6, 0.0);
    g_vars[TEXTS].texts = {"", "", ""};
    g_vars[ONE].ints[0] = 0;
    // The variable id is 999 + d, so data numbers 1, 2 and 3 load into INTS, REALS and TEXTS, the
    // same variables they were saved from.
    for (int d : {1, 2, 3})
        ASSERT_EQ(load({text_arg(LD::file, "slot1"), number_arg(LD::data, d), whole_arg(LD::var, uint16_t(999 + d))}),
                  0);
    EXPECT_EQ(g_vars[INTS].ints, (std::vector<int64_t>{1, -2, 3, 1LL << 40}));
    EXPECT_EQ(g_vars[REALS].reals, (std::vector<double>{0.5, -1.25, 3.0, 4.0, 5.5, 1e300}));
    EXPECT_EQ(g_vars[TEXTS].texts, (std::vector<std::string>{"a", "", "\x82\xa0\x82\xa2"}));
    // An element record goes into whichever element is named.
    ASSERT_EQ(load({text_arg(LD::file, "slot1"), number_arg(LD::data, 4), test::element_arg(LD::var, INTS, 0)}), 0);
    EXPECT_EQ(g_vars[INTS].ints[0], 1LL << 40);
    ASSERT_EQ(load({text_arg(LD::file, "slot1"), number_arg(LD::data, 5), ref_arg(LD::var, ONE)}), 0);
    EXPECT_EQ(g_vars[ONE].ints[0], 77);
}

TEST_F(SaveCommands, AClassOfVariablesAndALayerRoundTrip) {
    g_vars[KIND2_A].ints = {5, 6};
    g_vars[KIND2_B].ints[0] = 9;
    // Integer kind 2: the variables whose attribute is 2.
    ASSERT_EQ(save({number_arg(S::data, 10), flag_arg(S::int2)}), 0);
    Node* node = nullptr;
    // The LAYER command creates an empty layer named pic with order 3. The lookup that follows
    // finds it under W0.
    ASSERT_EQ(test::CommandRunner().run(SLOT_LAYER, g_machine.handlers[SLOT_LAYER],
                                        {text_arg(L::name, "pic"), text_arg(L::file, ""), number_arg(L::order, 3)}),
              0);
    node = find_layer(&g_layer_root, "W0/pic", FIND_LEAF);
    ASSERT_NE(node, nullptr);
    LayerRecord* r = layer_of(node);
    // Gives the layer a 5x3 base buffer filled with one colour. Index 7 is row 1, column 2 (7 = 1
    // * 5 + 2), the single pixel changed so the round trip can tell pixels apart.
    ASSERT_EQ(allocate_pixel_buffer(&r->base, 5, 3, 0xFF102030u), 0);
    r->width = r->base_width = 5;
    r->height = r->base_height = 3;
    r->base[7] = 0x80FF0000u;
    r->x = 11;
    r->y = -4;
    r->opacity = 200;
    r->blend = 3;
    r->alpha = 1;
    r->tag_a = 42;
    // This write to "pics" also takes record 10 from the int2 save, which is still pending, so
    // both records end up in the same file.
    ASSERT_EQ(save({text_arg(S::file, "pics"), number_arg(S::data, 11), text_arg(S::layer, "pic")}), 0);

    g_vars[KIND2_A].ints = {0, 0};
    g_vars[KIND2_B].ints[0] = 0;
    // A class record is loaded without naming a variable: it restores both members of kind 2 by
    // itself.
    ASSERT_EQ(load({text_arg(LD::file, "pics"), number_arg(LD::data, 10)}), 0);
    EXPECT_EQ(g_vars[KIND2_A].ints, (std::vector<int64_t>{5, 6}));
    EXPECT_EQ(g_vars[KIND2_B].ints[0], 9);

    // Loading a layer record under a new name creates W0/copy, carrying every field set above
    // along with the pixels.
    ASSERT_EQ(load({text_arg(LD::file, "pics"), number_arg(LD::data, 11), text_arg(LD::layer, "copy")}), 0);
    const LayerRecord* c = layer_of(find_layer(&g_layer_root, "W0/copy", FIND_LEAF));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->width, 5);
    EXPECT_EQ(c->height, 3);
    EXPECT_EQ(c->x, 11);
    EXPECT_EQ(c->y, -4);
    EXPECT_EQ(c->opacity, 200);
    EXPECT_EQ(c->blend, 3);
    EXPECT_EQ(c->alpha, 1);
    EXPECT_EQ(c->tag_a, 42);
    EXPECT_EQ(c->base[7], 0x80FF0000u);
    EXPECT_EQ(c->base[0], 0xFF102030u);
    // Loading over an existing layer replaces it.
    ASSERT_EQ(load({text_arg(LD::file, "pics"), number_arg(LD::data, 11), text_arg(LD::layer, "copy")}), 0);
    EXPECT_NE(find_layer(&g_layer_root, "W0/copy", FIND_LEAF), nullptr);
}

TEST_F(SaveCommands, MemorySavesAndTheirPackUnderDataNumber1024) {
    g_vars[ONE].ints[0] = 5;
    ASSERT_EQ(save({number_arg(S::mem, 3), number_arg(S::data, 1), ref_arg(S::var, ONE)}), 0);
    g_vars[ONE].ints[0] = 6;
    ASSERT_EQ(save({number_arg(S::mem, 499), number_arg(S::data, 2), ref_arg(S::var, ONE)}), 0);
    ASSERT_EQ(save({number_arg(S::mem, 99999)}), 0);    // packs into pending 1024
    ASSERT_EQ(save({text_arg(S::file, "packed")}), 0);  // and writes it
    reset_save_state();                                 // the memory saves are gone
    // Fails with -1 because memory save 3 was dropped by the reset. Its error is cleared before
    // the next command.
    EXPECT_EQ(load({number_arg(LD::mem, 3), number_arg(LD::data, 1), ref_arg(LD::var, ONE)}), -1);
    clear_errors();
    // Loading record 1024 brings back every packed memory save at once, so memory saves 3 and 499
    // can be read again afterwards.
    ASSERT_EQ(load({text_arg(LD::file, "packed"), number_arg(LD::data, 1024)}), 0);
    ASSERT_EQ(load({number_arg(LD::mem, 3), number_arg(LD::data, 1), ref_arg(LD::var, ONE)}), 0);
    EXPECT_EQ(g_vars[ONE].ints[0], 5);
    ASSERT_EQ(load({number_arg(LD::mem, 499), number_arg(LD::data, 2), ref_arg(LD::var, ONE)}), 0);
    EXPECT_EQ(g_vars[ONE].ints[0], 6);
}

TEST_F(SaveCommands, PendingRecordsAppendOrRewriteTheFile) {
    g_vars[ONE].ints[0] = 1;
    ASSERT_EQ(save({number_arg(S::data, 3), ref_arg(S::var, ONE)}), 0);  // stays pending
    // Nothing is written yet: a record without a file name waits in the pending set.
    EXPECT_TRUE(file("a.sd").empty());
    ASSERT_EQ(save({text_arg(S::file, "a"), number_arg(S::data, 7), ref_arg(S::var, ONE)}), 0);  // written together
    std::vector<save::RecordInfo> info;
    // The file holds records 3 and 7, the pending one and the one named with the file.
    ASSERT_EQ(save::list_records(file("a.sd"), &info), save::OK);
    ASSERT_EQ(info.size(), 2u);
    g_vars[ONE].ints[0] = 2;
    ASSERT_EQ(save({text_arg(S::file, "a"), number_arg(S::data, 9), ref_arg(S::var, ONE)}), 0);  // appended
    g_vars[ONE].ints[0] = 3;
    ASSERT_EQ(save({text_arg(S::file, "a"), number_arg(S::data, 3), ref_arg(S::var, ONE)}), 0);  // rewritten
    ASSERT_EQ(save::list_records(file("a.sd"), &info), save::OK);
    // Record 3 was replaced rather than added again, so the file holds 7, 9 and 3: three records,
    // not four.
    EXPECT_EQ(info.size(), 3u);
    struct Case {
        int data;
        int64_t want;
    };
    // Each data number gives back the value ONE had when that record was last saved: 3 after the
    // rewrite, 1 for record 7 and 2 for record 9.
    for (const Case& c : {Case{3, 3}, Case{7, 1}, Case{9, 2}}) {
        ASSERT_EQ(load({text_arg(LD::file, "a"), number_arg(LD::data, c.data), ref_arg(LD::var, ONE)}), 0) << c.data;
        EXPECT_EQ(g_vars[ONE].ints[0], c.want) << c.data;
    }
    // SAVECLEAR drops what is pending.
    ASSERT_EQ(save({number_arg(S::data, 20), ref_arg(S::var, ONE)}), 0);
    // Without this SAVECLEAR, the next SAVE of data 20 would fail with ERR_SAVE_ALREADY_PENDING.
    ASSERT_EQ(run(SLOT_SAVECLEAR, {}), 0);
    ASSERT_EQ(save({number_arg(S::data, 20), ref_arg(S::var, ONE)}), 0);  // not an error: nothing was pending
}

TEST_F(SaveCommands, TheCommandsErrors) {
    struct Case {
        const char* what;
        std::vector<test::Arg> save_args, load_args;
        uint32_t error;
    };
    g_vars[ONE].ints[0] = 1;
    // File e gets an element record as data 1 and a whole INTS record as data 2. The LOAD cases
    // below read from it.
    ASSERT_EQ(save({text_arg(S::file, "e"), number_arg(S::data, 1), ref_arg(S::var, ONE)}), 0);
    ASSERT_EQ(save({text_arg(S::file, "e"), number_arg(S::data, 2), whole_arg(S::var, INTS)}), 0);
    const std::vector<Case> cases = {
        {"twice pending", {number_arg(S::data, 5), ref_arg(S::var, ONE)}, {}, ERR_SAVE_ALREADY_PENDING},
        {"name too long",
         {text_arg(S::file, std::string(33, 'x')), number_arg(S::data, 6), ref_arg(S::var, ONE)},
         {},
         ERR_SAVE_NAME_TOO_LONG},
        // (the record is built before the name is looked at, so each case takes a data number of
        // its own)
        {"name with a slash",
         {text_arg(S::file, "a/b"), number_arg(S::data, 8), ref_arg(S::var, ONE)},
         {},
         ERR_SAVE_NAME_HAS_SLASH},
        {"missing file",
         {},
         {text_arg(LD::file, "nothing"), number_arg(LD::data, 1), ref_arg(LD::var, ONE)},
         ERR_SAVE_FILE_UNOPENED},
        {"missing record",
         {},
         {text_arg(LD::file, "e"), number_arg(LD::data, 3), ref_arg(LD::var, ONE)},
         ERR_SAVE_NO_RECORD},
        {"memory save never written",
         {},
         {number_arg(LD::mem, 9), number_arg(LD::data, 1), ref_arg(LD::var, ONE)},
         ERR_SAVE_NO_RECORD},
        {"other type",
         {},
         {text_arg(LD::file, "e"), number_arg(LD::data, 1), test::element_arg(LD::var, TEXTS, 0)},
         ERR_SAVED_TYPE_MISMATCH},
        {"element into a layer",
         {},
         {text_arg(LD::file, "e"), number_arg(LD::data, 1), text_arg(LD::layer, "l")},
         ERR_VARIABLE_RECORD_INTO_LAYER},
        {"whole into an element",
         {},
         {text_arg(LD::file, "e"), number_arg(LD::data, 2), ref_arg(LD::var, ONE)},
         ERR_SAVED_DIMENSIONS},
        {"other sizes",
         {},
         {text_arg(LD::file, "e"), number_arg(LD::data, 2), whole_arg(LD::var, KIND2_A)},
         ERR_SAVED_SIZES},
    };
    // Leaves data 5 pending, so that the first case, which saves data 5 again, meets the
    // duplicate.
    ASSERT_EQ(save({number_arg(S::data, 5), ref_arg(S::var, ONE)}), 0);
    for (const Case& c : cases) {
        clear_errors();
        // A case with SAVE arguments runs SAVE; every other case runs LOAD with its own arguments.
        const int rc = c.save_args.empty() ? load(c.load_args) : save(c.save_args);
        EXPECT_EQ(rc, -1) << c.what;
        EXPECT_EQ(last_error(), c.error) << c.what;
    }
}

TEST_F(SaveCommands, AFailedWriteLeavesNothingPendingAndTheScriptSeesIt) {
    g_vars[ONE].ints[0] = 1;
    // Writes a sound file named slot with record 1 holding 1. Its bytes are kept to show that a
    // failed write leaves them as they were.
    ASSERT_EQ(save({text_arg(S::file, "slot"), number_arg(S::data, 1), ref_arg(S::var, ONE)}), 0);
    const std::vector<uint8_t> before = file("slot.sd");
    ASSERT_FALSE(before.empty());

    set_save_file_writer(full_disk);
    clear_errors();
    g_vars[ONE].ints[0] = 2;
    ASSERT_EQ(save({number_arg(S::data, 2), ref_arg(S::var, ONE)}), 0);  // pending, then written with 1
    // The command itself still returns 0 when the writer fails. The failure reaches the script
    // only through the result value and the message log.
    EXPECT_EQ(save({text_arg(S::file, "slot"), number_arg(S::data, 1), ref_arg(S::var, ONE)}), 0);
    EXPECT_EQ(result(), SAVE_RESULT_FAILED);
    EXPECT_EQ(g_run.quit, 0) << "the game goes on";
    EXPECT_EQ(file("slot.sd"), before) << "the old save stays whole";
    ASSERT_FALSE(platform::message_log().empty());
    EXPECT_NE(platform::message_log().back().find("slot.sd"), std::string::npos) << "the message names the file";

    // Space again: the same data numbers save at once, with no record left over from the failure.
    set_save_file_writer(nullptr);
    // This would fail as already pending if the failed write had kept data 2. Its success shows
    // the failure cleared the pending set.
    ASSERT_EQ(save({number_arg(S::data, 2), ref_arg(S::var, ONE)}), 0);
    ASSERT_EQ(save({text_arg(S::file, "slot"), number_arg(S::data, 1), ref_arg(S::var, ONE)}), 0);
    EXPECT_EQ(result(), SAVE_RESULT_OK);
    EXPECT_EQ(g_run.quit, 0);
    // ONE was 2 at both of these saves, so both records load as 2.
    for (int d : {1, 2}) {
        g_vars[ONE].ints[0] = 0;
        ASSERT_EQ(load({text_arg(LD::file, "slot"), number_arg(LD::data, d), ref_arg(LD::var, ONE)}), 0);
        EXPECT_EQ(g_vars[ONE].ints[0], 2) << d;
    }

    // A memory save or a file: after a failed write nothing is pending either way.
    set_save_file_writer(full_disk);
    ASSERT_EQ(save({number_arg(S::data, 3), ref_arg(S::var, ONE)}), 0);
    // Writing "other" fails under full_disk and takes pending data 3 with it.
    ASSERT_EQ(save({text_arg(S::file, "other")}), 0);
    EXPECT_EQ(result(), SAVE_RESULT_FAILED);
    // Saving data 3 again is accepted, so nothing was pending. A memory save does not go through
    // the file writer, so it succeeds even with full_disk still installed.
    ASSERT_EQ(save({number_arg(S::mem, 4), number_arg(S::data, 3), ref_arg(S::var, ONE)}), 0);
    EXPECT_EQ(result(), SAVE_RESULT_OK);
}

// The damaged saves a player meets, each with one named report through the error report (not
// a box), the game going on, the variable unchanged and the script told.
TEST_F(SaveCommands, DamagedSavesGiveOneNamedReport) {
    // The message fills %s with the file name and %d with the data number, which gives the
    // "damaged d.sd 7" checked below.
    set_message_table({{ERR_SAVE_DAMAGED, "damaged %s %d"}});
    // The last value has eight distinct bytes, so its little-endian form, the value array below,
    // can be found in the file and flipped.
    g_vars[INTS].ints = {1, 2, 3, 0x1122334455667788};
    ASSERT_EQ(save({text_arg(S::file, "d"), number_arg(S::data, 7), whole_arg(S::var, INTS)}), 0);
    const std::vector<uint8_t> sound = file("d.sd");
    ASSERT_TRUE(save::has_check_block(sound));
    const size_t record = 4112;  // the only record
    const uint8_t value[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    // Assumes the stored value's bytes appear unchanged somewhere in the file. The assertion stops
    // the test if they do not.
    auto stored = std::search(sound.begin(), sound.end(), std::begin(value), std::end(value));
    ASSERT_NE(stored, sound.end());
    // Each edit works on a fresh copy of the sound bytes with one byte XORed by the mask.
    auto edit = [&](size_t at, uint8_t mask) {
        std::vector<uint8_t> b = sound;
        b[at] ^= mask;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"cut", std::vector<uint8_t>(sound.begin(), sound.begin() + long(record) + 20)},
        {"flipped compressed byte", edit(record + 16, 0x40)},
        {"flipped value", edit(size_t(stored - sound.begin()), 0x01)},
        {"wrong signature", edit(0, 0x20)},
        {"empty", {}},
        {"header only", std::vector<uint8_t>(sound.begin(), sound.begin() + 4112)},
    };
    // Each case writes its bytes, clears the errors, and sets INTS to nines, so that any load of
    // damaged data would show up as a change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file("d.sd", c.bytes);
        clear_errors();
        g_vars[INTS].ints = {9, 9, 9, 9};
        ::testing::internal::CaptureStderr();
        // The upper-case name D is lowered to d.sd. LOAD returns 0 even here; damage is reported,
        // not raised as a command error.
        EXPECT_EQ(load({text_arg(LD::file, "D"), number_arg(LD::data, 7), whole_arg(LD::var, INTS)}), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result(), SAVE_RESULT_DAMAGED);
        EXPECT_EQ(g_run.quit, 0) << "the game goes on";
        // Exactly one report per damaged load, whichever check catches it.
        EXPECT_EQ(error_state().reports, 1);
        EXPECT_EQ(last_error(), uint32_t(ERR_SAVE_DAMAGED));
        EXPECT_NE(error_state().last_text.find("damaged d.sd 7"), std::string::npos) << error_state().last_text;
        EXPECT_NE(err.find("error 108130: damaged d.sd 7"), std::string::npos) << err;
        EXPECT_EQ(g_vars[INTS].ints, (std::vector<int64_t>{9, 9, 9, 9}));
    }
    // The same bytes whole load, and the result says so.
    put_file("d.sd", sound);
    clear_errors();
    ASSERT_EQ(load({text_arg(LD::file, "d"), number_arg(LD::data, 7), whole_arg(LD::var, INTS)}), 0);
    EXPECT_EQ(result(), SAVE_RESULT_OK);
    EXPECT_EQ(g_vars[INTS].ints, (std::vector<int64_t>{1, 2, 3, 0x1122334455667788}));
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(SaveCommands, ADamagedMemorySaveIsReportedTheSameWay) {
    set_message_table({{ERR_SAVE_DAMAGED, "damaged %s %d"}});
    g_vars[ONE].ints[0] = 4;
    ASSERT_EQ(save({number_arg(S::mem, 8), number_arg(S::data, 2), ref_arg(S::var, ONE)}), 0);
    // Packs memory save 8 into pending record 1024, and the next SAVE writes it to mem.sd.
    ASSERT_EQ(save({number_arg(S::mem, 99999)}), 0);
    ASSERT_EQ(save({text_arg(S::file, "mem")}), 0);
    // A packed copy whose memory save 8 is not a save: damaged when that memory save is read.
    std::vector<uint8_t> bytes = file("mem.sd");
    // Only memory save 8 is filled, with three bytes that do not form a save.
    std::array<std::vector<uint8_t>, save::MEMORY_SAVES> memory;
    memory[8] = {1, 2, 3};
    save::Pending pending;
    // Packs the array into the last pending slot, which the LOAD below reads as data number 1024.
    ASSERT_EQ(save::make_packed_memory_saves(memory, &pending[save::DATA_NUMBERS - 1]), save::OK);
    std::vector<uint8_t> out;
    // Builds a whole save from nothing but that pending record; there are no existing file bytes
    // to append to.
    ASSERT_EQ(save::write_save({}, pending, save::DATA_NUMBERS, &out, nullptr), save::OK);
    put_file("mem.sd", out);
    // Loading the pack succeeds: the damage in memory save 8 is only found when that memory save
    // itself is read.
    ASSERT_EQ(load({text_arg(LD::file, "mem"), number_arg(LD::data, 1024)}), 0);
    clear_errors();
    g_vars[ONE].ints[0] = 0;
    EXPECT_EQ(load({number_arg(LD::mem, 8), number_arg(LD::data, 2), ref_arg(LD::var, ONE)}), 0);
    EXPECT_EQ(result(), SAVE_RESULT_DAMAGED);
    EXPECT_EQ(g_run.quit, 0);
    // A memory save has no file name, so "(mem)" takes its place in the report.
    EXPECT_NE(error_state().last_text.find("damaged (mem) 2"), std::string::npos) << error_state().last_text;
    EXPECT_EQ(g_vars[ONE].ints[0], 0);
    // The sound copy brings it back.
    put_file("mem.sd", bytes);
    ASSERT_EQ(load({text_arg(LD::file, "mem"), number_arg(LD::data, 1024)}), 0);
    ASSERT_EQ(load({number_arg(LD::mem, 8), number_arg(LD::data, 2), ref_arg(LD::var, ONE)}), 0);
    EXPECT_EQ(g_vars[ONE].ints[0], 4);
}

// A SAVE onto a damaged file writes a new one with the pending records and keeps the old bytes
// as NAME.sd.damaged; the player is told and the script reads 1.
TEST_F(SaveCommands, ASaveReplacesADamagedFileAndKeepsItBeside) {
    set_message_table({{ERR_DAMAGED_SAVE_REPLACED, "replaced %s kept %s"}});
    g_vars[ONE].ints[0] = 1;
    // File r starts with records 1 and 2, both holding 1.
    ASSERT_EQ(save({text_arg(S::file, "r"), number_arg(S::data, 1), ref_arg(S::var, ONE)}), 0);
    ASSERT_EQ(save({text_arg(S::file, "r"), number_arg(S::data, 2), ref_arg(S::var, ONE)}), 0);
    const std::vector<uint8_t> sound = file("r.sd");
    std::vector<uint8_t> flipped = sound;
    flipped[4112 + 20] ^= 0x10;  // inside the first record
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"header only", std::vector<uint8_t>(sound.begin(), sound.begin() + 4112)},
        {"wrong signature", std::vector<uint8_t>{'X', 'V', 'S', 'D', 0xE0, 1, 0, 0}},
        {"a changed byte", flipped},
        {"empty", {}},
        {"cut", std::vector<uint8_t>(sound.begin(), sound.end() - 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file("r.sd", c.bytes);
        // Removes the copy kept by the previous case, so each case checks a file written by its
        // own SAVE.
        fs::remove(root / "save" / "r.sd.damaged");
        clear_errors();
        g_vars[ONE].ints[0] = 3;
        // SAVE returns 0. The replacement is reported through the result value and the named
        // message.
        ASSERT_EQ(save({text_arg(S::file, "r"), number_arg(S::data, 3), ref_arg(S::var, ONE)}), 0);
        EXPECT_EQ(result(), SAVE_RESULT_REPLACED_DAMAGED);
        EXPECT_EQ(g_run.quit, 0);
        EXPECT_EQ(last_error(), uint32_t(ERR_DAMAGED_SAVE_REPLACED));
        EXPECT_NE(error_state().last_text.find("replaced r.sd kept r.sd.damaged"), std::string::npos);
        EXPECT_EQ(file("r.sd.damaged"), c.bytes) << "the damaged file is kept whole";
        EXPECT_TRUE(fs::exists(root / "save" / "r.sd.damaged"));
        const std::vector<uint8_t> now = file("r.sd");
        EXPECT_EQ(save::check_save(now), save::OK);
        std::vector<save::RecordInfo> info;
        ASSERT_EQ(save::list_records(now, &info), save::OK);
        // The new file holds only record 3. Records 1 and 2 from the damaged file are not carried
        // over.
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].data_number, 3);
        EXPECT_EQ(now[8], 1) << "the count is the records written";
        g_vars[ONE].ints[0] = 0;
        ASSERT_EQ(load({text_arg(LD::file, "r"), number_arg(LD::data, 3), ref_arg(LD::var, ONE)}), 0);
        EXPECT_EQ(g_vars[ONE].ints[0], 3);
        EXPECT_EQ(result(), SAVE_RESULT_OK);
    }
    // A damaged file that cannot be kept is not replaced.
    put_file("r.sd", cases[0].bytes);
    // With every write failing, the damaged file cannot be kept beside the new one. r.sd is left
    // as it was, and the script reads a failure.
    set_save_file_writer(full_disk);
    clear_errors();
    ASSERT_EQ(save({text_arg(S::file, "r"), number_arg(S::data, 3), ref_arg(S::var, ONE)}), 0);
    EXPECT_EQ(result(), SAVE_RESULT_FAILED);
    EXPECT_EQ(file("r.sd"), cases[0].bytes);
}

// Saves written before the check block existed load as they are, and the next SAVE into one
// adds the block.
TEST_F(SaveCommands, ASaveWithoutACheckBlockStillLoads) {
    g_vars[TEXTS].texts = {"a", "\x82\xa0", ""};
    ASSERT_EQ(save({text_arg(S::file, "old"), number_arg(S::data, 4), whole_arg(S::var, TEXTS)}), 0);
    std::vector<uint8_t> old = file("old.sd");
    ASSERT_TRUE(save::has_check_block(old));
    // Cutting the check block off gives a file in the form without one.
    old.resize(old.size() - save::CHECK_BLOCK_SIZE);
    put_file("old.sd", old);
    g_vars[TEXTS].texts = {"", "", ""};
    ASSERT_EQ(load({text_arg(LD::file, "old"), number_arg(LD::data, 4), whole_arg(LD::var, TEXTS)}), 0);
    EXPECT_EQ(result(), SAVE_RESULT_OK);
    EXPECT_EQ(g_vars[TEXTS].texts, (std::vector<std::string>{"a", "\x82\xa0", ""}));
    g_vars[ONE].ints[0] = 6;
    ASSERT_EQ(save({text_arg(S::file, "old"), number_arg(S::data, 5), ref_arg(S::var, ONE)}), 0);
    EXPECT_EQ(result(), SAVE_RESULT_OK);
    const std::vector<uint8_t> now = file("old.sd");
    EXPECT_TRUE(save::has_check_block(now));
    // 16 + 4 * 1024 = 4112, the offset where records begin. The old record bytes reappear at the
    // same place, which shows the new record was appended after them rather than the file being
    // rewritten.
    EXPECT_TRUE(std::equal(old.begin() + 16 + 4 * 1024, old.end(), now.begin() + 16 + 4 * 1024)) << "appended";
    EXPECT_FALSE(fs::exists(root / "save" / "old.sd.damaged"));
}

// A lead byte pairs only with a byte that can follow it: before a slash it stands alone and the
// slash still separates.
TEST_F(SaveCommands, ALeadByteDoesNotHideASlash) {
    struct Case {
        const char* what;
        std::string name;
        uint32_t error;  // 0: saved as `file`
        std::string file;
    };
    const std::vector<Case> cases = {
        {"lead byte then slash", "\x95/..\x95/x", ERR_SAVE_NAME_HAS_SLASH, ""},
        {"lead byte then backslash", "\x95\\", 0, "\x95\\.sd"},  // 0x5C ends a character
        {"two-byte character then slash", "\x82\xa0/x", ERR_SAVE_NAME_HAS_SLASH, ""},
    };
    int d = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        g_vars[ONE].ints[0] = d;
        // d++ gives each case a data number of its own, because a record is built before the name
        // is checked.
        const int rc = save({text_arg(S::file, c.name), number_arg(S::data, d++), ref_arg(S::var, ONE)});
        if (c.error != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(last_error(), c.error);
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(error_state().reports, 0);
        // The saved name is the given name with ".sd" appended.
        EXPECT_FALSE(file(c.file).empty());
    }
    // Nothing reached a folder above the save folder.
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_EQ(e.path().string().find(".."), std::string::npos) << e.path();
}

// A kill -9 during a save leaves NAME.sd.zvtmp; the first use of the save folder in a run removes
// every such file (and nothing else), listing the folder once. The save folder is named as the
// settings give it: relative to the game folder, or absolute with backslashes.
TEST_F(SaveCommands, StaleTemporaryFilesGoOnFirstUse) {
    struct Use {
        const char* what;
        std::function<int()> run;
    };
    const std::vector<Use> uses = {
        {"SAVE",
         [&] {
             return save({text_arg(S::file, "other"), number_arg(S::data, 1), ref_arg(S::var, ONE)});
         }},
        {"LOAD",
         [&] {
             return load({text_arg(LD::file, "keep"), number_arg(LD::data, 1), ref_arg(LD::var, ONE)});
         }},
    };
    // The extra empty path element adds a trailing separator. Replacing slashes with backslashes
    // gives the absolute form that the settings use.
    std::string absolute = (root / "elsewhere" / "").string();
    std::replace(absolute.begin(), absolute.end(), '/', '\\');
    // Each pair couples the folder setting with the folder where its files should appear: one
    // relative, one absolute.
    const std::pair<std::string, fs::path> folders[] = {{"save\\", root / "save"}, {absolute, root / "elsewhere"}};
    g_vars[ONE].ints[0] = 1;
    for (const auto& [setting, folder] : folders) {
        g_save_settings.folder = setting;
        // keep.sd is written first, so LOAD has a record to read and the cleanup is seen to spare
        // the real save.
        ASSERT_EQ(save({text_arg(S::file, "keep"), number_arg(S::data, 1), ref_arg(S::var, ONE)}), 0) << setting;
        ASSERT_TRUE(fs::exists(folder / "keep.sd")) << setting;
        for (const Use& use : uses) {
            SCOPED_TRACE(setting + " " + use.what);
            reset_save_state();  // a new run
            // Removal depends only on the .zvtmp ending, whatever the file's size or the text
            // before the ending. The .txt file and the directory with that ending must stay.
            std::ofstream(folder / "keep.sd.zvtmp") << std::string(5000, 'x');
            std::ofstream(folder / "Old.SD.zvtmp") << "y";
            std::ofstream(folder / "notes.txt") << "z";
            fs::create_directories(folder / "dir.zvtmp");
            ASSERT_EQ(use.run(), 0);
            EXPECT_FALSE(fs::exists(folder / "keep.sd.zvtmp"));
            EXPECT_FALSE(fs::exists(folder / "Old.SD.zvtmp"));
            EXPECT_TRUE(fs::exists(folder / "notes.txt"));
            EXPECT_TRUE(fs::is_directory(folder / "dir.zvtmp"));
            EXPECT_TRUE(fs::exists(folder / "keep.sd"));
            // Later uses in the same run do not list the folder again.
            std::ofstream(folder / "later.zvtmp") << "w";
            ASSERT_EQ(use.run(), 0);
            EXPECT_TRUE(fs::exists(folder / "later.zvtmp"));
            // Removing these restores the folder, so the next use starts from the same state.
            fs::remove(folder / "later.zvtmp");
            fs::remove(folder / "dir.zvtmp");
        }
    }
}

}  // namespace
}  // namespace zv
