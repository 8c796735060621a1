#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "foundation/kd_tree.h"
#include "foundation/memory.h"
#include "foundation/random.h"

namespace {

using Tree = Kv3dTree<int>;

// Counts callback reports; the base callback is not involved.
struct CountingTree : Tree {
    void* seenData = nullptr;
    mutable int calls = 0;
    int ItemCallback(void* data, const KvVec3&, const int* payload) const override {
        ++calls;
        static_cast<std::vector<int>*>(data)->push_back(*payload);
        return 1;
    }
};

void CollectNodes(const Tree::Node* n, std::vector<const Tree::Node*>& out) {
    if (!n) return;
    out.push_back(n);
    CollectNodes(n->low, out);
    CollectNodes(n->high, out);
}

// Every node's payload and its children's, depth first: equal shapes are
// equal trees.
std::vector<int> TreeShape(const Tree& t) {
    std::vector<const Tree::Node*> nodes;
    CollectNodes(t.root, nodes);
    std::vector<int> out;
    for (const Tree::Node* n : nodes) {
        out.push_back(n->payload);
        out.push_back(n->low ? n->low->payload : -1);
        out.push_back(n->high ? n->high->payload : -1);
    }
    return out;
}

int64_t Depth(const Tree::Node* n) {
    if (!n) return 0;
    return 1 + std::max(Depth(n->low), Depth(n->high));
}

std::vector<int> Found(const Tree& t, const KvVec3& min, const KvVec3& max) {
    KvArray<int, 16> items;
    EXPECT_EQ(t.MakeItemList(nullptr, &items, nullptr, min, max), 1);
    std::vector<int> out(items.begin(), items.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int> BruteForce(const std::vector<KvVec3>& pts, const KvVec3& min, const KvVec3& max) {
    std::vector<int> out;
    for (size_t i = 0; i < pts.size(); ++i) {
        const KvVec3& p = pts[i];
        if (min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y && min.z <= p.z && p.z < max.z)
            out.push_back(int(i));
    }
    return out;
}

double Unit(KvRandom& r) { return (r.Next() * 32768.0 + r.Next()) / (32768.0 * 32768.0); }

TEST(KdTree, EmptyTreeReportsNothing) {
    Tree t;
    EXPECT_TRUE(Found(t, KvVec3(-1, -1, -1), KvVec3(1, 1, 1)).empty());
}

TEST(KdTree, SecondPointHangsHighAndBoxIsHalfOpen) {
    Tree t;
    t.Add(KvVec3(0, 0, 0), 0);
    t.Add(KvVec3(1, 0, 0), 1);
    EXPECT_EQ(Found(t, KvVec3(0.5, -1, -1), KvVec3(2, 1, 1)), std::vector<int>{1});
    ASSERT_NE(t.root->high, nullptr);
    EXPECT_EQ(t.root->high->payload, 1);
    EXPECT_EQ(t.root->low, nullptr);

    // A point on the box's minimum face is reported, on its maximum face not.
    struct Case {
        KvVec3 min, max;
        std::vector<int> found;
    };
    const Case cases[] = {
        {KvVec3(0, -1, -1), KvVec3(0.5, 1, 1), {0}},  {KvVec3(-1, -1, -1), KvVec3(0, 1, 1), {}},
        {KvVec3(-1, 0, -1), KvVec3(0.5, 1, 1), {0}},  {KvVec3(-1, -1, -1), KvVec3(0.5, 0, 1), {}},
        {KvVec3(-1, -1, 0), KvVec3(0.5, 1, 1), {0}},  {KvVec3(-1, -1, -1), KvVec3(0.5, 1, 0), {}},
        {KvVec3(0, 0, 0), KvVec3(1, 1, 1), {0}},      {KvVec3(0, 0, 0), KvVec3(1.5, 1, 1), {0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(Found(t, c.min, c.max), c.found);
}

TEST(KdTree, ListsAndCallbackReportTheSamePoints) {
    CountingTree t;
    t.Add(KvVec3(1, 1, 1), 7);
    t.Add(KvVec3(1, 1, 1), 8);  // identical points are both kept
    t.Add(KvVec3(5, 5, 5), 9);
    const KvVec3 lo(0, 0, 0), hi(2, 2, 2);

    std::vector<int> viaCallback;
    EXPECT_EQ(t.MakeItemList(nullptr, nullptr, &viaCallback, lo, hi), 1);
    std::sort(viaCallback.begin(), viaCallback.end());
    EXPECT_EQ(viaCallback, (std::vector<int>{7, 8}));
    EXPECT_EQ(t.calls, 2);

    KvArray<KvVec3> positions;
    KvArray<int> items;
    t.MakeItemList(&positions, &items, nullptr, lo, hi);
    ASSERT_EQ(items.GetN(), 2);
    ASSERT_EQ(positions.GetN(), 2);
    EXPECT_EQ(positions[0], KvVec3(1, 1, 1));
    KvArray<KvVec3> onlyPositions;
    t.MakeItemList(&onlyPositions, nullptr, nullptr, lo, hi);
    EXPECT_EQ(onlyPositions.GetN(), 2);
    EXPECT_EQ(t.calls, 2);  // lists given: no callback

    // The base callback changes nothing.
    Tree base;
    base.Add(KvVec3(1, 1, 1), 1);
    EXPECT_EQ(base.MakeItemList(nullptr, nullptr, nullptr, lo, hi), 1);
    EXPECT_EQ(base.root->payload, 1);
}

TEST(KdTree, PoolIsUsedFirstThenSingleNodes) {
    Tree t;
    EXPECT_EQ(t.PreAllocateNode(2), 1);
    EXPECT_EQ(t.PreAllocateNode(2), 0);  // the pool in use is kept
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Add(KvVec3(i, 0, 0), i), 1);
    EXPECT_EQ(t.poolUsed, 2);
    EXPECT_EQ(Found(t, KvVec3(-1, -1, -1), KvVec3(5, 5, 5)), (std::vector<int>{0, 1, 2}));
    std::vector<const Tree::Node*> nodes;
    CollectNodes(t.root, nodes);
    ASSERT_EQ(nodes.size(), 3u);
    int single = 0, pooled = 0;
    for (const Tree::Node* n : nodes) (n->pooled ? pooled : single)++;
    EXPECT_EQ(pooled, 2);
    EXPECT_EQ(single, 1);
    t.CleanUp();  // the sanitizer build checks the single node is freed
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.pool, nullptr);
    EXPECT_EQ(t.poolCapacity, 0);
    EXPECT_EQ(t.PreAllocateNode(4), 1);
    t.Add(KvVec3(0, 0, 0), 5);
    EXPECT_EQ(Found(t, KvVec3(-1, -1, -1), KvVec3(1, 1, 1)), std::vector<int>{5});
}

// A tree of pool nodes only, some linked and some waiting, is emptied
// without a walk; nothing of it may be reported or reused afterwards.
TEST(KdTree, CleanUpOfPoolNodesOnlyEmptiesTheTree) {
    Tree t;
    ASSERT_EQ(t.PreAllocateNode(8), 1);
    for (int i = 0; i < 4; ++i) t.Add(KvVec3(i, 0, 0), i);
    Found(t, KvVec3(1, 1, 1), KvVec3(0, 0, 0));  // linked
    for (int i = 4; i < 6; ++i) t.Add(KvVec3(i, 0, 0), i);  // waiting
    t.CleanUp();
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.pool, nullptr);
    EXPECT_EQ(t.GetN(), 0);
    EXPECT_TRUE(Found(t, KvVec3(-1, -1, -1), KvVec3(9, 9, 9)).empty());
    std::vector<KvVec3> pts;
    for (int i = 0; i < 2000; ++i) pts.push_back(KvVec3(i % 13, i % 7, i % 5));
    const auto get = [&pts](int64_t i, KvVec3& p, int& payload) {
        p = pts[static_cast<size_t>(i)];
        payload = static_cast<int>(i);
    };
    ASSERT_EQ(t.BuildFrom(2000, get, 2), 1);
    const KvVec3 lo(2, 1, 0), hi(6, 4, 3);
    EXPECT_EQ(Found(t, lo, hi), BruteForce(pts, lo, hi));
    t.CleanUp();
    EXPECT_EQ(t.GetN(), 0);
    t.Add(KvVec3(0, 0, 0), 7);
    EXPECT_EQ(Found(t, KvVec3(-1, -1, -1), KvVec3(1, 1, 1)), std::vector<int>{7});
}

TEST(KdTree, NodeShortageFailsTheAddOnly) {
    Tree t;
    t.Add(KvVec3(0, 0, 0), 0);
    KvFailNextAllocations = 1;
    EXPECT_EQ(t.Add(KvVec3(1, 1, 1), 1), 0);
    KvFailNextAllocations = 0;
    EXPECT_EQ(Found(t, KvVec3(-5, -5, -5), KvVec3(5, 5, 5)), std::vector<int>{0});

    KvFailNextAllocations = 1;
    EXPECT_EQ(t.PreAllocateNode(10), 0);
    KvFailNextAllocations = 0;
    EXPECT_EQ(t.pool, nullptr);
    EXPECT_EQ(t.Add(KvVec3(1, 1, 1), 1), 1);
}

TEST(KdTree, DeleteSubTreeOfTheRootEmptiesTheTree) {
    Tree t;
    t.PreAllocateNode(3);
    for (int i = 0; i < 10; ++i) t.Add(KvVec3(i, -i, i * 0.5), i);
    t.DeleteSubTree(t.root);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_TRUE(Found(t, KvVec3(-100, -100, -100), KvVec3(100, 100, 100)).empty());
    t.Add(KvVec3(0, 0, 0), 42);
    EXPECT_EQ(Found(t, KvVec3(-1, -1, -1), KvVec3(1, 1, 1)), std::vector<int>{42});
}

// Box search against a plain scan, for random points and for inputs whose
// order would turn an insertion tree into a chain: sorted, a grid in scan
// order, many identical points, points on one plane.
TEST(KdTree, BoxSearchEqualsBruteForceForEveryInputOrder) {
    KvRandom rnd(11);
    const int n = 100000;
    std::vector<KvVec3> random(n);
    for (KvVec3& p : random) p = KvVec3(Unit(rnd), Unit(rnd), Unit(rnd));
    std::vector<KvVec3> sorted = random;
    std::sort(sorted.begin(), sorted.end(), [](const KvVec3& a, const KvVec3& b) { return a.x < b.x; });
    std::vector<KvVec3> grid;
    for (int z = 0; z < 40; ++z)
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x) grid.emplace_back(x * 0.02, y * 0.02, z * 0.025);
    std::vector<KvVec3> same(20000, KvVec3(0.5, 0.5, 0.5));
    for (int i = 0; i < 100; ++i) same.emplace_back(Unit(rnd), Unit(rnd), Unit(rnd));
    std::vector<KvVec3> plane;
    for (int i = 0; i < 50000; ++i) plane.emplace_back(Unit(rnd), 0.25, double(i) / 50000);

    struct Case {
        const char* name;
        const std::vector<KvVec3>* points;
        int boxes;
    };
    const Case cases[] = {
        {"random", &random, 1000}, {"sorted", &sorted, 300}, {"grid scan order", &grid, 300},
        {"identical", &same, 100}, {"plane", &plane, 300},
    };
    for (const Case& c : cases) {
        const std::vector<KvVec3>& pts = *c.points;
        Tree t;
        t.PreAllocateNode(int64_t(pts.size()) / 2);
        for (size_t i = 0; i < pts.size(); ++i) ASSERT_EQ(t.Add(pts[i], int(i)), 1);
        EXPECT_EQ(t.GetN(), int64_t(pts.size()));
        // log_1.5(n) + 1 bounds the depth of the balanced tree.
        EXPECT_LE(Depth(t.root), int64_t(std::log(double(pts.size())) / std::log(1.5)) + 1) << c.name;
        for (int b = 0; b < c.boxes; ++b) {
            KvVec3 a(Unit(rnd), Unit(rnd), Unit(rnd));
            KvVec3 size(Unit(rnd) * 0.2, Unit(rnd) * 0.2, Unit(rnd) * 0.2);
            if (b % 10 == 0) a = pts[rnd.Next() % pts.size()];  // a box that starts on a point
            ASSERT_EQ(Found(t, a, a + size), BruteForce(pts, a, a + size)) << c.name << " box " << b;
        }
    }
}

// The coincident-point pattern of the file readers: each point is looked up
// first and inserted only when nothing lies within the tolerance.
TEST(KdTree, InterleavedSearchAndInsertInScanOrder) {
    const double t = 1e-3;
    Tree tree;
    int created = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int z = 0; z < 30; ++z)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 30; ++x) {
                    KvVec3 p(x, y, z + pass * 1e-4);
                    KvArray<int, 4> hits;
                    tree.MakeItemList(nullptr, &hits, nullptr, p - KvVec3(t, t, t), p + KvVec3(t, t, t));
                    if (hits.GetN() == 0) tree.Add(p, created++);
                }
    }
    EXPECT_EQ(created, 27000);
    EXPECT_LE(Depth(tree.root), int64_t(std::log(27000.0) / std::log(1.5)) + 1);
}

