// The layer tree's bookkeeping and the compositor: what is redrawn, what is skipped, how nested
// canvases, masks and colour adjustments reach the window canvas.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/host.h"
#include "core/run_state.h"
#include "core/worker_pool.h"
#include "display/presenter.h"
#include "display/window_records.h"
#include "graphics/blend_kernels.h"
#include "graphics/blend_tables.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "platform/window.h"
#include "test_support.h"

namespace zv {
namespace {

constexpr int W = 64, H = 48;
constexpr uint32_t SENTINEL = 0x12345678u;

class Compositor : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        init_blend_tables();
        g_run.frame_counter = 1;
        g_windows[0].window = platform::create_window(0, "", W, H, false);
        ASSERT_TRUE(g_windows[0].window);
        g_window_canvases[0].picture_shown = 0;
        ASSERT_EQ(create_layer_tree(W, H), 0);
        window = g_window_canvases[0].shown_layer;
        ASSERT_NE(window, nullptr);
        end_frame();
    }
    void TearDown() override {
        destroy_layer_tree();
        g_windows[0].window.reset();
    }

    // A picture layer below `parent` filled with one value.
    Node* picture(Node* parent, const char* name, int64_t key, int64_t x, int64_t y, int w, int h, uint32_t fill,
                  bool alpha = false) {
        Node* n = create_child(parent, name, key, NODE_LEAF);
        LayerRecord* r = attach_new_record(n);
        EXPECT_EQ(allocate_layer_pixels(r, w, h, fill), 0);
        r->width = r->base_width = w;
        r->height = r->base_height = h;
        r->x = x;
        r->y = y;
        r->alpha = alpha;
        invalidate_layer(n);
        return n;
    }
    Node* canvas(Node* parent, const char* name, int64_t key, int64_t x, int64_t y, int w, int h) {
        std::string path = parent == window ? std::string("W0/") + name : std::string(name);
        Node* n = create_canvas(&g_layer_root, path, w, h, key);
        EXPECT_NE(n, nullptr);
        layer_of(n)->x = x;
        layer_of(n)->y = y;
        propagate_dirty(n);
        return n;
    }
    uint32_t at(int x, int y) { return layer_of(window)->pixels()[y * W + x]; }
    void fill_window(uint32_t v) {
        uint32_t* p = layer_of(window)->pixels();
        std::fill(p, p + W * H, v);
    }
    // The frame tick's composition, presentation and end-of-frame reset.
    int frame() {
        const int r = compose_window(0);
        if (r == 0) present_windows();
        end_frame();
        return r;
    }
    void end_frame() {
        reset_frame_state();
        g_run.frame_counter++;
    }
    Node* window = nullptr;
};

TEST_F(Compositor, AnUnchangedWindowIsNotComposed) {
    picture(window, "BG", 1, 0, 0, W, H, 0xFF102030u);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(5, 5), 0xFF102030u);
    fill_window(SENTINEL);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(5, 5), SENTINEL);  // nothing changed: the canvas was left alone
}

TEST_F(Compositor, OnlyTheDirtyRectangleIsRedrawn) {
    Node* bg = picture(window, "BG", 1, 0, 0, W, H, 0xFF000000u);
    Node* sprite = picture(window, "S", 2, 4, 4, 8, 8, 0xFFFFFFFFu);
    ASSERT_EQ(frame(), 0);
    fill_window(SENTINEL);
    // Moving the sprite redraws its old and new area, nothing else.
    invalidate_layer(sprite);
    layer_of(sprite)->x = 20;
    invalidate_layer(sprite);
    const Rect dirty = layer_of(window)->dirty;
    EXPECT_EQ(dirty.left, 4);
    EXPECT_EQ(dirty.right, 27);
    EXPECT_EQ(dirty.top, 4);
    EXPECT_EQ(dirty.bottom, 11);
    ASSERT_EQ(compose_window(0), 0);
    EXPECT_EQ(at(5, 5), 0xFF000000u);   // old place: background again
    EXPECT_EQ(at(21, 5), 0xFFFFFFFFu);  // new place
    EXPECT_EQ(at(40, 40), SENTINEL);    // outside: untouched
    const Rect changed = layer_of(window)->changed;
    EXPECT_EQ(changed.left, 4);
    EXPECT_EQ(changed.right, 27);
    (void)bg;
}

