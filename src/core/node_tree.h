// Named node trees: nodes with a name, a 64-bit order key and children kept sorted by that key
// (drawing order for layers, priority for tasks). Each container indexes its children by a
// stored hash (31-bit MurmurHash2 of the name, the node's kind in bit 31) in a sorted array of at
// most 4096 entries with 257 bucket counters. The layer tree, the task tree and the sound and
// menu trees are such trees.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

inline constexpr int MAX_CHILDREN = 4096;

enum NodeKind : uint8_t { NODE_LEAF = 0, NODE_CONTAINER = 1 };
enum FindMode { FIND_LEAF = 0, FIND_CONTAINER = 1, FIND_ANY = 2 };

struct Node;

// The sorted name index of a container, allocated with its first child.
struct NameIndex {
    uint32_t hashes[MAX_CHILDREN];
    Node* nodes[MAX_CHILDREN];
    uint16_t start[257];  // first entry whose stored hash has top byte b (start[256]: all)
    uint16_t count[257];  // entries with top byte b
    int entries = 0;
};

struct Node {
    std::string name;          // cp932, the last path component
    uint32_t hash = 0;         // stored hash: bit 31 the kind, bits 0..30 the name hash
    int64_t key = 0;           // order key (task priority, layer order)
    uint8_t kind = NODE_LEAF;  // a container is drawn into (layers) or walked (task groups)
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;  // ascending key; equal keys: newest last
    std::unique_ptr<NameIndex> index;
    void* payload = nullptr;  // owned by the subsystem of the tree
    void (*free_payload)(void*) = nullptr;

    ~Node();
};

// Stored hash of a name for a node kind.
uint32_t node_hash(std::string_view name, uint8_t kind);
// Creates a child, inserted before the first child with a higher key. nullptr when the parent
// already holds MAX_CHILDREN children (the caller reports it).
Node* create_child(Node* parent, std::string_view name, int64_t key, uint8_t kind = NODE_LEAF);
// The child with this name: FIND_LEAF through the name index, FIND_CONTAINER and FIND_ANY by
// walking the children (containers only, or either kind).
Node* find_child(const Node* parent, std::string_view name, int mode = FIND_ANY);
// Resolves a "/"-separated path below root ("" or "/" gives root); components before the last
// must name containers when `containers_only` is set. nullptr when missing.
Node* find_path(Node* root, std::string_view path, bool containers_only = false);
// Changes a node's key and moves it to its place among its siblings (newest-last rule).
void rekey(Node* node, int64_t key);
// Gives a node another name (its index entry moves with it).
void rename_node(Node* node, std::string_view name);
// Unlinks and destroys a node and its subtree.
void destroy_node(Node* node);
// Destroys every child of a node.
void clear_children(Node* node);
// ---- paths ---------------------------------------------------------------------------------------

// Next "/"-separated component of a path from position *i (stepping over two-byte characters,
// whose trail byte may be a slash). Sets *slash when a slash follows it.
std::string_view next_path_component(std::string_view path, size_t* i, bool* slash);
// Walks every component but the last; returns the container holding the last one (nullptr when a
// component is missing, and *missing names it) and the last component in *last. Empty
// components inside the path (runs of slashes) are passed over; a path ending in "/" has an
// empty last component, which names nothing.
Node* walk_path_parents(Node* start, std::string_view path, std::string_view* last, std::string_view* missing);
// Resolves a script's name for a node against the tree's current path (canonical, no trailing
// slash) into a full path below the root and a kind (1 when the name ends in "/", a container):
// ":/a" and ":a" are absolute, "/a" and "a" relative, "../" drops the component before it and
// "./" is dropped. 0, or -1 after error 100242 (a space where paths are normalised, unless
// allow_spaces). A name that normalises to nothing gives "" and kind 0.
int resolve_node_name(std::string_view text, std::string_view current, bool allow_spaces, std::string* path, int* kind);

// A count that changes whenever a container is created or renamed or any node is destroyed:
// what a path walked earlier leads to is the same while it stays the same.
uint64_t tree_shape_generation();

}  // namespace zv