TEST(KdTree, NotANumberPointHidesNoOtherPoint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Added in one batch, and point by point with a search after each point.
    for (bool oneByOne : {false, true}) {
        KvRandom rnd(5);
        std::vector<KvVec3> pts;
        Tree t;
        t.Add(KvVec3(nan, 0.5, 0.5), -1);
        for (int i = 0; i < 2000; ++i) {
            pts.emplace_back(i / 2000.0, Unit(rnd), Unit(rnd));
            t.Add(pts.back(), i);
            if (i == 10) t.Add(KvVec3(0.5, nan, nan), -2);
            if (oneByOne) Found(t, pts.back(), pts.back());
        }
        EXPECT_EQ(Found(t, KvVec3(-1, -1, -1), KvVec3(2, 2, 2)).size(), pts.size());
        for (int b = 0; b < 50; ++b) {
            KvVec3 a(Unit(rnd), Unit(rnd), Unit(rnd));
            KvVec3 z = a + KvVec3(0.1, 0.1, 0.1);
            ASSERT_EQ(Found(t, a, z), BruteForce(pts, a, z)) << oneByOne;
        }
    }
}

// Points added and not yet searched are linked in by the first search; when
// several threads search at once, each must see all of them.
TEST(KdTree, ConcurrentFirstSearchesSeeEveryPoint) {
    KvRandom rnd(21);
    std::vector<KvVec3> pts;
    Tree t;
    for (int i = 0; i < 20000; ++i) {
        pts.emplace_back(Unit(rnd), Unit(rnd), Unit(rnd));
        t.Add(pts.back(), i);
    }
    std::vector<std::vector<int>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&t, &r] { r = Found(t, KvVec3(0.25, 0.25, 0.25), KvVec3(0.75, 0.75, 0.75)); });
    for (auto& th : threads) th.join();
    const std::vector<int> expected = BruteForce(pts, KvVec3(0.25, 0.25, 0.25), KvVec3(0.75, 0.75, 0.75));
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