// The real frame path, compose then present, redraws only what a move touched: the area composed
// for a frame whose only change is the move lies within the bounding box of the old and new
// places, however large the window; an unchanged frame composes nothing.
TEST_F(Compositor, AMoveRecomposesOnlyItsBoundingBox) {
    picture(window, "BG", 1, 0, 0, W, H, 0xFF000000u);
    Node* sprite = picture(window, "S", 2, 4, 4, 8, 8, 0xFFFFFFFFu, true);
    ASSERT_EQ(frame(), 0);
    const Rect first = last_composed_area(0);
    EXPECT_EQ(first.right - first.left + 1, W);  // nothing was on screen: the whole canvas
    EXPECT_EQ(first.bottom - first.top + 1, H);
    ASSERT_EQ(frame(), 0);
    EXPECT_TRUE(rect_empty(last_composed_area(0)));
    for (int step = 1; step <= 3; ++step) {
        LayerRecord* r = layer_of(sprite);
        const Rect before = {r->x, r->y, r->x + 7, r->y + 7};
        invalidate_layer(sprite);
        r->x += 9;
        r->y += 3;
        invalidate_layer(sprite);
        const Rect box = rect_union(before, {r->x, r->y, r->x + 7, r->y + 7});
        ASSERT_EQ(frame(), 0);
        const Rect a = last_composed_area(0);
        ASSERT_FALSE(rect_empty(a));
        EXPECT_GE(a.left, box.left);
        EXPECT_GE(a.top, box.top);
        EXPECT_LE(a.right, box.right);
        EXPECT_LE(a.bottom, box.bottom);
    }
}

TEST_F(Compositor, ARectangleOutsideACanvasAddsNothingAnywhere) {
    Node* group = canvas(window, "G", 1, 10, 10, 16, 16);
    ASSERT_EQ(frame(), 0);
    LayerRecord* g = layer_of(group);
    EXPECT_EQ(add_dirty_rect(g, {100, 100, 120, 120}), -1);
    EXPECT_EQ(g->dirty_flag, 0);
    Node* outside = picture(group, "P", 1, 40, 40, 4, 4, 0xFFFFFFFFu);
    EXPECT_EQ(g->dirty_flag, 0);
    EXPECT_EQ(layer_of(window)->dirty_flag, 0);
    EXPECT_EQ(layer_of(window)->needs_present, 0);
    (void)outside;
}

TEST_F(Compositor, AnOccluderHidesEverythingBelowIt) {
    // The layer below has a mask of the wrong size: drawing it would fail the frame.
    Node* below = picture(window, "Below", 1, 0, 0, W, H, 0xFF0000FFu);
    picture(window, "Mask", 0, 0, 0, 2, 2, 0xFFFFFFFFu);
    layer_of(below)->mask_name = ":/W0/Mask";
    layer_of(below)->mask_level = 128;
    picture(window, "Top", 2, 0, 0, W, H, 0xFF00FF00u);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(0, 0), 0xFF00FF00u);
    EXPECT_EQ(error_state().reports, 0);
    // Without the occluder the bad mask is drawn and reported.
    Node* top = find_layer(&g_layer_root, "W0/Top", FIND_LEAF);
    layer_of(top)->opacity = 255;
    invalidate_layer(top);
    EXPECT_EQ(frame(), -1);
    EXPECT_EQ(error_state().last_number, 100310u);
}

TEST_F(Compositor, NestedCanvasesDrawStraightIntoTheWindowCanvas) {
    Node* group = canvas(window, "G", 1, 10, 10, 20, 20);
    std::fill(layer_of(group)->base.begin(), layer_of(group)->base.end(), 0xFFFF0000u);  // never shown
    picture(group, "P", 1, 2, 2, 4, 4, 0xFF0000FFu);
    picture(group, "Edge", 2, 18, 18, 4, 4, 0xFF00FF00u);  // half outside the group
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(12, 12), 0xFF0000FFu);
    EXPECT_EQ(at(11, 11), 0u);           // inside the group, no picture: cleared, not the group's red
    EXPECT_EQ(at(29, 29), 0xFF00FF00u);  // the part inside the group
    EXPECT_EQ(at(30, 30), 0u);           // the part outside is clipped away
    // A hidden group hides its pictures.
    layer_of(group)->visible = 0;
    invalidate_layer(group);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(12, 12), 0u);
}

TEST_F(Compositor, ComposeCanvasFillsTheCanvasBuffer) {
    Node* group = canvas(window, "G", 1, 0, 0, 8, 8);
    picture(group, "P", 1, 2, 2, 2, 2, 0xFF0000FFu);
    ASSERT_EQ(compose_canvas(group), 0);
    const uint32_t* px = layer_of(group)->pixels();
    EXPECT_EQ(px[2 * 8 + 2], 0xFF0000FFu);
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(layer_of(group)->alpha, 0);  // drawn as an opaque picture afterwards
}

