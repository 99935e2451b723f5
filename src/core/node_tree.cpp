#include "core/node_tree.h"

#include <algorithm>
#include <cstring>

#include "formats/hash.h"

namespace zv {

Node::~Node() {
    children.clear();
    if (payload && free_payload) free_payload(payload);
}

uint32_t node_hash(std::string_view name, uint8_t kind) {
    return (murmur2(name) & 0x7FFFFFFFu) | (uint32_t(kind != 0) << 31);
}

namespace {

size_t insert_position(const Node* parent, int64_t key) {
    const auto& c = parent->children;
    return size_t(std::upper_bound(c.begin(), c.end(), key,
                                   [](int64_t k, const std::unique_ptr<Node>& n) { return k < n->key; }) -
                  c.begin());
}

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
    if (parent) index_remove(parent, node);
    if (node->kind == NODE_CONTAINER) ++g_shape_generation;
    node->name = std::string(name);
    node->hash = node_hash(name, node->kind);
    if (parent) index_insert(parent, node);
}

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

}  // namespace zv
