// LAYER, LAYERDEL and LAYERGET run in-process on the layer tree, and layer name resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/error_numbers.h"
#include "display/window_records.h"
#include "display/windows.h"
#include "formats/commands.h"
#include "graphics/blend_tables.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "graphics/roots.h"
#include "platform/window.h"
#include "shell/command_table.h"

namespace zv {
namespace {

using test::Arg;
using test::number_arg;
using test::text_arg;
namespace L = argid::LAYER;
namespace LG = argid::LAYERGET;
namespace LD = argid::LAYERDEL;

constexpr uint16_t INT_RESULT = 1000, TEXT_RESULT = 1001;

class LayerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_command_engine();
        init_blend_tables();
        test::declare(INT_RESULT, VT_INT);
        test::declare(TEXT_RESULT, VT_TEXT);
        g_windows[0].window = platform::create_window(0, "", 64, 48, false);
        g_windows[0].picture_w = 64;
        g_windows[0].picture_h = 48;
        set_picture_point_source(picture_point);
        ASSERT_EQ(create_layer_tree(64, 48), 0);
    }
    void TearDown() override {
        destroy_layer_tree();
        g_windows[0].window.reset();
        reset_machine();
        reset_script_tables();
    }
    int layer(std::vector<Arg> args) { return test::CommandRunner().run(SLOT_LAYER, cmd_LAYER, args); }
    int del(std::vector<Arg> args) { return test::CommandRunner().run(SLOT_LAYERDEL, cmd_LAYERDEL, args); }
    // LAYERGET into the integer result; returns the value read.
    int64_t get(std::vector<Arg> args) {
        args.push_back(test::ref_arg(LG::result, INT_RESULT));
        g_vars[INT_RESULT].ints[0] = 12345;
        EXPECT_EQ(test::CommandRunner().run(SLOT_LAYERGET, cmd_LAYERGET, args), 0);
        return g_vars[INT_RESULT].ints[0];
    }
    std::string get_text(std::vector<Arg> args) {
        args.push_back(test::ref_arg(LG::result, TEXT_RESULT));
        EXPECT_EQ(test::CommandRunner().run(SLOT_LAYERGET, cmd_LAYERGET, args), 0);
        return g_vars[TEXT_RESULT].texts[0];
    }
    Node* node(const char* path, int mode = FIND_ANY) { return find_layer(&g_layer_root, path, mode); }
    // A new picture layer (an empty file: 1 x 1, transparent) with a number.
    void make(const char* name, int64_t number) {
        ASSERT_EQ(layer({text_arg(L::name, name), number_arg(L::num, number), text_arg(L::file, "")}), 0);
    }
    uint32_t last_error() const { return error_state().last_number; }
};

TEST_F(LayerCommands, NumberedNamesAndOrderKeys) {
    make("A", 2);
    make("A", 1);
    make("B", 1);  // same key as A.1: drawn after it
    const Node* w0 = node("W0", FIND_CONTAINER);
    ASSERT_EQ(w0->children.size(), 3u);
    EXPECT_EQ(w0->children[0]->name, "A.1");
    EXPECT_EQ(w0->children[1]->name, "B.1");
    EXPECT_EQ(w0->children[2]->name, "A.2");
    EXPECT_EQ(get({text_arg(LG::name, "A"), number_arg(LG::num, 2), number_arg(LG::order, 1)}), 2);
    // A relative order change re-sorts: A.2 - 5 is bounded below by 1 and goes after B.1.
    ASSERT_EQ(layer({text_arg(L::name, "A"), number_arg(L::num, 2), number_arg(L::order, 5, 2)}), 0);
    EXPECT_EQ(node("W0/A.2")->key, 1);
    EXPECT_EQ(w0->children[2]->name, "A.2");
    EXPECT_EQ(get({text_arg(LG::name, ":/W0/"), number_arg(LG::children, 1)}), 3);
    EXPECT_EQ(get_text({text_arg(LG::name, ":/W0/"), number_arg(LG::childname, 1), number_arg(LG::pos, 1)}), "A.2");
    EXPECT_EQ(get_text({text_arg(LG::name, ":/W0/"), number_arg(LG::childname, 1), number_arg(LG::pos, 4)}), "");
    EXPECT_EQ(get({text_arg(LG::name, ":/W0/"), number_arg(LG::childname, 1), number_arg(LG::pos, 0)}), 0);
    EXPECT_EQ(get({text_arg(LG::name, ":/W0/"), number_arg(LG::childkind, 1), number_arg(LG::pos, 3)}),
              0);  // a picture
}

