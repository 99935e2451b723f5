// LAYEROP: one picture operation on a rectangle of a source layer, its result placed into a
// destination picture or back into the source.
//
// The command resolves its layers, works out the rectangle, then runs the first selector given in
// the catalogue's order (OPERATIONS below). The arithmetic lives in the picture modules
// (picture_filters, picture_merges, resample, scalers, text); this file decides which pixels each
// operation reads, where its result goes, which layers are invalidated and what errors it raises.
#include "graphics/layerop.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/settings.h"
#include "core/worker_pool.h"
#include "formats/commands.h"
#include "graphics/blend_kernels.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/layer_args.h"
#include "graphics/picture_filters.h"
#include "graphics/picture_merges.h"
#include "graphics/resample.h"
#include "graphics/roots.h"
#include "graphics/scalers.h"
#include "graphics/text_commands.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "script/evaluator.h"
#include "script/machine.h"
#include "script/tables.h"

namespace zv {

namespace {

namespace OP = argid::LAYEROP;

// What every operation works with: the layers, the rectangle and the two values.
struct Operation {
    const char* command = nullptr;
    Node* src_node = nullptr;
    LayerRecord* src = nullptr;
    Node* dst_node[3] = {nullptr, nullptr, nullptr};  // ids 1, 2, 3
    LayerRecord* dst[3] = {nullptr, nullptr, nullptr};
    bool dst_created[3] = {false, false, false};
    Rect rect{0, 0, 0, 0};  // ids 12..15, clamped for the operations that clamp
    int64_t a = 0, b = 0;   // ids 9 and 10
    int selector = 0;       // the argument id of the running operation
};

// Values A and B are integer expressions evaluated when the command runs; a command table that
// types them as numbers has them evaluated by the fetch already.
int64_t value_of(int id) {
    if (!has_arg(id)) return 0;
    const ArgumentSlot& s = arg(id);
    return s.raw() ? eval_record_int(*s.record) : s.value;
}

bool rectangle_given() { return has_arg(OP::left) || has_arg(OP::top) || has_arg(OP::right) || has_arg(OP::bottom); }

// The source's base pixels, which most operations read.
PixelView base_view(const LayerRecord* r) {
    return {r->base.empty() ? nullptr : r->base.data(), r->base_width, r->base_height};
}
// The pixels the compositor reads (the adjusted copy while there is one).
PixelView current_view(LayerRecord* r) { return {r->pixels(), r->width, r->height}; }
PixelSpan current_span(LayerRecord* r) { return {r->pixels(), r->width, r->height}; }

// A result buffer of width x height in the layout every layer buffer has. 0, or -1 after the
// size or memory report.
int result_buffer(std::vector<uint32_t>* v, int width, int height) {
    const int r = allocate_pixel_buffer(v, width, height, 0);
    if (r == -2) error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {""});
    return r == 0 ? 0 : -1;
}

// Makes a new buffer both base and current pixels of a layer: its size becomes the result's, any
// adjusted copy goes (the next composition adjusts afresh), and both the old and the new area
// are redrawn.
void replace_pixels(Node* node, LayerRecord* r, std::vector<uint32_t>&& buffer, int width, int height) {
    mark_layer_changed(node);
    r->drop_adjusted();
    r->base = std::move(buffer);
    r->width = r->base_width = width;
    r->height = r->base_height = height;
    mark_layer_changed(node);
}

// After an operation changed a layer's base pixels where they are: the adjusted copy is stale.
void pixels_changed(Node* node, LayerRecord* r) {
    r->adjust_valid = 0;
    mark_layer_changed(node);
}

// The layer that receives a result: the destination when there is one, else the source.
struct Receiver {
    Node* node;
    LayerRecord* r;
};
Receiver receiver(const Operation& op) {
    if (op.dst[0]) return {op.dst_node[0], op.dst[0]};
    return {op.src_node, op.src};
}

// Places a W x H result: it replaces the receiver's pixels; the receiver's alpha flag becomes
// `alpha`.
void place_result(const Operation& op, std::vector<uint32_t>&& buffer, int width, int height, uint8_t alpha) {
    const Receiver to = receiver(op);
    replace_pixels(to.node, to.r, std::move(buffer), width, height);
    to.r->alpha = alpha;
}

// Refuses a value A above n (error 101000 with the bounds 0 and n).
int check_a(const Operation& op, int64_t n) {
    if (op.a <= n) return 0;
    error_positioned_formatted(ERR_ARG_OUT_OF_RANGE, 1,
                               {op.command, argument_name(SLOT_LAYEROP, OP::a), op.a, int64_t(0), n});
    return -1;
}

// An error that reports the command and the running selector's name.
int selector_error(const Operation& op, uint32_t number) {
    error_positioned_formatted(number, 1, {op.command, argument_name(SLOT_LAYEROP, op.selector)});
    return -1;
}

int64_t rect_width(const Rect& r) { return r.right - r.left + 1; }
int64_t rect_height(const Rect& r) { return r.bottom - r.top + 1; }

// ---- the common frame of the pixel operations ------------------------------------------------

// An operation that fills a W x H buffer from the source's base pixels over the rectangle.
using RectFilter = void (*)(const Operation& op, const PixelView& src, const Rect& r, uint32_t* out);

int run_rect_filter(const Operation& op, RectFilter filter) {
    const PixelView src = base_view(op.src);
    if (!src.px || rect_empty(op.rect)) return 0;
    const int w = int(rect_width(op.rect)), h = int(rect_height(op.rect));
    std::vector<uint32_t> out;
    if (result_buffer(&out, w, h) != 0) return -1;
    filter(op, src, op.rect, out.data());
    place_result(op, std::move(out), w, h, op.src->alpha);
    return 0;
}

// An operation that changes pixels inside the rectangle where they are. Without a destination it
// works on the source's base pixels; with one, on a copy of the whole source that becomes the
// destination's pixels. `alpha` gives the receiver's alpha flag from its previous one.
using InPlaceEdit = void (*)(const Operation& op, PixelSpan px, const Rect& r);

int run_in_place(const Operation& op, InPlaceEdit edit, uint8_t (*alpha)(const Operation& op, uint8_t old)) {
    LayerRecord* s = op.src;
    if (s->base.empty() || rect_empty(op.rect)) return 0;
    const int w = s->base_width, h = s->base_height;
    if (!op.dst[0]) {
        edit(op, {s->base.data(), w, h}, op.rect);
        s->alpha = alpha(op, s->alpha);
        pixels_changed(op.src_node, s);
        return 0;
    }
    std::vector<uint32_t> copy;
    if (result_buffer(&copy, w, h) != 0) return -1;
    std::memcpy(copy.data(), s->base.data(), size_t(w) * size_t(h) * 4);
    edit(op, {copy.data(), w, h}, op.rect);
    place_result(op, std::move(copy), w, h, alpha(op, s->alpha));
    return 0;
}

uint8_t keep_alpha_flag(const Operation&, uint8_t old) { return old; }

// Whether the rectangle covers less than the whole picture.
bool partial(const Operation& op) {
    return op.rect.left > 0 || op.rect.top > 0 || op.rect.right < op.src->base_width - 1 ||
           op.rect.bottom < op.src->base_height - 1;
}

// ---- resampling and rotation ----------------------------------------------------------------

// Target size in hundredths (22, 23; defaults 16 and 17 times 100, 0 without them).
int64_t target100(int fine_id, int whole_id) {
    if (has_arg(fine_id)) return arg(fine_id).value;
    return has_arg(whole_id) ? arg(whole_id).value * 100 : 0;
}

// The rectangle in hundredths (18..21; defaults the whole-pixel rectangle times 100).
Rect rect100(const Operation& op) {
    return {arg_int(OP::fleft, op.rect.left * 100), arg_int(OP::ftop, op.rect.top * 100),
            arg_int(OP::fright, op.rect.right * 100), arg_int(OP::fbottom, op.rect.bottom * 100)};
}

// A whole target size outside 1..8192 is refused with error 101000.
int check_target(const Operation& op, int64_t size, int fine_id, int whole_id) {
    if (size >= 1 && size <= LAYER_MAX_WIDTH) return 0;
    const int id = has_arg(fine_id) ? fine_id : whole_id;
    error_positioned_formatted(
        ERR_ARG_OUT_OF_RANGE, 1,
        {op.command, argument_name(SLOT_LAYEROP, id), size, int64_t(1), int64_t(LAYER_MAX_WIDTH)});
    return -1;
}

// Where a resampled picture of w x h goes: the destination's own buffer when its base size is
// already w x h, or when it keeps its buffer and is larger both ways (it then takes the new size);
// otherwise a new buffer replaces the receiver's pixels.
void place_resampled(const Operation& op, std::vector<uint32_t>&& out, int w, int h) {
    LayerRecord* d = op.dst[0];
    const bool same = d && !d->base.empty() && d->base_width == w && d->base_height == h;
    const bool kept = d && !d->base.empty() && d->keep_buffer && d->base_width > w && d->base_height > h;
    if (!same && !kept) {
        place_result(op, std::move(out), w, h, op.src->alpha);
        return;
    }
    mark_layer_changed(op.dst_node[0]);
    d->drop_adjusted();
    std::memcpy(d->base.data(), out.data(), size_t(w) * size_t(h) * 4);
    d->width = d->base_width = w;
    d->height = d->base_height = h;
    d->alpha = op.src->alpha;
    mark_layer_changed(op.dst_node[0]);
}

int workers_for_bilinear() { return g_engine_settings.sse ? worker_pool_size() : 0; }

int resample(const Operation& op) {
    const int64_t tw100 = target100(OP::fwidth, OP::width), th100 = target100(OP::fheight, OP::height);
    const int64_t tw = tw100 / 100, th = th100 / 100;
    if (check_target(op, tw, OP::fwidth, OP::width) != 0 || check_target(op, th, OP::fheight, OP::height) != 0)
        return -1;
    // The filtered methods draw only with the value 1.
    if (op.selector != OP::nearest && arg(op.selector).value != 1) return 0;
    const Rect r100 = rect100(op);
    const Rect whole{r100.left / 100, r100.top / 100, r100.right / 100, r100.bottom / 100};
    const PixelView base = base_view(op.src);
    std::vector<uint32_t> out;
    if (result_buffer(&out, int(tw), int(th)) != 0) return -1;
    int status = 0;
    switch (op.selector) {
        case OP::nearest: {
            const PixelView cur = current_view(op.src);
            if (!cur.px) return 0;
            scale_nearest_area(out.data(), int(tw), int(th), cur.px, cur.width, cur.height,
                               {whole.left, whole.top, whole.right, whole.bottom}, workers_for_bilinear());
            break;
        }
        case OP::bilinear:
            if (!base.px) return 0;
            scale_bilinear_area(out.data(), int(tw), int(th), base.px, base.width, base.height,
                                {r100.left, r100.top, r100.right, r100.bottom}, workers_for_bilinear());
            break;
        case OP::bicubic:
            if (!base.px) return 0;
            status = resample_bicubic(base, whole, out.data(), int(tw), int(th));
            break;
        case OP::bilinear4:
            if (!base.px) return 0;
            status = resample_four_sample(base, r100, tw100, th100, out.data(), worker_pool_size());
            break;
        case OP::lanczos:
            if (!base.px) return 0;
            status = resample_lanczos2(base, out.data(), int(tw), int(th), worker_pool_size());
            if (status == -2) error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {""});
            break;
    }
    // A rectangle the method cannot sample leaves the layers as they were.
    if (status != 0) return status == -2 ? -1 : 0;
    place_resampled(op, std::move(out), int(tw), int(th));
    return 0;
}

