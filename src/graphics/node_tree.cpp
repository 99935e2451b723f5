/*
 * Keeps each node's children sorted by key, with equal keys in insertion order, and gives each
 * node ownership of its subtree. create_child and rekey share insert_position, which places a node
 * after every sibling with an equal or lower key. Lookups compare the cached name hash before the
 * name itself. destroy_node frees a subtree by erasing its owning pointer from the parent.
 */
#include "graphics/node_tree.h"

#include <algorithm>

#include "hash.h"

namespace zv {

Node::~Node() {
    // Children are destroyed before this node's payload is freed. The payload is freed only when
    // both it and its free function are set.
    children.clear();
    if (payload && free_payload) free_payload(payload);
}

namespace {

size_t insert_position(const Node* parent, int64_t key) {
    const auto& c = parent->children;
    // upper_bound returns the slot after every equal key. For keys 1,3,3,5, inserting key 3 gives
    // index 3, so the newest node goes last.
    return size_t(std::upper_bound(c.begin(), c.end(), key,
                                   [](int64_t k, const std::unique_ptr<Node>& n) { return k < n->key; }) -
                  c.begin());
}

}  // namespace

Node* create_child(Node* parent, std::string_view name, int64_t key) {
    auto n = std::make_unique<Node>();
    n->name = std::string(name);
    n->hash = murmur2(name);
    n->key = key;
    n->parent = parent;
    Node* raw = n.get();
    parent->children.insert(parent->children.begin() + long(insert_position(parent, key)), std::move(n));
    return raw;
}

Node* find_child(const Node* parent, std::string_view name) {
    uint32_t h = murmur2(name);
    // The cheap hash check comes first. With duplicate names, the one lowest in key order wins.
    for (const auto& c : parent->children)
        if (c->hash == h && c->name == name) return c.get();
    return nullptr;
}

Node* find_path(Node* root, std::string_view path) {
    Node* n = root;
    size_t i = 0;
    while (n && i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        // Empty segments from leading, doubled or trailing slashes are skipped, so "a//b/"
        // resolves like "a/b". A missing child ends the loop with nullptr.
        if (end > i) n = find_child(n, path.substr(i, end - i));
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
    auto it = std::find_if(c.begin(), c.end(), [&](const std::unique_ptr<Node>& p) { return p.get() == node; });
    std::unique_ptr<Node> own = std::move(*it);
    // The node is erased before insert_position runs so it doesn't count itself. It therefore
    // lands after any siblings whose key equals the new one.
    c.erase(it);
    own->key = key;
    c.insert(c.begin() + long(insert_position(parent, key)), std::move(own));
}

void destroy_node(Node* node) {
    Node* parent = node->parent;
    if (!parent) {
        delete node;
        return;
    }
    auto& c = parent->children;
    auto it = std::find_if(c.begin(), c.end(), [&](const std::unique_ptr<Node>& p) { return p.get() == node; });
    // Erasing the owning pointer runs ~Node, which frees the whole subtree.
    if (it != c.end()) c.erase(it);
}

}  // namespace zv
