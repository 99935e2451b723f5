// LAYEROP in-process on the layer tree: which layer receives a result and at what size, the
// rectangle rules, the in-place operations, text with style slots, copies, swaps and the errors.
// The per-pixel arithmetic of each operation has its own tests; here the command around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/error_numbers.h"
#include "core/host.h"
#include "core/worker_pool.h"
#include "formats/commands.h"
#include "graphics/blend_tables.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/layerop.h"
#include "graphics/roots.h"
#include "graphics/text_commands.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "shell/command_table.h"

namespace zv {
namespace {

using test::Arg;
using test::number_arg;
using test::text_arg;

namespace OP = argid::LAYEROP;

// Fixture for the LAYEROP tests: each test gets its own 64 x 48 layer tree, and layers are reached
// by full path from the global root.
class LayerOp : public ::testing::Test {
protected:
    // Each test starts from a fresh command engine, newly initialised blend tables and default
    // text styles; the ASSERT stops the test at once if the 64 x 48 tree cannot be made.
    void SetUp() override {
        test::fresh_command_engine();
        init_blend_tables();
        reset_text_styles();
        ASSERT_EQ(create_layer_tree(64, 48), 0);
    }
    // Undoes SetUp in reverse: the tree is destroyed first, then the machine and script tables are
    // reset.
    void TearDown() override {
        destroy_layer_tree();
        reset_machine();
        reset_script_tables();
    }
    // Runs LAYEROP through the test command runner and returns the command's own result: 0 when it
    // completes, -1 in the refused cases checked below.
    int op(std::vector<Arg> args) { return test::CommandRunner().run(SLOT_LAYEROP, cmd_LAYEROP, args); }
    // Lookups take the full path, as in "W0/D", while the command's arguments name layers without
    // the window prefix and the command places them in W0.
    static Node* node(const char* path) { return find_layer(&g_layer_root, path, FIND_LEAF); }
    static LayerRecord* rec(const char* path) { return layer_of(node(path)); }
    // A picture layer in W0 with a pattern whose every pixel differs.
    static LayerRecord* picture(const char* name, int w, int h, uint32_t alpha = 0xFF000000u) {
        Node* n = create_layer_node(&g_layer_root, std::string("W0/") + name, NODE_LEAF, 1);
        LayerRecord* r = attach_new_record(n);
        EXPECT_EQ(allocate_layer_pixels(r, w, h, 0), 0);
        r->width = r->base_width = w;
        r->height = r->base_height = h;
        // The value x*7 + y*1031 + 5 stays below 2^24 for every picture used here, so it never
        // reaches the alpha byte. Example: pixel (2,1) of an opaque picture is 0xFF000000 | 1050 =
        // 0xFF00041A.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) r->base[size_t(y * w + x)] = alpha | uint32_t(x * 7 + y * 1031 + 5);
        return r;
    }
    // Rows are indexed by base_width, the stride of the base buffer. The resample test reads
    // pixels after base_width has changed in place, so the stride matters there.
    static uint32_t px(const LayerRecord* r, int x, int y) { return r->base[size_t(y * r->base_width + x)]; }
    // Reads the number of the most recent error. It is 0 after reset_error_state when nothing has
    // failed since.
    uint32_t last_error() const { return error_state().last_number; }
};

TEST_F(LayerOp, ResultReplacesTheSourceOrGoesToTheDestination) {
    // A 32 x 24 picture is large enough that a 10 x 10 rectangle sits fully inside it.
    LayerRecord* s = picture("S", 32, 24);
    const std::vector<uint32_t> before = s->base;
    // With a destination, a blur of (10,10)-(19,19) makes a new 10 x 10 destination picture.
    ASSERT_EQ(
        op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::left, 10), number_arg(OP::top, 10),
            number_arg(OP::right, 19), number_arg(OP::bottom, 19), number_arg(OP::a, 2), number_arg(OP::hblur, 1)}),
        0);
    // Right and bottom are inclusive, so (10,10)-(19,19) gives 19 - 10 + 1 = 10 both ways. The
    // destination is created in the source's window, W0.
    ASSERT_NE(rec("W0/D"), nullptr);
    EXPECT_EQ(rec("W0/D")->width, 10);
    EXPECT_EQ(rec("W0/D")->height, 10);
    EXPECT_EQ(node("W0/D")->key, 1);
    // A result that goes to a destination leaves the source's pixels untouched.
    EXPECT_EQ(s->base, before);
    // Without one, the source itself takes the 10 x 10 result.
    ASSERT_EQ(op({text_arg(OP::src, "S"), number_arg(OP::left, 10), number_arg(OP::top, 10), number_arg(OP::right, 19),
                  number_arg(OP::bottom, 19), number_arg(OP::a, 2), number_arg(OP::hblur, 1)}),
              0);
    EXPECT_EQ(s->width, 10);
    EXPECT_EQ(s->base_height, 10);
    // The same blur without a destination gives exactly the pixels the destination got. Only the
    // place where the result is stored differs.
    EXPECT_EQ(s->base, rec("W0/D")->base);
}