int rotate(const Operation& op) {
    if (rectangle_given()) return selector_error(op, ERR_ROTATE_WITH_RECTANGLE);
    const int method = op.selector == OP::rotate3 ? 3 : int(arg(OP::rotate).value);
    const PixelView src = current_view(op.src);
    if (!src.px || (method != 1 && method != 2 && method != 3)) return 0;
    const uint8_t alpha = op.a % 180 == 0 ? op.src->alpha : 1;
    LayerRecord* d = op.dst[0];
    if (d && !d->base.empty() && d->base_width == src.width && d->base_height == src.height) {
        // Into the destination's own buffer: method 2 keeps what it held where nothing lands.
        mark_layer_changed(op.dst_node[0]);
        d->drop_adjusted();
        rotate_picture(src, op.a, method, d->base.data());
        d->width = d->base_width;
        d->height = d->base_height;
        d->alpha = alpha;
        mark_layer_changed(op.dst_node[0]);
        return 0;
    }
    std::vector<uint32_t> out;
    if (result_buffer(&out, src.width, src.height) != 0) return -1;
    rotate_picture(src, op.a, method, out.data());
    place_result(op, std::move(out), src.width, src.height, alpha);
    return 0;
}

// ---- colour changes, geometry and filters ---------------------------------------------------

