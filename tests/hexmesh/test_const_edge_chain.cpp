/*
 * Builds small meshes of tagged edges and checks how KvMeshMakeConstEdgeChain joins them into node
 * chains, then how KvMeshRegroupFaceGroup merges face groups by name. A fixture lays out nodes and
 * edges, nodes are fixed where a cut is wanted, and a helper runs the function and hands back the
 * ids beside the chains. Tagging and fixing must come before that run, since the result reflects
 * the mesh as it then stands.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "hexmesh/const_edge_chain.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using kvtest::CapturedOutput;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Nodes at (i, 0, 0) (or on a circle for a loop) joined in order by edges
// carrying the given const-edge ids.
struct Polyline {
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> n;
    std::vector<KvMeshEdgeHandle> e;
    Polyline(int nodes, bool closed, const std::vector<int32_t>& id) {
        for (int i = 0; i < nodes; ++i) n.push_back(m.AddNode(KvVec3(i, closed ? i * i : 0, 0)));
        // A closed line has one edge more than an open one: with 4 nodes, edge 3 wraps through (3
        // + 1) % 4 and joins n[3] back to n[0].
        const int edges = closed ? nodes : nodes - 1;
        for (int i = 0; i < edges; ++i) {
            e.push_back(m.AddEdge(n[static_cast<size_t>(i)], n[static_cast<size_t>((i + 1) % nodes)]));
            // The ids repeat when there are fewer of them than edges, so {4} tags all five edges
            // of a six-node line. The list must not be empty, because its size is the divisor.
            m.SetEdgeConstEdgeId(e.back(), id[static_cast<size_t>(i) % id.size()]);
        }
    }
    void Fix(int i) { m.GetNode(n[static_cast<size_t>(i)])->SetKind(KVMESH_NODE_FIXED); }
    std::vector<KvMeshNodeHandle> Nodes(std::initializer_list<int> index) const {
        std::vector<KvMeshNodeHandle> out;
        for (int i : index) out.push_back(n[static_cast<size_t>(i)]);
        return out;
    }
};

struct Chains {
    KvArray<int> ids;
    KvArray<KvMeshNodeList> chains;
    // Copies the chain into a std::vector so that the matchers can compare it with Nodes(). The
    // index must be below chains.GetN(), hence the ASSERT_EQ on the count before the calls.
    std::vector<KvMeshNodeHandle> Chain(int64_t i) const { return {chains[i].begin(), chains[i].end()}; }
    std::vector<int> Ids() const { return {ids.begin(), ids.end()}; }
};

Chains Make(KvHexDominantMesh& m, int allEdges = 1) {
    Chains c;
    EXPECT_EQ(KvMeshMakeConstEdgeChain(m, c.ids, c.chains, allEdges), 1);
    return c;
}

TEST(ConstEdgeChain, NoConstEdgesNoChains) {
    Polyline p(3, false, {-1});
    EXPECT_EQ(Make(p.m).chains.GetN(), 0);
}

TEST(ConstEdgeChain, OpenChainBetweenFixedNodes) {
    Polyline p(6, false, {4});
    p.Fix(0);
    p.Fix(5);
    const Chains c = Make(p.m);
    ASSERT_EQ(c.chains.GetN(), 1);
    EXPECT_THAT(c.Chain(0), ElementsAreArray(p.Nodes({0, 1, 2, 3, 4, 5})));
    EXPECT_THAT(c.Ids(), ElementsAre(4));
}

TEST(ConstEdgeChain, ClosedLoopsRepeatTheirFirstNode) {
    Polyline loose(4, true, {2});
    Chains c = Make(loose.m);
    ASSERT_EQ(c.chains.GetN(), 1);
    EXPECT_EQ(c.chains[0].GetN(), 5);
    EXPECT_EQ(c.chains[0][0], c.chains[0][4]);

    // With a fixed node in the loop, that node has to be both ends of the chain. The direction
    // round the loop is left open.
    Polyline fixed(4, true, {2});
    fixed.Fix(2);
    c = Make(fixed.m);
    ASSERT_EQ(c.chains.GetN(), 1);
    EXPECT_EQ(c.chains[0].GetN(), 5);
    EXPECT_EQ(c.chains[0][0], fixed.n[2]);
    EXPECT_EQ(c.chains[0][4], fixed.n[2]);
}

TEST(ConstEdgeChain, AFixedNodeInTheMiddleCutsTheChainAndRenumbersTheSecond) {
    Polyline p(5, false, {0});
    p.Fix(2);
    const Chains c = Make(p.m);
    ASSERT_EQ(c.chains.GetN(), 2);
    EXPECT_THAT(c.Chain(0), ElementsAreArray(p.Nodes({0, 1, 2})));
    EXPECT_THAT(c.Chain(1), ElementsAreArray(p.Nodes({2, 3, 4})));
    EXPECT_THAT(c.Ids(), ElementsAre(0, 1));
}

TEST(ConstEdgeChain, TwoIdsMeetingAtAPlainNodeMakeTwoChains) {
    Polyline p(5, false, {7, 7, 9, 9});
    const Chains c = Make(p.m);
    ASSERT_EQ(c.chains.GetN(), 2);
    EXPECT_THAT(c.Chain(0), ElementsAreArray(p.Nodes({0, 1, 2})));
    EXPECT_THAT(c.Chain(1), ElementsAreArray(p.Nodes({2, 3, 4})));
    EXPECT_THAT(c.Ids(), ElementsAre(7, 9));
}

TEST(ConstEdgeChain, BranchesEndTheirChains) {
    Polyline p(4, false, {3});
    // n[1] now carries three edges of id 3, so chains end there: n[0]-n[1] and n[1]-side have two
    // nodes, n[1]-n[2]-n[3] has three. One chain keeps id 3 and the others take the smallest
    // unused ids, 0 and 1.
    const KvMeshNodeHandle side = p.m.AddNode(KvVec3(1, 1, 0));
    p.m.SetEdgeConstEdgeId(p.m.AddEdge(p.n[1], side), 3);
    const Chains c = Make(p.m);
    ASSERT_EQ(c.chains.GetN(), 3);
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(c.chains[i].GetN(), i == 1 ? 3 : 2);
    EXPECT_THAT(c.Ids(), ElementsAre(3, 0, 1));
}

TEST(ConstEdgeChain, ASecondPolylineOfTheSameIdGetsTheSmallestFreeId) {
    Polyline p(3, false, {0, 1});  // ids 0 and 1 on the first polyline
    const KvMeshNodeHandle a = p.m.AddNode(KvVec3(0, 5, 0)), b = p.m.AddNode(KvVec3(1, 5, 0));
    p.m.SetEdgeConstEdgeId(p.m.AddEdge(a, b), 0);
    const Chains c = Make(p.m);
    EXPECT_THAT(c.Ids(), ElementsAre(0, 1, 2));
}

TEST(ConstEdgeChain, WithoutAllEdgesOnlyEdgesOfVolumeElementsCount) {
    KvHexDominantMesh m;
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}});
    kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    // This edge belongs to no element, while n[0]-n[1] is a side of the tet. Counting both gives
    // one chain of three nodes; with allEdges 0 the tet's edge is left alone, with two.
    const KvMeshEdgeHandle bare = m.AddEdge(n[4], n[0]);
    m.SetEdgeConstEdgeId(bare, 1);
    m.SetEdgeConstEdgeId(m.FindEdge(n[0], n[1]), 1);
    EXPECT_EQ(Make(m, 1).chains.GetN(), 1);  // one chain over both edges
    EXPECT_EQ(Make(m, 1).chains[0].GetN(), 3);
    const Chains c = Make(m, 0);
    ASSERT_EQ(c.chains.GetN(), 1);
    EXPECT_EQ(c.chains[0].GetN(), 2);
}

TEST(RegroupFaceGroup, GroupsOfEqualNamesMergeIntoTheFirst) {
    KvHexDominantMesh m;
    auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    std::vector<KvMeshElem2dHandle> f;
    const int tri[4][3] = {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}, {4, 5, 3}};
    for (const auto& t : tri) {
        const KvMeshNodeHandle c[3] = {n[static_cast<size_t>(t[0])], n[static_cast<size_t>(t[1])], n[static_cast<size_t>(t[2])]};
        f.push_back(m.AddElem2d(KVMESH_TRI, c));
    }
    const char* names[4] = {"wall", "", "wall", ""};
    std::vector<KvMeshFaceGroupItem*> g;
    for (int i = 0; i < 4; ++i) {
        g.push_back(m.AddFaceGroup(1, &f[static_cast<size_t>(i)], -1));
        g.back()->payload.SetName(names[i]);
    }
    const std::string out = CapturedOutput([&] { EXPECT_EQ(KvMeshRegroupFaceGroup(m), 1); });
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test that ignores later output.
    EXPECT_EQ(out.rfind("Re-Grouping Face Groups\n", 0), 0u);
    EXPECT_EQ(m.GetNumFaceGroup(), 2);
    // Compared by pointer: the first group of a name survives as the same item instead of being
    // replaced by a new one.
    EXPECT_EQ(m.FindNextFaceGroup(nullptr), g[0]);
    std::vector<int32_t> ids;
    for (KvMeshElem2dHandle h : f) ids.push_back(m.GetElem2dFaceGroupId(h));
    EXPECT_THAT(ids, ElementsAre(0, 1, 0, 1));
    EXPECT_EQ(m.FindFaceGroup(2), nullptr);

    CapturedOutput([&] { KvMeshRegroupFaceGroup(m); });  // distinct names now: nothing changes
    EXPECT_EQ(m.GetNumFaceGroup(), 2);
}

}  // namespace
