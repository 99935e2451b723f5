/*
 * Reads script arguments for layer commands: operated applies an argument's operator to a current
 * value with clamping, named_arg builds a LayerName from a name and an optional number, and
 * find_named resolves that name to a node.
 */
#include "graphics/layer_args.h"

#include <algorithm>
#include <optional>

#include "formats/arithmetic.h"
#include "graphics/layer.h"
#include "graphics/roots.h"
#include "script/machine.h"

namespace zv {

// Adding caps only at hi and subtracting floors only at lo; dividing by zero keeps current.
// Current 250 plus 10 with hi 256 gives 256. Operators not listed return the result unclamped.
int64_t operated(int id, int64_t current, int64_t lo, int64_t hi) {
    const ArgumentSlot& a = arg(id);
    const int64_t r = apply_operator(a.op(), current, a.value);
    switch (a.op()) {
        case OP_ADD: return std::min(r, hi);
        case OP_SUB: return std::max(r, lo);
        case OP_MUL: return std::clamp(r, lo, hi);
        case OP_DIV: return a.value == 0 ? current : std::clamp(r, lo, hi);
        default: return r;
    }
}

LayerName named_arg(int name_id, int number_id) {
    if (!has_arg(number_id)) return {arg_text(name_id)};
    return {arg_text(name_id), true, arg(number_id).value};
}

// A plain name is looked up first as a picture of the current canvas; otherwise the full path is
// resolved. -1 only after a resolution error; a missing layer gives 0 with *node nullptr. The
// optional keeps the numbered name's buffer alive for the whole call.
int find_named(const LayerName& name, Node** node, std::string* path, int* kind) {
    *node = nullptr;
    std::optional<NumberedName> numbered;
    std::string_view full = name.text;
    if (name.numbered) full = numbered.emplace(name.text, name.number).text();
    if (plain_layer_name(full)) {
        *kind = 0;
        if (Node* canvas = current_canvas()) *node = find_child(canvas, full, FIND_LEAF);
        if (*node) return 0;
    }
    if (resolve_layer_name(full, false, path, kind) != 0) return -1;
    *node = find_layer(&g_layer_root, *path, *kind == 1 ? FIND_CONTAINER : FIND_LEAF);
    return 0;
}
int find_named(const LayerName& name, Node** node) {
    std::string path;
    int kind = 0;
    return find_named(name, node, &path, &kind);
}

}  // namespace zv
