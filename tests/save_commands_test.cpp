// SAVE, LOAD and SAVECLEAR in-process, with the companion libraries and a save folder of their
// own: round trips of every record kind into files and memory saves (also the packed memory
// saves under 1024), the append and rewrite paths seen from the commands, the commands' errors,
// and loads of damaged files that change nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/errors.h"
#include "core/settings.h"
#include "formats/commands.h"
#include "graphics/blend_tables.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "graphics/save_commands.h"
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

constexpr uint16_t INTS = 1000, REALS = 1001, TEXTS = 1002, ONE = 1003, KIND2_A = 1004, KIND2_B = 1005;

using test::companion_dir;

// A variable named without an index: the whole variable.
test::Arg whole_arg(uint8_t id, uint16_t var) { return test::Arg{id, 1, test::Tokens().whole(var)}; }

class SaveCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<std::string> messages;
        load_companions(companion_dir(), &messages);
    }
    static void TearDownTestSuite() { free_companions(); }
    void SetUp() override {
        test::fresh_command_engine();
        init_blend_tables();
        root = fs::temp_directory_path() / ("zv-save-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        platform::set_game_root(root.string() + "/");
        g_save_settings.folder = "save\\";
        ASSERT_EQ(create_layer_tree(64, 48), 0);
        reset_save_state();
        test::declare(INTS, VT_INT, {4});
        test::declare(REALS, VT_REAL, {2, 3});
        test::declare(TEXTS, VT_TEXT, {3});
        test::declare(ONE, VT_INT);
        test::declare(KIND2_A, VT_INT, {2}).attribute = 2;
        test::declare(KIND2_B, VT_INT).attribute = 2;
    }
    void TearDown() override {
        reset_save_state();
        destroy_layer_tree();
        reset_machine();
        reset_script_tables();
        platform::set_game_root("");
        fs::remove_all(root);
    }
    int run(int slot, std::vector<test::Arg> args) {
        return test::CommandRunner().run(slot, g_machine.handlers[size_t(slot)], args);
    }
    int save(std::vector<test::Arg> args) { return run(SLOT_SAVE, std::move(args)); }
    int load(std::vector<test::Arg> args) { return run(SLOT_LOAD, std::move(args)); }
    uint32_t last_error() const { return error_state().last_number; }
    void clear_errors() {
        reset_error_state();
        g_run.quit = 0;
    }
    std::vector<uint8_t> file(const std::string& name) {
        std::vector<uint8_t> bytes;
        platform::read_file("save\\" + name, &bytes);
        return bytes;
    }
    fs::path root;
};

TEST_F(SaveCommands, EveryVariableKindRoundTripsThroughAFile) {
    g_vars[INTS].ints = {1, -2, 3, 1LL << 40};
    g_vars[REALS].reals = {0.5, -1.25, 3.0, 4.0, 5.5, 1e300};
    g_vars[TEXTS].texts = {"a", "", "\x82\xa0\x82\xa2"};
    g_vars[ONE].ints[0] = 77;
    ASSERT_EQ(save({number_arg(2, 1), whole_arg(3, INTS)}), 0);
    ASSERT_EQ(save({number_arg(2, 2), whole_arg(3, REALS)}), 0);
    ASSERT_EQ(save({number_arg(2, 3), whole_arg(3, TEXTS)}), 0);
    ASSERT_EQ(save({number_arg(2, 4), test::element_arg(3, INTS, 3)}), 0);
    ASSERT_EQ(save({text_arg(0, "Slot1"), number_arg(2, 5), ref_arg(3, ONE)}), 0);
    EXPECT_FALSE(file("slot1.sd").empty());  // lowered, ".sd" appended, in the save folder

    g_vars[INTS].ints = {0, 0, 0, 0};
    g_vars[REALS].reals.assign(6, 0.0);
    g_vars[TEXTS].texts = {"", "", ""};
    g_vars[ONE].ints[0] = 0;
    for (int d : {1, 2, 3}) ASSERT_EQ(load({text_arg(0, "slot1"), number_arg(2, d), whole_arg(3, uint16_t(999 + d))}), 0);
    EXPECT_EQ(g_vars[INTS].ints, (std::vector<int64_t>{1, -2, 3, 1LL << 40}));
    EXPECT_EQ(g_vars[REALS].reals, (std::vector<double>{0.5, -1.25, 3.0, 4.0, 5.5, 1e300}));
    EXPECT_EQ(g_vars[TEXTS].texts, (std::vector<std::string>{"a", "", "\x82\xa0\x82\xa2"}));
    // An element record goes into whichever element is named.
    ASSERT_EQ(load({text_arg(0, "slot1"), number_arg(2, 4), test::element_arg(3, INTS, 0)}), 0);
    EXPECT_EQ(g_vars[INTS].ints[0], 1LL << 40);
    ASSERT_EQ(load({text_arg(0, "slot1"), number_arg(2, 5), ref_arg(3, ONE)}), 0);
    EXPECT_EQ(g_vars[ONE].ints[0], 77);
}