// A batch built on several threads is the tree one thread builds: same
// shape, same point at every node (visited in the same order), for spread,
// coincident and flat point sets and for thread counts that do and do not
// halve evenly.
TEST(KdTree, BuildOnThreadsGivesTheTreeOfOneThread) {
    KvRandom rnd(31);
    std::vector<KvVec3> random(120000), same(40000, KvVec3(0.5, 0.5, 0.5)), plane(60000);
    for (KvVec3& p : random) p = KvVec3(Unit(rnd), Unit(rnd), Unit(rnd));
    for (size_t i = 0; i < same.size(); i += 7) same[i] = KvVec3(Unit(rnd), Unit(rnd), Unit(rnd));
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = KvVec3(Unit(rnd), 0.25, double(i % 977) / 977);
    for (const std::vector<KvVec3>* pts : {&random, &same, &plane}) {
        Tree one;
        one.PreAllocateNode(int64_t(pts->size()));
        for (size_t i = 0; i < pts->size(); ++i) one.Add((*pts)[i], int(i));
        Found(one, KvVec3(1, 1, 1), KvVec3(0, 0, 0));  // the first search builds it on this thread
        const std::vector<int> expected = TreeShape(one);
        ASSERT_EQ(expected.size(), 3 * pts->size());
        for (int nThread : {2, 3, 8}) {
            Tree many;
            many.PreAllocateNode(int64_t(pts->size()));
            for (size_t i = 0; i < pts->size(); ++i) many.Add((*pts)[i], int(i));
            many.LinkPendingOnThreads(nThread);
            EXPECT_EQ(TreeShape(many), expected) << nThread << " threads";
            EXPECT_EQ(Found(many, KvVec3(0.2, 0.2, 0.2), KvVec3(0.6, 0.6, 0.6)),
                      BruteForce(*pts, KvVec3(0.2, 0.2, 0.2), KvVec3(0.6, 0.6, 0.6)));
        }
    }
}