int adjust_colours(const Operation& op) {
    return run_rect_filter(op, [](const Operation& o, const PixelView& src, const Rect& r, uint32_t* out) {
        const int w = int(rect_width(r));
        for (int64_t y = r.top; y <= r.bottom; ++y) {
            const uint8_t* row = reinterpret_cast<const uint8_t*>(src.px + y * src.width + r.left);
            uint8_t* dst = reinterpret_cast<uint8_t*>(out + (y - r.top) * w);
            if (o.selector == OP::saturation)
                saturation_row(dst, row, int(o.a), w);
            else
                tone_row(dst, row, uint32_t(o.a), w);
        }
    });
}

int filter(const Operation& op) {
    return run_rect_filter(op, [](const Operation& o, const PixelView& src, const Rect& r, uint32_t* out) {
        const int a = int(std::clamp<int64_t>(o.a, INT32_MIN, INT32_MAX));
        const int b = int(std::clamp<int64_t>(o.b, INT32_MIN, INT32_MAX));
        switch (o.selector) {
            case OP::sepia: sepia(src, r, out); break;
            case OP::brightness: brightness(src, r, out, a); break;
            case OP::flipv: flip_vertical(src, r, out); break;
            case OP::mirror: mirror(src, r, out); break;
            case OP::mosaic: mosaic(src, r, out, a); break;
            case OP::blur: weighted_blur(src, r, out, a); break;
            case OP::hblur: box_blur_h(src, r, out, a); break;
            case OP::vblur: box_blur_v(src, r, out, a); break;
            case OP::boxblur: box_blur(src, r, out, a); break;
            case OP::silhouette: silhouette(src, r, out, a, uint32_t(o.b)); break;
            case OP::alphablur: alpha_blur(src, r, out, a); break;
            case OP::scatter: scatter(src, r, out, a, std::rand); break;
            case OP::hwave: wave_h(src, r, out, a, b); break;
            case OP::vwave: wave_v(src, r, out, a, b); break;
            case OP::wave: wave_hv(src, r, out, a, b); break;
            case OP::swirl: swirl(src, r, out, a); break;
            case OP::negative: negative(src, r, out); break;
        }
    });
}

