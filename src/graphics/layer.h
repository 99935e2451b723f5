// Layers: the records hung on the nodes of the layer tree, their names and paths, and the
// dirty-rectangle bookkeeping that tells the compositor and the presenter what to redraw.
//
// A leaf of the layer tree is a picture layer; a container is a canvas layer, which owns a pixel
// buffer of its own size that its children are composed into. Several nodes may share one record
// (aliases): the record counts the nodes pointing at it and is freed with the last of them.
//
// Rectangles are inclusive (right = left + width - 1) with signed 64-bit corners; the empty
// rectangle is (999999999, 999999999, -999999999, -999999999), so a union with it gives the other
// operand.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/node_tree.h"

namespace zv {

namespace anim {
struct AnimFile;
}

inline constexpr int LAYER_MAX_WIDTH = 8192;
inline constexpr int LAYER_NAME_MAX = 260;  // bytes kept of a mask or partner name

struct Rect {
    int64_t left, top, right, bottom;
};
inline constexpr Rect EMPTY_RECT{999999999, 999999999, -999999999, -999999999};
inline bool rect_empty(const Rect& r) { return r.left > r.right || r.top > r.bottom; }
Rect rect_union(const Rect& a, const Rect& b);
Rect rect_intersect(const Rect& a, const Rect& b);
inline Rect rect_moved(const Rect& r, int64_t dx, int64_t dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

struct LayerRecord {
    uint8_t window_root = 0;         // shown by a display window
    int32_t prev_invalidations = 0;  // rectangles added in the last frame
    int32_t invalidations = 0;       // rectangles added in this frame
    Rect changed{0, 0, 0, 0};        // changed since the last present (read by the presenter)
    Rect dirty = EMPTY_RECT;         // to be recomposed this frame
    uint8_t dirty_flag = 0;
    uint8_t whole_flag = 0;  // the whole canvas changed
    std::string mask_name;   // mask layer path, "" for none
    int64_t refs = 1;        // nodes pointing at this record
    int64_t tag_a = 0, tag_b = 0;
    int64_t x = 0, y = 0;      // left, top in the parent canvas
    int32_t saturation = 128;  // 0..256, 128 unchanged
    int32_t tone = 0x808080;   // 0xRRGGBB, 0x80 per channel unchanged
    int32_t width = 1, height = 1;
    int16_t opacity = 256;
    int16_t mask_level = 256;
    int16_t mask_softness = 0;
    uint8_t alpha = 0;  // the fourth byte is an alpha channel to honour
    uint8_t blend = 0;  // blend mode 0..18
    uint8_t visible = 1;
    uint8_t use_adjusted = 0;        // the current pixels are the adjusted copy
    std::vector<uint32_t> base;      // the pixels the layer owns (width x (height + 1) + 1 words)
    std::vector<uint32_t> adjusted;  // tone / saturation copy
    uint64_t adjust_stamp = 0;       // frame in which `adjusted` was made
    uint8_t adjust_valid = 0;        // `adjusted` follows the current tone and saturation
    int32_t base_width = 1, base_height = 1;
    uint8_t needs_present = 0;
    uint8_t keep_buffer = 0;
    uint8_t gpu_kind = 0;            // 0 drawn by the CPU compositor
    int64_t fine_x = 0, fine_y = 0;  // hundredths of a pixel
    int64_t scale_x = 10000, scale_y = 10000;
    int64_t centre_x = 0, centre_y = 0;
    int64_t extra[3] = {0, 0, 0};
    float rotation[3] = {0, 0, 0};
    int32_t gpu_saturation = 128;
    int32_t gpu_tone = 0x808080;
    uint8_t gpu_option = 0;
    std::string fade_partner;
    int16_t fade_value = 0;
    std::shared_ptr<anim::AnimFile> animation;  // the attached frame animation, if any

    // The buffer the compositor reads (and writes, for a canvas); nullptr without pixels.
    uint32_t* pixels() {
        std::vector<uint32_t>& v = use_adjusted ? adjusted : base;
        return v.empty() ? nullptr : v.data();
    }
    // Drops the adjusted copy: the base pixels become current again.
    void drop_adjusted() {
        adjusted.clear();
        adjusted.shrink_to_fit();
        use_adjusted = 0;
        adjust_valid = 0;
        adjust_stamp = 0;
    }
};

// A layer's own area in its own coordinates.
inline Rect whole_rect(const LayerRecord* r) { return {0, 0, int64_t(r->width) - 1, int64_t(r->height) - 1}; }

// Whether the compositor draws a layer at all: visible, some opacity, not hidden by a mask at
// level 0, and not a texture layer.
inline bool drawn_layer(const LayerRecord* r) {
    return r->visible && r->opacity > 0 && !(!r->mask_name.empty() && r->mask_level == 0) && r->gpu_kind == 0;
}

// The record of a layer node (nullptr for nodes without one).
inline LayerRecord* layer_of(const Node* n) { return n ? static_cast<LayerRecord*>(n->payload) : nullptr; }

// The current layer path that relative names start from ("W0" after start-up).
extern std::string g_current_layer_path;

// ---- buffers -----------------------------------------------------------------------------------

// Sizes a pixel buffer for width x height (one spare row and one spare word) filled with
// `fill`. Width or height above 8192: the size message and error 100010, -1. No memory: the
// memory message, -2 (the caller decides what to raise). The buffer is empty after a failure.
int allocate_pixel_buffer(std::vector<uint32_t>* v, int width, int height, uint32_t fill);
// Sizes a record's base buffer for width x height and fills it with `fill`; the adjusted copy is
// dropped. Width above 8192: the size message and error 100010; no memory: error 104030. The
// record keeps no buffer after a failure. 0 or -1.
int allocate_layer_pixels(LayerRecord* rec, int width, int height, uint32_t fill);

// ---- names and nodes ---------------------------------------------------------------------------

// Name plus "." plus the decimal number ("A", -3 gives "A.-3").
std::string numbered_name(std::string_view name, int64_t number);
// The same name composed in place, without allocating when it is short (a lookup's scratch).
class NumberedName {
public:
    NumberedName(std::string_view name, int64_t number);
    std::string_view text() const { return text_; }

private:
    char small_[64];
    std::string large_;
    std::string_view text_;
};
// True for a name that resolve_layer_name turns into one picture of the current canvas without an
// error: not empty, no ':' or '/', and not a dot together with a space.
bool plain_layer_name(std::string_view text);
// Resolves a layer name against the current layer path into a full path below the root and a
// kind (1 when the name ends in "/", a canvas). 0, or -1 after error 100242 (a space where paths
// are normalised, unless allow_spaces). A name that normalises to nothing gives "" and kind 0.
int resolve_layer_name(std::string_view text, bool allow_spaces, std::string* path, int* kind);
// The canvas the current layer path names (nullptr when it is missing). The walk is kept until the
// tree's shape or the current path changes.
Node* current_canvas();
// The layer at path below start: mode FIND_LEAF picture layers (through the name index),
// FIND_CONTAINER canvases, FIND_ANY either; every component before the last must be a canvas.
Node* find_layer(Node* start, std::string_view path, int mode);
// Creates a node (no record yet) at path below root. Errors: a missing directory component
// 100230, an empty path 900020, a full container 900080. nullptr after an error.
Node* create_layer_node(Node* root, std::string_view path, uint8_t kind, int64_t key);
// A fresh record with the defaults (reference count 1).
LayerRecord* attach_new_record(Node* node);
// The node shares an existing record (an alias); the record's count grows by one.
void attach_shared_record(Node* node, LayerRecord* rec);
// A canvas node with a cleared buffer, wholly dirty and invalidated. nullptr after an error.
Node* create_canvas(Node* root, std::string_view path, int width, int height, int64_t key);
// Gives a canvas a new size: cleared buffer, whole canvas dirty. 0 or -1.
int resize_canvas(Node* canvas, int width, int height);
// Moves a node among its siblings by a new order key.
void set_order_key(Node* node, int64_t key);
// Exchanges keys, names and hashes of two layers; mode 1 also x and y; mode 2 also visible,
// opacity, mask level and softness and blend mode.
void swap_layers(Node* a, Node* b, int mode);
// Destroys a layer (a canvas with its whole subtree), releasing its record with the last node.
void destroy_layer(Node* node);
// The n-th child from the top (1 = topmost), or nullptr.
Node* nth_child_from_top(const Node* container, int64_t n);

// What read_layer_pixel returns.
enum PixelRead { PIXEL_COLOUR = 0, PIXEL_ALPHA = 1, PIXEL_WHOLE = 2 };
// The pixel of a layer under window point (wx, wy) (the layer's ancestors' positions added):
// colour (blue + green * 256 + red * 65536), alpha byte or whole value; -1 outside the layer.
int64_t read_layer_pixel(const Node* layer, int64_t wx, int64_t wy, int what);

// The layer whose pixels receive frames drawn through textures (none while the CPU composes).
void set_screen_layer(Node* node);
Node* screen_layer();

// ---- dirty rectangles --------------------------------------------------------------------------

// Adds a rectangle (in the canvas's coordinates) to a canvas's dirty rectangle, clipped to the
// canvas when it has a size. -1 (and nothing added) when it lies entirely outside.
int add_dirty_rect(LayerRecord* canvas, const Rect& r);
// Marks a layer's whole area dirty in every canvas above it (not the root).
void invalidate_layer(const Node* node);
// A canvas: adds the bounds of its drawable pictures (and, recursively, of every canvas below)
// to their canvases, then carries its own dirty rectangle up to every ancestor.
void propagate_dirty(const Node* canvas);
// Invalidate for a picture, propagate for a canvas.
void mark_layer_changed(const Node* node);
// End of a frame tick: every canvas forgets this frame's rectangles and flags.
void reset_frame_state();

// ---- start-up ----------------------------------------------------------------------------------

// The root record (window size) and the main window's canvas "W0"; the current path becomes
// "W0". 0 or -1.
int create_layer_tree(int width, int height);
// Frees the whole layer tree.
void destroy_layer_tree();

}  // namespace zv