TEST_F(LayerOp, RectangleIsClampedIntoThePicture) {
    LayerRecord* s = picture("S", 16, 8);
    // Left -5 clamps to column 0 and right 99 to column 15, giving width 16. Top is 3 and bottom
    // is not given, so the rows run to the last one: 8 - 3 = 5.
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::left, -5), number_arg(OP::top, 3),
                  number_arg(OP::right, 99), number_arg(OP::negative, 1)}),
              0);
    const LayerRecord* d = rec("W0/D");
    ASSERT_EQ(d->width, 16);
    ASSERT_EQ(d->height, 5);
    // Negative inverts the 24 colour bits and keeps the alpha byte. D's (0,0) comes from the
    // source's (0,3) because the rectangle starts at row 3.
    EXPECT_EQ(px(d, 0, 0), (px(s, 0, 3) & 0xFF000000u) | (~px(s, 0, 3) & 0xFFFFFFu));
    // A rectangle starting past the picture keeps one column.
    ASSERT_EQ(
        op({text_arg(OP::src, "S"), text_arg(OP::dst, "E"), number_arg(OP::left, 40), number_arg(OP::negative, 1)}), 0);
    // With left at 40 in a 16-wide picture, the clamped rectangle still keeps one column instead
    // of becoming empty.
    EXPECT_EQ(rec("W0/E")->width, 1);
}

TEST_F(LayerOp, InPlaceOperationsKeepTheSourceSize) {
    LayerRecord* s = picture("S", 12, 10);
    const std::vector<uint32_t> before = s->base;
    // With a destination: a copy of the whole source, changed only inside the rectangle.
    ASSERT_EQ(
        op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::left, 2), number_arg(OP::top, 2),
            number_arg(OP::right, 5), number_arg(OP::bottom, 5), number_arg(OP::a, 0x123456), number_arg(OP::fill, 1)}),
        0);
    const LayerRecord* d = rec("W0/D");
    ASSERT_EQ(d->width, 12);
    ASSERT_EQ(d->height, 10);
    // Fill writes A with an opaque alpha byte inside (2,2)-(5,5). Column 6 lies outside the
    // rectangle, so (6,3) keeps the source's pixel.
    EXPECT_EQ(px(d, 3, 3), 0xFF123456u);
    EXPECT_EQ(px(d, 6, 3), px(s, 6, 3));
    EXPECT_EQ(s->base, before);
    // Without: the source changes where it is.
    ASSERT_EQ(op({text_arg(OP::src, "S"), number_arg(OP::right, 0), number_arg(OP::bottom, 0), number_arg(OP::a, 0x40),
                  number_arg(OP::alphafill, 1)}),
              0);
    EXPECT_EQ(s->width, 12);
    EXPECT_EQ(px(s, 0, 0) >> 24, 0x40u);
    EXPECT_EQ(s->alpha, 1);  // a rectangle smaller than the picture
    // An alpha fill of 0xFF over the whole picture leaves every pixel opaque, and the layer's
    // alpha flag goes back to 0.
    ASSERT_EQ(op({text_arg(OP::src, "S"), number_arg(OP::a, 0xFF), number_arg(OP::alphafill, 1)}), 0);
    EXPECT_EQ(s->alpha, 0);  // the whole picture made opaque
}

TEST_F(LayerOp, BrightnessOneTwentyEightChangesNothing) {
    LayerRecord* s = picture("S", 9, 7);
    const std::vector<uint32_t> before = s->base;
    // A of 128 is the neutral brightness. The comparison covers exactly 9 x 7 = 63 pixels, every
    // pixel of the picture.
    ASSERT_EQ(op({text_arg(OP::src, "S"), number_arg(OP::a, 128), number_arg(OP::brightness, 1)}), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 63, s->base.begin()));
}