// ---- fills and alpha edits ---------------------------------------------------------------------

int threshold_op(const Operation& op) {
    return run_in_place(
        op,
        [](const Operation& o, PixelSpan px, const Rect& r) {
            threshold_in_place(px.px, px.width, px.height, r, int(o.a));
        },
        keep_alpha_flag);
}

int fill_op(const Operation& op) {
    return run_in_place(
        op, [](const Operation& o, PixelSpan px, const Rect& r) { fill_opaque(px, r, uint32_t(o.a)); },
        keep_alpha_flag);
}

int alpha_fill_op(const Operation& op) {
    return run_in_place(
        op, [](const Operation& o, PixelSpan px, const Rect& r) { fill_alpha(px, r, uint32_t(o.a)); },
        [](const Operation& o, uint8_t) -> uint8_t { return (o.a & 0xFF) != 255 || partial(o) ? 1 : 0; });
}

int value_fill_op(const Operation& op) {
    return run_in_place(
        op, [](const Operation& o, PixelSpan px, const Rect& r) { fill_value(px, r, uint32_t(o.a)); },
        [](const Operation& o, uint8_t) -> uint8_t { return uint32_t(o.a) <= 0xFEFFFFFFu || partial(o) ? 1 : 0; });
}

int alpha_ramp_op(const Operation& op) {
    return run_in_place(
        op, [](const Operation& o, PixelSpan px, const Rect& r) { alpha_ramp(px, r, o.a, o.b); },
        [](const Operation&, uint8_t) -> uint8_t { return 1; });
}

// ---- text ----------------------------------------------------------------------------------------

int text_op(const Operation& op) {
    if (!has_arg(OP::text)) return -1;
    LayerRecord* s = op.src;
    const PixelSpan px = current_span(s);
    if (!px.px) return 0;
    const int64_t x = std::clamp<int64_t>(arg_int(OP::left, 0), 0, s->width - 1);
    const int64_t y = std::clamp<int64_t>(arg_int(OP::top, 0), 0, s->height - 1);
    draw_text(px, x, y, arg_text(OP::text), op.a);
    s->alpha = 1;
    mark_layer_changed(op.src_node);
    return 0;
}