TEST_F(LayerCommands, CreationRules) {
    // A new picture needs a number or an order key.
    EXPECT_EQ(layer({text_arg(L::name, "P"), text_arg(L::file, "")}), -1);
    EXPECT_EQ(last_error(), ERR_NEW_LAYER_NEEDS_NUMBER);
    EXPECT_EQ(node("W0/P"), nullptr);
    reset_error_state();
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::order, 1), text_arg(L::file, "")}), 0);
    EXPECT_NE(node("W0/P", FIND_LEAF), nullptr);
    // A missing picture named without a file is an error unless the command's option is 0.
    EXPECT_EQ(layer({text_arg(L::name, "Q"), number_arg(L::opacity, 10)}), -1);
    EXPECT_EQ(last_error(), ERR_LAYER_NOT_CREATED);
    reset_error_state();
    g_machine.options[SLOT_LAYER] = 0;
    EXPECT_EQ(layer({text_arg(L::name, "Q"), number_arg(L::opacity, 10)}), 0);
    EXPECT_EQ(error_state().reports, 0);
    // A canvas needs width, height and an order key; with only a width nothing happens.
    EXPECT_EQ(layer({text_arg(L::name, "G/"), number_arg(L::width, 32), number_arg(L::order, 1)}), 0);
    EXPECT_EQ(node("W0/G", FIND_CONTAINER), nullptr);
    ASSERT_EQ(
        layer({text_arg(L::name, "G/"), number_arg(L::width, 32), number_arg(L::height, 16), number_arg(L::order, 1)}),
        0);
    const Node* g = node("W0/G", FIND_CONTAINER);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(layer_of(g)->width, 32);
    EXPECT_EQ(layer_of(g)->height, 16);
    // A picture and a canvas may share a name.
    ASSERT_EQ(layer({text_arg(L::name, "G"), number_arg(L::order, 1), text_arg(L::file, "")}), 0);
    EXPECT_NE(node("W0/G", FIND_LEAF), node("W0/G", FIND_CONTAINER));
    // Picture arguments on a canvas.
    EXPECT_EQ(layer({text_arg(L::name, "G/"), text_arg(L::file, "")}), -1);
    EXPECT_EQ(last_error(), ERR_ARG_NOT_FOR_CANVAS);
    // A source layer that does not exist.
    reset_error_state();
    EXPECT_EQ(layer({text_arg(L::name, "R"), number_arg(L::num, 1), text_arg(L::share, "Nowhere")}), -1);
    EXPECT_EQ(last_error(), ERR_LAYER_NOT_FOUND);
}