TEST_F(LayerOp, ErrorsOfTheCatalogue) {
    // One refused or accepted call: a label for the trace, the arguments without the source, the
    // command result expected, and the last error number expected, where 0 means none was
    // recorded.
    struct Case {
        const char* what;
        std::vector<Arg> args;
        int result;
        uint32_t error;
    };
    // The scatter case passes top 0, so any rectangle edge that is given counts, even one at 0. A
    // of -4 passes while 257 is refused. The text case fails with -1 yet records no error number.
    const Case cases[] = {
        {"A above the limit", {number_arg(OP::a, 257), number_arg(OP::brightness, 1)}, -1, ERR_ARG_OUT_OF_RANGE},
        {"negative A is not refused", {number_arg(OP::a, -4), number_arg(OP::brightness, 1)}, 0, 0},
        {"trim bits", {number_arg(OP::a, 16), number_arg(OP::trim, 1)}, -1, ERR_ARG_OUT_OF_RANGE},
        {"rotation with a rectangle",
         {number_arg(OP::left, 1), number_arg(OP::a, 90), number_arg(OP::rotate, 1)},
         -1,
         ERR_ROTATE_WITH_RECTANGLE},
        {"mosaic with a rectangle",
         {number_arg(OP::bottom, 3), number_arg(OP::a, 4), number_arg(OP::mosaic, 1)},
         -1,
         ERR_MOSAIC_WITH_RECTANGLE},
        {"scatter with a rectangle",
         {number_arg(OP::top, 0), number_arg(OP::a, 4), number_arg(OP::scatter, 1)},
         -1,
         ERR_SCATTER_WITH_RECTANGLE},
        {"merge without a destination", {number_arg(OP::merge, 1)}, -1, ERR_MERGE_NEEDS_DESTINATION},
        {"cross-fade without destinations", {number_arg(OP::crossfade, 1)}, -1, ERR_MERGE_NEEDS_DESTINATION},
        {"copy without a destination", {number_arg(OP::copy, 1)}, -1, ERR_COPY_NEEDS_DESTINATION},
        {"swap without a destination", {number_arg(OP::swap, 1)}, -1, ERR_SWAP_NEEDS_DESTINATION},
        {"swap with a rectangle",
         {text_arg(OP::dst, "D"), number_arg(OP::left, 0), number_arg(OP::swap, 1)},
         -1,
         ERR_SWAP_WITH_RECTANGLE},
        {"canvas destination", {text_arg(OP::dst, "G/"), number_arg(OP::negative, 1)}, -1, ERR_DESTINATION_IS_CANVAS},
        {"target width 0",
         {number_arg(OP::width, 0), number_arg(OP::height, 4), number_arg(OP::nearest, 1)},
         -1,
         ERR_ARG_OUT_OF_RANGE},
        {"target height above 8192",
         {number_arg(OP::width, 4), number_arg(OP::height, 8193), number_arg(OP::nearest, 1)},
         -1,
         ERR_ARG_OUT_OF_RANGE},
        {"no target size", {number_arg(OP::bilinear, 1)}, -1, ERR_ARG_OUT_OF_RANGE},
        {"text without text", {number_arg(OP::drawtext, 1)}, -1, 0},
    };
    // Each case gets a new tree, a cleared error state and a new 8 x 8 source S. A case that
    // changed or replaced S therefore cannot affect the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        destroy_layer_tree();
        ASSERT_EQ(create_layer_tree(64, 48), 0);
        reset_error_state();
        picture("S", 8, 8);
        std::vector<Arg> args = c.args;
        // The source argument is put at the front of each case's list, so the tables only carry
        // what differs.
        args.insert(args.begin(), text_arg(OP::src, "S"));
        EXPECT_EQ(op(args), c.result);
        EXPECT_EQ(last_error(), c.error);
    }
    // A source that does not exist ends the command with 0.
    reset_error_state();
    EXPECT_EQ(op({text_arg(OP::src, "missing"), number_arg(OP::negative, 1)}), 0);
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(LayerOp, MarginsGrowAndCut) {
    LayerRecord* s = picture("S", 20, 20);
    // Margins of -5 on all four sides cut the 20 x 20 picture to 20 - 5 - 5 = 10 each way. The
    // result starts at the source's (5,5).
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::left, -5), number_arg(OP::top, -5),
                  number_arg(OP::right, -5), number_arg(OP::bottom, -5), number_arg(OP::margin, 1)}),
              0);
    const LayerRecord* d = rec("W0/D");
    ASSERT_EQ(d->width, 10);
    ASSERT_EQ(d->height, 10);
    EXPECT_EQ(px(d, 0, 0), px(s, 5, 5));
    // The alpha flag is carried over to the cut copy.
    EXPECT_EQ(d->alpha, s->alpha);
    // A left margin of 2 adds two columns (20 + 2 = 22). The new pixels are 0x00808080, the
    // neutral fully transparent value, so the alpha flag becomes 1.
    ASSERT_EQ(op({text_arg(OP::src, "S"), number_arg(OP::left, 2), number_arg(OP::margin, 1)}), 0);
    EXPECT_EQ(s->width, 22);
    EXPECT_EQ(s->height, 20);
    EXPECT_EQ(px(s, 0, 0), 0x00808080u);
    EXPECT_EQ(s->alpha, 1);
    // The log is cleared so that the check below sees only this call's message.
    platform::clear_message_log();
    // Cutting 11 from both sides of 22 columns leaves 0. The command returns -1, logs the size
    // message, and the picture keeps width 22.
    EXPECT_EQ(
        op({text_arg(OP::src, "S"), number_arg(OP::left, -11), number_arg(OP::right, -11), number_arg(OP::margin, 1)}),
        -1);
    const std::vector<std::string>& log = platform::message_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "リサイズ後のサイズが不正です。");
    EXPECT_EQ(s->width, 22);
    // Wider than the largest picture: the size error of every picture buffer.
    EXPECT_EQ(op({text_arg(OP::src, "S"), number_arg(OP::right, 9000), number_arg(OP::margin, 1)}), -1);
    EXPECT_EQ(last_error(), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(s->width, 22);
}