// ---- merges, cross-fade and comparisons ---------------------------------------------------------

int merge_op(const Operation& op) {
    if (!op.dst[0]) return selector_error(op, ERR_MERGE_NEEDS_DESTINATION);
    LayerRecord* d = op.dst[0];
    const PixelView src = current_view(op.src);
    const PixelSpan dst = current_span(d);
    if (op.selector == OP::nop) return 0;
    if (!src.px || !dst.px) return 0;
    const int64_t x = op.rect.left, y = op.rect.top;
    switch (op.selector) {
        case OP::merge:
            if (op.src->opacity <= 0) return 0;
            merge(dst, src, x, y, op.src->opacity);
            break;
        case OP::merge2: merge_with_opacities(dst, src, x, y, d->opacity, op.src->opacity); break;
        case OP::diff: keep_differing(dst, src, x, y); break;
        case OP::same: keep_equal(dst, src, x, y); break;
    }
    d->alpha = 1;
    mark_layer_changed(op.dst_node[0]);
    return 0;
}

int cross_fade_op(const Operation& op) {
    if (!op.dst[0] || !op.dst[1]) return selector_error(op, ERR_MERGE_NEEDS_DESTINATION);
    const PixelView src = current_view(op.src), first = current_view(op.dst[0]);
    const PixelSpan out = current_span(op.dst[1]);
    if (!src.px || !first.px || !out.px) return 0;
    cross_fade(out, src, first, op.rect.left, op.rect.top, int(std::clamp<int64_t>(op.a, -1, 255)));
    op.dst[1]->alpha = 1;
    mark_layer_changed(op.dst_node[1]);
    return 0;
}

// ---- trim, margins, copies and swaps ------------------------------------------------------------

int trim_op(const Operation& op) {
    const PixelView src = current_view(op.src);
    if (!src.px) return 0;
    const Rect box = trim_box(src, int(op.a), uint8_t(op.b & 0xFF));
    const int w = int(rect_width(box)), h = int(rect_height(box));
    std::vector<uint32_t> out;
    if (result_buffer(&out, w, h) != 0) return -1;
    copy_rect(src, box, out.data());
    LayerRecord* d = op.dst[0];
    if (d && !d->base.empty() && d->base_width == w && d->base_height == h) {
        mark_layer_changed(op.dst_node[0]);
        d->drop_adjusted();
        std::memcpy(d->base.data(), out.data(), size_t(w) * size_t(h) * 4);
        d->width = w;
        d->height = h;
        d->alpha = op.src->alpha;
        mark_layer_changed(op.dst_node[0]);
        return 0;
    }
    place_result(op, std::move(out), w, h, op.src->alpha);
    return 0;
}

int margin_op(const Operation& op) {
    const PixelView src = current_view(op.src);
    if (!src.px) return 0;
    // A margin that is not given adds nothing.
    const int64_t left = arg_int(OP::left, 0), top = arg_int(OP::top, 0);
    const int64_t right = arg_int(OP::right, 0), bottom = arg_int(OP::bottom, 0);
    // A size above the largest picture is the size error of every picture buffer; a size below 1
    // is the margin message.
    const __int128 new_w = __int128(left) + src.width + right, new_h = __int128(top) + src.height + bottom;
    if (new_w > 0 && new_h > 0 && (new_w > LAYER_MAX_WIDTH || new_h > LAYER_MAX_WIDTH)) {
        std::vector<uint32_t> refused;
        return result_buffer(&refused, int(std::min<__int128>(new_w, INT32_MAX)),
                             int(std::min<__int128>(new_h, INT32_MAX)));
    }
    std::vector<uint32_t> out;
    int w = 0, h = 0;
    const int made = margins(src, left, top, right, bottom, &out, &w, &h);
    if (made == -2) {
        error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {""});
        return -1;
    }
    if (made != 0) {
        text_box(EngineText::RESIZE_INVALID);
        return -1;
    }
    const bool grows = left > 0 || top > 0 || right > 0 || bottom > 0;
    place_result(op, std::move(out), w, h, grows ? 1 : op.src->alpha);
    return 0;
}

