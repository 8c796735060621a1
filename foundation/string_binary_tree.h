#pragma once
// An unbalanced binary search tree with one value per key: leaves are added,
// nothing is ever rotated. Keys that compare equal to a node go left or
// right by the successive bits of an insertion counter, so a run of equal
// keys does not degenerate into one long chain. Lookup walks from the root
// and stops at the first equal key. Walks and deletion are iterative: an
// unbalanced tree can be as deep as it has nodes.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "foundation/types.h"

template <typename K, typename V>
class KvGenericBinaryTree {
public:
    struct Node {
        K key;
        V value;
        Node* child[2] = {nullptr, nullptr};  // left, right
    };

    KvGenericBinaryTree() = default;
    virtual ~KvGenericBinaryTree() { DeleteAll(); }
    KvGenericBinaryTree(const KvGenericBinaryTree&) = delete;
    KvGenericBinaryTree& operator=(const KvGenericBinaryTree&) = delete;

    // Negative when a orders before b, 0 when equal, positive after.
    virtual int Compare(const K& a, const K& b) const = 0;

    KVRESULT AddItem(const K& key, const V& value) {
        Node* fresh = new Node{key, value};
        ++nItem_;
        if (!root_) {
            root_ = fresh;
            return KVOK;
        }
        const uint64_t turn = counter_++;
        int equalSeen = 0;
        for (Node* n = root_;;) {
            const int c = Compare(key, n->key);
            int side = c < 0 ? 0 : 1;
            if (c == 0) side = static_cast<int>((turn >> (equalSeen++ % 64)) & 1u);
            if (!n->child[side]) {
                n->child[side] = fresh;
                return KVOK;
            }
            n = n->child[side];
        }
    }

    // The value of the first node met whose key is equal, or null.
    V* Find(const K& key) const {
        for (Node* n = root_; n;) {
            const int c = Compare(key, n->key);
            if (c == 0) return &n->value;
            n = n->child[c < 0 ? 0 : 1];
        }
        return nullptr;
    }
    KVRESULT FindItem(const K& key, V* value) const {
        const V* v = Find(key);
        if (!v) return KVERR;
        if (value) *value = *v;
        return KVOK;
    }

    // f(key, value) for every node in key order.
    template <typename F>
    void ForEachInOrder(F f) const {
        std::vector<Node*> stack;
        for (Node* n = root_; n || !stack.empty();) {
            for (; n; n = n->child[0]) stack.push_back(n);
            n = stack.back();
            stack.pop_back();
            f(static_cast<const K&>(n->key), static_cast<const V&>(n->value));
            n = n->child[1];
        }
    }

    int64_t GetN() const { return nItem_; }
    void CleanUp() { DeleteAll(); }

private:
    void DeleteAll() {
        std::vector<Node*> stack;
        if (root_) stack.push_back(root_);
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            for (Node* c : n->child)
                if (c) stack.push_back(c);
            delete n;
        }
        root_ = nullptr;
        nItem_ = 0;
        counter_ = 0;
    }

    Node* root_ = nullptr;
    int64_t nItem_ = 0;
    uint64_t counter_ = 0;
};

inline const char* KvStringBinaryTreeText(const char* s) { return s ? s : ""; }
inline const char* KvStringBinaryTreeText(const std::string& s) { return s.c_str(); }
inline const char* KvStringBinaryTreeText(const KvString& s) { return s.GetText() ? s.GetText() : ""; }

// Keys are strings (const char*, std::string or KvString; the last two own
// their text), ordered byte by byte as unsigned characters, case-sensitive.
template <typename K, typename V>
class KvStringBinaryTree : public KvGenericBinaryTree<K, V> {
public:
    int Compare(const K& a, const K& b) const override {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(KvStringBinaryTreeText(a));
        const unsigned char* q = reinterpret_cast<const unsigned char*>(KvStringBinaryTreeText(b));
        for (; *p && *p == *q; ++p, ++q) {
        }
        return static_cast<int>(*p) - static_cast<int>(*q);
    }
};