TEST_F(LayerOp, ResampleSizesAndKeptBuffers) {
    picture("S", 16, 12);
    // Bicubic creates the destination at exactly the target size of 40 x 30.
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::width, 40), number_arg(OP::height, 30),
                  number_arg(OP::bicubic, 1)}),
              0);
    LayerRecord* d = rec("W0/D");
    EXPECT_EQ(d->width, 40);
    EXPECT_EQ(d->height, 30);
    // A destination that keeps its buffer and is larger both ways takes the smaller size in place.
    d->keep_buffer = 1;
    // The buffer address is saved to show later that no new allocation replaced it.
    const uint32_t* buffer = d->base.data();
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::width, 8), number_arg(OP::height, 6),
                  number_arg(OP::bilinear, 1)}),
              0);
    // The resample wrote into the kept 40 x 30 buffer, and base_width is now 8, so px reads rows
    // with a stride of 8.
    EXPECT_EQ(d->base.data(), buffer);
    EXPECT_EQ(d->base_width, 8);
    EXPECT_EQ(d->height, 6);
    // A variant other than 1 draws nothing.
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::width, 3), number_arg(OP::height, 3),
                  number_arg(OP::lanczos, 2)}),
              0);
    // Width is still 8 after the call with variant 2: the destination was neither resized nor
    // redrawn, although the command returned 0.
    EXPECT_EQ(d->base_width, 8);
}

TEST_F(LayerOp, ResultsDoNotDependOnTheWorkerCount) {
    picture("S", 37, 23);
    // Resamples the 37 x 23 source to 61 x 29 with the given fleft and fright values, using the
    // filter whose flag is passed as selector. Odd sizes make the work split unevenly.
    auto run = [&](const char* dst, int selector) {
        return op({text_arg(OP::src, "S"), text_arg(OP::dst, dst), number_arg(OP::fleft, 150),
                   number_arg(OP::fright, 3320), number_arg(OP::width, 61), number_arg(OP::height, 29),
                   number_arg(selector, 1)});
    };
    // These first three runs happen before any worker pool is started.
    ASSERT_EQ(run("one4", OP::bilinear4), 0);
    ASSERT_EQ(run("one2", OP::bilinear), 0);
    ASSERT_EQ(run("oneL", OP::lanczos), 0);
    // The pool size is checked so that the later runs are sure to use two workers.
    host_setup().worker_count = 2;
    ASSERT_EQ(start_worker_pool(), 0);
    ASSERT_EQ(worker_pool_size(), 2);
    ASSERT_EQ(run("two4", OP::bilinear4), 0);
    ASSERT_EQ(run("two2", OP::bilinear), 0);
    ASSERT_EQ(run("twoL", OP::lanczos), 0);
    // The pool is stopped before the comparisons. Each filter must give the same pixels with
    // either worker count.
    stop_worker_pool();
    EXPECT_EQ(rec("W0/one4")->base, rec("W0/two4")->base);
    EXPECT_EQ(rec("W0/one2")->base, rec("W0/two2")->base);
    EXPECT_EQ(rec("W0/oneL")->base, rec("W0/twoL")->base);
}