TEST_F(SaveCommands, AClassOfVariablesAndALayerRoundTrip) {
    g_vars[KIND2_A].ints = {5, 6};
    g_vars[KIND2_B].ints[0] = 9;
    // Integer kind 2: the variables whose attribute is 2.
    ASSERT_EQ(save({number_arg(2, 10), flag_arg(7)}), 0);
    Node* node = nullptr;
    ASSERT_EQ(test::CommandRunner().run(SLOT_LAYER, g_machine.handlers[SLOT_LAYER],
                                        {text_arg(0, "pic"), text_arg(46, ""), number_arg(6, 3)}),
              0);
    node = find_layer(&g_layer_root, "W0/pic", FIND_LEAF);
    ASSERT_NE(node, nullptr);
    LayerRecord* r = layer_of(node);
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
    ASSERT_EQ(save({text_arg(0, "pics"), number_arg(2, 11), text_arg(4, "pic")}), 0);

    g_vars[KIND2_A].ints = {0, 0};
    g_vars[KIND2_B].ints[0] = 0;
    ASSERT_EQ(load({text_arg(0, "pics"), number_arg(2, 10)}), 0);
    EXPECT_EQ(g_vars[KIND2_A].ints, (std::vector<int64_t>{5, 6}));
    EXPECT_EQ(g_vars[KIND2_B].ints[0], 9);

    ASSERT_EQ(load({text_arg(0, "pics"), number_arg(2, 11), text_arg(4, "copy")}), 0);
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
    ASSERT_EQ(load({text_arg(0, "pics"), number_arg(2, 11), text_arg(4, "copy")}), 0);
    EXPECT_NE(find_layer(&g_layer_root, "W0/copy", FIND_LEAF), nullptr);
}

TEST_F(SaveCommands, MemorySavesAndTheirPackUnderDataNumber1024) {
    g_vars[ONE].ints[0] = 5;
    ASSERT_EQ(save({number_arg(1, 3), number_arg(2, 1), ref_arg(3, ONE)}), 0);
    g_vars[ONE].ints[0] = 6;
    ASSERT_EQ(save({number_arg(1, 499), number_arg(2, 2), ref_arg(3, ONE)}), 0);
    ASSERT_EQ(save({number_arg(1, 99999)}), 0);         // packs into pending 1024
    ASSERT_EQ(save({text_arg(0, "packed")}), 0);        // and writes it
    reset_save_state();                                 // the memory saves are gone
    EXPECT_EQ(load({number_arg(1, 3), number_arg(2, 1), ref_arg(3, ONE)}), -1);
    clear_errors();
    ASSERT_EQ(load({text_arg(0, "packed"), number_arg(2, 1024)}), 0);
    ASSERT_EQ(load({number_arg(1, 3), number_arg(2, 1), ref_arg(3, ONE)}), 0);
    EXPECT_EQ(g_vars[ONE].ints[0], 5);
    ASSERT_EQ(load({number_arg(1, 499), number_arg(2, 2), ref_arg(3, ONE)}), 0);
    EXPECT_EQ(g_vars[ONE].ints[0], 6);
}

TEST_F(SaveCommands, PendingRecordsAppendOrRewriteTheFile) {
    g_vars[ONE].ints[0] = 1;
    ASSERT_EQ(save({number_arg(2, 3), ref_arg(3, ONE)}), 0);  // stays pending
    EXPECT_TRUE(file("a.sd").empty());
    ASSERT_EQ(save({text_arg(0, "a"), number_arg(2, 7), ref_arg(3, ONE)}), 0);  // written together
    std::vector<save::RecordInfo> info;
    ASSERT_EQ(save::list_records(file("a.sd"), &info), save::OK);
    ASSERT_EQ(info.size(), 2u);
    g_vars[ONE].ints[0] = 2;
    ASSERT_EQ(save({text_arg(0, "a"), number_arg(2, 9), ref_arg(3, ONE)}), 0);  // appended
    g_vars[ONE].ints[0] = 3;
    ASSERT_EQ(save({text_arg(0, "a"), number_arg(2, 3), ref_arg(3, ONE)}), 0);  // rewritten
    ASSERT_EQ(save::list_records(file("a.sd"), &info), save::OK);
    EXPECT_EQ(info.size(), 3u);
    struct Case {
        int data;
        int64_t want;
    };
    for (const Case& c : {Case{3, 3}, Case{7, 1}, Case{9, 2}}) {
        ASSERT_EQ(load({text_arg(0, "a"), number_arg(2, c.data), ref_arg(3, ONE)}), 0) << c.data;
        EXPECT_EQ(g_vars[ONE].ints[0], c.want) << c.data;
    }
    // SAVECLEAR drops what is pending.
    ASSERT_EQ(save({number_arg(2, 20), ref_arg(3, ONE)}), 0);
    ASSERT_EQ(run(SLOT_SAVECLEAR, {}), 0);
    ASSERT_EQ(save({number_arg(2, 20), ref_arg(3, ONE)}), 0);  // not an error: nothing was pending
}

