#include "graphics/compositor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/run_state.h"
#include "core/worker_pool.h"
#include "graphics/blend_kernels.h"
#include "graphics/layer.h"
#include "graphics/roots.h"

namespace zv {

namespace {

enum DrawTable { TABLE_PLAIN, TABLE_ALPHA, TABLE_MASKED, TABLE_MASKED_ALPHA, CLEAR_ROWS };

// One step of a composition: a layer drawn into (or, CLEAR_ROWS, a rectangle cleared in) the
// target, over the target rows dy .. dy + height - 1.
struct DrawJob {
    DrawTable table = TABLE_PLAIN;
    int index = 0;  // kernel index in the table
    const LayerRecord* src_rec = nullptr;
    const uint32_t* src = nullptr;
    int64_t src_w = 0;
    const uint32_t* mask = nullptr;  // same size as the source
    int width = 0, height = 0;       // the drawn part
    int64_t sx = 0, sy = 0, dx = 0, dy = 0;
    int32_t weights[256] = {};
};

// The steps of one composition into one target, run when the walk is complete. They are run in
// tiles of rows: every step that touches a tile is applied to it, in order, before the next
// tile, so a tile of the target stays in the cache while all its layers are blended in. Each
// target row sees exactly the kernel calls it would see step by step, so the bytes are the same
// whatever the tiling and however the rows are shared among the workers.
struct DrawList {
    uint32_t* target = nullptr;
    int64_t target_w = 0;
    std::vector<DrawJob> jobs;
    int64_t top = INT64_MAX, bottom = -1;  // target rows touched
    int64_t pixels = 0;                    // work, for the choice of workers
    int bands = 1;

