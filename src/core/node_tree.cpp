/*
 * Keeps a tree of named nodes: each parent owns its children in a vector sorted by key and, beside
 * it, a hash index bucketed by the hash's top byte. create_child, rename_node and destroy_node
 * keep vector and index in step; rekey only reorders the vector. A generation counter grows on
 * container creation or rename, each destroy and each clear. The path helpers split cp932 text
 * without cutting two-byte characters.
 */
#include "core/node_tree.h"

#include <algorithm>
#include <cstring>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/hash.h"
#include "platform/codepage.h"

namespace zv {

// Children go first, so each descendant's payload is freed before this node's own.
Node::~Node() {
    children.clear();
    if (payload && free_payload) free_payload(payload);
}

// The top bit holds whether kind is nonzero, so it also picks the bucket half: kind 0 lands in
// buckets 0..127, any other kind in 128..255.
uint32_t node_hash(std::string_view name, uint8_t kind) {
    return (murmur2(name) & 0x7FFFFFFFu) | (uint32_t(kind != 0) << 31);
}

namespace {

// upper_bound places a new key after equal ones: with keys 1, 3, 3, 5 a new 3 goes to position 3.
size_t insert_position(const Node* parent, int64_t key) {
    const auto& c = parent->children;
    return size_t(std::upper_bound(c.begin(), c.end(), key,
                                   [](int64_t k, const std::unique_ptr<Node>& n) { return k < n->key; }) -
                  c.begin());
}

// start[b] is where bucket b begins and start[256] the total, so every later bucket's start moves
// by one; within a bucket hashes stay ascending, and a new hash goes before any equal one.
void index_insert(Node* parent, Node* child) {
    if (!parent->index) {
        parent->index = std::make_unique<NameIndex>();
        std::memset(parent->index->start, 0, sizeof parent->index->start);
        std::memset(parent->index->count, 0, sizeof parent->index->count);
    }
    NameIndex& ix = *parent->index;
    uint32_t h = child->hash;
    int b = int(h >> 24);
    int pos = ix.start[b];
    int end = ix.start[b] + ix.count[b];
    while (pos < end && ix.hashes[pos] < h) ++pos;
    std::memmove(&ix.hashes[pos + 1], &ix.hashes[pos], size_t(ix.entries - pos) * sizeof(uint32_t));
    std::memmove(&ix.nodes[pos + 1], &ix.nodes[pos], size_t(ix.entries - pos) * sizeof(Node*));
    ix.hashes[pos] = h;
    ix.nodes[pos] = child;
    ix.count[b]++;
    for (int j = b + 1; j <= 256; ++j) ix.start[j]++;
    ix.entries++;
}

// Matches by pointer, not hash, because equal hashes can share a bucket; a node not found is left
// alone.
void index_remove(Node* parent, Node* child) {
    if (!parent->index) return;
    NameIndex& ix = *parent->index;
    int b = int(child->hash >> 24);
    for (int pos = ix.start[b]; pos < ix.start[b] + ix.count[b]; ++pos) {
        if (ix.nodes[pos] != child) continue;
        std::memmove(&ix.hashes[pos], &ix.hashes[pos + 1], size_t(ix.entries - pos - 1) * sizeof(uint32_t));
        std::memmove(&ix.nodes[pos], &ix.nodes[pos + 1], size_t(ix.entries - pos - 1) * sizeof(Node*));
        ix.count[b]--;
        for (int j = b + 1; j <= 256; ++j) ix.start[j]--;
        ix.entries--;
        return;
    }
}

uint64_t g_shape_generation = 0;

std::vector<std::unique_ptr<Node>>::iterator position_of(Node* node) {
    auto& c = node->parent->children;
    return std::find_if(c.begin(), c.end(), [&](const std::unique_ptr<Node>& p) { return p.get() == node; });
}

}  // namespace

// Returns nullptr when the parent is full. Names are not checked for duplicates; with two equal
// leaf names the index finds the newer one first, since insertion precedes equal hashes.
Node* create_child(Node* parent, std::string_view name, int64_t key, uint8_t kind) {
    if (parent->children.size() >= size_t(MAX_CHILDREN)) return nullptr;
    auto n = std::make_unique<Node>();
    n->name = std::string(name);
    n->kind = kind;
    n->hash = node_hash(name, kind);
    n->key = key;
    n->parent = parent;
    Node* raw = n.get();
    if (kind == NODE_CONTAINER) ++g_shape_generation;
    parent->children.insert(parent->children.begin() + long(insert_position(parent, key)), std::move(n));
    index_insert(parent, raw);
    return raw;
}

// FIND_LEAF uses the index with the leaf hash, so a node matches only if its kind's top bit equals
// NODE_LEAF's; the other modes scan children in key order comparing the 31 name bits, then the
// name.
Node* find_child(const Node* parent, std::string_view name, int mode) {
    if (mode == FIND_LEAF) {
        if (!parent->index) return nullptr;
        const NameIndex& ix = *parent->index;
        uint32_t h = node_hash(name, NODE_LEAF);
        int b = int(h >> 24);
        for (int pos = ix.start[b]; pos < ix.start[b] + ix.count[b]; ++pos)
            if (ix.hashes[pos] == h && ix.nodes[pos]->name == name) return ix.nodes[pos];
        return nullptr;
    }
    uint32_t bare = murmur2(name) & 0x7FFFFFFFu;
    for (const auto& c : parent->children) {
        if (mode == FIND_CONTAINER && c->kind != NODE_CONTAINER) continue;
        if ((c->hash & 0x7FFFFFFFu) == bare && c->name == name) return c.get();
    }
    return nullptr;
}

// Empty components from leading, doubled or trailing '/' are skipped, and an empty path returns
// root; with containers_only only components before the last must be containers.
Node* find_path(Node* root, std::string_view path, bool containers_only) {
    Node* n = root;
    size_t i = 0;
    while (n && i < path.size()) {
        size_t end = path.find('/', i);
        bool last = end == std::string_view::npos;
        if (last) end = path.size();
        if (end > i) n = find_child(n, path.substr(i, end - i), containers_only && !last ? FIND_CONTAINER : FIND_ANY);
        i = end + 1;
    }
    return n;
}

// The node must be among its parent's children; the index and the generation stay as they are,
// since neither depends on the key.
void rekey(Node* node, int64_t key) {
    Node* parent = node->parent;
    if (!parent) {
        node->key = key;
        return;
    }
    auto& c = parent->children;
    auto it = position_of(node);
    std::unique_ptr<Node> own = std::move(*it);
    c.erase(it);
    own->key = key;
    c.insert(c.begin() + long(insert_position(parent, key)), std::move(own));
}

void rename_node(Node* node, std::string_view name) {
    Node* parent = node->parent;
    // Removal must use the old hash, because index_remove finds the bucket from it.
    if (parent) index_remove(parent, node);
    if (node->kind == NODE_CONTAINER) ++g_shape_generation;
    node->name = std::string(name);
    node->hash = node_hash(name, node->kind);
    if (parent) index_insert(parent, node);
}

// Erasing the owning pointer destroys the node and its subtree, so node dangles afterwards; a root
// node is deleted directly.
void destroy_node(Node* node) {
    ++g_shape_generation;
    Node* parent = node->parent;
    if (!parent) {
        delete node;
        return;
    }
    index_remove(parent, node);
    auto it = position_of(node);
    if (it != parent->children.end()) parent->children.erase(it);
}

void clear_children(Node* node) {
    ++g_shape_generation;
    node->children.clear();
    node->index.reset();
}

uint64_t tree_shape_generation() { return g_shape_generation; }

// ---- paths ---------------------------------------------------------------------------------------

std::string_view next_path_component(std::string_view path, size_t* i, bool* slash) {
    size_t start = *i, j = start;
    while (j < path.size() && path[j] != '/')
        j += platform::is_lead_byte(uint8_t(path[j])) && j + 1 < path.size() ? 2 : 1;
    *slash = j < path.size();
    *i = *slash ? j + 1 : j;
    return path.substr(start, j - start);
}

// Returns the container holding the last component and sets *last to it: "a/b" enters a with *last
// "b"; "a/b/" enters a and b with *last empty. A missing container gives nullptr and its name in
// *missing.
Node* walk_path_parents(Node* start, std::string_view path, std::string_view* last, std::string_view* missing) {
    // Each component is entered once the next one shows it was not the last.
    Node* n = start;
    std::string_view pending;
    bool have = false;
    const auto enter = [&]() {
        Node* next = find_child(n, pending, FIND_CONTAINER);
        if (!next && missing) *missing = pending;
        n = next;
        return next != nullptr;
    };
    size_t i = 0;
    bool slash = false;
    while (i < path.size()) {
        std::string_view comp = next_path_component(path, &i, &slash);
        if (comp.empty()) continue;
        if (have && !enter()) return nullptr;
        pending = comp;
        have = true;
    }
    if (slash) {
        if (have && !enter()) return nullptr;
        pending = {};
        have = true;
    }
    *last = have ? pending : std::string_view();
    return n;
}

// Returns 0, or -1 after a positioned error; *kind is 1 when the result ended in a separator.
int resolve_node_name(std::string_view text, std::string_view current, bool allow_spaces, std::string* path,
                      int* kind) {
    *kind = 0;
    path->clear();
    // A name without a separator is one component under the current path (which is always
    // canonical); only a name with a dot in it is held to the rule on spaces.
    if (std::none_of(text.begin(), text.end(), [](char c) { return c == ':' || c == '/'; })) {
        if (!allow_spaces && text.find('.') != std::string_view::npos && text.find(' ') != std::string_view::npos) {
            error_positioned_formatted(ERR_SPACE_IN_LAYER_NAME, 1, {text});
            return -1;
        }
        path->reserve(current.size() + 1 + text.size());
        path->append(current).push_back('/');
        path->append(text);
        return 0;
    }
    if (!allow_spaces && text.find(' ') != std::string_view::npos) {
        error_positioned_formatted(ERR_SPACE_IN_LAYER_NAME, 1, {text});
        return -1;
    }
    std::string full;
    // ":/x" and ":x" give "x" from the root; "/x" and "x" are appended to current, so with current
    // "r/a", "/b" gives "r/a/b".
    if (text.substr(0, 2) == ":/")
        full = std::string(text.substr(2));
    else if (!text.empty() && text[0] == ':')
        full = std::string(text.substr(1));
    else if (!text.empty() && text[0] == '/')
        full = std::string(current) + "/" + std::string(text.substr(1));
    else
        full = std::string(current) + "/" + std::string(text);

    // Component by component: "../" removes the component before it, "./" is dropped.
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < full.size()) {
        bool slash = false;
        std::string_view comp = next_path_component(full, &i, &slash);
        // ".." and "." count only before a slash. Example: "a/b/../c" gives pieces "a/" and "c",
        // so "a/c"; a ".." with nothing before it is dropped, and an empty component keeps its
        // "/".
        if (slash && comp == "..") {
            if (!pieces.empty()) pieces.pop_back();
        } else if (slash && comp == ".") {
        } else {
            pieces.push_back(std::string(comp) + (slash ? "/" : ""));
        }
    }
    std::string out;
    for (const std::string& p : pieces) out += p;
    if (!out.empty() && out.back() == '/') {
        // A trailing slash that is the second byte of a two-byte character is not a separator.
        size_t j = 0;
        bool trail = false;
        while (j < out.size()) {
            bool lead = platform::is_lead_byte(uint8_t(out[j])) && j + 1 < out.size();
            if (lead && j + 1 == out.size() - 1) trail = true;
            j += lead ? 2 : 1;
        }
        if (!trail) {
            out.pop_back();
            *kind = 1;
        }
    }
    *path = std::move(out);
    return 0;
}

}  // namespace zv