// Selector 65 also copies the drawing properties of the source.
void copy_properties(const LayerRecord* s, LayerRecord* d) {
    d->visible = s->visible;
    d->opacity = s->opacity;
    d->tag_a = s->tag_a;
    d->tag_b = s->tag_b;
    d->x = s->x;
    d->y = s->y;
    d->mask_level = s->mask_level;
    d->mask_softness = s->mask_softness;
    d->blend = s->blend;
    d->alpha = s->alpha;
    d->mask_name = s->mask_name;
    d->fade_partner = s->fade_partner;
    d->fine_x = s->fine_x;
    d->fine_y = s->fine_y;
    d->scale_x = s->scale_x;
    d->scale_y = s->scale_y;
    d->centre_x = s->centre_x;
    d->centre_y = s->centre_y;
    std::copy(std::begin(s->extra), std::end(s->extra), d->extra);
    std::copy(std::begin(s->rotation), std::end(s->rotation), d->rotation);
    d->gpu_saturation = s->gpu_saturation;
    d->gpu_tone = s->gpu_tone;
    d->gpu_option = s->gpu_option;
    d->fade_value = s->fade_value;
}

int copy_op(const Operation& op) {
    if (!op.dst[0]) return selector_error(op, ERR_COPY_NEEDS_DESTINATION);
    const PixelView src = base_view(op.src);
    if (!src.px || rect_empty(op.rect)) return 0;
    const int w = int(rect_width(op.rect)), h = int(rect_height(op.rect));
    std::vector<uint32_t> out;
    if (result_buffer(&out, w, h) != 0) return -1;
    copy_rect(src, op.rect, out.data());
    if (op.selector == OP::copyall) {
        mark_layer_changed(op.dst_node[0]);  // the old position
        copy_properties(op.src, op.dst[0]);
    }
    place_result(op, std::move(out), w, h, op.src->alpha);
    return 0;
}

int swap_op(const Operation& op) {
    if (!op.dst[0]) return selector_error(op, ERR_SWAP_NEEDS_DESTINATION);
    if (rectangle_given()) return selector_error(op, ERR_SWAP_WITH_RECTANGLE);
    swap_layers(op.src_node, op.dst_node[0], op.selector == OP::swap ? 1 : 2);
    mark_layer_changed(op.src_node);
    mark_layer_changed(op.dst_node[0]);
    return 0;
}

// Drawing through textures is not available: the frames are always composed by the CPU, so the
// paste and the capture have nothing to do.
int texture_op(const Operation&) { return 0; }

// ---- the catalogue ---------------------------------------------------------------------------------

struct Selector {
    int id;
    int (*run)(const Operation& op);
    int64_t a_max;        // A above this is refused; -1 for no test
    uint32_t whole_only;  // an error when rectangle arguments are given, 0 for none
};

// In the order the command tests them: the first selector given runs.
constexpr Selector OPERATIONS[] = {
    {OP::nearest, resample, -1, 0},
    {OP::bilinear, resample, -1, 0},
    {OP::bicubic, resample, -1, 0},
    {OP::bilinear4, resample, -1, 0},
    {OP::lanczos, resample, -1, 0},
    {OP::rotate, rotate, -1, 0},
    {OP::rotate3, rotate, -1, 0},
    {OP::saturation, adjust_colours, 256, 0},
    {OP::tone, adjust_colours, 16777215, 0},
    {OP::sepia, filter, 16777215, 0},
    {OP::brightness, filter, 256, 0},
    {OP::threshold, threshold_op, 256, 0},
    {OP::flipv, filter, 1, 0},
    {OP::mirror, filter, 1, 0},
    {OP::mosaic, filter, 256, ERR_MOSAIC_WITH_RECTANGLE},
    {OP::blur, filter, 256, 0},
    {OP::hblur, filter, 256, 0},
    {OP::vblur, filter, 256, 0},
    {OP::boxblur, filter, 256, 0},
    {OP::silhouette, filter, 256, 0},
    {OP::alphablur, filter, 256, 0},
    {OP::scatter, filter, 256, ERR_SCATTER_WITH_RECTANGLE},
    {OP::hwave, filter, -1, 0},
    {OP::vwave, filter, -1, 0},
    {OP::wave, filter, -1, 0},
    {OP::swirl, filter, -1, 0},
    {OP::negative, filter, 1, 0},
    {OP::fill, fill_op, -1, 0},
    {OP::alphafill, alpha_fill_op, -1, 0},
    {OP::valuefill, value_fill_op, -1, 0},
    {OP::alpharamp, alpha_ramp_op, -1, 0},
    {OP::style, nullptr, -1, 0},
    {OP::drawtext, text_op, -1, 0},
    {OP::merge, merge_op, -1, 0},
    {OP::merge2, merge_op, -1, 0},
    {OP::crossfade, cross_fade_op, -1, 0},
    {OP::nop, merge_op, -1, 0},
    {OP::diff, merge_op, -1, 0},
    {OP::same, merge_op, -1, 0},
    {OP::trim, trim_op, 15, 0},
    {OP::margin, margin_op, -1, 0},
    {OP::copyall, copy_op, -1, 0},
    {OP::copy, copy_op, -1, 0},
    {OP::swap, swap_op, -1, 0},
    {OP::swapall, swap_op, -1, 0},
    {OP::gpupaste, texture_op, -1, 0},
    {OP::gpucapture, texture_op, -1, 0},
};