// The masked weight of one mask value, written out from the rule.
int model_weight(int m, int opacity, int level, int softness) {
    int w;
    if (softness == 256) {
        w = m >= 256 - level ? 256 : 0;
    } else {
        auto fl = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        w = std::min(255, level + level * fl(softness, 2) - 128 * softness + fl(m * softness, 2)) + 1;
    }
    auto fl = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    return fl(opacity * w, 256);
}

TEST_F(Compositor, MasksHardAndSoft) {
    const uint8_t mask_values[] = {0, 100, 127, 128, 200, 255};
    const int n = 6;
    picture(window, "BG", 1, 0, 0, W, H, 0xFF000000u);
    Node* layer = picture(window, "L", 2, 0, 0, n, 1, 0xFFC8C8C8u);
    Node* mask = picture(window, "M", 0, 0, 0, n, 1, 0);
    layer_of(mask)->visible = 0;
    for (int i = 0; i < n; ++i) layer_of(mask)->base[size_t(i)] = 0xFF000000u | mask_values[i];
    LayerRecord* r = layer_of(layer);
    r->mask_name = "M";
    struct Case {
        int level, softness;
    } cases[] = {{128, 256}, {0, 256}, {256, 256}, {128, 64}, {200, 16}, {40, 255}};
    for (const Case& c : cases) {
        r->mask_level = int16_t(c.level);
        r->mask_softness = int16_t(c.softness);
        invalidate_layer(layer);
        ASSERT_EQ(frame(), 0);
        for (int i = 0; i < n; ++i) {
            const int w = model_weight(mask_values[i], 256, c.level, c.softness);
            const int want = c.level == 0 || w <= 1 ? 0 : (0xC8 * w) / 256;
            EXPECT_EQ(int(at(i, 0) & 0xFF), want)
                << "level " << c.level << " softness " << c.softness << " mask " << int(mask_values[i]);
        }
    }
    // Level 128 with a hard edge shows the layer exactly where the mask is at least 128.
    r->mask_level = 128;
    r->mask_softness = 256;
    invalidate_layer(layer);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(2, 0) & 0xFF, 0u);
    EXPECT_EQ(at(3, 0) & 0xFF, 0xC8u);
    // A mask of another size fails the frame with 100310.
    Node* small = picture(window, "Small", 0, 0, 0, 2, 1, 0xFFFFFFFFu);
    layer_of(small)->visible = 0;
    r->mask_name = "Small";
    invalidate_layer(layer);
    EXPECT_EQ(frame(), -1);
    EXPECT_EQ(error_state().last_number, 100310u);
}

// A visible, tinted mask drawn above the picture it masks: the picture's step is listed first and
// reads the mask's copy of that moment; the mask's own step then makes this frame's copy. The
// replaced copy must stay alive until the listed steps have run (a use after free before), and
// each step sees what it would have seen drawing at once: the untinted mask in the first frame,
// the tinted copy of the frame before in the later ones.
TEST_F(Compositor, ATintedMaskAboveThePictureItMasksIsReadSafely) {
    const uint8_t mask_values[] = {0, 100, 127, 128, 200, 255};
    const int n = 6;
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "masked alpha" : "masked");
        picture(window, "BG", 1, 0, 0, W, H, 0xFF000000u);
        Node* layer = picture(window, "L", 2, 0, 0, n, 1, 0xFFC8C8C8u, alpha);
        Node* mask = picture(window, "M", 3, 0, 2, n, 1, 0);  // above L, on its own row
        LayerRecord* m = layer_of(mask);
        for (int i = 0; i < n; ++i) m->base[size_t(i)] = 0xFF000000u | mask_values[i];
        m->tone = 0x000000;  // every channel down to 0
        LayerRecord* r = layer_of(layer);
        r->mask_name = "M";
        r->mask_level = 128;
        r->mask_softness = 256;  // shown where the mask is at least 128
        for (int f = 0; f < 4; ++f) {
            invalidate_layer(layer);
            invalidate_layer(mask);
            ASSERT_EQ(frame(), 0);
            for (int i = 0; i < n; ++i) {
                // Through the alpha kernels an opaque pixel is weighted by 255 / 256: 0xC8 gives 0xC7.
                const uint32_t shown = alpha ? 0xC7u : 0xC8u;
                const uint32_t want = f == 0 && mask_values[i] >= 128 ? shown : 0u;
                EXPECT_EQ(at(i, 0) & 0xFF, want) << "frame " << f << " column " << i;
                EXPECT_EQ(at(i, 2), 0xFF000000u) << "the mask itself, toned to black";
            }
        }
        destroy_layer(layer);
        destroy_layer(mask);
        destroy_layer(find_layer(window, "BG", FIND_LEAF));
    }
}