TEST_F(SaveCommands, TheCommandsErrors) {
    struct Case {
        const char* what;
        std::vector<test::Arg> save_args, load_args;
        uint32_t error;
    };
    g_vars[ONE].ints[0] = 1;
    ASSERT_EQ(save({text_arg(0, "e"), number_arg(2, 1), ref_arg(3, ONE)}), 0);
    ASSERT_EQ(save({text_arg(0, "e"), number_arg(2, 2), whole_arg(3, INTS)}), 0);
    const std::vector<Case> cases = {
        {"twice pending", {number_arg(2, 5), ref_arg(3, ONE)}, {}, 102170},
        {"name too long", {text_arg(0, std::string(33, 'x')), number_arg(2, 6), ref_arg(3, ONE)}, {}, 102160},
        // (the record is built before the name is looked at, so each case takes a data number of
        // its own)
        {"name with a slash", {text_arg(0, "a/b"), number_arg(2, 8), ref_arg(3, ONE)}, {}, 102150},
        {"missing file", {}, {text_arg(0, "nothing"), number_arg(2, 1), ref_arg(3, ONE)}, 102100},
        {"missing record", {}, {text_arg(0, "e"), number_arg(2, 3), ref_arg(3, ONE)}, 102110},
        {"other type", {}, {text_arg(0, "e"), number_arg(2, 1), test::element_arg(3, TEXTS, 0)}, 102120},
        {"element into a layer", {}, {text_arg(0, "e"), number_arg(2, 1), text_arg(4, "l")}, 108100},
        {"whole into an element", {}, {text_arg(0, "e"), number_arg(2, 2), ref_arg(3, ONE)}, 108080},
        {"other sizes", {}, {text_arg(0, "e"), number_arg(2, 2), whole_arg(3, KIND2_A)}, 108090},
    };
    ASSERT_EQ(save({number_arg(2, 5), ref_arg(3, ONE)}), 0);
    for (const Case& c : cases) {
        clear_errors();
        const int rc = c.save_args.empty() ? load(c.load_args) : save(c.save_args);
        EXPECT_EQ(rc, -1) << c.what;
        EXPECT_EQ(last_error(), c.error) << c.what;
    }
}

TEST_F(SaveCommands, ADamagedFileChangesNothing) {
    g_vars[INTS].ints = {1, 2, 3, 4};
    ASSERT_EQ(save({text_arg(0, "d"), number_arg(2, 1), whole_arg(3, INTS)}), 0);
    std::vector<uint8_t> bytes = file("d.sd");
    ASSERT_GT(bytes.size(), save::HEADER_SIZE + 16);
    g_vars[INTS].ints = {9, 9, 9, 9};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 3);
    std::vector<uint8_t> magic = bytes;
    magic[0] = 'X';
    std::vector<uint8_t> index_past_end = bytes;
    index_past_end[16] = 0xF0, index_past_end[17] = 0xFF, index_past_end[18] = 0xFF, index_past_end[19] = 0x7F;
    std::vector<uint8_t> garbage_payload = bytes;
    for (size_t i = save::HEADER_SIZE + 16; i < garbage_payload.size(); ++i) garbage_payload[i] ^= 0x5A;
    for (const Case& c : std::vector<Case>{{"truncated", truncated},
                                           {"magic", magic},
                                           {"index past the end", index_past_end},
                                           {"payload", garbage_payload}}) {
        clear_errors();
        ASSERT_EQ(platform::write_file("save\\d.sd", c.bytes.data(), c.bytes.size()), 0);
        EXPECT_EQ(load({text_arg(0, "d"), number_arg(2, 1), whole_arg(3, INTS)}), -1) << c.what;
        EXPECT_EQ(g_vars[INTS].ints, (std::vector<int64_t>{9, 9, 9, 9})) << c.what;
    }
}

}  // namespace
}  // namespace zv