// The operations whose rectangle is used as given; the others clamp it into the source.
bool unclamped(int selector) {
    return (selector >= OP::nearest && selector <= OP::lanczos) || (selector >= OP::merge && selector <= OP::same) ||
           selector == OP::margin;
}

// Resolves destination i (ids 1..3 with their numbers): a canvas name is an error; a missing
// picture is created with order key 1 and a new record.
int resolve_destination(Operation* op, int i) {
    static constexpr int NAMES[3] = {OP::dst, OP::dst2, OP::dst3};
    static constexpr int NUMBERS[3] = {OP::dstnum, OP::dst2num, OP::dst3num};
    if (!has_arg(NAMES[i])) return 0;
    std::string path;
    int kind = 0;
    Node* node = nullptr;
    if (find_named(named_arg(NAMES[i], NUMBERS[i]), &node, &path, &kind) != 0) return -1;
    if (kind == 1) {
        error_positioned_formatted(ERR_DESTINATION_IS_CANVAS, 1, {op->command, path});
        return -1;
    }
    if (!node) {
        node = create_layer_node(&g_layer_root, path, NODE_LEAF, 1);
        if (!node) return -1;
        if (!attach_new_record(node)) {
            destroy_node(node);
            return -1;
        }
        op->dst_created[i] = true;
    }
    op->dst_node[i] = node;
    op->dst[i] = layer_of(node);
    invalidate_layer(node);
    return 0;
}

}  // namespace

int cmd_LAYEROP() {
    if (fetch_arguments(SLOT_LAYEROP) != 0) return -1;
    Operation op;
    op.command = command_name(SLOT_LAYEROP);
    if (find_named(named_arg(OP::src, OP::srcnum), &op.src_node) != 0) return -1;
    op.src = layer_of(op.src_node);
    if (!op.src) return 0;
    for (int i = 0; i < 3; ++i)
        if (resolve_destination(&op, i) != 0) return -1;
    if (op.src_node->kind == NODE_CONTAINER && compose_canvas(op.src_node) != 0) return -1;

    op.a = value_of(OP::a);
    op.b = value_of(OP::b);
    if (g_eval.error) return -1;

    // The rectangle, defaulting to the whole picture.
    const LayerRecord* s = op.src;
    op.rect = {arg_int(OP::left, 0), arg_int(OP::top, 0), arg_int(OP::right, int64_t(s->base_width) - 1),
               arg_int(OP::bottom, int64_t(s->base_height) - 1)};
    for (const Selector& sel : OPERATIONS) {
        if (!has_arg(sel.id)) continue;
        op.selector = sel.id;
        if (sel.id == OP::style) {
            // The slot stays current for the later selectors of this command only.
            set_current_text_slot(int(op.a));
            continue;
        }
        if (!unclamped(sel.id)) {
            op.rect.left = std::clamp<int64_t>(op.rect.left, 0, std::max(0, s->base_width - 1));
            op.rect.top = std::clamp<int64_t>(op.rect.top, 0, std::max(0, s->base_height - 1));
            op.rect.right = std::min<int64_t>(op.rect.right, s->base_width - 1);
            op.rect.bottom = std::min<int64_t>(op.rect.bottom, s->base_height - 1);
        }
        if (sel.a_max >= 0 && check_a(op, sel.a_max) != 0) return -1;
        if (sel.whole_only && rectangle_given()) return selector_error(op, sel.whole_only);
        const int status = sel.run(op);
        if (status != 0 || sel.id != OP::drawtext) {
            set_current_text_slot(0);
            return status;
        }
    }
    set_current_text_slot(0);
    return 0;
}

}  // namespace zv