// BuildFrom puts every point where adding and linking would, on any thread
// count, below and above the batch size, and again on a tree that already
// holds points (pool reused, single nodes freed).
TEST(KdTree, BuildFromGivesTheTreeOfAddingThePoints) {
    KvRandom rnd(37);
    std::vector<KvVec3> pts(70000);
    for (KvVec3& p : pts) p = KvVec3(Unit(rnd), Unit(rnd), std::floor(8 * Unit(rnd)) / 8);
    for (size_t n : {size_t(1), size_t(700), size_t(1024), size_t(1025), pts.size()}) {
        Tree added;
        for (size_t i = 0; i < n; ++i) added.Add(pts[i], int(i));
        Found(added, KvVec3(1, 1, 1), KvVec3(0, 0, 0));
        const std::vector<int> expected = TreeShape(added);
        ASSERT_EQ(expected.size(), 3 * n);
        const auto get = [&pts](int64_t i, KvVec3& p, int& payload) {
            p = pts[size_t(i)];
            payload = int(i);
        };
        for (int nThread : {1, 3, 8}) {
            Tree built;
            // Points already held, one of them a single node past the pool.
            built.PreAllocateNode(2);
            for (int i = 0; i < 3; ++i) built.Add(KvVec3(5, 5, 5), -1);
            ASSERT_EQ(built.BuildFrom(int64_t(n), get, nThread), 1);
            EXPECT_EQ(TreeShape(built), expected) << n << " points, " << nThread << " threads";
            EXPECT_EQ(built.GetN(), int64_t(n));
            // Rebuilt smaller: the pool is kept and nothing is left over.
            const Tree::Node* pool = built.pool;
            ASSERT_EQ(built.BuildFrom(int64_t(n / 2), get, nThread), 1);
            EXPECT_EQ(built.pool, pool);
            EXPECT_EQ(Found(built, KvVec3(0.2, 0.2, -1), KvVec3(0.7, 0.7, 2)),
                      BruteForce(std::vector<KvVec3>(pts.begin(), pts.begin() + long(n / 2)), KvVec3(0.2, 0.2, -1),
                                 KvVec3(0.7, 0.7, 2)));
        }
    }
}

