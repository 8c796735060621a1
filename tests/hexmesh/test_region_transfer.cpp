#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "hexmesh/region_transfer.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CheckMeshInvariants;
using testing::IsEmpty;

TEST(RegionTransfer, PullingRingsAroundANodeSet) {
    KvHexDominantMesh m;
    auto n = kvtest::AddTetBlock(m, 3);
    const int total = m.GetNumElem3d();
    KvBulkElem3dStore bulk;
    KvMeshPushAllToBulk(m, &bulk);
    ASSERT_EQ(m.GetNumElem3d(), 0);

    KvMeshNodeKeyStore set(&m);
    KvMeshElem3dList list;
    KvMeshPullFromBulkAroundNode(&list, m, &bulk, set, 0, 0, nullptr, nullptr, 2, KVBULK_ALL);
    KvMeshPullFromBulkAroundNode(&list, m, &bulk, set, 1, 0, nullptr, nullptr, 2, KVBULK_ALL);
    EXPECT_EQ(list.GetN(), 0);
    EXPECT_EQ(set.GetN(), 0);

    // One layer around the middle node (1,1,1): its tets, and the set grown
    // by their nodes; the excluded node stays out of the set.
    const KvMeshNodeHandle centre = kvtest::GridNode(n, 3, 1, 1, 1), excluded = kvtest::GridNode(n, 3, 2, 2, 2);
    set.AddKey(m.GetNode(centre)->searchKey);
    KvMeshPullFromBulkAroundNode(&list, m, &bulk, set, 1, 1, &excluded, nullptr, 4, KVBULK_ALL);
    EXPECT_EQ(list.GetN(), m.GetNumElem3d());
    for (KvMeshElem3dHandle h : list) {
        KvMeshNodeHandle c[4];
        m.GetElem3d(h)->GetNodeList(c);
        EXPECT_NE(std::find(c, c + 4, centre), c + 4);
    }
    EXPECT_EQ(set.IsIncluded(m.GetNode(excluded)->searchKey), 0);
    EXPECT_EQ(set.GetN(), static_cast<int32_t>(m.GetNode(centre)->edgeList.GetN()));  // its neighbours and itself, less one

    // A second layer pulls the tets sharing three nodes with the grown set,
    // also those of the excluded node.
    const int before = m.GetNumElem3d();
    KvMeshPullFromBulkAroundNode(&list, m, &bulk, set, 1, 1, &excluded, nullptr, 4, KVBULK_ALL);
    EXPECT_GT(m.GetNumElem3d(), before);
    EXPECT_EQ(m.GetNumElem3d() + bulk.GetNumElem3d(), total);
    EXPECT_EQ(set.IsIncluded(m.GetNode(excluded)->searchKey), 0);
    EXPECT_FALSE(m.GetNode(excluded)->elem3dList.GetN() == 0);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(RegionTransfer, PullingTheElementsOnFaceGroups) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 1}});
    kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    kvtest::AddPositiveTet(m, n[4], n[5], n[6], n[7]);
    // A face group on the first tet's bottom face, and an edge of the second.
    const KvMeshNodeHandle bottom[3] = {n[0], n[1], n[2]};
    KvMeshElem2dHandle f = m.FindElem2dFromNodeList(KVMESH_TRI, bottom);
    m.AddFaceGroup(1, &f, 0);
    const KvMeshNodeHandle loose[3] = {n[4], n[5], m.AddNode(KvVec3(5, -1, 0))};
    f = m.AddElem2d(KVMESH_TRI, loose);
    m.AddFaceGroup(1, &f, 0);
    KvBulkElem3dStore bulk;
    bulk.PushToBulk(m, 0, nullptr);
    KvMeshPullBoundaryElem3dFromBulk(m, &bulk, 3);
    EXPECT_EQ(m.GetNumElem3d(), 1);
    EXPECT_EQ(bulk.GetNumElem3d(), 1);  // two nodes on a group only
    KvMeshPullBoundaryElem3dFromBulk(m, nullptr, 3);
}