TEST_F(LayerCommands, AnAliasOutlivesItsSource) {
    make("Src", 1);
    layer_of(node("W0/Src.1"))->base[0] = 0xFF112233u;
    ASSERT_EQ(layer({text_arg(L::name, "Alias"), number_arg(L::num, 2), text_arg(L::share, "Src.1")}), 0);
    // A change through one name shows through the other.
    ASSERT_EQ(layer({text_arg(L::name, "Src"), number_arg(L::num, 1), number_arg(L::x, 7)}), 0);
    EXPECT_EQ(get({text_arg(LG::name, "Alias"), number_arg(LG::num, 2), number_arg(LG::x, 1)}), 7);
    ASSERT_EQ(del({text_arg(LD::name, "Src"), number_arg(LD::num, 1)}), 0);
    EXPECT_EQ(node("W0/Src.1"), nullptr);
    const LayerRecord* r = layer_of(node("W0/Alias.2"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->refs, 1);
    EXPECT_EQ(r->base[0], 0xFF112233u);
    // Deleting what does not exist is no error.
    EXPECT_EQ(del({text_arg(LD::name, "Src"), number_arg(LD::num, 1)}), 0);
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(LayerCommands, DeletingACanvasDeletesItsSubtree) {
    ASSERT_EQ(
        layer({text_arg(L::name, "G/"), number_arg(L::width, 8), number_arg(L::height, 8), number_arg(L::order, 1)}),
        0);
    ASSERT_EQ(
        layer({text_arg(L::name, "G/H/"), number_arg(L::width, 4), number_arg(L::height, 4), number_arg(L::order, 1)}),
        0);
    ASSERT_EQ(layer({text_arg(L::name, "G/H/P"), number_arg(L::order, 1), text_arg(L::file, "")}), 0);
    ASSERT_NE(node("W0/G/H/P", FIND_LEAF), nullptr);
    ASSERT_EQ(del({text_arg(LD::name, "G/")}), 0);
    EXPECT_EQ(node("W0/G", FIND_CONTAINER), nullptr);
    EXPECT_TRUE(node("W0", FIND_CONTAINER)->children.empty());
}

// A name without a path is looked up in the current canvas, which the engine remembers between
// commands: deleting and remaking that canvas must not leave the lookup on the old one.
TEST_F(LayerCommands, NamesFollowTheCurrentCanvasWhenItIsRemade) {
    make("A", 1);
    ASSERT_EQ(layer({text_arg(L::name, "A"), number_arg(L::num, 1), number_arg(L::x, 5)}), 0);
    EXPECT_EQ(get({text_arg(LG::name, "A"), number_arg(LG::num, 1), number_arg(LG::x, 1)}), 5);
    ASSERT_EQ(del({text_arg(LD::name, ":/W0/")}), 0);
    ASSERT_EQ(node("W0", FIND_CONTAINER), nullptr);
    // With the canvas gone a picture cannot be made in it, and nothing is found.
    EXPECT_EQ(layer({text_arg(L::name, "A"), number_arg(L::num, 1), text_arg(L::file, "")}), -1);
    EXPECT_EQ(last_error(), ERR_LAYER_PATH_MISSING);
    reset_error_state();
    ASSERT_EQ(layer({text_arg(L::name, ":/W0/"), number_arg(L::width, 16), number_arg(L::height, 16),
                     number_arg(L::order, 1)}),
              0);
    make("A", 1);
    ASSERT_EQ(layer({text_arg(L::name, "A"), number_arg(L::num, 1), number_arg(L::x, 9)}), 0);
    EXPECT_EQ(layer_of(node("W0/A.1", FIND_LEAF))->x, 9);
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(LayerCommands, CropAndPad) {
    make("P", 1);
    LayerRecord* r = layer_of(node("W0/P.1"));
    const uint32_t original = r->base[0];
    // Both sizes are needed with a file.
    EXPECT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), text_arg(L::file, ""), number_arg(L::width, 3)}),
              -1);
    EXPECT_EQ(last_error(), ERR_RESIZE_NEEDS_BOTH_SIDES);
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), text_arg(L::file, ""), number_arg(L::width, 3),
                     number_arg(L::height, 2)}),
              0);
    r = layer_of(node("W0/P.1"));
    EXPECT_EQ(r->width, 3);
    EXPECT_EQ(r->height, 2);
    EXPECT_EQ(r->base[0], original);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(r->base[size_t(i)], 0xFF000000u) << i;
    // Without a file the size arguments leave a picture's pixels alone.
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), number_arg(L::width, 1), number_arg(L::height, 1)}),
              0);
    EXPECT_EQ(layer_of(node("W0/P.1"))->width, 3);
}

TEST_F(LayerCommands, OperatorsAndBounds) {
    make("P", 1);
    // Add -3 to x: three pixels left, with the fine position following.
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), number_arg(L::x, -3, 1)}), 0);
    const LayerRecord* r = layer_of(node("W0/P.1"));
    EXPECT_EQ(r->x, -3);
    EXPECT_EQ(r->fine_x, -300);
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), number_arg(L::fx, 1250)}), 0);
    EXPECT_EQ(r->x, 12);
    EXPECT_EQ(r->fine_x, 1250);
    // Opacity: add stops at 256, subtract at 0, divide by 0 keeps the value.
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), number_arg(L::opacity, 200, 1)}), 0);
    EXPECT_EQ(r->opacity, 256);
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), number_arg(L::opacity, 0, 4)}), 0);
    EXPECT_EQ(r->opacity, 256);
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), number_arg(L::opacity, 255, 2)}), 0);
    EXPECT_EQ(r->opacity, 1);
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), number_arg(L::opacity, 9, 2)}), 0);
    EXPECT_EQ(r->opacity, 0);
    // Tags are 64-bit and searchable.
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), number_arg(L::taga, int64_t(1) << 40)}), 0);
    make("Q", 2);
    ASSERT_EQ(layer({text_arg(L::name, "Q"), number_arg(L::num, 2), number_arg(L::taga, 5), number_arg(L::tagb, 9)}),
              0);
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::taga, 1)}), int64_t(1) << 40);
    EXPECT_EQ(get({text_arg(LG::name, ":/W0/"), number_arg(LG::search, 1), number_arg(LG::taga, 5)}), 1);
    EXPECT_EQ(
        get({text_arg(LG::name, ":/W0/"), number_arg(LG::search, 1), number_arg(LG::taga, 5), number_arg(LG::tagb, 8)}),
        -1);
    EXPECT_EQ(
        get({text_arg(LG::name, ":/W0/"), number_arg(LG::search, 1), number_arg(LG::taga, 5), number_arg(LG::pos, 2)}),
        -1);
    EXPECT_EQ(get({text_arg(LG::name, ":/W0/"), number_arg(LG::search, 1)}), 0);
}