TEST_F(LayerOp, RotationKeepsTheAlphaFlagOnlyForHalfTurns) {
    LayerRecord* s = picture("S", 10, 6);
    // The alpha flag is cleared so it can be seen whether the rotation keeps it at 0.
    s->alpha = 0;
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::a, 180), number_arg(OP::rotate, 1)}),
              0);
    LayerRecord* d = rec("W0/D");
    EXPECT_EQ(d->alpha, 0);
    // A half turn maps (0,0) to the source's opposite corner (9,5).
    EXPECT_EQ(px(d, 0, 0), px(s, 9, 5));
    // D is reused here. After the 30-degree rotate3 its width is still 10 and its alpha flag has
    // turned 1.
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::a, 30), number_arg(OP::rotate3, 1)}),
              0);
    EXPECT_EQ(d->alpha, 1);
    EXPECT_EQ(d->width, 10);
}

TEST_F(LayerOp, CopiesAndSwaps) {
    LayerRecord* s = picture("S", 8, 8);
    // Position, opacity and tag are set so that copyall can be told apart from copy.
    s->x = 11;
    s->opacity = 99;
    s->tag_a = 7;
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "C"), number_arg(OP::left, 2), number_arg(OP::copy, 1)}),
              0);
    // Copy takes the rectangle's pixels (8 - 2 = 6 columns) but not the source's position, so x
    // stays 0.
    EXPECT_EQ(rec("W0/C")->width, 6);
    EXPECT_EQ(rec("W0/C")->x, 0);
    // Copyall carries over the position, opacity, tag and every pixel of the source.
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "P"), number_arg(OP::copyall, 1)}), 0);
    EXPECT_EQ(rec("W0/P")->x, 11);
    EXPECT_EQ(rec("W0/P")->opacity, 99);
    EXPECT_EQ(rec("W0/P")->tag_a, 7);
    EXPECT_EQ(rec("W0/P")->base, s->base);
    // Swapping exchanges the names: "S" now names the other record.
    LayerRecord* p = rec("W0/P");
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "C"), number_arg(OP::swap, 1)}), 0);
    // After the swap the name C finds the record that was S. P still finds its own record.
    EXPECT_EQ(rec("W0/C"), s);
    EXPECT_EQ(rec("W0/P"), p);
}

TEST_F(LayerOp, MergeCrossFadeAndComparisons) {
    LayerRecord* s = picture("S", 4, 4);
    // D is 8 x 8 and fully transparent, since its pattern has an alpha byte of 0.
    LayerRecord* d = picture("D", 8, 8, 0);
    // Merge places S at (6,6) in D, so only the top-left 2 x 2 of S's 4 x 4 fits.
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "D"), number_arg(OP::left, 6), number_arg(OP::top, 6),
                  number_arg(OP::merge, 1)}),
              0);
    // The opaque source covers the destination's corner (clipped) and nothing else.
    EXPECT_EQ(px(d, 6, 6), px(s, 0, 0));
    EXPECT_EQ(px(d, 7, 7), px(s, 1, 1));
    // (5,5) lies outside the placed source and keeps alpha 0.
    EXPECT_EQ(px(d, 5, 5) >> 24, 0u);
    // D now mixes opaque and transparent pixels, so its alpha flag is 1.
    EXPECT_EQ(d->alpha, 1);
    // Cross-fade with weight 256 gives the first destination's pixels in the second.
    picture("F", 4, 4, 0x80000000u);
    LayerRecord* out = picture("O", 4, 4);
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "F"), text_arg(OP::dst2, "O"), number_arg(OP::a, 255),
                  number_arg(OP::crossfade, 1)}),
              0);
    EXPECT_EQ(out->base, rec("W0/F")->base);
    // Comparing a picture with itself: keep equal leaves it, keep differing clears it.
    picture("E", 4, 4);
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "E"), number_arg(OP::same, 1)}), 0);
    EXPECT_EQ(px(rec("W0/E"), 3, 3), px(s, 3, 3));
    // Because the pixels matched, diff clears (3,3) to 0, alpha included.
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "E"), number_arg(OP::diff, 1)}), 0);
    EXPECT_EQ(px(rec("W0/E"), 3, 3), 0u);
}