// Points linked in by a later search, a few or many at a time, land where
// linking each one as it is added would put them: also when several end
// their walk at the same place, and when the insertions rebalance.
TEST(KdTree, WaitingPointsLinkAsOneByOne) {
    KvRandom rnd(43);
    std::vector<KvVec3> random(6000), sorted(6000), clustered(6000), same(6000, KvVec3(0.5, 0.5, 0.5));
    for (KvVec3& p : random) p = KvVec3(Unit(rnd), Unit(rnd), Unit(rnd));
    for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = KvVec3(double(i) / 6000, Unit(rnd), 0.5);
    for (KvVec3& p : clustered) p = KvVec3(0.5 + 1e-3 * Unit(rnd), 0.5, 0.5 + 1e-3 * std::floor(4 * Unit(rnd)));
    for (size_t i = 0; i < same.size(); i += 5) same[i] = KvVec3(Unit(rnd), Unit(rnd), Unit(rnd));
    struct Case {
        const char* name;
        const std::vector<KvVec3>* points;
    };
    const Case cases[] = {{"random", &random}, {"sorted", &sorted}, {"clustered", &clustered}, {"same", &same}};
    for (const Case& c : cases) {
        const std::vector<KvVec3>& pts = *c.points;
        Tree one;
        for (size_t i = 0; i < pts.size(); ++i) {
            one.Add(pts[i], int(i));
            Found(one, KvVec3(1, 1, 1), KvVec3(0, 0, 0));
        }
        for (size_t chunk : {size_t(2), size_t(15), size_t(16), size_t(17), size_t(400)}) {
            Tree grouped;
            for (size_t i = 0; i < pts.size(); ++i) {
                grouped.Add(pts[i], int(i));
                if ((i + 1) % chunk == 0 || i < 1000) Found(grouped, KvVec3(1, 1, 1), KvVec3(0, 0, 0));
            }
            Found(grouped, KvVec3(1, 1, 1), KvVec3(0, 0, 0));
            EXPECT_EQ(TreeShape(grouped), TreeShape(one)) << c.name << ", " << chunk << " at a time";
        }
    }
}