TEST_F(LayerCommands, PixelSelectors) {
    make("P", 1);
    ASSERT_EQ(layer({text_arg(L::name, "P"), number_arg(L::num, 1), text_arg(L::file, ""), number_arg(L::width, 4),
                     number_arg(L::height, 4), number_arg(L::x, 10), number_arg(L::y, 20)}),
              0);
    LayerRecord* r = layer_of(node("W0/P.1"));
    r->base[1 * 4 + 2] = 0x80A1B2C3u;  // (2, 1)
    r->base[0] = 0;                    // (0, 0) transparent
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::color, 1), number_arg(LG::px, 2),
                   number_arg(LG::py, 1)}),
              0xA1B2C3);
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::color, 1), number_arg(LG::px, 4),
                   number_arg(LG::py, 1)}),
              -1);
    // Window points: the layer's position is added.
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::wincolor, 1), number_arg(LG::px, 12),
                   number_arg(LG::py, 21)}),
              0xA1B2C3);
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::winalpha, 1), number_arg(LG::px, 12),
                   number_arg(LG::py, 21)}),
              0x80);
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::winpixel, 1), number_arg(LG::px, 12),
                   number_arg(LG::py, 21)}),
              0x80A1B2C3);
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::wincolor, 1), number_arg(LG::px, 9),
                   number_arg(LG::py, 21)}),
              -1);
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::wincolor, 0), number_arg(LG::px, 12),
                   number_arg(LG::py, 21)}),
              -1);
    // Bounding box of the pixels whose alpha exceeds a threshold: row 0 is made transparent and
    // the only pixel left at 0x80 does not count for threshold 0x80.
    for (int x = 0; x < 4; ++x) r->base[size_t(x)] = 0;
    r->base[3 * 4 + 3] = 0x80000000u;     // (3, 3)
    const int64_t want[] = {1, 3, 0, 3};  // top, bottom, left, right
    for (int side = 1; side <= 4; ++side)
        EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::bounds, 1),
                       number_arg(LG::px, side), number_arg(LG::py, 0x80)}),
                  want[side - 1])
            << side;
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::bounds, 1), number_arg(LG::px, 4),
                   number_arg(LG::py, 0x7F)}),
              3);
    std::fill(r->base.begin(), r->base.end(), 0u);
    EXPECT_EQ(get({text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::bounds, 1), number_arg(LG::px, 1),
                   number_arg(LG::py, 0)}),
              -1);
    // Selector 24 needs both coordinates.
    EXPECT_EQ(test::CommandRunner().run(SLOT_LAYERGET, cmd_LAYERGET,
                                        {text_arg(LG::name, "P"), number_arg(LG::num, 1), number_arg(LG::color, 1),
                                         number_arg(LG::px, 1), test::ref_arg(LG::result, INT_RESULT)}),
              -1);
    EXPECT_EQ(last_error(), ERR_ARG_MISSING);
    // A layer that does not exist reads as 0 or "".
    EXPECT_EQ(get({text_arg(LG::name, "Nothing"), number_arg(LG::exists, 1)}), 0);
    g_vars[TEXT_RESULT].texts[0] = "x";
    EXPECT_EQ(get_text({text_arg(LG::name, "Nothing"), number_arg(LG::mask, 1)}), "");
}