// A canvas with a colour adjustment, drawn into another canvas: it is composed into its own
// pixels and its adjusted copy is made from them, so a later change inside it shows (it was
// composed into last frame's copy, which was then rebuilt from the unchanged pixels).
TEST_F(Compositor, AnAdjustedCanvasShowsItsNewContents) {
    Node* outer = canvas(window, "O", 1, 0, 0, 8, 8);
    Node* inner = canvas(nullptr, "W0/O/G", 1, 0, 0, 8, 8);
    Node* p = picture(inner, "P", 1, 0, 0, 8, 8, 0xFF406080u);
    layer_of(inner)->saturation = 0;  // gray
    ASSERT_EQ(compose_canvas(outer), 0);
    EXPECT_EQ(layer_of(outer)->pixels()[0], 0xFF606060u);
    end_frame();
    std::fill(layer_of(p)->base.begin(), layer_of(p)->base.end(), 0xFF102030u);
    invalidate_layer(p);
    ASSERT_EQ(compose_canvas(outer), 0);
    EXPECT_EQ(layer_of(outer)->pixels()[0], 0xFF202020u);
    EXPECT_EQ(layer_of(inner)->base[0], 0xFF102030u);  // the canvas's own pixels stay unadjusted
}

TEST_F(Compositor, NeutralToneRestoresThePicture) {
    Node* p = picture(window, "P", 1, 0, 0, W, H, 0xFF406080u);
    ASSERT_EQ(frame(), 0);
    LayerRecord* r = layer_of(p);
    r->tone = 0xFF0000;  // red up, green and blue down
    invalidate_layer(p);
    ASSERT_EQ(frame(), 0);
    const uint32_t toned = at(3, 3);
    EXPECT_GT((toned >> 16) & 0xFF, 0x40u);
    EXPECT_LT(toned & 0xFF, 0x80u);
    EXPECT_EQ(r->base[0], 0xFF406080u);  // the picture itself is kept
    r->tone = 0x808080;
    invalidate_layer(p);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(3, 3), 0xFF406080u);
    // Saturation 0 turns the picture gray.
    r->saturation = 0;
    invalidate_layer(p);
    ASSERT_EQ(frame(), 0);
    const uint32_t g = at(3, 3);
    EXPECT_EQ(g & 0xFF, (g >> 8) & 0xFF);
    EXPECT_EQ(g & 0xFF, (g >> 16) & 0xFF);
}

TEST_F(Compositor, AnAliasIsAdjustedOncePerFrame) {
    Node* p = picture(window, "P", 1, 0, 0, 4, 4, 0xFF406080u);
    Node* alias = create_child(window, "Q", 2, NODE_LEAF);
    attach_shared_record(alias, layer_of(p));
    EXPECT_EQ(layer_of(p)->refs, 2);
    layer_of(p)->tone = 0x000000;
    invalidate_layer(p);
    ASSERT_EQ(compose_window(0), 0);
    const uint64_t stamp = layer_of(p)->adjust_stamp;
    EXPECT_EQ(stamp, g_run.frame_counter);
    destroy_layer(p);
    ASSERT_NE(layer_of(alias), nullptr);
    EXPECT_EQ(layer_of(alias)->refs, 1);
    EXPECT_EQ(layer_of(alias)->base[0], 0xFF406080u);
}

TEST_F(Compositor, SwapExchangesNamesKeysAndChosenProperties) {
    Node* a = picture(window, "A", 1, 1, 2, 4, 4, 0xFF0000FFu);
    Node* b = picture(window, "B", 2, 10, 20, 4, 4, 0xFF00FF00u);
    layer_of(b)->opacity = 100;
    swap_layers(a, b, 1);
    EXPECT_EQ(find_layer(&g_layer_root, "W0/A", FIND_LEAF), b);
    EXPECT_EQ(find_layer(&g_layer_root, "W0/B", FIND_LEAF), a);
    EXPECT_EQ(a->key, 2);
    EXPECT_EQ(b->key, 1);
    EXPECT_EQ(window->children.back().get(), a);  // drawn on top now
    EXPECT_EQ(layer_of(a)->x, 10);                // mode 1: positions too
    EXPECT_EQ(layer_of(b)->y, 2);
    EXPECT_EQ(layer_of(a)->opacity, 256);  // but not the opacity
    swap_layers(a, b, 2);
    EXPECT_EQ(layer_of(a)->opacity, 100);
    EXPECT_EQ(layer_of(a)->x, 1);
    // Back at (1, 2) at opacity 100 over the cleared canvas: 0xFF * 100 / 256 in blue and alpha.
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(2, 3), 0x63000063u);
}

