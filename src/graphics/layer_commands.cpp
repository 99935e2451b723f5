/*
 * Implements the LAYER, LAYERDEL and LAYERGET commands on the layer tree. cmd_LAYER fetches its
 * arguments, lets find_or_create_layer resolve, move or create the node, then runs a fixed series
 * of helpers that each apply one group of arguments to the shared LayerChange and raise its
 * changed flag; one final mark_layer_changed covers whatever they did not mark themselves.
 * LAYERDEL resolves a name and destroys that layer. LAYERGET writes the first property selector
 * given, in a fixed order, into its result variable; its window pixel selectors depend on a point
 * source installed through set_picture_point_source.
 */
#include "graphics/layer_commands.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/run_state.h"
#include "formats/arithmetic.h"
#include "formats/commands.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/layer_args.h"
#include "graphics/roots.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"
#include "storage/loader.h"
#include "storage/picture.h"

namespace zv {

namespace {

// Takes a decoded picture as the layer's pixels.
void take_picture(LayerRecord* r, Picture&& pic) {
    // The adjusted copy was made from the old pixels, so it is dropped before the base is
    // replaced; current and base sizes both become the picture's.
    r->drop_adjusted();
    r->base = std::move(pic.pixels);
    r->width = r->base_width = pic.width;
    r->height = r->base_height = pic.height;
    r->alpha = pic.has_alpha;
}

// Crop or pad the layer's pixels to w x h: opaque black, the old pixels at the top left.
int crop_or_pad(LayerRecord* r, int w, int h) {
    // The scratch record only serves to allocate a w x h buffer filled with opaque black; if that
    // fails, r is left untouched.
    LayerRecord fresh;
    if (allocate_layer_pixels(&fresh, w, h, 0xFF000000u) != 0) return -1;
    // Only the overlap is copied, with each buffer's own row stride. Example: a 100 x 50 layer
    // sized to 80 x 60 copies 80 pixels of rows 0..49, and rows 50..59 stay black. The alpha flag
    // is kept.
    const int cw = std::min(w, r->width), ch = std::min(h, r->height);
    for (int y = 0; y < ch && cw > 0; ++y)
        std::memcpy(fresh.base.data() + size_t(y) * size_t(w), r->base.data() + size_t(y) * size_t(r->width),
                    size_t(cw) * 4);
    r->drop_adjusted();
    r->base = std::move(fresh.base);
    r->width = r->base_width = w;
    r->height = r->base_height = h;
    return 0;
}

// The alpha channel of r becomes the blue channel of src (same size).
int alpha_from(LayerRecord* r, const LayerRecord* src) {
    // Unlike the positioned errors elsewhere, a size mismatch shows a message box and ends the
    // run.
    if (src->width != r->width || src->height != r->height) {
        text_box(EngineText::MASK_SIZE);
        g_run.quit = 1;
        return -1;
    }
    const size_t n = size_t(r->width) * size_t(r->height);
    // Buffers shorter than their stated size return success with nothing changed.
    if (r->base.size() < n || src->base.size() < n) return 0;
    r->drop_adjusted();
    // Each pixel keeps its low 24 bits and takes src's low byte as alpha. Example: 0x80112233 with
    // source 0x00AABBCC gives 0xCC112233.
    for (size_t i = 0; i < n; ++i) r->base[i] = (r->base[i] & 0x00FFFFFFu) | ((src->base[i] & 0xFFu) << 24);
    r->alpha = 1;
    return 0;
}

}  // namespace

// ---- LAYER --------------------------------------------------------------------------------------

namespace {

namespace LA = argid::LAYER;

// The layer a LAYER command works on, and whether anything about it changed.
struct LayerChange {
    Node* node = nullptr;
    LayerRecord* r = nullptr;
    // Tells resize_layer_canvas that the canvas already has the requested size and only needs
    // composing.
    bool created_canvas = false;
    bool changed = false;
};

// Finds the named layer, moves it to a new order key, or creates it: a picture from a file or
// sharing another picture's record, or a canvas of the given size. 0 with c->node (nullptr when
// nothing is to be done), or -1 after an error.
int find_or_create_layer(LayerChange* c) {
    const char* command = command_name(SLOT_LAYER);
    // A numbered name ends in its number, so it always names a picture.
    std::string path;
    int kind = 0;
    if (find_named(named_arg(LA::name, LA::num), &c->node, &path, &kind) != 0) return -1;

    // The order key, relative to the current one (1 for a layer that does not exist yet).
    const bool key_given = has_arg(LA::order);
    // Example: an existing key 10 with a subtraction of 20 gives 1, because operated keeps a
    // subtraction at least 1.
    int64_t key = c->node ? c->node->key : 1;
    if (key_given) {
        key = operated(LA::order, key, 1, INT64_MAX);
        // Only an existing node moves here. A new layer takes key when it is created.
        if (c->node && key != c->node->key) {
            mark_layer_changed(c->node);
            set_order_key(c->node, key);
            c->changed = true;
        }
    }
    // An existing layer needs nothing more here; the remaining steps only create.
    if (c->node) return 0;

    // Kind 1 is the canvas case. A canvas is created only when width, height and order are all
    // given; otherwise 0 is returned with no node and the command does nothing.
    if (kind == 1) {
        if (has_arg(LA::file) || has_arg(LA::share)) {
            error_positioned_formatted(ERR_ARG_NOT_FOR_CANVAS, 1, {command});
            return -1;
        }
        if (!has_arg(LA::width) || !has_arg(LA::height) || !key_given) return 0;
        c->node = create_canvas(&g_layer_root, path, int(arg(LA::width).value), int(arg(LA::height).value), key);
        if (!c->node) return -1;
        c->created_canvas = true;
        c->changed = true;
        return 0;
    }
    // With no source for the pixels, option 0 of the command makes a missing layer silently do
    // nothing; any other option is an error.
    if (!has_arg(LA::file) && !has_arg(LA::share)) {
        if (g_machine.options[SLOT_LAYER] == 0) return 0;
        error_positioned_formatted(ERR_LAYER_NOT_CREATED, 1, {command, path});
        return -1;
    }
    // A new picture needs an order key: the order argument, or else the name's number. Example:
    // name "bg" with number 3 and no order gets key 3.
    if (!has_arg(LA::num) && !key_given) {
        error_positioned_formatted(ERR_NEW_LAYER_NEEDS_NUMBER, 1, {command});
        return -1;
    }
    if (!key_given) key = arg(LA::num).value;
    LayerRecord* source = nullptr;
    // A shared layer takes the other picture's record instead of reading a file; the share name is
    // resolved unnumbered.
    if (!has_arg(LA::file)) {
        Node* src = nullptr;
        if (find_named({arg_text(LA::share)}, &src) != 0) return -1;
        source = layer_of(src);
        if (!source) {
            error_positioned_formatted(ERR_LAYER_NOT_FOUND, 1, {command, arg_text(LA::share)});
            return -1;
        }
    }
    c->node = create_layer_node(&g_layer_root, path, NODE_LEAF, key);
    if (!c->node) return -1;
    if (source) {
        attach_shared_record(c->node, source);
    } else if (!attach_new_record(c->node)) {
        destroy_node(c->node);
        c->node = nullptr;
        return -1;
    }
    c->changed = true;
    return 0;
}

// The picture file (empty: a 1 x 1 transparent picture), cropped or padded to the size given.
int load_layer_picture(LayerChange* c) {
    if (!has_arg(LA::file)) return 0;
    const char* command = command_name(SLOT_LAYER);
    // Applies to existing canvases too; find_or_create_layer refuses a file only when creating
    // one.
    if (c->node->kind == NODE_CONTAINER) {
        error_positioned_formatted(ERR_ARG_NOT_FOR_CANVAS, 1, {command});
        return -1;
    }
    if (has_arg(LA::width) != has_arg(LA::height)) {
        error_positioned_formatted(ERR_RESIZE_NEEDS_BOTH_SIDES, 1, {command});
        return -1;
    }
    invalidate_layer(c->node);
    const std::string file(arg_text(LA::file));
    Picture pic;
    // A load failure ends the run instead of raising a positioned error.
    if (load_picture(file.c_str(), &pic, true) != 0) {
        g_run.quit = 1;
        return -1;
    }
    take_picture(c->r, std::move(pic));
    // A crop or pad failure returns -1 after the loaded picture has already replaced the pixels.
    if (has_arg(LA::width) && crop_or_pad(c->r, int(arg(LA::width).value), int(arg(LA::height).value)) != 0) return -1;
    c->changed = true;
    return 0;
}

// The alpha channel taken from another layer, and the mask's name.
int set_alpha_and_mask(LayerChange* c) {
    LayerRecord* r = c->r;
    // An empty alphafrom name is ignored, and a name that resolves to no layer changes nothing.
    if (has_arg(LA::alphafrom) && !arg_text(LA::alphafrom).empty()) {
        Node* src = nullptr;
        if (find_named({arg_text(LA::alphafrom)}, &src) != 0) return -1;
        if (layer_of(src)) {
            if (alpha_from(r, layer_of(src)) != 0) return -1;
            c->changed = true;
        }
    }
    if (has_arg(LA::mask)) {
        std::string mask(arg_text(LA::mask));
        // The mask name is numbered first and then cut to LAYER_NAME_MAX bytes; it is stored even
        // when unchanged.
        if (has_arg(LA::masknum)) mask = numbered_name(mask, arg(LA::masknum).value);
        if (mask.size() > size_t(LAYER_NAME_MAX)) mask.resize(size_t(LAYER_NAME_MAX));
        if (mask != r->mask_name) c->changed = true;
        r->mask_name = std::move(mask);
    }
    return 0;
}

// Visibility, opacity and position: the old area is redrawn before the layer changes.
void set_visibility_and_position(LayerChange* c) {
    LayerRecord* r = c->r;
    if (has_arg(LA::visible)) {
        const uint8_t v = uint8_t(arg(LA::visible).value);
        if (v != r->visible) {
            mark_layer_changed(c->node);
            r->visible = v;
            c->changed = true;
        }
    }
    if (has_arg(LA::opacity)) {
        const int16_t v = int16_t(operated(LA::opacity, r->opacity, 0, 256));
        if (v != r->opacity) {
            mark_layer_changed(c->node);
            r->opacity = v;
            c->changed = true;
        }
    }
    // Fine coordinates are hundredths of a pixel. Only a change in the whole-pixel position marks
    // the layer here; a fine-only change just sets changed, and cmd_LAYER marks it at the end.
    auto move_to = [&](int64_t x, int64_t y, int64_t fx, int64_t fy) {
        if (x == r->x && y == r->y && fx == r->fine_x && fy == r->fine_y) return;
        if (x != r->x || y != r->y) mark_layer_changed(c->node);
        r->x = x;
        r->y = y;
        r->fine_x = fx;
        r->fine_y = fy;
        c->changed = true;
    };
    // The four steps run in order, and each reads the values the previous one stored, so fx
    // overrides x when both are given. Example: fx 1250 gives x 12 and fine_x 1250.
    if (has_arg(LA::x)) {
        const int64_t x = operated(LA::x, r->x);
        move_to(x, r->y, x * 100, r->fine_y);
    }
    if (has_arg(LA::fx)) {
        const int64_t fx = operated(LA::fx, r->fine_x);
        move_to(fx / 100, r->y, fx, r->fine_y);
    }
    if (has_arg(LA::y)) {
        const int64_t y = operated(LA::y, r->y);
        move_to(r->x, y, r->fine_x, y * 100);
    }
    if (has_arg(LA::fy)) {
        const int64_t fy = operated(LA::fy, r->fine_y);
        move_to(r->x, fy / 100, r->fine_x, fy);
    }
}

// Tone and saturation; a change makes the adjusted copy stale.
void set_colour(LayerChange* c) {
    LayerRecord* r = c->r;
    if (has_arg(LA::tone)) {
        // Clearing adjust_valid when the value changes makes the adjusted copy stale.
        const int32_t v = int32_t(operated(LA::tone, r->tone, 0, 16777216));
        if (v != r->tone) r->adjust_valid = 0, c->changed = true;
        r->tone = v;
    }
    if (has_arg(LA::saturation)) {
        const int32_t v = int32_t(operated(LA::saturation, r->saturation, 0, 256));
        if (v != r->saturation) r->adjust_valid = 0, c->changed = true;
        r->saturation = v;
    }
}

// A canvas's new size: a cleared buffer, composed again.
int resize_layer_canvas(LayerChange* c) {
    // Only canvases are resized, and only when a side is given; a missing side keeps the current
    // one.
    if (c->node->kind != NODE_CONTAINER || (!has_arg(LA::width) && !has_arg(LA::height))) return 0;
    const int w = has_arg(LA::width) ? int(arg(LA::width).value) : c->r->width;
    const int h = has_arg(LA::height) ? int(arg(LA::height).value) : c->r->height;
    // A canvas created by this command already has its size, so it is only composed.
    if (!c->created_canvas && resize_canvas(c->node, w, h) != 0) return -1;
    if (compose_canvas(c->node) != 0) return -1;
    c->changed = true;
    return 0;
}

// Mask level and softness, blend mode, and the values kept for drawing through textures.
void set_drawing_values(LayerChange* c) {
    LayerRecord* r = c->r;
    bool& changed = c->changed;
    // These assignments set changed even when the value stays the same.
    if (has_arg(LA::masklevel)) r->mask_level = int16_t(operated(LA::masklevel, r->mask_level, 0, 256)), changed = true;
    if (has_arg(LA::softness)) r->mask_softness = int16_t(arg(LA::softness).value), changed = true;
    if (has_arg(LA::blend)) r->blend = uint8_t(arg(LA::blend).value), changed = true;

    // Drawing through textures is not available here: the frames are always composed by the CPU,
    // so texopt, gpu and gpudraw have nothing to do. The screen layer is kept.
    if (has_arg(LA::screen)) set_screen_layer(arg(LA::screen).value == 1 ? c->node : nullptr);

    // Each given argument in the table goes through operated with no bounds.
    struct Stored {
        int id;
        int64_t* field;
    };
    const Stored stored[] = {{LA::scalex, &r->scale_x},   {LA::scaley, &r->scale_y},  {LA::centerx, &r->centre_x},
                             {LA::centery, &r->centre_y}, {LA::extra1, &r->extra[0]}, {LA::extra2, &r->extra[1]},
                             {LA::extra3, &r->extra[2]},  {LA::taga, &r->tag_a},      {LA::tagb, &r->tag_b}};
    for (const Stored& s : stored)
        if (has_arg(s.id)) *s.field = operated(s.id, *s.field), changed = true;
    const int rotations[] = {LA::rotx, LA::roty, LA::rotz};
    for (int i = 0; i < 3; ++i)
        if (has_arg(rotations[i]))
            r->rotation[i] = float(operated(rotations[i], int64_t(r->rotation[i]))), changed = true;
    if (has_arg(LA::gpusaturation))
        r->gpu_saturation = int32_t(operated(LA::gpusaturation, r->gpu_saturation, 0, 256)), changed = true;
    if (has_arg(LA::gputone)) r->gpu_tone = int32_t(operated(LA::gputone, r->gpu_tone, 0, 16777216)), changed = true;
    if (has_arg(LA::gpuoption)) r->gpu_option = uint8_t(arg(LA::gpuoption).value), changed = true;
    // The fade partner's name is cut to LAYER_NAME_MAX bytes, like the mask name.
    if (has_arg(LA::fadewith)) {
        std::string partner(arg_text(LA::fadewith));
        if (partner.size() > size_t(LAYER_NAME_MAX)) partner.resize(size_t(LAYER_NAME_MAX));
        r->fade_partner = std::move(partner);
        changed = true;
    }
    if (has_arg(LA::fade)) r->fade_value = int16_t(operated(LA::fade, r->fade_value, 0, 256)), changed = true;
    // keep_buffer is kept within 0..1.
    if (has_arg(LA::keepbuffer))
        r->keep_buffer = uint8_t(operated(LA::keepbuffer, r->keep_buffer, 0, 1)), changed = true;
}

}  // namespace

// The helpers run in this order: the file is loaded before the alpha is copied onto its pixels,
// and colour and position are set before a canvas is resized and composed.
int cmd_LAYER() {
    if (fetch_arguments(SLOT_LAYER) != 0) return -1;
    LayerChange c;
    if (find_or_create_layer(&c) != 0) return -1;
    c.r = layer_of(c.node);
    // No record means nothing is to be done, for example a canvas name without a size; the command
    // ends without error.
    if (!c.r) return 0;
    if (load_layer_picture(&c) != 0 || set_alpha_and_mask(&c) != 0) return -1;
    set_visibility_and_position(&c);
    set_colour(&c);
    if (resize_layer_canvas(&c) != 0) return -1;
    set_drawing_values(&c);
    // This covers changes that did not mark themselves, such as a fine-only move or a new mask
    // name.
    if (c.changed) mark_layer_changed(c.node);
    return 0;
}

// ---- LAYERDEL -----------------------------------------------------------------------------------

int cmd_LAYERDEL() {
    if (fetch_arguments(SLOT_LAYERDEL) != 0) return -1;
    Node* node = nullptr;
    if (find_named(named_arg(argid::LAYERDEL::name, argid::LAYERDEL::num), &node) != 0) return -1;
    // A name that resolves to nothing is no error.
    if (!node || !layer_of(node)) return 0;
    destroy_layer(node);
    return 0;
}

// ---- LAYERGET -----------------------------------------------------------------------------------

namespace {

// Stays null until the display calls set_picture_point_source; until then window_point fails and
// the pixel selectors give -1.
PicturePointSource g_picture_point = nullptr;

// The window point of the pixel selectors: 34, 35 when given, else the mouse in that window.
bool window_point(int window, int64_t* x, int64_t* y) {
    // window is 0..2, from the selector's value 1..3. Without both px and py, the source reads the
    // mouse and writes the point into x and y.
    if (window < 0 || window >= 3 || !g_picture_point) return false;
    const bool given = has_arg(argid::LAYERGET::px) && has_arg(argid::LAYERGET::py);
    if (given) {
        *x = arg(argid::LAYERGET::px).value;
        *y = arg(argid::LAYERGET::py).value;
    }
    return g_picture_point(window, !given, x, y);
}

// Row or column bound of the pixels whose alpha exceeds `threshold`: 1 top, 2 bottom, 3 left,
// 4 right; -1 when none qualifies.
int64_t alpha_bound(const LayerRecord* r, int64_t side, int64_t threshold) {
    // Scans every pixel and keeps the first and last qualifying rows and the smallest and largest
    // qualifying columns; a pixel qualifies when its alpha byte is strictly above threshold.
    // Example: threshold 0 with only pixel (2,1) at alpha 0x80 gives top 1, bottom 1, left 2,
    // right 2.
    const size_t n = size_t(r->width) * size_t(r->height);
    if (r->base.size() < n) return -1;
    int64_t top = -1, bottom = -1, left = -1, right = -1;
    for (int y = 0; y < r->height; ++y) {
        const uint32_t* row = r->base.data() + size_t(y) * size_t(r->width);
        for (int x = 0; x < r->width; ++x) {
            if (int64_t(row[x] >> 24) <= threshold) continue;
            if (top < 0) top = y;
            bottom = y;
            if (left < 0 || x < left) left = x;
            if (x > right) right = x;
        }
    }
    switch (side) {
        case 1: return top;
        case 2: return bottom;
        case 3: return left;
        case 4: return right;
        default: return -1;
    }
}

}  // namespace

int cmd_LAYERGET() {
    if (fetch_arguments(SLOT_LAYERGET) != 0) return -1;
    // Without a result variable there is nothing to write.
    if (!has_arg(argid::LAYERGET::result)) return 0;
    const VarRef out = arg(argid::LAYERGET::result).ref;
    const Variable* var = variable(out.num);
    // A text variable gets an empty text where a number variable gets 0.
    const bool text_result = var && var->type == VT_TEXT;
    auto number = [&](int64_t v) { return write_int_result(out, v) == 0 ? 0 : -1; };
    auto text = [&](std::string_view s) { return write_text_result(out, s) == 0 ? 0 : -1; };

    Node* node = nullptr;
    if (find_named(named_arg(argid::LAYERGET::name, argid::LAYERGET::num), &node) != 0) return -1;
    LayerRecord* r = layer_of(node);
    if (!r) return text_result ? text({}) : number(0);
    const bool canvas = node->kind == NODE_CONTAINER;

    // Only the first selector given is answered, so this order decides which one wins.
    if (has_arg(argid::LAYERGET::exists)) return number(1);
    if (has_arg(argid::LAYERGET::visible)) return number(r->visible);
    if (has_arg(argid::LAYERGET::opacity)) return number(r->opacity);
    if (has_arg(argid::LAYERGET::masklevel)) return number(r->mask_level);
    if (has_arg(argid::LAYERGET::mask)) return text(r->mask_name);
    if (has_arg(argid::LAYERGET::softness)) return number(r->mask_softness);
    if (has_arg(argid::LAYERGET::x)) return number(r->x);
    if (has_arg(argid::LAYERGET::y)) return number(r->y);
    if (has_arg(argid::LAYERGET::order)) return number(node->key);
    if (has_arg(argid::LAYERGET::blend)) return number(r->blend);
    if (has_arg(argid::LAYERGET::width)) return number(r->width);
    if (has_arg(argid::LAYERGET::height)) return number(r->height);
    if (has_arg(argid::LAYERGET::scalex)) return number(r->scale_x);
    if (has_arg(argid::LAYERGET::scaley)) return number(r->scale_y);
    for (int i = 0; i < 3; ++i)
        if (has_arg(argid::LAYERGET::extra1 + i)) return number(r->extra[i]);
    if (has_arg(argid::LAYERGET::gpukind)) return number(r->gpu_kind);
    // Search works only on a canvas; on a picture it falls through to the tag_a read. Children are
    // scanned from position pos (default 1, never below 1) to the last, matching tag_a and, when
    // given, tag_b. The first match's position is written, or -1 when none matches.
    if (has_arg(argid::LAYERGET::search) && canvas) {
        if (!has_arg(argid::LAYERGET::taga)) return number(0);
        const int64_t count = int64_t(node->children.size());
        const int64_t from = std::max<int64_t>(1, arg_int(argid::LAYERGET::pos, 1));
        for (int64_t pos = from; pos <= count; ++pos) {
            const LayerRecord* c = layer_of(nth_child_from_top(node, pos));
            if (c && c->tag_a == arg(argid::LAYERGET::taga).value &&
                (!has_arg(argid::LAYERGET::tagb) || c->tag_b == arg(argid::LAYERGET::tagb).value))
                return number(pos);
        }
        return number(-1);
    }
    if (has_arg(argid::LAYERGET::taga)) return number(r->tag_a);
    if (has_arg(argid::LAYERGET::tagb)) return number(r->tag_b);
    // The child selectors apply only to canvases; on a picture they fall through to the later
    // selectors.
    if (has_arg(argid::LAYERGET::children) && canvas) return number(int64_t(node->children.size()));
    if (has_arg(argid::LAYERGET::childname) && canvas) {
        // No child at that position: 0 (an empty text for a text variable).
        const Node* c = nth_child_from_top(node, arg_int(argid::LAYERGET::pos, 0));
        if (c) return text(c->name);
        return text_result ? text({}) : number(0);
    }
    if (has_arg(argid::LAYERGET::childkind) && canvas) {
        const Node* c = nth_child_from_top(node, arg_int(argid::LAYERGET::pos, 0));
        return number(c ? c->kind : 0);
    }
    // The selector's index 0..2 is passed to read_layer_pixel as its mode.
    const int pixel_selectors[] = {argid::LAYERGET::wincolor, argid::LAYERGET::winalpha, argid::LAYERGET::winpixel};
    for (int i = 0; i < 3; ++i) {
        if (!has_arg(pixel_selectors[i])) continue;
        int64_t x = 0, y = 0;
        if (!window_point(int(arg(pixel_selectors[i]).value) - 1, &x, &y)) return number(-1);
        return number(read_layer_pixel(node, x, y, i));
    }
    if (has_arg(argid::LAYERGET::color)) {
        // The missing coordinate is named: py (35) when px is given, else px (34).
        if (!has_arg(argid::LAYERGET::px) || !has_arg(argid::LAYERGET::py)) {
            error_positioned_formatted(
                ERR_ARG_MISSING, 1,
                {command_name(SLOT_LAYERGET), argument_name(SLOT_LAYERGET, has_arg(argid::LAYERGET::px) ? 35 : 34)});
            return -1;
        }
        const int64_t x = arg(argid::LAYERGET::px).value, y = arg(argid::LAYERGET::py).value;
        // Reads the current pixels and keeps only the low 24 bits, dropping alpha; a point outside
        // the layer gives -1.
        if (x < 0 || y < 0 || x >= r->width || y >= r->height) return number(-1);
        const uint32_t* px = r->pixels();
        return number(px ? int64_t(px[size_t(y) * size_t(r->width) + size_t(x)] & 0xFFFFFF) : -1);
    }
    // For bounds, px is the side 1..4 and py the alpha threshold.
    if (has_arg(argid::LAYERGET::bounds))
        return number(alpha_bound(r, arg_int(argid::LAYERGET::px, 0), arg_int(argid::LAYERGET::py, 0)));
    return number(0);
}

// Installs the source used by window_point; passing null disables the pixel selectors.
void set_picture_point_source(PicturePointSource source) { g_picture_point = source; }

}  // namespace zv
