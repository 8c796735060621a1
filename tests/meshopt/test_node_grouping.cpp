/*
 * Exercises KvMeshNodeGrouping by building small hexahedral and tetrahedral blocks, running one of
 * its grouping calls and comparing the resulting node lists with rules worked out independently
 * here. A grouping call fills the first-level batches and the remaining nodes, and
 * MakeSecondaryGroup then draws its batches from that remainder, so it has to run after a
 * first-level call. The helpers copy the lists into plain vectors and map nodes back to batch
 * numbers, which lets the tests check separation, coverage and order. Grouping calls run inside
 * CapturedOutput because they print a summary, and two tests compare or discard that text as
 * needed.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "meshopt/node_grouping.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using Batch = std::vector<KvMeshNodeHandle>;

// Copies the batches out, so the vectors stay valid when the same grouping object is made again. A
// batch with n = 0 becomes an empty vector and still keeps its place, so the index in the result
// equals the group index.
std::vector<Batch> FirstLevel(const KvMeshNodeGrouping& g) {
    std::vector<Batch> out;
    for (int i = 0; i < g.GetNumFirstLevelBatch(); ++i) {
        int64_t n = 0;
        const KvMeshNodeHandle* a = nullptr;
        EXPECT_EQ(g.GetFirstLevelBatch(n, a, i), 1);
        out.emplace_back(a, a + n);
    }
    return out;
}

std::vector<Batch> SecondLevel(const KvMeshNodeGrouping& g) {
    std::vector<Batch> out;
    for (int i = 0; i < g.GetNumSecondLevelBatch(); ++i) {
        int64_t n = 0;
        const KvMeshNodeHandle* a = nullptr;
        EXPECT_EQ(g.GetSecondLevelBatch(n, a, i), 1);
        out.emplace_back(a, a + n);
    }
    return out;
}

// Holds the nodes that no batch has taken so far: after MakeGroup alone these are the cross-group
// nodes, after MakeSecondaryGroup what is left of them.
Batch Remaining(const KvMeshNodeGrouping& g) {
    int64_t n = 0;
    const KvMeshNodeHandle* a = nullptr;
    EXPECT_EQ(g.GetRemainingBatch(n, a), 1);
    return Batch(a, a + n);
}

// Inverts the batch lists into node to batch index. A node listed twice keeps the index of the
// later batch, so duplicates don't show up here; the coverage count in the large block test is
// what catches them. Nodes outside the batches have no entry, and callers rely on that to skip
// them.
std::map<KvMeshNodeHandle, int> BatchOf(const std::vector<Batch>& batches) {
    std::map<KvMeshNodeHandle, int> m;
    for (size_t i = 0; i < batches.size(); ++i)
        for (KvMeshNodeHandle h : batches[i]) m[h] = static_cast<int>(i);
    return m;
}

// The buffer is sized for the largest element, and the count returned by GetNodeList says how much
// of it is filled, for instance eight for a hex.
std::vector<KvMeshNodeHandle> Corners(const KvHexDominantMesh& m, KvMeshElem3dHandle e) {
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    const int n = m.GetElem3d(e)->GetNodeList(c);
    return std::vector<KvMeshNodeHandle>(c, c + n);
}

// Every element holds nodes of at most one batch.
void ExpectNoElementSharedByTwoBatches(const KvHexDominantMesh& m, const std::vector<Batch>& batches) {
    const auto of = BatchOf(batches);
    int bad = 0;
    // A null handle starts the walk, and a null handle coming back ends it.
    for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e)) {
        std::set<int> seen;
        // Corners missing from the map belong to the remainder and may touch different batches, so
        // they are passed over. The set holds distinct batch numbers: corners in batches 2, 2 and
        // 5 give size 2, which is a violation.
        for (KvMeshNodeHandle c : Corners(m, e)) {
            auto it = of.find(c);
            if (it != of.end()) seen.insert(it->second);
        }
        if (seen.size() > 1) ++bad;
    }
    EXPECT_EQ(bad, 0);
}

// The neighbourhood measures read the elements around the far ends of a
// node's edges: no such element may hold a node of another batch either.
void ExpectNoTwoHopContact(const KvHexDominantMesh& m, const std::vector<Batch>& batches) {
    // Goes from node h through its elements to their corners y, then through the elements of y to
    // their corners z. Since y can be h itself, direct contact is covered as well. One conflict
    // may be counted many times over, which doesn't matter because the expected total is zero.
    const auto of = BatchOf(batches);
    int bad = 0;
    for (size_t b = 0; b < batches.size(); ++b)
        for (KvMeshNodeHandle h : batches[b])
            for (KvMeshElem3dHandle e : m.GetNode(h)->elem3dList)
                for (KvMeshNodeHandle y : Corners(m, e))
                    for (KvMeshElem3dHandle f : m.GetNode(y)->elem3dList)
                        for (KvMeshNodeHandle z : Corners(m, f)) {
                            auto it = of.find(z);
                            if (it != of.end() && it->second != static_cast<int>(b)) ++bad;
                        }
    EXPECT_EQ(bad, 0);
}

// The two levels and the remainder together must partition the mesh nodes. The two-hop condition
// is asked of the first level alone; the second level is held to the weaker rule of no shared
// element.
TEST(NodeGrouping, LargeTetBlockBatchesAreSeparatedAndCoverEveryNodeOnce) {
    KvHexDominantMesh m;
    // The count is 21 * 21 * 21 cells with six tets a cell, enough for the assertion below to
    // hold.
    kvtest::AddTetBlock(m, 21);  // 55 566 tets
    ASSERT_GE(m.GetNumElem3d(), 50000);
    KvMeshNodeGrouping g;
    kvtest::CapturedOutput([&] {
        g.MakeGroup(&m, 8);
        g.MakeSecondaryGroup(&m, 4);
    });
    const auto first = FirstLevel(g);
    const auto second = SecondLevel(g);
    const Batch rest = Remaining(g);
    ASSERT_EQ(first.size(), 8u);
    ASSERT_EQ(second.size(), 4u);
    // Empty batches would satisfy the separation checks trivially, so they are ruled out first.
    for (const Batch& b : first) EXPECT_GT(b.size(), 0u);
    for (const Batch& b : second) EXPECT_GT(b.size(), 0u);

    ExpectNoElementSharedByTwoBatches(m, first);
    ExpectNoElementSharedByTwoBatches(m, second);
    ExpectNoTwoHopContact(m, first);

    std::map<KvMeshNodeHandle, int> count;
    for (const auto* level : {&first, &second})
        for (const Batch& b : *level)
            for (KvMeshNodeHandle h : b) ++count[h];
    for (KvMeshNodeHandle h : rest) ++count[h];
    int live = 0, wrong = 0;
    // Looking up count[h] inserts a zero for a node that no list holds, so both missing and
    // repeated nodes land in wrong. After this loop the map has a key for each live node, and a
    // size above live could come only from a listed handle that the mesh walk doesn't reach.
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
        ++live;
        if (count[h] != 1) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(count.size(), static_cast<size_t>(live));
}

// The walks are cut into runs of slots for the threads: the lists must be
// the ones a single walk makes, in its order, for every kind of grouping.
TEST(NodeGrouping, ThreadsLeaveTheListsAsOneWalkMakesThem) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 21);
    std::vector<KvMeshNodeHandle> everyOther;
    int k = 0;
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
        if (k++ % 2 == 0) everyOther.push_back(h);
    const std::pair<const char*, std::function<void(KvMeshNodeGrouping&)>> cases[] = {
        {"whole mesh", [&](KvMeshNodeGrouping& g) { g.MakeGroup(&m, 8); }},
        {"by range", [&](KvMeshNodeGrouping& g) { g.MakeGroupByRange(&m, 5, 2, 2.0, 18.0); }},
        {"of nodes",
         [&](KvMeshNodeGrouping& g) {
             g.MakeGroupOfNodes(&m, 4, static_cast<int64_t>(everyOther.size()), everyOther.data());
         }},
    };
    // The vector comparisons are sensitive to order as well as content, so a threaded run that
    // finds the right nodes but joins its pieces in another order fails.
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        KvMeshNodeGrouping one;
        kvtest::CapturedOutput([&] { make(one); });
        // A run without cross-group nodes would make the comparison of the remainders pass without
        // testing anything.
        ASSERT_FALSE(Remaining(one).empty());
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            KvMeshNodeGrouping many;
            // The thread count has to be set before the grouping is made, as the lists are built
            // inside that call.
            many.threads = threads;
            kvtest::CapturedOutput([&] { make(many); });
            EXPECT_EQ(FirstLevel(many), FirstLevel(one));
            EXPECT_EQ(Remaining(many), Remaining(one));
        }
    }
}

// With one group there is no second group to touch, so all 27 nodes are isolated and the remainder
// is empty. The secondary call then has nothing to update. The text is compared exactly, line ends
// included.
TEST(NodeGrouping, PrintsGroupSummary) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 2);  // 27 nodes, three layers along z
    KvMeshNodeGrouping g;
    const std::string out = kvtest::CapturedOutput([&] { g.MakeGroup(&m, 1); });
    EXPECT_EQ(out, "1 Groups\n0 cross-group nodes.\n27 nodes in group 0 (27 isolated)\n");
    EXPECT_TRUE(Remaining(g).empty());
    const std::string out2 = kvtest::CapturedOutput([&] { g.MakeSecondaryGroup(&m, 0); });
    EXPECT_EQ(out2, "0 Secondary Groups\n0 updated cross-group nodes.\n");
}

TEST(NodeGrouping, MoreGroupsThanNodesLeavesEmptyBatchesAndRefusesOutOfRange) {
    KvHexDominantMesh m;
    kvtest::AddCubeFiveTets(m);
    KvMeshNodeGrouping g;
    kvtest::CapturedOutput([&] { g.MakeGroup(&m, 12); });
    ASSERT_EQ(g.GetNumFirstLevelBatch(), 12);
    size_t total = 0;
    int empty = 0;
    for (const Batch& b : FirstLevel(g)) {
        total += b.size();
        empty += b.empty();
    }
    // Eight nodes can fill at most eight of the 12 groups, which leaves at least four empty
    // whatever the distribution.
    EXPECT_GE(empty, 4);
    EXPECT_EQ(total + Remaining(g).size(), 8u);
    for (int i : {-1, 12}) {
        // The outputs start with a non-zero count and a non-null pointer, so the checks prove that
        // a refused call resets both and doesn't merely leave them alone. Index 12 is one past the
        // last first-level batch; no secondary grouping was made, so it is out of range there too.
        int64_t n = 7;
        const KvMeshNodeHandle dummy;
        const KvMeshNodeHandle* a = &dummy;
        EXPECT_EQ(g.GetFirstLevelBatch(n, a, i), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(a, nullptr);
        n = 7;
        a = &dummy;
        EXPECT_EQ(g.GetSecondLevelBatch(n, a, i), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(a, nullptr);
    }
}

// Axis 0 is x and 1 is y; other values read z.
double Coord(const KvHexDominantMesh& m, KvMeshNodeHandle h, int axis) {
    const KvVec3& p = m.GetNodePosition(h);
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

// The slabs of the groups follow each other along the axis.
void ExpectSlabsAlong(const KvHexDominantMesh& m, const KvMeshNodeGrouping& g, int axis) {
    double prevMax = -1e300;
    for (int i = 0; i < g.GetNumFirstLevelBatch(); ++i) {
        double lo = 1e300, hi = -1e300;
        // Reads the full groups, cross-group nodes included, and not the isolated batches. Equal
        // coordinates on both sides of a cut are accepted, since a layer of nodes may be divided
        // between two groups.
        for (KvMeshNodeHandle h : g.groups[i]) {
            lo = std::min(lo, Coord(m, h, axis));
            hi = std::max(hi, Coord(m, h, axis));
        }
        EXPECT_GE(lo, prevMax) << "group " << i;
        prevMax = hi;
    }
}

TEST(NodeGrouping, CutAxisFollowsTheBoxExtents) {
    struct Case {
        KvVec3 scale;
        int firstAxis;
        int secondAxis;
    };
    const Case cases[] = {
        {{3, 1, 1}, 0, 2},  // y = z: the exchanges leave z in the middle place
        {{2, 2, 1}, 0, 1},  // x = y > z: cut across x, the secondary cut across y
        {{1, 3, 2}, 1, 2},
        {{1, 2, 3}, 2, 1},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh m;
        kvtest::AddTetBlock(m, 4);
        // Stretches the block, whose sides are all 4, before grouping: scale 3, 1, 1 gives extents
        // 12, 4 and 4, so the first cut should cross x.
        for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
            const KvVec3 p = m.GetNodePosition(h);
            m.SetNodePosition(h, KvVec3(p.x * c.scale.x, p.y * c.scale.y, p.z * c.scale.z));
        }
        KvMeshNodeGrouping g;
        kvtest::CapturedOutput([&] {
            g.MakeGroup(&m, 2);
            g.MakeSecondaryGroup(&m, 2);
        });
        // Runs after the secondary grouping, so it also requires that the first-level slabs in
        // groups are still in place.
        ExpectSlabsAlong(m, g, c.firstAxis);
        // Secondary group 0 lies below secondary group 1 along the second axis.
        const auto second = SecondLevel(g);
        ASSERT_EQ(second.size(), 2u);
        double max0 = -1e300, min1 = 1e300;
        for (KvMeshNodeHandle h : second[0]) max0 = std::max(max0, Coord(m, h, c.secondAxis));
        for (KvMeshNodeHandle h : second[1]) min1 = std::min(min1, Coord(m, h, c.secondAxis));
        EXPECT_LE(max0, min1) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
    }
}

// The range 1.0 to 2.5 in three parts gives slabs 0.5 wide. Nodes at x = 0 lie below the range and
// those at x = 3 and 4 above it, yet they must still land in the first and last group.
TEST(NodeGrouping, ByRangePutsOutliersIntoTheEndGroups) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 4);  // x from 0 to 4
    KvMeshNodeGrouping g;
    kvtest::CapturedOutput([&] { g.MakeGroupByRange(&m, 3, 0, 1.0, 2.5); });
    // Cuts at 1.5 and 2.0: x = 0, 1 below the first; none in [1.5, 2); x >= 2 last.
    ASSERT_EQ(g.GetNumFirstLevelBatch(), 3);
    for (KvMeshNodeHandle h : g.groups[0]) EXPECT_LT(Coord(m, h, 0), 1.5);
    EXPECT_EQ(g.groups[1].GetN(), 0);
    for (KvMeshNodeHandle h : g.groups[2]) EXPECT_GE(Coord(m, h, 0), 2.0);
    EXPECT_EQ(g.groups[0].GetN() + g.groups[2].GetN(), m.GetNumNode());
    // x = 1 touches x = 2 across the empty middle slab.
    for (KvMeshNodeHandle h : Remaining(g)) {
        const double x = Coord(m, h, 0);
        EXPECT_TRUE(x == 1.0 || x == 2.0) << x;
    }
    // Two full layers of 5 * 5 nodes, at x = 1 and x = 2.
    EXPECT_EQ(Remaining(g).size(), 50u);
}

TEST(NodeGrouping, OfNodesIgnoresNeighboursOutsideTheList) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 2);
    // The first index runs fastest over three nodes a side: at(1, 1, 1) is 1 + 3 * (1 + 3) = 13,
    // the centre node.
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + 3 * (j + 3 * k))]; };
    // One node per group, far apart: their only other neighbours are unlisted.
    const KvMeshNodeHandle list[2] = {at(0, 0, 0), at(2, 2, 2)};
    KvMeshNodeGrouping g;
    kvtest::CapturedOutput([&] { g.MakeGroupOfNodes(&m, 2, 2, list); });
    const auto first = FirstLevel(g);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], Batch{list[0]});
    EXPECT_EQ(first[1], Batch{list[1]});
    EXPECT_TRUE(Remaining(g).empty());

    // The same two nodes in a strict grouping of the whole mesh would be
    // cross-group as soon as a neighbour sits in the other slab; here two
    // listed neighbours in different slabs make both cross-group.
    const KvMeshNodeHandle pair[2] = {at(0, 0, 0), at(1, 1, 1)};
    // Regrouping on the same object must replace the earlier lists, otherwise the old isolated
    // nodes would still be in the batches.
    kvtest::CapturedOutput([&] { g.MakeGroupOfNodes(&m, 2, 2, pair); });
    EXPECT_TRUE(FirstLevel(g)[0].empty());
    EXPECT_TRUE(FirstLevel(g)[1].empty());
    EXPECT_EQ(Remaining(g).size(), 2u);
}

// The split into isolated and cross-group nodes matches the rule read node
// by node over its neighbours, on hexes (eight corners an element) and for
// each way of making groups, strict or not.
TEST(NodeGrouping, IsolatedAndCrossGroupNodesFollowEachNodesNeighbours) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddHexBlock(m, 5);
    std::vector<KvMeshNodeHandle> everyOther;
    for (size_t i = 0; i < node.size(); i += 2) everyOther.push_back(node[i]);
    struct Case {
        const char* name;
        int strict;
        std::function<void(KvMeshNodeGrouping&)> make;
    };
    const Case cases[] = {
        {"whole mesh", 1, [&](KvMeshNodeGrouping& g) { g.MakeGroup(&m, 3); }},
        {"by range", 1, [&](KvMeshNodeGrouping& g) { g.MakeGroupByRange(&m, 3, 0, 0.0, 5.0); }},
        {"listed nodes", 0,
         [&](KvMeshNodeGrouping& g) {
             g.MakeGroupOfNodes(&m, 3, static_cast<int64_t>(everyOther.size()), everyOther.data());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvMeshNodeGrouping g;
        kvtest::CapturedOutput([&] { c.make(g); });
        std::map<KvMeshNodeHandle, int> group;
        for (int64_t i = 0; i < g.groups.GetN(); ++i)
            for (KvMeshNodeHandle h : g.groups[i]) group[h] = static_cast<int>(i);
        std::vector<Batch> isolated(static_cast<size_t>(g.GetNumFirstLevelBatch()));
        Batch cross;
        for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
            const auto d = group.find(h);
            // Nodes outside the list belong to no group and so must appear neither in a batch nor
            // in the remainder.
            if (d == group.end()) continue;
            bool apart = false;
            KvMeshNodeGrouping::ForEachNeighbour(&m, m.GetNode(h), h, [&](KvMeshNodeHandle nb) {
                const auto it = group.find(nb);
                // A neighbour without a group counts against the node when the grouping is strict
                // and is ignored otherwise; a grouped neighbour counts when its group differs. One
                // such neighbour is enough, as apart is never set back.
                if (it == group.end() ? c.strict != 0 : it->second != d->second) apart = true;
            });
            (apart ? cross : isolated[static_cast<size_t>(d->second)]).push_back(h);
        }
        // The expected lists were filled in mesh walk order, so this also pins the order within
        // each batch.
        EXPECT_EQ(FirstLevel(g), isolated);
        EXPECT_EQ(Remaining(g), cross);
        EXPECT_FALSE(cross.empty());
        size_t nIsolated = 0;
        for (const Batch& b : isolated) nIsolated += b.size();
        EXPECT_GT(nIsolated, 0u);
    }
}

// The requested number of batches is kept even without nodes, and FirstLevel still expects each
// in-range request to succeed.
TEST(NodeGrouping, EmptyMeshGivesEmptyBatches) {
    KvHexDominantMesh m;
    KvMeshNodeGrouping g;
    kvtest::CapturedOutput([&] {
        g.MakeGroup(&m, 4);
        g.MakeSecondaryGroup(&m, 2);
    });
    EXPECT_EQ(g.GetNumFirstLevelBatch(), 4);
    for (const Batch& b : FirstLevel(g)) EXPECT_TRUE(b.empty());
    EXPECT_TRUE(Remaining(g).empty());
}

}  // namespace