TEST_F(LayerOp, TextWithAStyleSlotThenALaterOperation) {
    LayerRecord* s = picture("S", 64, 32, 0);
    // The source is cleared to fully transparent 0 with flag 0, so inked pixels are exactly those
    // with a nonzero alpha byte.
    for (uint32_t& p : s->base) p = 0;
    s->alpha = 0;
    // Slot 3 transparent (only ink painted) and red. Value A chooses the slot and is the outline:
    // the copies at x - 3 and y - 3 would leave the picture and are not painted. The command goes
    // on to copy after the text.
    ASSERT_EQ(test::CommandRunner().run(
                  SLOT_TEXTSTYLE, cmd_TEXTSTYLE,
                  {number_arg(argid::TEXTSTYLE::slot, 3), number_arg(argid::TEXTSTYLE::transparent, 1),
                   number_arg(argid::TEXTSTYLE::color, 0xFF0000), number_arg(argid::TEXTSTYLE::size, 16),
                   number_arg(argid::TEXTSTYLE::height, 16), number_arg(argid::TEXTSTYLE::gradient, 0)}),
              0);
    // A single command draws "Ab" at (2,2) with the style of slot 3 and then copies the rectangle
    // from (2,2) into C.
    ASSERT_EQ(op({text_arg(OP::src, "S"), text_arg(OP::dst, "C"), text_arg(OP::text, "Ab"), number_arg(OP::left, 2),
                  number_arg(OP::top, 2), number_arg(OP::a, 3), number_arg(OP::style, 1), number_arg(OP::drawtext, 1),
                  number_arg(OP::copy, 1)}),
              0);
    // Painting ink into the transparent picture sets its alpha flag.
    EXPECT_EQ(s->alpha, 1);
    // Every inked pixel must be red and lie at or beyond (2,2). An outline copy at 2 - 3 = -1
    // would fall outside the picture.
    int inked = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            if (px(s, x, y) >> 24) {
                ++inked;
                EXPECT_EQ(px(s, x, y) & 0xFFFFFFu, 0xFF0000u);
                EXPECT_GE(x, 2);
                EXPECT_GE(y, 2);
            }
    // More than 20 inked pixels shows that text was actually drawn.
    EXPECT_GT(inked, 20);
    // The copy ran after the text, over the rectangle from (left, top).
    const LayerRecord* c = rec("W0/C");
    // The copy is 64 - 2 = 62 by 32 - 2 = 30. It matches the source pixel for pixel, text
    // included, so the copy ran after the drawing.
    ASSERT_EQ(c->width, 62);
    ASSERT_EQ(c->height, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 62; ++x) ASSERT_EQ(px(c, x, y), px(s, x + 2, y + 2)) << x << "," << y;
}