    DrawJob& add() {
        jobs.emplace_back();
        return jobs.back();
    }
    void added() {
        const DrawJob& j = jobs.back();
        top = std::min(top, j.dy);
        bottom = std::max(bottom, j.dy + j.height - 1);
        pixels += int64_t(j.width) * j.height;
    }
};

constexpr int64_t TILE_ROWS = 32;

void run_rows(const DrawList& list, const DrawJob& j, int64_t from, int64_t to) {
    // The opacity is read again for every row.
    for (int64_t y = from; y <= to; ++y) {
        uint8_t* d = reinterpret_cast<uint8_t*>(list.target + y * list.target_w + j.dx);
        if (j.table == CLEAR_ROWS) {
            std::memset(d, 0, size_t(j.width) * 4);
            continue;
        }
        const int64_t at = (j.sy + y - j.dy) * j.src_w + j.sx;
        const uint8_t* s = reinterpret_cast<const uint8_t*>(j.src + at);
        const int opacity = std::clamp<int>(j.src_rec->opacity, 0, 256);
        switch (j.table) {
            case TABLE_PLAIN: g_pixel_kernels.plain[j.index](d, s, opacity, j.width); break;
            case TABLE_ALPHA: g_pixel_kernels.alpha[j.index](d, s, opacity, j.width); break;
            case TABLE_MASKED:
                g_pixel_kernels.masked[j.index](d, s, reinterpret_cast<const uint8_t*>(j.mask + at), j.weights,
                                                j.width);
                break;
            case TABLE_MASKED_ALPHA:
                g_pixel_kernels.masked_alpha[j.index](d, s, reinterpret_cast<const uint8_t*>(j.mask + at), j.weights,
                                                      j.width);
                break;
            case CLEAR_ROWS: break;
        }
    }
}

// Band `band` of the touched rows, tile by tile.
void run_band(int band, void* ctx) {
    const DrawList& list = *static_cast<const DrawList*>(ctx);
    const int64_t rows = list.bottom - list.top + 1;
    const int64_t first = list.top + band * rows / list.bands;
    const int64_t end = list.top + (band + 1) * rows / list.bands;
    for (int64_t tile = first; tile < end; tile += TILE_ROWS) {
        const int64_t tile_end = std::min(end, tile + TILE_ROWS) - 1;
        for (const DrawJob& j : list.jobs) {
            const int64_t from = std::max(tile, j.dy), to = std::min(tile_end, j.dy + j.height - 1);
            if (from <= to) run_rows(list, j, from, to);
        }
    }
}

void run_list(DrawList& list) {
    if (list.jobs.empty() || list.bottom < list.top) return;
    const int pool = worker_pool_size();
    const int64_t rows = list.bottom - list.top + 1;
    if (pool > 1 && list.pixels >= COMPOSE_POOL_MIN_PIXELS && rows >= 2 * TILE_ROWS) {
        list.bands = int(std::min<int64_t>(pool, rows / TILE_ROWS));
        if (run_on_workers(list.bands, run_band, &list) == 0) return;
    }
    list.bands = 1;
    run_band(0, &list);
}

// Buffers a composition has stopped pointing records at, kept until its steps have run: a step
// listed earlier in the walk may still read one (a mask drawn before its own adjustment in this
// frame reads the copy it had then). Freed when the top-level composition returns.
using RetiredBuffers = std::vector<std::vector<uint32_t>>;

// Brings the current pixels of a layer up to date with its tone and saturation: the adjusted
// copy is made at most once per frame. A copy it replaces or drops goes to `retired`. 0 or -1.
int update_adjusted(LayerRecord* r, RetiredBuffers& retired) {
    if (uint32_t(r->tone) == TONE_NEUTRAL && r->saturation == SATURATION_NEUTRAL) {
        if (r->use_adjusted) {
            retired.push_back(std::move(r->adjusted));
            r->drop_adjusted();
        }
        return 0;
    }
    // Drawn twice in a frame (two names, or a canvas composed and then the window): the copy made
    // the first time is used again, and stays where the steps already queued point.
    if (r->use_adjusted && r->adjust_valid && r->adjust_stamp == g_run.frame_counter) return 0;
    if (r->base.empty()) return 0;
    std::vector<uint32_t> out;
    if (allocate_pixel_buffer(&out, r->width, r->height, 0) != 0) return -1;
    const size_t pixels = size_t(r->width) * size_t(r->height);
    if (pixels > r->base.size()) return 0;
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    const auto* src = reinterpret_cast<const uint8_t*>(r->base.data());
    if (uint32_t(r->tone) != TONE_NEUTRAL) {
        tone_row(dst, src, uint32_t(r->tone) & 0xFFFFFF, int(pixels));
        src = dst;
    }
    if (r->saturation != SATURATION_NEUTRAL) saturation_row(dst, src, r->saturation, int(pixels));
    if (!r->adjusted.empty()) retired.push_back(std::move(r->adjusted));
    r->adjusted = std::move(out);
    r->use_adjusted = 1;
    r->adjust_valid = 1;
    r->adjust_stamp = g_run.frame_counter;
    return 0;
}

// The canvas everything is drawn into in direct mode, and its steps.
struct Target {
    LayerRecord* rec = nullptr;
    DrawList list;
};

Rect bounds_of(const LayerRecord* r) { return {r->x, r->y, r->x + r->width - 1, r->y + r->height - 1}; }

bool occludes(const Node* child, bool direct, const Rect& area) {
    if (direct && child->kind == NODE_CONTAINER) return false;  // its own pixels are never drawn
    LayerRecord* r = layer_of(child);
    if (!r || !r->visible || r->blend != BLEND_NORMAL || r->opacity < 256 || r->alpha || r->gpu_kind != 0) return false;
    if (!r->mask_name.empty() && r->mask_level != 256) return false;
    if (r->base.empty()) return false;
    const Rect b = bounds_of(r);
    return b.left <= area.left && b.top <= area.top && b.right >= area.right && b.bottom >= area.bottom;
}

int draw_child(Node* child, LayerRecord* r, const Rect& part, DrawList& list, int64_t ox, int64_t oy,
               RetiredBuffers& retired) {
    // part: the target rectangle to draw, inside the child's bounds moved by (ox, oy).
    LayerRecord* mask = nullptr;
    if (!r->mask_name.empty()) {
        std::string path;
        int kind = 0;
        if (resolve_layer_name(r->mask_name, false, &path, &kind) != 0) return -1;
        mask = layer_of(find_layer(&g_layer_root, path, FIND_LEAF));
        if (mask && !mask->pixels()) mask = nullptr;
    }
    if (r->base.empty()) return 0;
    if (update_adjusted(r, retired) != 0) return -1;

    const int mode = r->blend < BLEND_MODE_COUNT ? int(r->blend) : int(BLEND_NORMAL);
    const int opacity = std::clamp<int>(r->opacity, 0, 256);
    const bool use_mask = mask && (r->alpha ? r->mask_level < 256 : r->mask_level <= 255);
    if (use_mask && (mask->width != r->width || mask->height != r->height)) {
        error_positioned_formatted(ERR_MASK_SIZE_MISMATCH, 1,
                                   {child->name, r->width, r->height, r->mask_name, mask->width, mask->height});
        return -1;
    }
    DrawJob& job = list.add();
    job.src_rec = r;
    job.src = r->pixels();
    job.src_w = r->width;
    job.width = int(part.right - part.left + 1);
    job.height = int(part.bottom - part.top + 1);
    job.dx = part.left;
    job.dy = part.top;
    job.sx = part.left - (r->x + ox);
    job.sy = part.top - (r->y + oy);
    if (use_mask) {
        build_mask_weights(job.weights, opacity, r->mask_level, r->mask_softness);
        job.mask = mask->pixels();
        job.table = r->alpha ? TABLE_MASKED_ALPHA : TABLE_MASKED;
        job.index = masked_kernel_index(mode);
    } else {
        job.table = r->alpha ? TABLE_ALPHA : TABLE_PLAIN;
        job.index = opacity_kernel_index(mode, opacity);
    }
    list.added();
    return 0;
}

void clear_rows(DrawList& list, const Rect& a) {
    DrawJob& job = list.add();
    job.table = CLEAR_ROWS;
    job.dx = a.left;
    job.dy = a.top;
    job.width = int(a.right - a.left + 1);
    job.height = int(a.bottom - a.top + 1);
    list.added();
}

// Composes canvas node k. direct: into the target t (the window canvas), the canvas lying at
// (ox, oy) in it; `clip` is the part of k to redraw in k's coordinates (for the window canvas
// itself its dirty rectangle). Nested: into k's own buffer, clipped to `clip`.
int compose(Node* k, Target* t, int depth, int64_t ox, int64_t oy, const Rect& clip, RetiredBuffers& retired) {
    LayerRecord* K = layer_of(k);
    if (!K) return 0;
    const bool direct = t != nullptr;
    const bool pure = direct && (K->width <= 0 || K->height <= 0);
    K->alpha = direct ? 1 : 0;
    // A canvas inside the one being composed is redrawn over the whole part asked for, whatever
    // its dirty state: in direct mode its own buffer is not drawn at all, and in nested mode that
    // buffer may be stale, because the window's direct compositions never draw into it while
    // every frame resets its dirty state.
    if (!pure && depth == 0 && !K->dirty_flag) return 0;
    if (!pure && K->base.empty()) return 0;

    // The area to redraw, in k's coordinates.
    Rect area;
    if (depth >= 1)
        area = clip;
    else if (direct)
        area = K->dirty;
    else
        area = rect_intersect(K->dirty, clip);
    if (!pure) area = rect_intersect(area, whole_rect(K));

    if (depth == 0) {
        const Rect whole = whole_rect(K);
        if (K->whole_flag) {
            K->changed = whole;
            K->whole_flag = 0;
        } else {
            K->changed = rect_union(K->changed, rect_intersect(K->dirty, whole));
        }
    }
    if (rect_empty(area)) return 0;

    // Nested mode: k's own steps, run into its base pixels once its children are walked (a canvas
    // below is composed, and its steps run, before k's step that draws it). A tone or saturation
    // copy is made from those pixels when k itself is drawn.
    DrawList own;
    own.target = K->base.data();
    own.target_w = K->width;
    DrawList& list = direct ? t->list : own;
    const int64_t target_w = list.target_w;
    const int64_t tx = direct ? ox : 0, ty = direct ? oy : 0;  // k's origin in the target
    const Rect target_clip = direct ? t->rec->dirty : Rect{0, 0, target_w - 1, int64_t(K->height) - 1};

    // Occlusion: the topmost child that hides the whole area is where drawing starts.
    size_t start = 0;
    bool occluded = false;
    if (!pure) {
        for (size_t i = k->children.size(); i-- > 0;) {
            if (occludes(k->children[i].get(), direct, area)) {
                start = i;
                occluded = true;
                break;
            }
        }
        if (!occluded && (!direct || depth == 0)) clear_rows(list, rect_moved(area, tx, ty));
    }

    for (size_t i = start; i < k->children.size(); ++i) {
        Node* child = k->children[i].get();
        LayerRecord* r = layer_of(child);
        if (!r) continue;
        if (child->kind == NODE_CONTAINER) {
            // A hidden canvas hides everything in it in both modes.
            if (direct && (!r->visible || r->opacity == 0)) continue;
            const bool child_pure = direct && (r->width <= 0 || r->height <= 0);
            Rect part = child_pure ? area : rect_intersect(area, bounds_of(r));
            part = rect_moved(part, -r->x, -r->y);
            if (!rect_empty(part) || child_pure) {
                if (compose(child, t, depth + 1, ox + r->x, oy + r->y, part, retired) != 0) return -1;
            }
            if (direct) continue;
        }
        if (!drawn_layer(r)) continue;
        Rect part = rect_intersect(bounds_of(r), area);
        if (rect_empty(part)) continue;
        part = rect_intersect(rect_moved(part, tx, ty), target_clip);
        if (rect_empty(part)) continue;
        if (draw_child(child, r, part, list, tx, ty, retired) != 0) return -1;
    }
    if (!direct) {
        run_list(own);
        K->adjust_valid = 0;  // its copy, if any, no longer follows the pixels
    }
    return 0;
}

// What each window's last composition redrew.
static_assert(WINDOW_COUNT == 4, "one empty rectangle per window below");
std::array<Rect, WINDOW_COUNT> g_composed_area = {EMPTY_RECT, EMPTY_RECT, EMPTY_RECT, EMPTY_RECT};

}  // namespace

Rect last_composed_area(int index) {
    return index >= 0 && index < WINDOW_COUNT ? g_composed_area[size_t(index)] : EMPTY_RECT;
}

int compose_window(int index) {
    if (index < 0 || index >= WINDOW_COUNT) return -1;
    g_composed_area[size_t(index)] = EMPTY_RECT;
    const WindowCanvas& w = g_window_canvases[size_t(index)];
    if (!w.shown_layer) return g_run.quit;
    LayerRecord* c = layer_of(w.shown_layer);
    // A window canvas without a size (a script may resize it to nothing) has nothing to draw into.
    if (!c || !c->visible || c->width <= 0 || c->height <= 0) return g_run.quit;
    // A window that was painted black (its canvas hidden or missing) missed the changes of that
    // time: it comes back with the whole canvas recomposed.
    if (!w.picture_shown) {
        add_dirty_rect(c, whole_rect(c));
        c->whole_flag = 1;
    }
    if (!c->needs_present) return g_run.quit;
    Target t;
    t.rec = c;
    t.list.target = c->pixels();
    t.list.target_w = c->width;
    if (!t.list.target) return g_run.quit;
    g_composed_area[size_t(index)] = rect_intersect(c->dirty, whole_rect(c));
    RetiredBuffers retired;
    if (compose(w.shown_layer, &t, 0, 0, 0, whole_rect(c), retired) != 0) return -1;
    run_list(t.list);
    return g_run.quit;
}

int compose_canvas(Node* canvas) {
    LayerRecord* c = layer_of(canvas);
    if (!c || canvas->kind != NODE_CONTAINER) return -1;
    if (c->width <= 0 || c->height <= 0) return 0;
    const Rect whole = whole_rect(c);
    c->dirty = c->dirty_flag ? rect_union(c->dirty, whole) : whole;
    c->dirty_flag = 1;
    RetiredBuffers retired;
    return compose(canvas, nullptr, 0, 0, 0, whole, retired);
}

}  // namespace zv
