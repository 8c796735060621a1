/*
 * Exercises ReassignNode, which hands the edges, faces and elements of one node over to another.
 * The tests cover nodes joined by an edge, where the elements on that edge vanish, and nodes
 * without one, where items that become copies are merged away. They compare handles, counts and
 * return values before and after, then run the invariant check. The emptied node stays in the mesh
 * until DeleteNode is called on it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CheckMeshInvariants;
using kvtest::DescribeMesh;
using testing::IsEmpty;

// The handle must still be live, since its record is read without a null check.
bool ListsEmpty(const KvHexDominantMesh& m, KvMeshNodeHandle h) {
    const KvMeshNode* n = m.GetNode(h);
    return n->edgeList.GetN() == 0 && n->elem2dList.GetN() == 0 && n->elem3dList.GetN() == 0;
}

TEST(MeshReassign, CollapsingAnInteriorEdgeRemovesItsRingAndMergesTheRest) {
    KvHexDominantMesh m;
    auto n = kvtest::AddTetBlock(m, 2);
    const KvMeshNodeHandle o = n[13], to = n[4];  // the middle node onto the middle of the bottom face
    const KvMeshEdgeHandle joining = m.FindEdge(o, to);
    ASSERT_FALSE(joining.IsNull());
    // Copied into a set because the collapse removes the edge whose list is being read.
    const std::set<KvMeshElem3dHandle> ring(m.GetEdge(joining)->elem3dList.begin(), m.GetEdge(joining)->elem3dList.end());
    std::set<KvMeshElem3dHandle> movers;
    for (KvMeshElem3dHandle h : m.GetNode(o)->elem3dList)
        if (!ring.count(h)) movers.insert(h);
    const int before = m.GetNumElem3d();

    EXPECT_EQ(m.ReassignNode(o, to), 1);
    // A tet on the joining edge would hold the same corner twice, so it goes; the others at the
    // node keep their handles and swap one corner.
    EXPECT_EQ(m.GetNumElem3d(), before - static_cast<int>(ring.size()));
    for (KvMeshElem3dHandle h : ring) EXPECT_FALSE(m.elem3dStore.IsLive(h));
    EXPECT_TRUE(ListsEmpty(m, o));
    for (KvMeshElem3dHandle h : movers) {
        KvMeshNodeHandle c[8];
        const int nc = m.GetElem3d(h)->GetNodeList(c);
        EXPECT_EQ(std::count(c, c + nc, to), 1);
        EXPECT_EQ(std::count(c, c + nc, o), 0);
    }
    EXPECT_TRUE(m.FindEdge(o, to).IsNull());
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    EXPECT_EQ(m.DeleteNode(o), 1);
}

TEST(MeshReassign, AJoiningEdgeUsedByAPyramidIsRefused) {
    KvHexDominantMesh m;
    // The edge b[3]-b[0] belongs to the pyramid's base and to the tet. Losing a base corner would
    // not make the pyramid vanish, so the call must refuse before it touches the tet.
    auto b = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.5, 0.5, 1}, {0.5, -1, 0.5}});
    m.AddElem3d(KVMESH_PYRAMID, b.data());
    kvtest::AddPositiveTet(m, b[0], b[3], b[4], b[5]);
    m.autoDelete = 1;
    const auto before = DescribeMesh(m);
    EXPECT_EQ(m.ReassignNode(b[3], b[0]), 0);
    EXPECT_EQ(DescribeMesh(m), before);
    EXPECT_EQ(m.autoDelete, 1);
}

TEST(MeshReassign, MergedEdgesKeepAConstEdgeId) {
    struct Case {
        int32_t survivor, removed, result;
    };
    // With -1 on the surviving edge the removed edge's 7 is taken over; a survivor that already
    // has 3 keeps it.
    for (const Case c : {Case{-1, 7, 7}, Case{3, 7, 3}}) {
        KvHexDominantMesh m;
        auto n = kvtest::AddCubeFiveTets(m);
        // Collapsing corner 1 onto corner 0 merges the edge 1-2 into 0-2.
        m.GetEdge(m.FindEdge(n[0], n[2]))->constEdgeId = c.survivor;
        m.GetEdge(m.FindEdge(n[1], n[2]))->constEdgeId = c.removed;
        EXPECT_EQ(m.ReassignNode(n[1], n[0]), 1);
        EXPECT_EQ(m.GetEdge(m.FindEdge(n[0], n[2]))->constEdgeId, c.result);
        EXPECT_EQ(m.GetNumElem3d(), 4);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

// Two tets on either side of the face (a, b, c); the apex o is replaced by
// the other apex n, which it is not joined to.
struct TwinTets {
    KvHexDominantMesh m;
    std::vector<KvMeshNodeHandle> v;  // a, b, c, o, n
    KvMeshElem3dHandle withO, withN;
    TwinTets() {
        v = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}, {0.3, 0.3, -1}});
        withO = kvtest::AddPositiveTet(m, v[0], v[1], v[2], v[3]);
        withN = kvtest::AddPositiveTet(m, v[0], v[1], v[2], v[4]);
    }
};

TEST(MeshReassign, WithoutAJoiningEdgeCopiesOfExistingItemsGo) {
    TwinTets t;
    EXPECT_EQ(t.m.ReassignNode(t.v[3], t.v[4]), 1);
    EXPECT_TRUE(ListsEmpty(t.m, t.v[3]));
    // Both tets now have the corners a, b, c and n, yet both stay: duplicate elements are not
    // merged, unlike faces (7 down to 4) and edges (9 down to 6).
    EXPECT_EQ(t.m.GetNumElem3d(), 2);
    EXPECT_EQ(t.m.GetNumElem2d(), 4);  // the three faces with o were copies
    EXPECT_EQ(t.m.GetNumEdge(), 6);
    KvMeshNodeHandle c[8];
    t.m.GetElem3d(t.withO)->GetNodeList(c);
    EXPECT_EQ(std::count(c, c + 4, t.v[4]), 1);
    EXPECT_THAT(CheckMeshInvariants(t.m), IsEmpty());
}

TEST(MeshReassign, CopiesStillUsedByAFrozenTetAreFrozenNotDeleted) {
    TwinTets t;
    t.m.FreezeElem3d(t.withO);
    EXPECT_EQ(t.m.ReassignNode(t.v[3], t.v[4]), 1);
    // The frozen tet still needs its three faces and three edges at o, so these are frozen.
    EXPECT_EQ(t.m.elem2dStore.GetNumFrozen(), 3);
    EXPECT_EQ(t.m.edgeStore.GetNumFrozen(), 3);
    for (int i = 0; i < 3; ++i) {
        // Each removed edge (x, o) is counted at both of its ends.
        EXPECT_EQ(t.m.GetNode(t.v[static_cast<size_t>(i)])->nFrozenEdge, 1);
    }
    EXPECT_EQ(t.m.GetNode(t.v[3])->nFrozenEdge, 3);
    // Committing the frozen tet releases everything the copies held.
    t.m.DeleteFrozenElem3dAll();
    EXPECT_EQ(t.m.elem2dStore.GetNumFrozen(), 0);
    EXPECT_EQ(t.m.edgeStore.GetNumFrozen(), 0);
    EXPECT_THAT(CheckMeshInvariants(t.m), IsEmpty());
    EXPECT_EQ(t.m.DeleteNode(t.v[3]), 1);
}

}  // namespace