TEST_F(Compositor, AWindowCanvasWithoutSizeDrawsNothing) {
    picture(window, "P", 1, 0, 0, 8, 8, 0xFFFFFFFFu);
    ASSERT_EQ(resize_canvas(window, 0, 0), 0);
    invalidate_layer(find_layer(&g_layer_root, "W0/P", FIND_LEAF));
    EXPECT_EQ(frame(), 0);
    ASSERT_EQ(resize_canvas(window, 16, 16), 0);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(layer_of(window)->pixels()[1 * 16 + 1], 0xFFFFFFFFu);
}

TEST_F(Compositor, AChangeThroughOneNameRedrawsEveryAlias) {
    Node* p = picture(window, "P", 1, 0, 0, 4, 4, 0xFF0000FFu);
    Node* group = canvas(window, "G", 2, 20, 20, 16, 16);
    Node* q = create_child(group, "Q", 1, NODE_LEAF);
    attach_shared_record(q, layer_of(p));
    mark_layer_changed(q);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(21, 21), 0xFF0000FFu);
    fill_window(SENTINEL);
    // The script changes the picture through its first name only.
    mark_layer_changed(p);
    std::fill(layer_of(p)->base.begin(), layer_of(p)->base.end(), 0xFF00FF00u);
    mark_layer_changed(p);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(1, 1), 0xFF00FF00u);
    EXPECT_EQ(at(21, 21), 0xFF00FF00u);
    EXPECT_EQ(at(40, 40), SENTINEL);
}

TEST_F(Compositor, AWindowShownAgainShowsWhatChangedMeanwhile) {
    Node* p = picture(window, "P", 1, 0, 0, 8, 8, 0xFF0000FFu);
    ASSERT_EQ(frame(), 0);
    layer_of(window)->visible = 0;  // the window is painted black from now on
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(g_window_canvases[0].picture_shown, 0);
    mark_layer_changed(p);
    layer_of(p)->base[0] = 0xFFFFFFFFu;
    mark_layer_changed(p);
    ASSERT_EQ(frame(), 0);          // hidden: not composed
    layer_of(window)->visible = 1;  // the window canvas's own flag marks nothing
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(at(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(g_window_canvases[0].picture_shown, 1);
}

TEST_F(Compositor, WorkerBandsGiveTheSameFrame) {
    // Large draws are split among the workers (small ones stay on the calling thread): a scene
    // composed alone and with two workers must give the same bytes.
    constexpr int CW = 320, CH = 200, LW = 300, LH = 150;
    ASSERT_EQ(resize_canvas(window, CW, CH), 0);
    picture(window, "BG", 1, 0, 0, CW, CH, 0xFF203040u);
    for (int i = 0; i < 5; ++i) {
        Node* n = picture(window, ("A" + std::to_string(i)).c_str(), 2 + i, i * 7 - 4, i * 9, LW, LH, 0, i % 2 == 0);
        LayerRecord* r = layer_of(n);
        for (size_t k = 0; k < size_t(LW * LH); ++k) r->base[k] = uint32_t(k * 2654435761u) ^ uint32_t(k << 21);
        r->blend = uint8_t(i * 4);
        r->opacity = int16_t(256 - i * 50);
    }
    ASSERT_GE(int64_t(LW) * LH, COMPOSE_POOL_MIN_PIXELS);
    auto compose_all = [&]() {
        invalidate_layer(find_layer(&g_layer_root, "W0/BG", FIND_LEAF));
        EXPECT_EQ(compose_window(0), 0);
        std::vector<uint32_t> out(layer_of(window)->pixels(), layer_of(window)->pixels() + CW * CH);
        end_frame();
        return out;
    };
    const std::vector<uint32_t> alone = compose_all();
    host_setup().worker_count = 2;
    ASSERT_EQ(start_worker_pool(), 0);
    const std::vector<uint32_t> pooled = compose_all();
    stop_worker_pool();
    EXPECT_EQ(alone, pooled);
}

}  // namespace
}  // namespace zv