TEST_F(LayerCommands, BadNames) {
    EXPECT_EQ(layer({text_arg(L::name, "W0/A B"), number_arg(L::order, 1), text_arg(L::file, "")}), -1);
    EXPECT_EQ(last_error(), ERR_SPACE_IN_LAYER_NAME);
    reset_error_state();
    EXPECT_EQ(layer({text_arg(L::name, "Missing/P"), number_arg(L::order, 1), text_arg(L::file, "")}), -1);
    EXPECT_EQ(last_error(), ERR_LAYER_PATH_MISSING);
    reset_error_state();
    // Widths above 8192 are refused with the size message and 100010.
    EXPECT_EQ(layer({text_arg(L::name, "Big/"), number_arg(L::width, 8193), number_arg(L::height, 2),
                     number_arg(L::order, 1)}),
              -1);
    EXPECT_EQ(last_error(), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(node("W0/Big", FIND_CONTAINER), nullptr);
}

TEST_F(LayerCommands, AnEmptyNameNamesNothing) {
    EXPECT_EQ(layer({text_arg(L::name, ""), number_arg(L::order, 1), text_arg(L::file, "")}), -1);
    EXPECT_EQ(last_error(), ERR_EMPTY_LAYER_NAME);
    EXPECT_EQ(g_layer_root.children.size(), 1u);  // only W0
    EXPECT_EQ(get({text_arg(LG::name, ""), number_arg(LG::exists, 1)}), 0);
}

TEST_F(LayerCommands, AFullCanvasRefusesThe4097thChild) {
    Node* w0 = node("W0", FIND_CONTAINER);
    for (int i = 0; i < MAX_CHILDREN; ++i) ASSERT_NE(create_child(w0, "c" + std::to_string(i), 1), nullptr);
    EXPECT_EQ(layer({text_arg(L::name, "One"), number_arg(L::num, 1), text_arg(L::file, "")}), -1);
    EXPECT_EQ(last_error(), ERR_NODE_FULL);
    EXPECT_EQ(w0->children.size(), size_t(MAX_CHILDREN));
}

// ---- name resolution --------------------------------------------------------------------------

TEST(LayerNames, Resolution) {
    test::fresh_engine();
    struct Case {
        const char* current;
        const char* text;
        const char* path;
        int kind;
    } cases[] = {
        {"W0", "BG", "W0/BG", 0},
        {"W0", "BG/", "W0/BG", 1},
        {"W0", ":/W1/BG", "W1/BG", 0},
        {"W0/SUB", ":W1/BG/", "W1/BG", 1},
        {"W0/SUB", "../X", "W0/X", 0},
        {"W0/SUB", "./X/./Y", "W0/SUB/X/Y", 0},
        {"W0/SUB", "/X", "W0/SUB/X", 0},
        {"W0", "A.2", "W0/A.2", 0},
        {"W0/SUB", "A.2", "W0/SUB/A.2", 0},
        {"W0", "..", "W0/..", 0},  // a dot component names something only before a slash
        {"W0", ":/", "", 0},
        // The trail byte of a two-byte character may be 0x2F: it is not a separator.
        {"W0", "\x83\x2F/", "W0/\x83\x2F", 1},
        {"W0", "\x83\x2F", "W0/\x83\x2F", 0},
    };
    for (const Case& c : cases) {
        g_current_layer_path = c.current;
        std::string path;
        int kind = -1;
        ASSERT_EQ(resolve_layer_name(c.text, false, &path, &kind), 0) << c.text;
        EXPECT_EQ(path, c.path) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
    }
    // Spaces: refused where paths are normalised, allowed in plain names and when asked for.
    g_current_layer_path = "W0";
    std::string path;
    int kind = 0;
    EXPECT_EQ(resolve_layer_name("A B", false, &path, &kind), 0);
    EXPECT_EQ(path, "W0/A B");
    EXPECT_EQ(resolve_layer_name("W0/A B", true, &path, &kind), 0);
    EXPECT_EQ(resolve_layer_name("W0/A B", false, &path, &kind), -1);
    EXPECT_EQ(error_state().last_number, ERR_SPACE_IN_LAYER_NAME);
    reset_error_state();
    EXPECT_EQ(resolve_layer_name("A B.1", false, &path, &kind), -1);  // a numbered name is not plain
    EXPECT_EQ(error_state().last_number, ERR_SPACE_IN_LAYER_NAME);
}

}  // namespace
}  // namespace zv
