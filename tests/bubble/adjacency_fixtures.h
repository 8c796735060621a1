#pragma once
// Stores for the adjacency tests: a folded sheet with two face groups and
// const edges, random free bubbles in a graded field, and the lists as key
// sequences.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bubble/store.h"
#include "foundation/random.h"
#include "tests/bubble/bubble_fixtures.h"

namespace kvtest {

using KeyLists = std::vector<std::vector<uint32_t>>;

// Every live bubble's list as keys, in list order, by the bubble's key.
inline KeyLists AdjacencyKeys(const KvBubbleStore& store) {
    KeyLists out;
    for (const auto* it = store.bubbleList.first; it; it = it->next) {
        const KvBubble& b = it->payload;
        if (out.size() <= b.key) out.resize(b.key + 1);
        for (const KvBubble* n : b.adjacency) out[b.key].push_back(n ? n->key : UINT32_MAX);
    }
    return out;
}

inline bool Linked(const KvBubble* a, const KvBubble* b) {
    return std::find(a->adjacency.begin(), a->adjacency.end(), b) != a->adjacency.end();
}

// Links every pair of the bubbles both ways.
inline void LinkAll(const std::vector<KvBubble*>& bubbles) {
    for (KvBubble* a : bubbles)
        for (KvBubble* b : bubbles)
            if (a != b) a->adjacency.Append(b);
}

inline KvBubble* AddFree(KvBubbleStore& store, const KvVec3& p, double size, int type = KV_BUBBLE_JERRYBEAN) {
    KvBubble* b = store.CreateBubble(type);
    b->position = p;
    b->SetSize(size);
    return b;
}

// n free bubbles at random in [0, 10]^3 (a box shell around them), their
// sizes growing with x and stretched along z: an anisotropic graded field.
inline void FillRandomFree(KvBubbleStore& store, int n) {
    MakeBox(store.shell, 10.0);
    store.SetIsotropic(0);
    KvRandom random(7);
    for (int i = 0; i < n; ++i) {
        const KvVec3 p(10.0 * random.NextUnit(), 10.0 * random.NextUnit(), 10.0 * random.NextUnit());
        KvBubble* b = AddFree(store, p, 1.0);
        const double s = 0.08 + 0.008 * p.x;
        b->size[0] = s;
        b->size[1] = s;
        b->size[2] = 1.2 * s;
    }
}

// Every link has its way back, no list names its owner, a deleted bubble
// or a null, and no neighbour twice.
inline void ExpectCleanSymmetricLists(const KvBubbleStore& store) {
    int64_t bad = 0;
    for (const auto* it = store.bubbleList.first; it; it = it->next) {
        const KvBubble& b = it->payload;
        std::vector<const KvBubble*> seen;
        for (const KvBubble* n : b.adjacency) {
            if (!n || n == &b || !n->IsAlive() || !Linked(n, &b) ||
                std::find(seen.begin(), seen.end(), n) != seen.end())
                ++bad;
            seen.push_back(n);
        }
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace kvtest