TEST_F(LayerOp, TextStylesAndWhatTextGetReads) {
    namespace TS = argid::TEXTSTYLE;
    namespace TG = argid::TEXTGET;
    // A number variable and a text variable are declared so TEXTGET has places to write its
    // results.
    constexpr uint16_t NUMBER = 1000, TEXT = 1001;
    test::declare(NUMBER, VT_INT);
    test::declare(TEXT, VT_TEXT);
    auto style = [](std::vector<Arg> args) { return test::CommandRunner().run(SLOT_TEXTSTYLE, cmd_TEXTSTYLE, args); };
    // Adds the result reference and seeds -12345, so a query that writes nothing shows up. Each
    // query must return 0.
    auto get = [&](std::vector<Arg> args) {
        args.push_back(test::ref_arg(TG::result, NUMBER));
        g_vars[NUMBER].ints[0] = -12345;
        EXPECT_EQ(test::CommandRunner().run(SLOT_TEXTGET, cmd_TEXTGET, args), 0);
        return g_vars[NUMBER].ints[0];
    };
    // Font numbers are checked against this count.
    const int64_t fonts = get({number_arg(TG::fontcount, 1)});
    ASSERT_GT(fonts, 0);
    // Font numbers run from 1 to the number of fonts.
    struct Bad {
        int64_t font;
        uint32_t error;
    };
    // Fonts 0 and -3 are too small and the count + 1 is too large. Each is refused with -1 and its
    // own error number.
    for (const Bad& b :
         {Bad{0, ERR_ARG_TOO_SMALL}, Bad{-3, ERR_ARG_TOO_SMALL}, Bad{fonts + 1, ERR_FONT_NUMBER_TOO_LARGE}}) {
        reset_error_state();
        EXPECT_EQ(style({number_arg(TS::font, b.font)}), -1) << b.font;
        EXPECT_EQ(last_error(), b.error) << b.font;
    }
    reset_error_state();
    // The face games name for the fixed-pitch gothic is in the list and covers Japanese.
    ASSERT_EQ(style({text_arg(TS::face, platform::utf8_to_cp932("ＭＳ ゴシック")), number_arg(TS::size, 24),
                     number_arg(TS::height, 24)}),
              0);
    test::CommandRunner runner;
    ASSERT_EQ(runner.run(SLOT_TEXTGET, cmd_TEXTGET, {number_arg(TG::facename, 1), test::ref_arg(TG::result, TEXT)}), 0);
    // The face name is read back as the same CP932 bytes that were set.
    EXPECT_EQ(g_vars[TEXT].texts[0], platform::utf8_to_cp932("ＭＳ ゴシック"));
    EXPECT_EQ(get({number_arg(TG::japanese, 1)}), 0);
    EXPECT_EQ(get({text_arg(TG::text, platform::utf8_to_cp932("あい")), number_arg(TG::charwidth, 1)}), 24);
    EXPECT_EQ(get({text_arg(TG::text, "A"), number_arg(TG::charwidth, 1)}), 12);
    EXPECT_EQ(get({text_arg(TG::text, "A"), number_arg(TG::charheight, 1)}), 24);
    // Another slot's values do not show in TEXTGET, which reads slot 0; colours clamp.
    ASSERT_EQ(style({number_arg(TS::slot, 2), number_arg(TS::color, 0x123456)}), 0);
    EXPECT_EQ(get({number_arg(TG::color, 1)}), 0xFFFFFF);
    ASSERT_EQ(style({number_arg(TS::color, 0x100, 2)}), 0);  // color -= 0x100
    EXPECT_EQ(get({number_arg(TG::color, 1)}), 0xFFFEFF);
    ASSERT_EQ(style({number_arg(TS::color, 0x200, 1)}), 0);  // color += 0x200 passes 0xFFFFFF
    // 0xFFFEFF + 0x200 = 0x1000FF, which is clamped to 0xFFFFFF.
    EXPECT_EQ(get({number_arg(TG::color, 1)}), 0xFFFFFF);
    // The size set earlier reads back as 24. The zero selector and an empty argument list both
    // read 0.
    EXPECT_EQ(get({number_arg(TG::size, 1)}), 24);
    EXPECT_EQ(get({number_arg(TG::zero, 1)}), 0);
    EXPECT_EQ(get({}), 0);
}

TEST_F(LayerOp, CanvasSourceIsComposedFirst) {
    // Canvas G in W0 holds a single 8 x 8 leaf P filled with 0xFF336699.
    ASSERT_NE(create_canvas(&g_layer_root, "W0/G", 8, 8, 1), nullptr);
    Node* p = create_layer_node(&g_layer_root, "W0/G/P", NODE_LEAF, 1);
    LayerRecord* r = attach_new_record(p);
    ASSERT_EQ(allocate_layer_pixels(r, 8, 8, 0xFF336699u), 0);
    r->width = r->base_width = r->height = r->base_height = 8;
    // "G/" names the canvas itself. The copy receives its composed picture, so pixel (4,4) shows
    // P's colour.
    ASSERT_EQ(op({text_arg(OP::src, "G/"), text_arg(OP::dst, "D"), number_arg(OP::copy, 1)}), 0);
    EXPECT_EQ(px(rec("W0/D"), 4, 4) & 0xFFFFFFu, 0x336699u);
}

// The window's own canvas as the source: what it shows, pictures straight in it included.
TEST_F(LayerOp, TheWindowCanvasIsASourceToo) {
    Node* p = create_layer_node(&g_layer_root, "W0/P", NODE_LEAF, 1);
    LayerRecord* r = attach_new_record(p);
    ASSERT_EQ(allocate_layer_pixels(r, 16, 16, 0x00CC2211u), 0);  // opaque, no alpha channel
    r->width = r->base_width = r->height = r->base_height = 16;
    // ":W0/" names the window's canvas. The copy shows P's colour even though P's alpha byte is 0.
    ASSERT_EQ(op({text_arg(OP::src, ":W0/"), text_arg(OP::dst, "D"), number_arg(OP::copy, 1)}), 0);
    ASSERT_NE(rec("W0/D"), nullptr);
    EXPECT_EQ(px(rec("W0/D"), 4, 4) & 0xFFFFFFu, 0xCC2211u);
}