TEST(RegionTransfer, ProtectingTheBoundaryListsOnlyWhatItMarked) {
    KvHexDominantMesh m;
    auto n = kvtest::AddCubeFiveTets(m);
    std::vector<KvMeshElem2dHandle> group;
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull() && group.size() < 3; h = m.FindNextElem2d(h))
        group.push_back(h);
    m.AddFaceGroup(3, group.data(), 0);
    m.GetElem2d(group[0])->state |= KVMESH_ELEM2D_PROTECTED;
    m.SetEdgeConstEdgeId(m.FindEdge(n[0], n[1]), 2);
    KvArray<KvMeshEdgeHandle> edges;
    KvArray<KvMeshElem2dHandle> faces;
    KvMeshProtectBoundary(edges, faces, m);
    EXPECT_EQ(faces.GetN(), 2);
    EXPECT_EQ(edges.GetN(), 1);
    KvBulkElem3dStore bulk;
    KvMeshPushAllToBulk(m, &bulk);
    EXPECT_EQ(m.GetNumElem2d(), 3);
    EXPECT_EQ(m.GetNumEdge(), 7);  // the faces' edges and the const edge
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(RegionTransfer, TemporaryConstEdgesAroundARegion) {
    KvHexDominantMesh m;
    auto n = kvtest::AddCubeFiveTets(m);
    m.SetEdgeConstEdgeId(m.FindEdge(n[0], n[1]), 4);
    KvMeshNodeKeyStore all(&m);
    for (KvMeshNodeHandle h : n) all.AddKey(m.GetNode(h)->searchKey);
    KvMeshElem3dList tets;
    m.GetElem3dList(tets);
    // The middle tet has no boundary face; a corner tet has three.
    const KvMeshElem3dHandle corner = tets[1];
    KvArray<uint32_t> keys;
    KvMeshCollectEdgeInRegion(keys, m, all, 1, &corner);
    EXPECT_EQ(keys.GetN(), 5);  // six edges on its three faces, one already a const edge
    for (uint32_t k : keys) EXPECT_EQ(m.GetEdgeConstEdgeId(m.FindEdgeFromSearchKey(k)), 6);

    KvMeshNodeKeyStore half(&m);
    half.AddKey(m.GetNode(n[0])->searchKey);
    half.AddKey(m.GetNode(n[2])->searchKey);
    keys.Set(0, nullptr);
    KvMeshCollectEdgeInRegion(keys, m, half, 0, nullptr);
    // Every edge still without an id: the one inside the set (0-2) was
    // marked above as an edge of the corner tet's faces.
    EXPECT_EQ(keys.GetN(), m.GetNumEdge() - 1 - 5);
    for (auto e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e))
        if (m.GetEdgeConstEdgeId(e) != 4) m.SetEdgeConstEdgeId(e, -1);
    keys.Set(0, nullptr);
    KvMeshCollectEdgeInRegion(keys, m, half, 0, nullptr);
    EXPECT_EQ(keys.GetN(), m.GetNumEdge() - 1 - 1);  // not the edge 0-2 inside the set
    EXPECT_EQ(m.GetEdgeConstEdgeId(m.FindEdge(n[0], n[2])), -1);
}

// With the store the region came from, only the faces the store lies
// behind become fixed: the cube's own surface stays free, as it is when the
// whole mesh is worked on at once.
TEST(RegionTransfer, TemporaryConstEdgesFaceTheStoreOnly) {
    KvHexDominantMesh m;
    auto n = kvtest::AddCubeFiveTets(m);
    KvMeshNodeKeyStore all(&m);
    for (KvMeshNodeHandle h : n) all.AddKey(m.GetNode(h)->searchKey);
    KvMeshElem3dList tets;
    m.GetElem3dList(tets);
    KvBulkElem3dStore bulk;
    KvArray<uint32_t> keys;
    // An empty store: the corner tet's three faces are on the cube's surface.
    KvMeshCollectEdgeInRegion(keys, m, all, 1, &tets[1], &bulk);
    EXPECT_EQ(keys.GetN(), 0);
    // The middle tet in the store: the corner tet's inner face now borders
    // it, its three faces on the surface still do not.
    ASSERT_TRUE(bulk.MoveElem3dToBulk(m, tets[0]));
    m.GetElem3dList(tets);
    KvMeshElem3dHandle corner;
    for (KvMeshElem3dHandle h : tets) {
        int onSurface = 0;
        for (int f = 0; f < 4; ++f) {
            const KvMeshElem2d* face = m.GetElem2d(m.GetElem3d(h)->face[f]);
            onSurface += face && face->elem3dList.GetN() == 1 ? 1 : 0;
        }
        if (onSurface == 4) corner = h;
    }
    ASSERT_FALSE(corner.IsNull());
    KvMeshCollectEdgeInRegion(keys, m, all, 1, &corner, &bulk);
    EXPECT_EQ(keys.GetN(), 3);  // the edges of the face toward the stored tet
}

TEST(RegionTransfer, DeletingUnusedFacesAndEdges) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 0, 0}, {4, 0, 0}});
    const KvMeshElem3dHandle t = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
    const KvMeshNodeHandle tri[3] = {n[0], n[1], n[4]};
    KvMeshElem2dHandle f = m.AddElem2d(KVMESH_TRI, tri);
    m.AddFaceGroup(1, &f, 3);
    m.AddEdge(n[4], n[5]);
    m.FreezeElem3d(t);
    KvMeshDeleteUnusedElem2d(m);
    EXPECT_EQ(m.GetNumElem2d(), 4);  // the face-group face went; the frozen tet's faces stay
    KvMeshDeleteUnusedEdge(m);
    EXPECT_EQ(m.GetNumEdge(), 6);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(RegionTransfer, NodeKeysSortedAlongAnAxis) {
    KvHexDominantMesh m;
    KvArray<uint32_t> keys;
    KvArray<double> x;
    KvMeshMakeNodeKeyListSortedByAxis(keys, x, m, 0);
    EXPECT_EQ(keys.GetN(), 0);
    EXPECT_EQ(x.GetN(), 0);
    const KvMeshNodeHandle only = m.AddNode(KvVec3(2, 0, 0));
    KvMeshMakeNodeKeyListSortedByAxis(keys, x, m, 0);
    ASSERT_EQ(keys.GetN(), 1);
    EXPECT_EQ(keys[0], m.GetNode(only)->searchKey);
    auto n = AddNodes(m, {{5, 9, 0}, {-1, 3, 0}, {0.5, -4, 0}});
    KvMeshMakeNodeKeyListSortedByAxis(keys, x, m, 1);
    EXPECT_THAT(std::vector<double>(x.begin(), x.end()), testing::ElementsAre(-4, 0, 3, 9));
    EXPECT_THAT(std::vector<uint32_t>(keys.begin(), keys.end()),
                testing::ElementsAre(m.GetNode(n[2])->searchKey, m.GetNode(only)->searchKey, m.GetNode(n[1])->searchKey,
                                     m.GetNode(n[0])->searchKey));
}

}  // namespace
