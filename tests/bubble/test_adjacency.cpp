// Bubble adjacency by reach: which kinds may link, how far the reach goes
// (spheres, ellipsoids, Tofu corners), the order along const edges, and
// lists that do not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bubble/store.h"
#include "foundation/random.h"
#include "tests/bubble/adjacency_fixtures.h"
#include "tests/bubble/bubble_fixtures.h"

namespace {

using kvtest::AddFree;
using kvtest::Linked;

// Builds quietly with one thread.
void Build(KvBubbleStore& store, int edgeMode, int searchMode = 0, int nThread = 1) {
    kvtest::StdoutCapture quiet;
    ASSERT_EQ(store.BuildAdjacency(edgeMode, store.bubbleType, searchMode, nThread), KVOK);
}

class AdjacencyReachTest : public kvtest::BubbleTest {};

TEST_F(AdjacencyReachTest, FreePairsLinkWithinOneAndAHalfTouchingDistances) {
    struct Case {
        const char* what;
        int isotropic;
        double sizeA[3];
        KvVec3 offset;  // of b from a; b has radius 1
        bool linked;
    } cases[] = {
        {"spheres at 3.0", 1, {1, 1, 1}, {3.0, 0, 0}, true},
        {"spheres at 3.01", 1, {1, 1, 1}, {3.01, 0, 0}, false},
        {"ellipsoids as spheres at 3.0", 0, {1, 1, 1}, {0, 0, 3.0}, true},
        {"ellipsoids as spheres at 3.01", 0, {1, 1, 1}, {0, 0, 3.01}, false},
        {"along the long axis", 0, {2, 1, 1}, {4.5, 0, 0}, true},
        {"across the long axis", 0, {2, 1, 1}, {0, 4.5, 0}, false},
        {"coincident ellipsoids", 0, {2, 1, 1}, {0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        KvBubbleStore store;
        store.SetIsotropic(c.isotropic);
        KvBubble* a = AddFree(store, KvVec3(1, 1, 1), 1.0);
        for (int i = 0; i < 3; ++i) a->size[i] = c.sizeA[i];
        KvBubble* b = AddFree(store, KvVec3(1, 1, 1) + c.offset, 1.0);
        Build(store, 0);
        EXPECT_EQ(Linked(a, b), c.linked) << c.what;
        EXPECT_EQ(Linked(b, a), c.linked) << c.what;
    }
}

TEST_F(AdjacencyReachTest, TofuCornersReachBeyondTheSphere) {
    struct Case {
        const char* what;
        int type;
        KvVec3 offset;
        bool linked;
    } cases[] = {
        {"diagonal, within a corner's reach", KV_BUBBLE_TOFU, KvVec3(1, 1, 1) * (4.0 / std::sqrt(3.0)), true},
        {"same place, JerryBean", KV_BUBBLE_JERRYBEAN, KvVec3(1, 1, 1) * (4.0 / std::sqrt(3.0)), false},
        {"along an axis, out of every corner's reach", KV_BUBBLE_TOFU, KvVec3(3.5, 0, 0), false},
    };
    for (const Case& c : cases) {
        KvBubbleStore store;
        store.SetIsotropic(1);
        KvBubble* a = AddFree(store, KvVec3(), 1.0, c.type);
        KvBubble* b = AddFree(store, c.offset, 1.0, c.type);
        Build(store, c.type == KV_BUBBLE_TOFU ? 1 : 0);
        EXPECT_EQ(Linked(a, b), c.linked) << c.what;
        EXPECT_EQ(Linked(b, a), c.linked) << c.what;
    }
}

TEST_F(AdjacencyReachTest, FixedPairsNeverLink) {
    KvBubbleStore store;
    store.SetIsotropic(1);
    KvBubble* a = AddFree(store, KvVec3(), 1.0);
    KvBubble* b = AddFree(store, KvVec3(1, 0, 0), 1.0);
    KvBubble* c = AddFree(store, KvVec3(0, 1, 0), 1.0);
    a->SetFixed(true);
    b->SetFixed(true);
    Build(store, 0);
    EXPECT_FALSE(Linked(a, b));
    EXPECT_TRUE(Linked(a, c) && Linked(b, c));
}

// The folded square in an isotropic store.
class AdjacencyKindTest : public kvtest::FoldedSquareTest {
protected:
    void SetUp() override {
        store.SetIsotropic(1);
        kvtest::FoldedSquareTest::SetUp();
    }
    KvBubble* Bubble(int type, uint32_t kind, void* link, const KvVec3& p) {
        KvBubble* b = store.CreateBubble(type);
        b->SetKind(kind);
        b->boundaryLink = link;
        b->position = p;
        return b;
    }
};

TEST_F(AdjacencyKindTest, FaceBubbleAndEdgeBubbleOffItsFaceGroup) {
    struct Case {
        const char* what;
        int type;
        int edgeMode;
        bool linked;
    } cases[] = {
        {"JerryBean", KV_BUBBLE_JERRYBEAN, 0, false},
        {"Tofu", KV_BUBBLE_TOFU, 1, true},
    };
    for (const Case& c : cases) {
        KvBubble* face = Bubble(c.type, KV_BUBBLE_FACE, store.shell.GetPolygon(wall), {1, 0.5, 0.5});
        KvBubble* edge = Bubble(c.type, KV_BUBBLE_EDGE, store.GetEdge(seam->edgeChain[0]), {0.5, 0.5, 0});
        // A face bubble of the seam's own group links in both kinds.
        KvBubble* near = Bubble(c.type, KV_BUBBLE_FACE, store.shell.GetPolygon(low), {0.7, 0.3, 0});
        Build(store, c.edgeMode);
        EXPECT_EQ(Linked(face, edge), c.linked) << c.what;
        EXPECT_EQ(Linked(edge, face), c.linked) << c.what;
        EXPECT_TRUE(Linked(near, edge)) << c.what;
        for (KvBubble* b : {face, edge, near}) store.DeleteBubble(b);
    }
}

TEST_F(AdjacencyKindTest, NodeBubblesLinkOnlyThroughTheOtherKind) {
    ASSERT_EQ(store.AddNodeBubble(v[1], KV_BUBBLE_JERRYBEAN, nullptr), KVOK);
    ASSERT_EQ(store.AddNodeBubble(v[2], KV_BUBBLE_JERRYBEAN, nullptr), KVOK);
    KvBubble* n1 = store.shell.GetVertex(v[1])->nodeBubble;
    KvBubble* n2 = store.shell.GetVertex(v[2])->nodeBubble;
    // Not even movable node bubbles link to each other.
    n1->SetFixed(false);
    n2->SetFixed(false);
    KvBubble* loose = Bubble(KV_BUBBLE_JERRYBEAN, KV_BUBBLE_FREE, nullptr, {0.5, 0.5, 0.5});
    KvBubble* onFold = Bubble(KV_BUBBLE_JERRYBEAN, KV_BUBBLE_EDGE, store.GetEdge(fold->edgeChain[0]), {1, 0.5, 0});
    KvBubble* onSeam = Bubble(KV_BUBBLE_JERRYBEAN, KV_BUBBLE_EDGE, store.GetEdge(seam->edgeChain[0]), {0.5, 0.5, 0});
    Build(store, 0);
    EXPECT_FALSE(Linked(n1, n2));
    EXPECT_TRUE(Linked(loose, n1) && Linked(loose, n2));
    EXPECT_TRUE(Linked(onFold, n1) && Linked(onFold, n2));
    // v[1] is no vertex of the seam; v[2] is.
    EXPECT_FALSE(Linked(onSeam, n1));
    EXPECT_TRUE(Linked(onSeam, n2));
    // The edge bubble does not ask for a free neighbour, but the free one
    // may link to anything.
    EXPECT_TRUE(Linked(loose, onFold));
}

// Edge bubbles of one const edge, all within reach of each other, link in
// their order along the edge only; on a loop the last links to the first.
class AdjacencyConstEdgeTest : public kvtest::BubbleTest {};

TEST_F(AdjacencyConstEdgeTest, EdgeBubblesLinkInTheirOrderAlongTheConstEdge) {
    struct Case {
        const char* what;
        int loop;
        std::vector<int> vertices;  // of a 3 x 3 grid
        double size;
    } cases[] = {
        {"open", 0, {0, 1, 2, 5}, 1.0},
        {"loop", 1, {0, 1, 2, 5, 8, 7, 6, 3}, 0.05},
    };
    for (const Case& c : cases) {
        KvBubbleStore store;
        store.SetIsotropic(1);
        const std::vector<KvShellVertexHandle> grid = kvtest::MakeGrid(store.shell, 3);
        std::vector<KvShellVertexHandle> vs;
        for (int i : c.vertices) vs.push_back(grid[i]);
        KvBubbleEdgeGroup* group = kvtest::MakeConstEdge(store, c.loop, vs);
        ASSERT_TRUE(group) << c.what;
        std::vector<KvBubble*> order;
        for (int64_t i = 0; i < group->edgeChain.GetN(); ++i) {
            KvBubbleEdge* e = store.GetEdge(group->edgeChain[i]);
            const KvVec3 mid = (e->vertex0->payload.position + e->vertex1->payload.position) * 0.5;
            KvBubble* b = kvtest::AddEdgeBubble(store, e, mid);
            b->SetSize(c.size);
            order.push_back(b);
        }
        Build(store, 0);
        const size_t n = order.size();
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j) {
                const bool next = j == i + 1 || (c.loop && i == 0 && j == n - 1);
                EXPECT_EQ(Linked(order[i], order[j]), next) << c.what << " " << i << "-" << j;
                EXPECT_EQ(Linked(order[j], order[i]), next) << c.what << " " << i << "-" << j;
            }
    }
}

// Many free bubbles in an anisotropic graded field.
class AdjacencyThreadTest : public kvtest::BubbleTest {};

TEST_F(AdjacencyThreadTest, ListsAreTheSameForAnyThreadCount) {
    KvBubbleStore store;
    kvtest::FillRandomFree(store, 50000);
    kvtest::KeyLists first;
    for (int nThread : {1, 2, 8}) {
        Build(store, 0, 0, nThread);
        const kvtest::KeyLists keys = kvtest::AdjacencyKeys(store);
        if (nThread == 1) {
            first = keys;
            int64_t links = 0, unsorted = 0;
            for (const std::vector<uint32_t>& list : keys) {
                links += static_cast<int64_t>(list.size());
                for (size_t i = 1; i < list.size(); ++i)
                    if (!(list[i - 1] < list[i])) ++unsorted;
            }
            EXPECT_EQ(unsorted, 0);
            EXPECT_GT(links, 50000 * 4);
            kvtest::ExpectCleanSymmetricLists(store);
        } else {
            EXPECT_TRUE(keys == first) << nThread << " threads";
        }
    }
    // Nothing dirty, nothing to add.
    for (auto* it = store.bubbleList.first; it; it = it->next) ASSERT_FALSE(it->payload.IsAdjacencyDirty());
    Build(store, 0, 1, 4);
    EXPECT_TRUE(kvtest::AdjacencyKeys(store) == first);
}

// A list is given room for seventeen links and grows two at a time, so
// that the lists of a million bubbles take little more than their links
// (doubling took a third more). Deferred pairs of a build on threads take
// the same path.
TEST_F(AdjacencyThreadTest, ListsEndNearTheirSize) {
    KvBubbleStore store;
    kvtest::FillRandomFree(store, 50000);
    for (int nThread : {1, 8}) {
        for (auto* it = store.bubbleList.first; it; it = it->next)
            it->payload.adjacency = KvTightArray<KvBubble*, int32_t>();
        Build(store, 0, 0, nThread);
        int64_t over = 0, grown = 0;
        for (auto* it = store.bubbleList.first; it; it = it->next) {
            const KvTightArray<KvBubble*, int32_t>& list = it->payload.adjacency;
            if (list.GetN() > 17) ++grown;
            if (list.GetCapacity() > std::max(17, list.GetN() + 1)) ++over;
        }
        EXPECT_GT(grown, 0) << nThread << " threads";
        EXPECT_EQ(over, 0) << nThread << " threads";
    }
}

// Round bubbles whose sizes grow fourfold across the box, so that one of
// a pair often finds the other but not the other way round: the lists are
// exactly the pairs within reach, for any thread count, and an incremental
// build from empty lists links exactly the pairs with a dirty bubble.
TEST_F(AdjacencyThreadTest, RoundGradedBubblesLinkExactlyThePairsWithinReach) {
    KvBubbleStore store;
    kvtest::MakeBox(store.shell, 10.0);
    store.SetIsotropic(1);
    KvRandom random(13);
    std::vector<KvBubble*> bubbles;
    for (int i = 0; i < 4000; ++i) {
        const KvVec3 p(10.0 * random.NextUnit(), 10.0 * random.NextUnit(), 10.0 * random.NextUnit());
        bubbles.push_back(AddFree(store, p, 0.1 + 0.03 * p.x));
    }
    auto expected = [&](bool dirtyOnly) {
        kvtest::KeyLists keys(bubbles.size());
        for (size_t i = 0; i < bubbles.size(); ++i)
            for (size_t j = 0; j < bubbles.size(); ++j) {
                const KvBubble* a = bubbles[i];
                const KvBubble* b = bubbles[j];
                if (i == j || (dirtyOnly && !a->IsAdjacencyDirty() && !b->IsAdjacencyDirty())) continue;
                const double reach = 1.5 * (a->size[0] + b->size[0]);
                if ((a->position - b->position).SquareLength() <= reach * reach) keys[a->key].push_back(b->key);
            }
        return keys;
    };
    const kvtest::KeyLists all = expected(false);
    for (int nThread : {1, 8}) {
        Build(store, 0, 0, nThread);
        EXPECT_TRUE(kvtest::AdjacencyKeys(store) == all) << nThread << " threads";
    }
    for (size_t i = 0; i < bubbles.size(); ++i) {
        bubbles[i]->adjacency.Set(0, nullptr);
        bubbles[i]->SetAdjacencyDirty(i % 3 == 0);
    }
    const kvtest::KeyLists some = expected(true);
    for (int nThread : {1, 8}) {
        for (KvBubble* b : bubbles) b->adjacency.Set(0, nullptr);
        Build(store, 0, 1, nThread);
        EXPECT_TRUE(kvtest::AdjacencyKeys(store) == some) << nThread << " threads, dirty only";
    }
    // Moved and built again (the tree of the last build is reused): the
    // pairs within reach where the bubbles now are.
    for (KvBubble* b : bubbles)
        b->position = KvVec3(10.0 * random.NextUnit(), 10.0 * random.NextUnit(), 10.0 * random.NextUnit());
    Build(store, 0, 0, 8);
    EXPECT_TRUE(kvtest::AdjacencyKeys(store) == expected(false)) << "moved";
    // More bubbles than the last build had.
    for (int i = 0; i < 1000; ++i) {
        const KvVec3 p(10.0 * random.NextUnit(), 10.0 * random.NextUnit(), 10.0 * random.NextUnit());
        bubbles.push_back(AddFree(store, p, 0.1 + 0.03 * p.x));
    }
    Build(store, 0, 0, 8);
    EXPECT_TRUE(kvtest::AdjacencyKeys(store) == expected(false)) << "grown";
}

// Round Tofu bubbles, turned about z at random and graded fourfold, enough
// of them for the tree to be built in one go: a pair links when one of the
// two finds the other in its search box and reaches it with its sphere or
// with one of its corners.
TEST_F(AdjacencyThreadTest, RoundTofuBubblesLinkExactlyThePairsTheirCornersReach) {
    KvBubbleStore store;
    kvtest::MakeBox(store.shell, 10.0);
    store.SetIsotropic(1);
    KvRandom random(17);
    std::vector<KvBubble*> bubbles;
    for (int i = 0; i < 3000; ++i) {
        const KvVec3 p(10.0 * random.NextUnit(), 10.0 * random.NextUnit(), 10.0 * random.NextUnit());
        KvBubble* b = AddFree(store, p, 0.1 + 0.03 * p.x, KV_BUBBLE_TOFU);
        const double t = 6.283185307179586 * random.NextUnit();
        KvMatrix3x3 turned;
        turned.LoadIdentity();
        turned.m[0] = turned.m[4] = std::cos(t);
        turned.m[3] = std::sin(t);
        turned.m[1] = -std::sin(t);
        b->SetAxes(turned);
        bubbles.push_back(b);
    }
    const auto finds = [](const KvBubble* a, const KvBubble* b) {
        const double h = 3.6 * a->size[0];
        for (int c = 0; c < 3; ++c)
            if (!(a->position[c] - h <= b->position[c] && b->position[c] < a->position[c] + h)) return false;
        const double sphere = 1.5 * (a->size[0] + b->size[0]);
        if ((a->position - b->position).SquareLength() <= sphere * sphere) return true;
        const double corner = 1.5 * ((std::sqrt(3.0) - 1.0) * a->size[0] + b->size[0]);
        for (int k = 0; k < 8; ++k) {
            KvVec3 q = a->position;
            for (int c = 0; c < 3; ++c) {
                const double sign = (k >> (2 - c)) & 1 ? 1.0 : -1.0;
                q = q + KvVec3(a->GetAxes().m[c], a->GetAxes().m[3 + c], a->GetAxes().m[6 + c]) * (sign * a->size[c]);
            }
            if ((q - b->position).SquareLength() <= corner * corner) return true;
        }
        return false;
    };
    kvtest::KeyLists expected(bubbles.size());
    int64_t beyondSpheres = 0;
    for (size_t i = 0; i < bubbles.size(); ++i)
        for (size_t j = 0; j < bubbles.size(); ++j) {
            const KvBubble* a = bubbles[i];
            const KvBubble* b = bubbles[j];
            if (i == j || !(finds(a, b) || finds(b, a))) continue;
            expected[a->key].push_back(b->key);
            const double sphere = 1.5 * (a->size[0] + b->size[0]);
            beyondSpheres += (a->position - b->position).SquareLength() > sphere * sphere;
        }
    ASSERT_GT(beyondSpheres, 1000);  // the corners matter
    for (int nThread : {1, 8}) {
        Build(store, 1, 0, nThread);
        EXPECT_TRUE(kvtest::AdjacencyKeys(store) == expected) << nThread << " threads";
    }
}

TEST_F(AdjacencyThreadTest, IncrementalBuildLinksOnlyTheDirtyBubbles) {
    KvBubbleStore store;
    store.SetIsotropic(1);
    KvBubble* a = AddFree(store, KvVec3(0, 0, 0), 1.0);
    KvBubble* b = AddFree(store, KvVec3(2, 0, 0), 1.0);
    Build(store, 0);
    ASSERT_TRUE(Linked(a, b));
    // Moved together without a dirty mark: no new link; a new bubble is
    // dirty and is linked, and stays dirty until the next full build.
    KvBubble* c = AddFree(store, KvVec3(0, 2, 0), 1.0);
    KvBubble* d = AddFree(store, KvVec3(50, 0, 0), 1.0);
    d->SetAdjacencyDirty(false);
    KvBubble* e = AddFree(store, KvVec3(51, 0, 0), 1.0);
    e->SetAdjacencyDirty(false);
    Build(store, 0, 1, 2);
    EXPECT_TRUE(Linked(a, b) && Linked(c, a) && Linked(c, b) && Linked(a, c));
    EXPECT_FALSE(Linked(d, e));
    EXPECT_TRUE(c->IsAdjacencyDirty());
    Build(store, 0, 0, 2);
    EXPECT_TRUE(Linked(d, e));
    EXPECT_FALSE(c->IsAdjacencyDirty());
}

// Bubbles added into a built packing: the clean ones beside them gain
// links from several new ones, on their own thread and through the calling
// thread, in search order; each such list ends in key order all the same,
// and the lists do not depend on the thread count.
TEST_F(AdjacencyThreadTest, IncrementalBuildLeavesGrownCleanListsInKeyOrder) {
    kvtest::KeyLists first;
    for (int nThread : {1, 3, 8}) {
        KvBubbleStore store;
        kvtest::FillRandomFree(store, 20000);
        Build(store, 0, 0, nThread);
        const kvtest::KeyLists before = kvtest::AdjacencyKeys(store);
        KvRandom random(11);
        for (int i = 0; i < 4000; ++i) {
            const KvVec3 p(10.0 * random.NextUnit(), 10.0 * random.NextUnit(), 10.0 * random.NextUnit());
            KvBubble* b = AddFree(store, p, 1.0);
            b->size[0] = b->size[1] = 0.1;
            b->size[2] = 0.12;
        }
        Build(store, 0, 1, nThread);
        const kvtest::KeyLists keys = kvtest::AdjacencyKeys(store);
        int64_t grown = 0, unsorted = 0;
        for (size_t k = 0; k < keys.size(); ++k) {
            if (k < before.size() && keys[k].size() >= before[k].size() + 2) ++grown;
            for (size_t i = 1; i < keys[k].size(); ++i)
                if (!(keys[k][i - 1] < keys[k][i])) ++unsorted;
        }
        EXPECT_GT(grown, 1000) << nThread;
        EXPECT_EQ(unsorted, 0) << nThread;
        if (nThread == 1)
            first = keys;
        else
            EXPECT_TRUE(keys == first) << nThread << " threads";
    }
}

}  // namespace