// The window canvas copied after frames have been shown equals the frame on screen, pictures
// inside sub-canvases included: the frame's composition draws those pictures straight into the
// window canvas and never into the sub-canvases' own buffers, which the copy must not trust.
TEST_F(LayerOp, TheWindowCanvasCopiedAfterAFrameEqualsTheFrame) {
    constexpr int W = 320, H = 240;
    // The whole scene is rebuilt for one and then two workers, each pass on a new 320 x 240 tree.
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        destroy_layer_tree();
        ASSERT_EQ(create_layer_tree(W, H), 0);
        // Window 0 has a shown layer as soon as the tree exists. Both the frame and the copy are
        // read from it.
        ASSERT_NE(g_window_canvases[0].shown_layer, nullptr);
        host_setup().worker_count = workers;
        ASSERT_EQ(start_worker_pool(), 0);
        // A picture straight in W0, a sub-canvas with a picture, a canvas inside that one with a
        // picture of its own, and a picture over part of the sub-canvas.
        auto fill = [](const char* path, int w, int h, int64_t x, int64_t y, uint32_t base) {
            Node* n = create_layer_node(&g_layer_root, path, NODE_LEAF, 1);
            LayerRecord* r = attach_new_record(n);
            EXPECT_EQ(allocate_layer_pixels(r, w, h, 0), 0);
            r->width = r->base_width = w;
            r->height = r->base_height = h;
            r->x = x;
            r->y = y;
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx) r->base[size_t(yy * w + xx)] = base + uint32_t(xx * 3 + yy * 517);
            invalidate_layer(n);
        };
        fill("W0/back", W, H, 0, 0, 0xFF000000u);
        // Canvas g sits at (30,20) in W0. Canvas h sits at (50,60) inside g, and top at (200,150)
        // covers part of g.
        Node* g = create_canvas(&g_layer_root, "W0/g", 200, 150, 2);
        ASSERT_NE(g, nullptr);
        layer_of(g)->x = 30;
        layer_of(g)->y = 20;
        fill("W0/g/bg", 200, 150, 0, 0, 0xFFFF8000u);
        Node* h = create_canvas(&g_layer_root, "W0/g/h", 40, 30, 2);
        ASSERT_NE(h, nullptr);
        layer_of(h)->x = 50;
        layer_of(h)->y = 60;
        fill("W0/g/h/p", 40, 30, 0, 0, 0xFF2040A0u);
        fill("W0/top", 60, 40, 200, 150, 0xFF00C000u);
        // Marks g dirty after all its children exist.
        propagate_dirty(g);

        // Two frames: composed, and the per-frame state reset as the frame tick does.
        std::vector<uint32_t> frame;
        // Two ticks are run. The frame kept is the second one, taken after the first tick's reset,
        // so the copy follows a frame with nothing pending.
        for (int tick = 0; tick < 2; ++tick) {
            ASSERT_EQ(compose_window(0), 0);
            const LayerRecord* w0 = layer_of(g_window_canvases[0].shown_layer);
            frame.assign(w0->base.begin(), w0->base.begin() + W * H);
            reset_frame_state();
        }
        // Window pixel (40,30) is bg's (10,10), because g sits at (30,20). It equals 0xFF8000 + 30
        // + 5170 in its colour bits.
        EXPECT_EQ(frame[size_t((20 + 10) * W + 30 + 10)] & 0xFFFFFFu, (0xFF8000u + 10 * 3 + 10 * 517) & 0xFFFFFFu);
        // The copy of the window canvas must have the window's full size of 320 x 240.
        ASSERT_EQ(op({text_arg(OP::src, ":W0/"), text_arg(OP::dst, "snap"), number_arg(OP::copy, 1)}), 0);
        const LayerRecord* snap = rec("W0/snap");
        ASSERT_NE(snap, nullptr);
        ASSERT_EQ(snap->width, W);
        ASSERT_EQ(snap->height, H);
        int differing = 0;
        // Only the colour bits are compared; the alpha byte may differ between the frame and the
        // copy.
        for (int i = 0; i < W * H; ++i)
            if ((snap->base[size_t(i)] & 0xFFFFFFu) != (frame[size_t(i)] & 0xFFFFFFu)) ++differing;
        EXPECT_EQ(differing, 0);
        // The pool is stopped at the end of each pass, so the next pass starts it again with its
        // own worker count.
        stop_worker_pool();
    }
}

}  // namespace
}  // namespace zv