TEST(KdTree, ForEachItemVisitsEveryPointOnceDepthFirst) {
    KvRandom rnd(41);
    Tree t;
    std::vector<KvVec3> pts(3000);
    for (size_t i = 0; i < pts.size(); ++i) {
        pts[i] = KvVec3(Unit(rnd), Unit(rnd), Unit(rnd));
        t.Add(pts[i], int(i));
    }
    std::vector<int> visited;
    EXPECT_EQ(t.ForEachItem([&](const KvVec3& p, const int& payload) {
        EXPECT_EQ(p, pts[size_t(payload)]);
        visited.push_back(payload);
    }),
              1);
    std::vector<const Tree::Node*> nodes;
    CollectNodes(t.root, nodes);
    std::vector<int> preorder;
    for (const Tree::Node* n : nodes) preorder.push_back(n->payload);
    EXPECT_EQ(visited, preorder);
    std::sort(visited.begin(), visited.end());
    for (size_t i = 0; i < visited.size(); ++i) ASSERT_EQ(visited[i], int(i));
}

}  // namespace

namespace {

// Compacting moves every point, waiting and single ones included, into one
// block: searches still see exactly the points added (coincident and NaN
// ones too), the depth is that of median splits, and later adds take the
// spare nodes; a second compaction of a pool that fits rearranges in place.
TEST(KdTree, CompactKeepsEveryPointAndGivesSpareNodes) {
    KvRandom rnd(41);
    std::vector<KvVec3> pts(50000);
    for (size_t i = 0; i < pts.size(); ++i) pts[i] = KvVec3(Unit(rnd), Unit(rnd), Unit(rnd));
    for (size_t i = 0; i < 300; ++i) pts[7 * i] = KvVec3(0.5, 0.5, 0.5);
    pts[11] = KvVec3(std::numeric_limits<double>::quiet_NaN(), 0.5, 0.5);
    const KvVec3 boxes[][2] = {{KvVec3(0.2, 0.3, 0.1), KvVec3(0.6, 0.7, 0.9)},
                               {KvVec3(0.5, 0.5, 0.5), KvVec3(0.51, 0.51, 0.51)},
                               {KvVec3(-1, -1, -1), KvVec3(2, 2, 2)}};
    for (int nThread : {1, 3}) {
        SCOPED_TRACE(nThread);
        Tree t;
        t.PreAllocateNode(1000);  // the rest are single nodes
        for (size_t i = 0; i < 30000; ++i) t.Add(pts[i], int(i));
        Found(t, KvVec3(1, 1, 1), KvVec3(0, 0, 0));  // linked
        for (size_t i = 30000; i < 40000; ++i) t.Add(pts[i], int(i));  // waiting
        ASSERT_EQ(t.Compact(nThread, 45000), 1);
        EXPECT_EQ(t.GetN(), 40000);
        EXPECT_EQ(t.GetSpareNodes(), 5000);
        EXPECT_LE(Depth(t.root), 16);
        const std::vector<KvVec3> first(pts.begin(), pts.begin() + 40000);
        for (const auto& b : boxes) EXPECT_EQ(Found(t, b[0], b[1]), BruteForce(first, b[0], b[1]));
        for (size_t i = 40000; i < pts.size(); ++i) t.Add(pts[i], int(i));  // spare, then single nodes
        EXPECT_EQ(t.GetSpareNodes(), 0);
        ASSERT_EQ(t.Compact(nThread, 0), 1);
        const Tree::Node* block = t.pool;
        ASSERT_EQ(t.Compact(nThread, 0), 1);
        EXPECT_EQ(t.pool, block);  // in place
        ASSERT_EQ(t.Compact(nThread, 60000), 1);
        EXPECT_EQ(t.GetSpareNodes(), 10000);
        for (const auto& b : boxes) EXPECT_EQ(Found(t, b[0], b[1]), BruteForce(pts, b[0], b[1]));
    }
}

TEST(KdTree, CompactFailsWithoutStorageAndLeavesTheTree) {
    Tree t;
    for (int i = 0; i < 100; ++i) t.Add(KvVec3(i, 0, 0), i);
    KvFailNextAllocations.store(1);
    EXPECT_EQ(t.Compact(1, 200), 0);
    KvFailNextAllocations.store(0);
    EXPECT_EQ(t.GetN(), 100);
    EXPECT_EQ(Found(t, KvVec3(-1, -1, -1), KvVec3(200, 1, 1)).size(), 100u);
    Tree empty;
    EXPECT_EQ(empty.Compact(2, 0), 1);
    EXPECT_EQ(empty.root, nullptr);
}

// AnyInBox answers as a full search filtered by the predicate would, on
// boxes that hold many, one or no point, with the predicate refusing some
// points in the box (the nearest side first must not skip the other).
TEST(KdTree, AnyInBoxAgreesWithTheFullSearch) {
    KvRandom rnd(43);
    std::vector<KvVec3> pts(20000);
    for (KvVec3& p : pts) p = KvVec3(Unit(rnd), Unit(rnd), std::floor(16 * Unit(rnd)) / 16);
    Tree t;
    for (size_t i = 0; i < pts.size(); ++i) t.Add(pts[i], int(i));
    for (int q = 0; q < 3000; ++q) {
        const double r = q % 3 == 0 ? 0.002 : (q % 3 == 1 ? 0.02 : 0.2);
        const KvVec3 c(Unit(rnd), Unit(rnd), Unit(rnd));
        const KvVec3 lo = c - KvVec3(r, r, r), hi = c + KvVec3(r, r, r);
        const int modulus = 1 + q % 50;  // accepts payloads divisible by it
        const std::vector<int> in = BruteForce(pts, lo, hi);
        const bool expected = std::any_of(in.begin(), in.end(), [&](int i) { return i % modulus == 0; });
        int asked = 0;
        const bool got = t.AnyInBox(lo, hi, [&](const KvVec3& p, int payload) {
            ++asked;
            EXPECT_TRUE(p == pts[size_t(payload)]);
            return payload % modulus == 0;
        });
        ASSERT_EQ(got, expected) << q;
        if (expected) {
            EXPECT_LE(asked, int(in.size()));
        } else {
            EXPECT_EQ(asked, int(in.size()));
        }
    }
}

}  // namespace

