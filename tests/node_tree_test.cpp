/*
 * Tests the node tree's child lists. Children sort by key, and children with equal keys keep their
 * creation order. Lookups filter by leaf or container kind, and paths resolve through containers.
 * Renaming, rekeying and removal keep each parent's name index in step, and
 * expect_index_consistent is the shared check run after a test changes a tree. A container refuses
 * a child once it holds MAX_CHILDREN, until one of its children is destroyed.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/node_tree.h"
#include "formats/hash.h"

namespace zv {
namespace {

// The name index stays sorted, its buckets count what they hold, and every child is in it once.
void expect_index_consistent(const Node& parent) {
    ASSERT_TRUE(parent.index);
    const NameIndex& ix = *parent.index;
    ASSERT_EQ(ix.entries, int(parent.children.size()));
    // Hashes must be in ascending order, so that all hashes with the same top byte form one run
    // that a bucket can describe.
    for (int i = 1; i < ix.entries; ++i) EXPECT_LE(ix.hashes[i - 1], ix.hashes[i]);
    int total = 0;
    // There are 256 buckets, one for each top byte of the hash. Bucket b covers hashes[start[b]]
    // up to start[b] + count[b], so each start must equal the sum of the counts before it.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(ix.start[b], total) << "bucket " << b;
        for (int k = ix.start[b]; k < ix.start[b] + ix.count[b]; ++k) EXPECT_EQ(int(ix.hashes[k] >> 24), b);
        total += ix.count[b];
    }
    // start has one slot more than there are buckets, and that last slot must close the final
    // bucket at the total count.
    EXPECT_EQ(ix.start[256], total);
    // Counting every pointer in the index catches a child that was lost from the index and also
    // one that was added twice.
    for (const auto& c : parent.children) {
        int seen = 0;
        for (int k = 0; k < ix.entries; ++k) seen += ix.nodes[k] == c.get();
        EXPECT_EQ(seen, 1) << c->name;
    }
}

TEST(NodeTree, StoredHashCarriesTheKind) {
    // The low 31 bits are murmur2 of the name, and the top bit marks a container. Bucketing by the
    // top byte therefore puts leaves in buckets 0 to 127 and containers in 128 to 255.
    EXPECT_EQ(node_hash("W0", NODE_LEAF), murmur2(std::string_view("W0")) & 0x7FFFFFFFu);
    EXPECT_EQ(node_hash("W0", NODE_CONTAINER), (murmur2(std::string_view("W0")) & 0x7FFFFFFFu) | 0x80000000u);
}

TEST(NodeTree, ChildrenByKeyAndLookupByKind) {
    Node root;
    Node* a = create_child(&root, "a", 5);
    Node* b = create_child(&root, "b", 1);
    Node* c = create_child(&root, "c", 5);  // equal key: after a
    Node* box = create_child(&root, "box", 3, NODE_CONTAINER);
    std::vector<Node*> order;
    for (const auto& n : root.children) order.push_back(n.get());
    // The keys in this order are 1, 3, 5 and 5. Order is ascending by key, and the tie between a
    // and c keeps creation order.
    EXPECT_EQ(order, (std::vector<Node*>{b, box, a, c}));
    EXPECT_EQ(find_child(&root, "a", FIND_LEAF), a);
    EXPECT_EQ(find_child(&root, "box", FIND_LEAF), nullptr);  // a container never matches a leaf lookup
    EXPECT_EQ(find_child(&root, "box", FIND_CONTAINER), box);
    EXPECT_EQ(find_child(&root, "a", FIND_CONTAINER), nullptr);
    EXPECT_EQ(find_child(&root, "box", FIND_ANY), box);
    Node* inner = create_child(box, "x", 0);
    EXPECT_EQ(find_path(&root, "box/x", true), inner);
    EXPECT_EQ(find_path(&root, "a/x", true), nullptr);
    // Key 9 is above every other key, so b moves from the front to the back.
    rekey(b, 9);
    EXPECT_EQ(root.children.back().get(), b);
    rename_node(a, "renamed");
    EXPECT_EQ(find_child(&root, "a", FIND_LEAF), nullptr);
    EXPECT_EQ(find_child(&root, "renamed", FIND_LEAF), a);
    expect_index_consistent(root);
}

TEST(NodeTree, IndexSurvivesManyInsertsAndRemovals) {
    Node root;
    std::mt19937 rng(7);
    std::vector<Node*> live;
    for (int i = 0; i < 3000; ++i) {
        // The key is drawn from 0 to 49, so many keys repeat, and the kind is 0 or 1. Every third
        // insert also destroys a random live node, so removals fall at the front, middle and end
        // of the list.
        live.push_back(create_child(&root, "n" + std::to_string(i), int64_t(rng() % 50), uint8_t(rng() % 2)));
        if (i % 3 == 0) {
            size_t k = rng() % live.size();
            destroy_node(live[k]);
            live.erase(live.begin() + long(k));
        }
    }
    expect_index_consistent(root);
    for (Node* n : live) EXPECT_EQ(find_child(&root, n->name, n->kind == NODE_LEAF ? FIND_LEAF : FIND_CONTAINER), n);
}

TEST(NodeTree, AContainerHoldsAtMost4096Children) {
    Node root;
    for (int i = 0; i < MAX_CHILDREN; ++i) ASSERT_NE(create_child(&root, std::to_string(i), 0), nullptr);
    EXPECT_EQ(create_child(&root, "one more", 0), nullptr);
    // Destroying any one child frees exactly one slot under the limit.
    destroy_node(root.children.front().get());
    EXPECT_NE(create_child(&root, "one more", 0), nullptr);
    expect_index_consistent(root);
}

}  // namespace
}  // namespace zv
