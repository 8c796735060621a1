/*
 * Exercises edge collapse on small tet meshes: which end of an edge goes and where the merged
 * point lies, whether the topology allows the merge, the collapse itself, and the removal of a
 * node along an edge. The block cases start from a regular grid of nodes, and the others from a
 * few hand-placed tets. Where a refusal must leave no trace, the element set taken before the call
 * is compared with the one after it. Accepted collapses are judged by what remains, such as an
 * emptied node and positive tet volumes. Each test builds its own meshes, so no state passes
 * between them.
 */
#include <algorithm>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "meshopt/local_transformation.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/meshopt/smoothing_fixtures.h"

namespace {

using kvtest::ElementSet;

// A block of tets with its node handles kept in grid order, so that tests can name nodes by
// position. The handles belong to m and mean nothing in another mesh.
struct Block {
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> node;
    int n;
    explicit Block(int size) : n(size) { node = kvtest::AddTetBlock(m, size); }
    // The first index runs fastest, then j, then k. With n = 3 there are 4 nodes to a side, so
    // At(1, 1, 1) reads node[1 + 4 * (1 + 4 * 1)] = node[21]. Each index must lie in 0..n, since i
    // = n + 1 would read the first node of the next row.
    KvMeshNodeHandle At(int i, int j, int k) const { return node[static_cast<size_t>(i + (n + 1) * (j + (n + 1) * k))]; }
    KvMeshEdgeHandle Edge(KvMeshNodeHandle a, KvMeshNodeHandle b) const {
        KvMeshEdgeHandle e;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
        // return a handle. A failed lookup is reported and the test goes on.
        EXPECT_TRUE(m.FindEdgeByNodes(e, a, b));
        return e;
    }
};

TEST(EdgeCollapsePoint, RolesAndPointsFollowWhereTheEdgeLies) {
    // Roles are named by the edge's own ends ('F' first, 'S' second) or by
    // the case's nodes ('P', 'Q').
    struct Case {
        const char* name;
        int p[3], q[3];
        // The return value wanted. When it is 0 the two roles below are not read, as the loop
        // moves on right after checking it.
        int expected;
        char going;
        char point;
    };
    const Case cases[] = {
        {"interior edge, both ends inside: the first point wins the tie", {1, 1, 1}, {2, 1, 1}, 1, 'F', 'F'},
        {"interior edge with one boundary end: the inner end goes", {1, 1, 1}, {1, 1, 0}, 1, 'P', 'Q'},
        {"interior edge between two boundary nodes", {0, 2, 1}, {1, 3, 2}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Block b(3);
        const KvMeshNodeHandle np = b.At(c.p[0], c.p[1], c.p[2]), nq = b.At(c.q[0], c.q[1], c.q[2]);
        KvMeshEdgeHandle e;
        ASSERT_TRUE(b.m.FindEdgeByNodes(e, np, nq)) << c.name;
        // The mesh decides in which order an edge stores its ends, so the tie case has to ask for
        // that order instead of relying on p and q.
        const KvMeshNodeHandle first = b.m.GetEdge(e)->node[0], second = b.m.GetEdge(e)->node[1];
        auto pick = [&](char r) { return r == 'F' ? first : r == 'S' ? second : r == 'P' ? np : nq; };
        KvVec3 point;
        KvMeshNodeHandle going, staying;
        KvMeshLocalTransformation ltfm;
        EXPECT_EQ(ltfm.GetEdgeCollapsePoint(point, going, staying, &b.m, e), c.expected) << c.name;
        if (!c.expected) continue;
        EXPECT_EQ(going, pick(c.going)) << c.name;
        EXPECT_EQ(staying, going == np ? nq : np) << c.name;
        // Compared bit by bit: the merged point must be exactly the position of one node, not a
        // midpoint or a recomputed value.
        EXPECT_EQ(kvtest::BitsOf(point), kvtest::BitsOf(b.m.GetNodePosition(pick(c.point)))) << c.name;
    }
}

TEST(EdgeCollapseTopology, CommonBoundaryNeighbourThatIsNoWingPinches) {
    // Two tets on the triangle (a, b, c): the edge a-b has the wings d and e;
    // c is a boundary neighbour of both ends with its own two boundary faces.
    KvHexDominantMesh m;
    const KvMeshNodeHandle a = m.AddNode(KvVec3(0, 0, 0)), b = m.AddNode(KvVec3(1, 0, 0)),
                           c = m.AddNode(KvVec3(0.5, 1, 0)), d = m.AddNode(KvVec3(0.5, 0.3, 1)),
                           e = m.AddNode(KvVec3(0.5, 0.3, -1));
    kvtest::AddPositiveTet(m, a, b, c, d);
    kvtest::AddPositiveTet(m, a, b, c, e);
    KvMeshEdgeHandle ab;
    ASSERT_TRUE(m.FindEdgeByNodes(ab, a, b));
    KvMeshLocalTransformation ltfm;
    // The boundary faces at a-b are (a, b, d) and (a, b, e), while (a, b, c) is shared by the two
    // tets. So c is joined to both ends without being a wing, and the merge is refused.
    EXPECT_EQ(ltfm.IsEdgeCollapseTopologyValid(&m, ab, a), 0);
    // The single tet: both common neighbours are wings.
    KvHexDominantMesh single;
    const KvMeshNodeHandle s[4] = {single.AddNode(KvVec3(0, 0, 0)), single.AddNode(KvVec3(1, 0, 0)),
                                   single.AddNode(KvVec3(0, 1, 0)), single.AddNode(KvVec3(0, 0, 1))};
    kvtest::AddPositiveTet(single, s[0], s[1], s[2], s[3]);
    KvMeshEdgeHandle s01;
    ASSERT_TRUE(single.FindEdgeByNodes(s01, s[0], s[1]));
    EXPECT_EQ(ltfm.IsEdgeCollapseTopologyValid(&single, s01, s[0]), 1);
}

TEST(TetCollapseEdge, VolumeAndFlatnessTests) {
    {
        Block b(3);
        KvMeshLocalTransformation ltfm;
        const KvMeshEdgeHandle e = b.Edge(b.At(1, 1, 1), b.At(2, 1, 1));
        EXPECT_EQ(ltfm.TetCollapseEdge(&b.m, e, b.At(0, 0, 0), -1.0), 0);  // not an end
        // Merging (1,1,1) into (2,1,1) changes no volume of the block but the
        // tets on the far side stretch: a tight threshold refuses.
        const auto before = ElementSet(b.m);
        // The refusal depends on the threshold and the node's place: with the node moved close to
        // its target and -1.0 passed, the last block below collapses the same edge.
        EXPECT_EQ(ltfm.TetCollapseEdge(&b.m, e, b.At(1, 1, 1), 0.0), 0);
        EXPECT_EQ(ElementSet(b.m), before);
    }
    {
        // Two tets on the face (g, x, y); merging g into s leaves the second
        // on four coplanar nodes.
        KvHexDominantMesh m;
        const KvMeshNodeHandle s = m.AddNode(KvVec3(0, 0, 0)), x = m.AddNode(KvVec3(1, 0, 0)),
                               y = m.AddNode(KvVec3(0, 1, 0)), z = m.AddNode(KvVec3(1, 1, 0)),
                               g = m.AddNode(KvVec3(0.4, 0.4, 1));
        kvtest::AddPositiveTet(m, g, s, x, y);
        kvtest::AddPositiveTet(m, g, x, y, z);
        KvMeshEdgeHandle e;
        ASSERT_TRUE(m.FindEdgeByNodes(e, g, s));
        const auto before = ElementSet(m);
        KvMeshLocalTransformation ltfm;
        // The tet (g, s, x, y) holds both ends and would vanish, but (g, x, y, z) would become (s,
        // x, y, z), all at z = 0, with volume 0. The threshold is the same -1.0 that is accepted
        // below, so it is the flat tet that refuses.
        EXPECT_EQ(ltfm.TetCollapseEdge(&m, e, g, -1.0), 0);
        EXPECT_EQ(ElementSet(m), before);
    }
    {
        Block b(3);
        KvMeshLocalTransformation ltfm;
        // Taken before the move, since shifting an interior node only redistributes volume among
        // its tets.
        const double volume = kvtest::TotalTetVolume(b.m);
        // About 0.11 away from (2, 1, 1), so the tets that survive the merge hardly change shape.
        b.m.SetNodePosition(b.At(1, 1, 1), KvVec3(1.9, 1.05, 1.02));
        const KvMeshEdgeHandle e = b.Edge(b.At(1, 1, 1), b.At(2, 1, 1));
        ASSERT_EQ(ltfm.TetCollapseEdge(&b.m, e, b.At(1, 1, 1), -1.0), 1);
        // The collapse leaves the going node in the mesh, merely without tets, so its handle can
        // still be looked up.
        EXPECT_EQ(b.m.GetNode(b.At(1, 1, 1))->elem3dList.GetN(), 0);
        EXPECT_NEAR(kvtest::TotalTetVolume(b.m), volume, 1e-12);
        EXPECT_GT(kvtest::MinTetVolume(b.m), 0.0);
        EXPECT_TRUE(kvtest::CheckMeshInvariants(b.m).empty());
    }
}

TEST(TetCollapseEdge, FrozenElementsOfTheGoingNodeBlockTheCollapse) {
    // The reassignment would leave their frozen counts on the wrong node.
    Block b(3);
    KvMeshLocalTransformation ltfm;
    const KvMeshNodeHandle going = b.At(1, 1, 1);
    b.m.SetNodePosition(going, KvVec3(1.9, 1.05, 1.02));
    const KvMeshEdgeHandle e = b.Edge(going, b.At(2, 1, 1));
    // A tet at the going node that does not use the edge. Such a tet outlives the collapse and
    // changes its node, whereas the tets on the edge disappear. The loop keeps the last one it
    // meets.
    KvMeshElem3dHandle far;
    for (KvMeshElem3dHandle t : b.m.GetNode(going)->elem3dList)
        if (!b.m.IsElem3dUsingEdge(t, e)) far = t;
    ASSERT_FALSE(far.IsNull());
    b.m.FreezeElem3d(far);
    EXPECT_EQ(ltfm.TetCollapseEdge(&b.m, e, going, -1.0), 0);
    b.m.UnfreezeElem3d(far);
    // The same call with nothing changed but the freeze, which shows that the freeze alone caused
    // the refusal.
    EXPECT_EQ(ltfm.TetCollapseEdge(&b.m, e, going, -1.0), 1);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(b.m).empty());
}

TEST(RemoveNodeByEdgeCollapse, FailureLeavesNothingOfItsOwnBehind) {
    Block b(3);
    KvMeshLocalTransformation ltfm;
    const KvMeshNodeHandle going = b.At(1, 1, 1);
    const KvMeshEdgeHandle e = b.Edge(going, b.At(2, 1, 1));
    const auto before = ElementSet(b.m);
    const auto positions = kvtest::AllPositionBits(b.m);
    const int nodes = b.m.GetNumNode();
    // Both values of the last argument must fail without a trace. The second round starts from the
    // mesh the first one left, so leftovers would also show there.
    for (int insertion : {0, 1}) {
        kvtest::CapturedOutput([&] { EXPECT_EQ(ltfm.RemoveNodeByEdgeCollapse(&b.m, e, going, 0.0, insertion), 0); });
        EXPECT_EQ(ElementSet(b.m), before);
        EXPECT_EQ(kvtest::AllPositionBits(b.m), positions);
        // An inserted node that was left behind without tets would not show in the element set,
        // but it would show here.
        EXPECT_EQ(b.m.GetNumNode(), nodes);
        int frozen = 0;
        // The frozen list can hold null entries, so its length says nothing and the real handles
        // are counted.
        for (KvMeshElem3dHandle h : b.m.elem3dStore.GetFrozenList()) frozen += h.IsNull() ? 0 : 1;
        EXPECT_EQ(frozen, 0);
        EXPECT_TRUE(kvtest::CheckMeshInvariants(b.m).empty());
    }
}

TEST(RemoveNodeByEdgeCollapse, SucceedsWhereThePlainCollapseWorks) {
    Block b(3);
    KvMeshLocalTransformation ltfm;
    const KvMeshNodeHandle going = b.At(1, 1, 1);
    // The same move as in the collapse tests, after which the plain collapse of this edge is known
    // to work with -1.0.
    b.m.SetNodePosition(going, KvVec3(1.9, 1.05, 1.02));
    const KvMeshEdgeHandle e = b.Edge(going, b.At(2, 1, 1));
    EXPECT_EQ(ltfm.RemoveNodeByEdgeCollapse(&b.m, e, going, -1.0, 0), 1);
    EXPECT_EQ(b.m.GetNode(going)->elem3dList.GetN(), 0);
    EXPECT_GT(kvtest::MinTetVolume(b.m), 0.0);
}

}  // namespace