namespace {

std::vector<int> FlatFound(const Kv3dFlatTree<int>& flat, const KvVec3& min, const KvVec3& max) {
    KvArray<int, 4> items;  // small, so that the scans grow it
    EXPECT_EQ(flat.Search(min, max, items), 1);
    std::vector<int> out(items.begin(), items.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The copy must report exactly the tree's points: coordinates on a coarse
// grid put many points on the faces of the boxes (half-open on each axis),
// on the splitting planes and on top of each other; a NaN point must hide
// nothing.
TEST(KdTree, FlatCopyReportsTheTreesPoints) {
    KvRandom rnd(53);
    std::vector<KvVec3> pts(30000);
    for (KvVec3& p : pts) p = KvVec3(rnd.Next() % 20, rnd.Next() % 20, rnd.Next() % 20) * 0.25;
    pts[17] = KvVec3(std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0);
    pts[18] = KvVec3(1.0, std::numeric_limits<double>::quiet_NaN(), 1.0);
    const auto get = [&pts](int64_t i, KvVec3& p, int& v) {
        p = pts[static_cast<size_t>(i)];
        v = static_cast<int>(i);
    };
    for (int nThread : {1, 4}) {
        SCOPED_TRACE(nThread);
        Tree t;
        ASSERT_EQ(t.BuildFrom(int64_t(pts.size()), get, nThread), 1);
        Kv3dFlatTree<int> flat;
        ASSERT_TRUE(flat.CopyFrom(t, nThread));
        EXPECT_EQ(flat.GetN(), int64_t(pts.size()));
        for (int b = 0; b < 400; ++b) {
            const KvVec3 a(rnd.Next() % 22 * 0.25 - 0.25, rnd.Next() % 22 * 0.25 - 0.25, rnd.Next() % 22 * 0.25 - 0.25);
            const KvVec3 size(rnd.Next() % 8 * 0.25, rnd.Next() % 8 * 0.25, rnd.Next() % 8 * 0.25);
            const std::vector<int> expected = Found(t, a, a + size);
            ASSERT_EQ(FlatFound(flat, a, a + size), expected) << "box " << b;
            KvArray<int64_t, 4> index;
            ASSERT_EQ(flat.SearchIndex(a, a + size, index), 1);
            std::vector<int> byIndex;
            for (const int64_t i : index) {
                byIndex.push_back(flat.GetPayload(i));
                ASSERT_EQ(flat.GetPosition(i), pts[static_cast<size_t>(flat.GetPayload(i))]);
            }
            std::sort(byIndex.begin(), byIndex.end());
            ASSERT_EQ(byIndex, expected) << "box " << b;
        }
        EXPECT_EQ(FlatFound(flat, KvVec3(-1, -1, -1), KvVec3(9, 9, 9)).size(), pts.size() - 2);
    }
}

// Only a tree that is exactly its pool arranged in place can be copied;
// any other shape would make the index ranges wrong.
TEST(KdTree, FlatCopyOnlyOfAnArrangedTree) {
    KvRandom rnd(59);
    std::vector<KvVec3> pts(5000);
    for (KvVec3& p : pts) p = KvVec3(Unit(rnd), Unit(rnd), Unit(rnd));
    const auto get = [&pts](int64_t i, KvVec3& p, int& v) {
        p = pts[static_cast<size_t>(i)];
        v = static_cast<int>(i);
    };
    const KvVec3 lo(0.2, 0.2, 0.2), hi(0.7, 0.8, 0.9);
    Kv3dFlatTree<int> flat;
    Tree t;

    ASSERT_EQ(t.BuildFrom(500, get, 1), 1);  // small: inserted point by point
    EXPECT_FALSE(flat.CopyFrom(t, 1));
    EXPECT_EQ(flat.GetN(), 0);
    EXPECT_TRUE(FlatFound(flat, lo, hi).empty());

    ASSERT_EQ(t.BuildFrom(4000, get, 1), 1);
    EXPECT_TRUE(flat.CopyFrom(t, 1));
    t.Add(pts[4000], 4000);  // waiting
    EXPECT_FALSE(flat.CopyFrom(t, 1));
    Found(t, lo, hi);  // linked in
    EXPECT_FALSE(flat.CopyFrom(t, 1));

    ASSERT_EQ(t.Compact(1, 0), 1);
    ASSERT_TRUE(flat.CopyFrom(t, 1));
    EXPECT_EQ(FlatFound(flat, lo, hi), Found(t, lo, hi));

    t.DeleteSubTree(t.root);
    EXPECT_FALSE(flat.CopyFrom(t, 1));
}

// The copy's own walk must give the tree's depth-first order point for
// point: odd and even ranges split differently, and sizes just past the
// point-by-point limit and around powers of two change the shape.
TEST(KdTree, FlatCopyWalksInTheTreesOrder) {
    KvRandom rnd(61);
    std::vector<KvVec3> pts(70000);
    for (KvVec3& p : pts) p = KvVec3(Unit(rnd), Unit(rnd), Unit(rnd));
    const auto get = [&pts](int64_t i, KvVec3& p, int& v) {
        p = pts[static_cast<size_t>(i)];
        v = static_cast<int>(i);
    };
    for (const int64_t n : {1025, 1026, 2047, 4096, 4099, 70000}) {
        SCOPED_TRACE(n);
        Tree t;
        ASSERT_EQ(t.BuildFrom(n, get, 4), 1);
        Kv3dFlatTree<int> flat;
        ASSERT_TRUE(flat.CopyFrom(t, 4));
        std::vector<int> tree, copy;
        ASSERT_EQ(t.ForEachItem([&](const KvVec3&, const int& v) { tree.push_back(v); }), 1);
        flat.ForEachInTreeOrder([&](int64_t i) { copy.push_back(flat.GetPayload(i)); });
        EXPECT_EQ(copy, tree);
    }
    Kv3dFlatTree<int> empty;
    int visits = 0;
    empty.ForEachInTreeOrder([&](int64_t) { ++visits; });
    EXPECT_EQ(visits, 0);
}
