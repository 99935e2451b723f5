// Named node trees: nodes with a name, a 64-bit order key and children kept sorted by that key.
// The task tree, the layer tree and the sound and menu trees are such trees.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct Node {
    std::string name;   // cp932
    uint32_t hash = 0;  // MurmurHash2 of the name
    int64_t key = 0;    // order key (task priority, layer order)
    uint8_t group = 0;  // a group node is walked, not run
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;  // ascending key; equal keys: newest last
    void* payload = nullptr;                      // owned by the subsystem of the tree
    void (*free_payload)(void*) = nullptr;

    ~Node();
};

// Creates a child, inserted before the first child with a higher key.
Node* create_child(Node* parent, std::string_view name, int64_t key);
// The child with this name, or nullptr.
Node* find_child(const Node* parent, std::string_view name);
// Resolves a "/"-separated path below root ("" or "/" gives root). nullptr when missing.
Node* find_path(Node* root, std::string_view path);
// Changes a node's key and moves it to its place among its siblings (newest-last rule).
void rekey(Node* node, int64_t key);
// Unlinks and destroys a node and its subtree.
void destroy_node(Node* node);

}  // namespace zv
