// Fuzz target for the layer tree and the compositor: the input is a program of layer operations
// (create pictures and canvases under names the input spells, change positions, sizes, blend
// modes, alpha, masks and colour adjustments, swap, destroy, compose the window and single
// canvases, end frames). Names go through the same resolution as script names, so paths with
// "..", ":", runs of slashes, spaces and cp932 lead bytes reach every walk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "display/window_records.h"
#include "fuzz_common.h"
#include "graphics/blend_kernels.h"
#include "graphics/blend_tables.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "platform/window.h"

using namespace zv;

namespace {

constexpr int W = 96, H = 64;

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    int small(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
    std::string name() {
        std::string s;
        const int len = byte() % 10;
        for (int i = 0; i < len; ++i) {
            static const char alphabet[] = {'a', 'b', '/', '.', ':', ' ', 'W', '0', '\x83', '\x2F'};
            s.push_back(alphabet[byte() % sizeof alphabet]);
        }
        return s;
    }
};

void set_up_once() {
    static bool done = [] {
        fuzz::init_once();
        init_blend_tables();
        install_pixel_kernels(true);
        g_windows[0].window = platform::create_window(0, "", W, H, false);
        return true;
    }();
    (void)done;
}

Node* lookup(Input& in) {
    std::string path;
    int kind = 0;
    if (resolve_layer_name(in.name(), in.byte() & 1, &path, &kind) != 0) return nullptr;
    return find_layer(&g_layer_root, path, kind == 1 ? FIND_CONTAINER : in.byte() % 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    fuzz::reset_run();
    if (create_layer_tree(W, H) != 0) return 0;
    Input in{data, size};
    for (int step = 0; step < 64 && in.n; ++step) {
        g_run.quit = 0;
        switch (in.byte() % 9) {
            case 0: {  // a picture with pixels of the input
                std::string path;
                int kind = 0;
                if (resolve_layer_name(in.name(), false, &path, &kind) != 0 || path.empty()) break;
                if (find_layer(&g_layer_root, path, FIND_LEAF)) break;
                Node* n = create_layer_node(&g_layer_root, path, NODE_LEAF, in.small(-2, 3));
                if (!n) break;
                LayerRecord* r = attach_new_record(n);
                const int w = in.small(1, 40), h = in.small(1, 40);
                if (!r || allocate_layer_pixels(r, w, h, 0) != 0) break;
                r->width = r->base_width = w;
                r->height = r->base_height = h;
                for (size_t i = 0; i < size_t(w * h); ++i) r->base[i] = 0x01010101u * in.byte();
                r->alpha = in.byte() & 1;
                invalidate_layer(n);
                break;
            }
            case 1: {  // a canvas (0 x 0 makes a pure group)
                std::string path;
                int kind = 0;
                if (resolve_layer_name(in.name(), false, &path, &kind) != 0 || path.empty()) break;
                if (find_layer(&g_layer_root, path, FIND_CONTAINER)) break;
                create_canvas(&g_layer_root, path, in.small(0, 48), in.small(0, 48), in.small(-2, 3));
                break;
            }
            case 2: {  // drawing properties
                Node* n = lookup(in);
                LayerRecord* r = layer_of(n);
                if (!r) break;
                mark_layer_changed(n);
                r->opacity = int16_t(in.small(-2, 260));
                r->blend = uint8_t(in.small(0, 20));
                r->visible = in.byte() & 1;
                r->tone = int32_t(in.byte()) * 0x010203;
                r->saturation = in.small(0, 256);
                mark_layer_changed(n);
                break;
            }
            case 3: {  // a mask
                Node* n = lookup(in);
                LayerRecord* r = layer_of(n);
                if (!r) break;
                r->mask_name = in.name();
                r->mask_level = int16_t(in.small(-4, 260));
                r->mask_softness = int16_t(in.small(-4, 260));
                mark_layer_changed(n);
                break;
            }
            case 4: {  // move
                Node* n = lookup(in);
                LayerRecord* r = layer_of(n);
                if (!r) break;
                mark_layer_changed(n);
                r->x = int8_t(in.byte());
                r->y = int8_t(in.byte());
                mark_layer_changed(n);
                break;
            }
            case 5: {  // resize a canvas
                Node* n = lookup(in);
                if (n && n->kind == NODE_CONTAINER && n->parent)  // the window canvas too
                    resize_canvas(n, in.small(0, 48), in.small(0, 48));
                break;
            }
            case 6: {  // swap or destroy
                Node* a = lookup(in);
                Node* b = lookup(in);
                if (!a || !a->parent || !a->parent->parent) break;
                if (b && b->parent && b->parent->parent && b->parent == a->parent && b->kind == a->kind)
                    swap_layers(a, b, in.byte() % 3);
                else
                    destroy_layer(a);
                break;
            }
            case 7: {  // compose one canvas into its own buffer
                Node* n = lookup(in);
                if (n && n->kind == NODE_CONTAINER) compose_canvas(n);
                break;
            }
            default:  // the frame tick's composition and end of frame
                compose_window(0);
                reset_frame_state();
                g_run.frame_counter++;
                break;
        }
    }
    compose_window(0);
    destroy_layer_tree();
    return 0;
}
