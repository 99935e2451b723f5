#include "graphics/anim_commands.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/anim_file.h"
#include "formats/commands.h"
#include "graphics/layer.h"
#include "graphics/layer_args.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"
#include "storage/file_access.h"
#include "storage/picture.h"

namespace zv {

namespace {

// The picture layer named by ids 0 and 1 of an animation command. 0 with *node (nullptr when id 0
// is not given), or -1 after a resolution error or error 101250 for a layer that does not exist.
int find_animated_layer(int slot, Node** node) {
    *node = nullptr;
    if (!has_arg(0)) return 0;
    std::string path;
    int kind = 0;
    if (find_named(named_arg(0, 1), node, &path, &kind) != 0) return -1;
    if (*node && layer_of(*node)) return 0;
    if (path.empty()) path = std::string(arg_text(0));
    error_positioned_formatted(ERR_LAYER_NOT_FOUND, 1, {command_name(slot), path});
    *node = nullptr;
    return -1;
}

// Loads and checks an animation file; error 104010 with the name when it cannot be read or is
// damaged (a table or stream reaching past the end of the file).
int load_animation(std::string name, std::shared_ptr<anim::AnimFile>* out) {
    lower_ascii(name);
    slashes_to_backslashes(name);
    FileRequest req;
    auto file = std::make_shared<anim::AnimFile>();
    if (load_file(&req, name.c_str(), false, true) != 0 ||
        anim::open_anim(std::move(req.data), file.get()) != anim::OpenResult::ok) {
        error_positioned_formatted(ERR_FILE_UNREADABLE, 1, {name});
        return -1;
    }
    *out = std::move(file);
    return 0;
}

// Decodes one JPEG stream of a frame; false when it does not decode.
bool decode_stream(std::span<const uint8_t> stream, Picture* pic) {
    return !stream.empty() &&
           decode_picture("animation frame", stream.data(), stream.size(), FK_JPEG, pic) == DECODE_OK;
}

// Shows frame k (clamped to the file's frames) in the layer: the colour stream gives blue, green
// and red with alpha 255, the alpha stream (when the file has them) the alpha bytes. The frame is
// decoded into a buffer of its own size, which then becomes the layer's pixels. A stream that does
// not decode leaves the layer's pixels as they were.
void show_frame(Node* node, LayerRecord* r, int64_t k) {
    const anim::AnimFile* a = r->animation.get();
    if (!a || a->frames <= 0) return;
    k = std::clamp<int64_t>(k, 0, a->frames - 1);
    if (a->alpha == 1) r->alpha = 1;
    Picture frame;
    if (!decode_stream(a->colour(int(k)), &frame)) return;
    const size_t n = size_t(frame.width) * size_t(frame.height);
    for (size_t i = 0; i < n; ++i) frame.pixels[i] |= 0xFF000000u;
    if (a->alpha == 1) {
        Picture alpha;
        if (decode_stream(a->alpha_stream(int(k)), &alpha) && alpha.width == frame.width &&
            alpha.height == frame.height) {
            // A one-component stream decodes as grey: its blue byte is the value.
            for (size_t i = 0; i < n; ++i)
                frame.pixels[i] = (frame.pixels[i] & 0x00FFFFFFu) | ((alpha.pixels[i] & 0xFFu) << 24);
        }
    }
    // The decoded buffer has the layout of every layer buffer: it becomes the layer's pixels, at
    // the frame's size (the old area is redrawn when the size changes).
    if (frame.width != r->base_width || frame.height != r->base_height) mark_layer_changed(node);
    r->drop_adjusted();
    r->base = std::move(frame.pixels);
    r->width = r->base_width = frame.width;
    r->height = r->base_height = frame.height;
    mark_layer_changed(node);
}

}  // namespace

int cmd_ANIMLOAD() {
    namespace AL = argid::ANIMLOAD;
    if (fetch_arguments(SLOT_ANIMLOAD) != 0) return -1;
    Node* node = nullptr;
    if (find_animated_layer(SLOT_ANIMLOAD, &node) != 0) return -1;
    LayerRecord* r = layer_of(node);
    if (!r) return 0;
    if (has_arg(AL::file)) {
        r->animation.reset();
        if (load_animation(std::string(arg_text(AL::file)), &r->animation) != 0) return -1;
    }
    if (has_arg(AL::frame)) show_frame(node, r, arg(AL::frame).value);
    return 0;
}

int cmd_ANIMFREE() {
    if (fetch_arguments(SLOT_ANIMFREE) != 0) return -1;
    Node* node = nullptr;
    if (find_animated_layer(SLOT_ANIMFREE, &node) != 0) return -1;
    if (LayerRecord* r = layer_of(node)) r->animation.reset();
    return 0;
}

int cmd_ANIMINFO() {
    namespace AI = argid::ANIMINFO;
    if (fetch_arguments(SLOT_ANIMINFO) != 0) return -1;
    Node* node = nullptr;
    if (find_animated_layer(SLOT_ANIMINFO, &node) != 0) return -1;
    if (!has_arg(AI::result)) return 0;
    const int selectors[] = {AI::frames, AI::vala, AI::valb, AI::valc};
    int chosen = -1;
    for (int i = 0; i < 4 && chosen < 0; ++i)
        if (has_arg(selectors[i])) chosen = i;
    if (chosen < 0) return 0;
    const LayerRecord* r = layer_of(node);
    const anim::AnimFile* a = r ? r->animation.get() : nullptr;
    int64_t value = 0;
    if (a) {
        const int64_t values[] = {a->frames, a->a, a->b, a->c};
        value = values[chosen];
    }
    return write_int_result(arg(AI::result).ref, value) == 0 ? 0 : -1;
}

}  // namespace zv
