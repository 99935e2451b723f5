/*
 * Creates, sizes, shares, swaps and destroys the layer records hung on the layer tree's nodes, and
 * keeps each canvas's dirty rectangle for the frame. A node comes from create_layer_node, then
 * gets a fresh record (refs 1) or a shared one (refs raised); free_layer_payload, installed as
 * every such node's hook, drops one reference per node and deletes the record at zero. Changes
 * travel upward: mark_layer_changed invalidates a picture's whole area or gathers a canvas's
 * children, and carry_up shifts the rectangle by each position into every canvas below the root,
 * until reset_frame_state clears the frame. create_layer_tree must run before names resolve
 * against g_current_layer_path.
 */
#include "graphics/layer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "graphics/roots.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"

namespace zv {

// Relative layer names start here; create_layer_tree sets it back to "W0" as well.
std::string g_current_layer_path = "W0";

namespace {
Node* g_screen_layer = nullptr;
}  // namespace

void set_screen_layer(Node* node) { g_screen_layer = node; }
Node* screen_layer() { return g_screen_layer; }

Rect rect_union(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

Rect rect_intersect(const Rect& a, const Rect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

namespace {

// Each node holding the record gives back one reference through this hook; the node that brings
// the count to 0 deletes the record.
void free_layer_payload(void* p) {
    auto* rec = static_cast<LayerRecord*>(p);
    // A count already at 0 or below is not decreased again and the record not freed twice.
    if (rec->refs <= 0) return;
    if (--rec->refs == 0) delete rec;
}

void report_too_large(int width, int height) {
    text_box(EngineText::PICTURE_TOO_LARGE, {width, height});
    error_positioned(ERR_OUT_OF_MEMORY, 1);
}

}  // namespace

// Both sides are checked against LAYER_MAX_WIDTH, and a negative size is reported as too large.
// The size is computed in size_t, so 8192 x 8193 + 1 does not overflow; 640 x 480 gives 640 * 481
// + 1 = 307841 words.
int allocate_pixel_buffer(std::vector<uint32_t>* v, int width, int height, uint32_t fill) {
    if (width > LAYER_MAX_WIDTH || width < 0 || height < 0 || height > LAYER_MAX_WIDTH) {
        v->clear();
        report_too_large(width, height);
        return -1;
    }
    try {
        v->assign(size_t(width) * size_t(height + 1) + 1, fill);
    } catch (const std::bad_alloc&) {
        v->clear();
        text_box(EngineText::PICTURE_NO_MEMORY, {"", width, height});
        return -2;
    }
    return 0;
}

int allocate_layer_pixels(LayerRecord* rec, int width, int height, uint32_t fill) {
    // Dropped first so a stale tone copy of the old size is never current over the new buffer.
    rec->drop_adjusted();
    const int r = allocate_pixel_buffer(&rec->base, width, height, fill);
    // -1 has already raised its error inside allocate_pixel_buffer; only the no-memory case is
    // raised here.
    if (r == -2) error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {""});
    return r == 0 ? 0 : -1;
}

// ---- names -------------------------------------------------------------------------------------

NumberedName::NumberedName(std::string_view name, int64_t number) {
    // 24 bytes hold any int64, the longest being 20 characters. "A", -3 needs 1 + 1 + 2 = 4 bytes
    // and stays in small_; only a total above 64 uses large_. text_ points into this object's own
    // storage, so it is valid only while the object lives.
    char digits[24];
    const size_t n = size_t(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
    char* out = small_;
    if (name.size() + 1 + n > sizeof small_) {
        large_.resize(name.size() + 1 + n);
        out = large_.data();
    }
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '.';
    std::memcpy(out + name.size() + 1, digits, n);
    text_ = std::string_view(out, name.size() + 1 + n);
}

std::string numbered_name(std::string_view name, int64_t number) {
    return std::string(NumberedName(name, number).text());
}

bool plain_layer_name(std::string_view text) {
    // separator starts true for "", so an empty name is never plain. "a b" and "a.b" are plain,
    // "a. b" is not.
    bool separator = text.empty(), dot = false, space = false;
    for (char ch : text) {
        separator |= ch == ':' || ch == '/';
        dot |= ch == '.';
        space |= ch == ' ';
    }
    return !separator && !(dot && space);
}

int resolve_layer_name(std::string_view text, bool allow_spaces, std::string* path, int* kind) {
    return resolve_node_name(text, g_current_layer_path, allow_spaces, path, kind);
}

// The walk is cached, nullptr included, and repeated only when the tree's shape generation or the
// path changes; the all-ones generation forces the first walk.
Node* current_canvas() {
    static struct {
        uint64_t generation = ~uint64_t(0);
        std::string path;
        Node* node = nullptr;
    } walked;
    if (walked.generation != tree_shape_generation() || walked.path != g_current_layer_path) {
        std::string_view last;
        // The trailing "/" makes every component a directory, so the walk ends on the canvas the
        // path names.
        walked.node = walk_path_parents(&g_layer_root, g_current_layer_path + "/", &last, nullptr);
        walked.path = g_current_layer_path;
        walked.generation = tree_shape_generation();
    }
    return walked.node;
}

Node* find_layer(Node* start, std::string_view path, int mode) {
    std::string_view last;
    Node* dir = walk_path_parents(start, path, &last, nullptr);
    // A path ending in "/" leaves no last component and finds nothing.
    if (!dir || last.empty()) return nullptr;
    return find_child(dir, last, mode);
}

Node* create_layer_node(Node* root, std::string_view path, uint8_t kind, int64_t key) {
    std::string_view last, missing;
    Node* dir = walk_path_parents(root, path, &last, &missing);
    if (!dir) {
        error_positioned_formatted(ERR_LAYER_PATH_MISSING, 1, {missing});
        return nullptr;
    }
    if (last.empty()) {
        error_positioned(ERR_EMPTY_LAYER_NAME, 1);
        return nullptr;
    }
    Node* n = create_child(dir, last, key, kind);
    if (!n) error_positioned(ERR_NODE_FULL, 1);
    return n;
}

LayerRecord* attach_new_record(Node* node) {
    // nothrow new lets a failed allocation raise the script error instead of throwing.
    auto* rec = new (std::nothrow) LayerRecord();
    if (!rec) {
        error_positioned(ERR_OUT_OF_MEMORY, 1);
        return nullptr;
    }
    node->payload = rec;
    node->free_payload = free_layer_payload;
    return rec;
}

void attach_shared_record(Node* node, LayerRecord* rec) {
    rec->refs++;
    node->payload = rec;
    node->free_payload = free_layer_payload;
}

Node* create_canvas(Node* root, std::string_view path, int width, int height, int64_t key) {
    Node* n = create_layer_node(root, path, NODE_CONTAINER, key);
    if (!n) return nullptr;
    if (!attach_new_record(n) || resize_canvas(n, width, height) != 0) {
        // A record already attached is released through the hook that destroy_node triggers.
        destroy_node(n);
        return nullptr;
    }
    return n;
}

int resize_canvas(Node* canvas, int width, int height) {
    LayerRecord* rec = layer_of(canvas);
    if (!rec) return -1;
    // Invalidating before the resize marks the old area in the ancestors, so a shrunken canvas's
    // uncovered part is redrawn; the second call marks the new area.
    invalidate_layer(canvas);
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (allocate_layer_pixels(rec, width, height, 0) != 0) return -1;
    rec->width = rec->base_width = width;
    rec->height = rec->base_height = height;
    rec->dirty = whole_rect(rec);
    rec->dirty_flag = 1;
    rec->whole_flag = 1;
    rec->needs_present = 1;
    invalidate_layer(canvas);
    return 0;
}

void set_order_key(Node* node, int64_t key) { rekey(node, key); }

// If a node has no record, only names and keys are exchanged. Keys swap too, so each node takes
// the other's place among its siblings.
void swap_layers(Node* a, Node* b, int mode) {
    if (!a || !b || a == b) return;
    mark_layer_changed(a);
    mark_layer_changed(b);
    const int64_t ka = a->key, kb = b->key;
    const std::string na = a->name, nb = b->name;
    // Take both names out first so the sibling index never holds one name twice.
    rename_node(a, "\x01");
    rename_node(b, na);
    rename_node(a, nb);
    rekey(a, kb);
    rekey(b, ka);
    LayerRecord* ra = layer_of(a);
    LayerRecord* rb = layer_of(b);
    if (!ra || !rb || mode < 1) return;
    std::swap(ra->x, rb->x);
    std::swap(ra->y, rb->y);
    std::swap(ra->fine_x, rb->fine_x);
    std::swap(ra->fine_y, rb->fine_y);
    if (mode < 2) return;
    std::swap(ra->visible, rb->visible);
    std::swap(ra->opacity, rb->opacity);
    std::swap(ra->mask_level, rb->mask_level);
    std::swap(ra->mask_softness, rb->mask_softness);
    std::swap(ra->blend, rb->blend);
}

namespace {

// Clears every display window's hold on a record that is going away.
void release_window_root(LayerRecord* rec, const Node* node) {
    rec->window_root = 0;
    for (WindowCanvas& w : g_window_canvases)
        if (w.shown_layer == node) w.shown_layer = nullptr;
}

// Removing back() each time empties the child list without invalidating the loop; window and
// screen holds are dropped before the node is freed.
void destroy_subtree(Node* node) {
    // Children first (each child's own children before it).
    while (!node->children.empty()) destroy_subtree(node->children.back().get());
    LayerRecord* rec = layer_of(node);
    if (rec && rec->window_root) release_window_root(rec, node);
    if (g_screen_layer == node) g_screen_layer = nullptr;
    destroy_node(node);  // unlinks; the payload hook releases the record
}

}  // namespace

void destroy_layer(Node* node) {
    // The root has no parent and is never destroyed here.
    if (!node || !node->parent) return;
    // Marked before removal so the area the layer covered is redrawn.
    mark_layer_changed(node);
    destroy_subtree(node);
}

// Children run bottom to top, so with 3 children n = 1 picks index 2 and n = 3 index 0.
Node* nth_child_from_top(const Node* container, int64_t n) {
    const int64_t count = int64_t(container->children.size());
    if (n < 1 || n > count) return nullptr;
    return container->children[size_t(count - n)].get();
}

int64_t read_layer_pixel(const Node* layer, int64_t wx, int64_t wy, int what) {
    const LayerRecord* rec = layer_of(layer);
    if (!rec) return -1;
    int64_t lx = 0, ly = 0;
    // Positions of the layer and each ancestor below the root add up. A picture at (10, 5) in W0
    // at (0, 0) maps window point (12, 7) to pixel (2, 2).
    for (const Node* n = layer; n && n->parent; n = n->parent) {
        const LayerRecord* r = layer_of(n);
        if (!r) break;
        lx += r->x;
        ly += r->y;
    }
    const int64_t px = wx - lx, py = wy - ly;
    if (px < 0 || py < 0 || px >= rec->width || py >= rec->height) return -1;
    const std::vector<uint32_t>& pixels = rec->use_adjusted ? rec->adjusted : rec->base;
    const size_t at = size_t(py * rec->width + px);
    if (at >= pixels.size()) return -1;
    const uint32_t p = pixels[at];
    switch (what) {
        case PIXEL_ALPHA: return int64_t(p >> 24);
        case PIXEL_WHOLE: return int64_t(p);
        default: return int64_t(p & 0xFFFFFF);
    }
}

// ---- dirty rectangles --------------------------------------------------------------------------

namespace {

// A canvas with a size clips rectangles to itself; a pure group (size 0) clips nothing.
bool clips(const LayerRecord* c) { return c->width > 0 && c->height > 0; }

}  // namespace

// The frame's first rectangle replaces dirty; later ones are unioned with it. Only a sized canvas
// can reject one.
int add_dirty_rect(LayerRecord* c, const Rect& in) {
    const Rect r = clips(c) ? rect_intersect(in, whole_rect(c)) : in;
    if (clips(c) && rect_empty(r)) return -1;
    c->needs_present = 1;
    c->dirty = c->invalidations == 0 ? r : rect_union(c->dirty, r);
    c->dirty_flag = 1;
    c->invalidations++;
    return 0;
}

namespace {

// Carries a rectangle in node's coordinates up through every ancestor canvas (not the root).
void carry_up(const Node* node, Rect r) {
    // The loop stops at a child of the root, so the root's record is never dirtied. A rectangle
    // (0, 0, 9, 9) of a picture at (100, 50) arrives as (100, 50, 109, 59), and carrying stops
    // once it falls wholly outside a canvas.
    for (const Node* n = node; n->parent && n->parent->parent; n = n->parent) {
        const LayerRecord* child = layer_of(n);
        LayerRecord* parent = layer_of(n->parent);
        if (!child || !parent) return;
        r = rect_moved(r, child->x, child->y);
        if (add_dirty_rect(parent, r) != 0) return;
        if (clips(parent)) r = rect_intersect(r, whole_rect(parent));
    }
}

// Adds the bounds of every drawable picture below a canvas to its own canvas; each canvas below
// then adds its rectangle to its parent, so a change deep inside reaches this canvas.
void gather_children(const Node* canvas) {
    LayerRecord* rec = layer_of(canvas);
    if (!rec) return;
    for (const auto& c : canvas->children) {
        const LayerRecord* r = layer_of(c.get());
        if (!r) continue;
        if (c->kind == NODE_CONTAINER) {
            // Recursing first completes the inner canvas's dirty rectangle before it is added
            // here; a hidden or clean canvas adds nothing.
            gather_children(c.get());
            if (r->dirty_flag && r->visible) add_dirty_rect(rec, rect_moved(r->dirty, r->x, r->y));
        } else if (drawn_layer(r)) {
            // Every drawn picture adds its whole bounds, whether or not it changed.
            add_dirty_rect(rec, {r->x, r->y, r->x + r->width - 1, r->y + r->height - 1});
        }
    }
}

}  // namespace

void invalidate_layer(const Node* node) {
    const LayerRecord* rec = layer_of(node);
    if (!rec || !node->parent) return;
    carry_up(node, whole_rect(rec));
}

void propagate_dirty(const Node* canvas) {
    const LayerRecord* rec = layer_of(canvas);
    if (!rec || !canvas->parent) return;
    gather_children(canvas);
    if (rec->dirty_flag) carry_up(canvas, rec->dirty);
}

namespace {

void mark_one(const Node* node) {
    if (node->kind == NODE_CONTAINER)
        propagate_dirty(node);
    else
        invalidate_layer(node);
}

// Every other node that shows the record (aliases may sit anywhere in the tree).
void mark_aliases(const Node* from, const Node* except, const LayerRecord* rec) {
    // The whole tree is searched from the given node; mark_layer_changed calls this only when the
    // record has more than one reference.
    for (const auto& c : from->children) {
        if (c.get() != except && c->payload == rec) mark_one(c.get());
        if (!c->children.empty()) mark_aliases(c.get(), except, rec);
    }
}

}  // namespace

void mark_layer_changed(const Node* node) {
    if (!node) return;
    mark_one(node);
    // A change through one name shows through every name of a shared record.
    const LayerRecord* rec = layer_of(node);
    if (rec && rec->refs > 1) mark_aliases(&g_layer_root, node, rec);
}

namespace {

void reset_canvas(Node* node) {
    LayerRecord* r = layer_of(node);
    if (r) {
        // The count of this frame's rectangles is kept for the next frame before being cleared;
        // only canvases are visited.
        r->prev_invalidations = r->invalidations;
        r->invalidations = 0;
        r->needs_present = 0;
        r->dirty_flag = 0;
        r->changed = EMPTY_RECT;
    }
    for (const auto& c : node->children)
        if (c->kind == NODE_CONTAINER) reset_canvas(c.get());
}

}  // namespace

// The root's own record is not reset, as carry_up never dirties it.
void reset_frame_state() {
    for (const auto& c : g_layer_root.children)
        if (c->kind == NODE_CONTAINER) reset_canvas(c.get());
}

// ---- start-up ----------------------------------------------------------------------------------

int create_layer_tree(int width, int height) {
    // Destroying first lets a repeated call start from an empty tree. The root record gets the
    // window size but no buffer.
    destroy_layer_tree();
    LayerRecord* root = attach_new_record(&g_layer_root);
    if (!root) return -1;
    root->width = root->base_width = width;
    root->height = root->base_height = height;
    g_current_layer_path = "W0";
    Node* w0 = create_canvas(&g_layer_root, "W0", width, height, 1);
    if (!w0) return -1;
    layer_of(w0)->window_root = 1;
    g_window_canvases[0].shown_layer = w0;
    return 0;
}

// Window and screen pointers are cleared first, so none point into freed nodes. The root's hook is
// called directly because the root itself is never destroyed; clearing the fields makes a second
// call free nothing.
void destroy_layer_tree() {
    g_screen_layer = nullptr;
    for (WindowCanvas& w : g_window_canvases) w.shown_layer = nullptr;
    clear_children(&g_layer_root);
    if (g_layer_root.payload && g_layer_root.free_payload) g_layer_root.free_payload(g_layer_root.payload);
    g_layer_root.payload = nullptr;
    g_layer_root.free_payload = nullptr;
}

}  // namespace zv
