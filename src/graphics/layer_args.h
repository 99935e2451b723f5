// Argument helpers shared by the commands that work on layers (the layer, picture, text and
// animation commands): layer names given as a text and a number, and numeric properties changed
// with the argument's operator.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/node_tree.h"

namespace zv {

// A numeric property's new value from its current one and the argument's operator (the
// machine's 64-bit operator arithmetic). Assignment stores the value as it is; add keeps the
// result at most hi, subtract at least lo, multiply and divide within both; a division by 0
// keeps the value.
int64_t operated(int id, int64_t current, int64_t lo = INT64_MIN, int64_t hi = INT64_MAX);

// A layer name as a command gives it: the text, with "." and the number appended when numbered.
struct LayerName {
    std::string_view text;
    bool numbered = false;
    int64_t number = 0;
};

// The layer name of argument name_id, numbered by argument number_id when that is given.
LayerName named_arg(int name_id, int number_id);

// Resolves a layer name and finds what it names: a canvas for a name ending in "/", else a
// picture. 0 with *node (nullptr when there is none), or -1 after a resolution error. The
// resolved path and kind are left in *path and *kind. A name without a separator names a picture
// in the current canvas; it is looked up there without building its path (the path is made only
// when there is no such picture, for the caller to create it).
int find_named(const LayerName& name, Node** node, std::string* path, int* kind);
int find_named(const LayerName& name, Node** node);

}  // namespace zv
