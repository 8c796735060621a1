/*
 * Splits tetrahedra by placing a node on an edge or a triangle and checks the result, its reversal
 * and its commit. An insertion freezes the old tetrahedra instead of deleting them and returns the
 * old and new ones in two lists. The caller then either deletes the new and unfreezes the old, or
 * deletes the frozen ones for good. Snapshots from DescribeMesh are taken after the extra node is
 * added, because undoing an insertion does not remove that node. Total volume and
 * CheckMeshInvariants judge the split mesh.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CheckMeshInvariants;
using kvtest::DescribeMesh;
using testing::IsEmpty;

// Starting from the null handle, the walk visits live elements and passes over frozen ones;
// otherwise a split that has not been committed would count its volume twice.
double PositiveTotalVolume(const KvHexDominantMesh& m) {
    double sum = 0;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        double v = 0;
        m.GetElem3dVolume(v, h);
        // Checked per element, because an inverted tetrahedron could be hidden in a sum by others
        // that are too large.
        EXPECT_GT(v, 0);
        sum += v;
    }
    return sum;
}

// The new tetrahedra are deleted before the old ones return, so the two sets are never live in the
// same space. Both lists must still hold the handles from the insertion being undone.
void Undo(KvHexDominantMesh& m, const KvMeshElem3dList& oldElem, const KvMeshElem3dList& newElem) {
    for (KvMeshElem3dHandle h : newElem) EXPECT_EQ(m.DeleteElem3d(h), 1);
    for (KvMeshElem3dHandle h : oldElem) EXPECT_EQ(m.UnfreezeElem3d(h), 1);
}

// Reads the records through the store's slots because one of the two may be frozen. It compares
// four faces, so it fits tetrahedra only.
int FacesShared(const KvHexDominantMesh& m, KvMeshElem3dHandle a, KvMeshElem3dHandle b) {
    const KvMeshElem3d* ra = m.elem3dStore.Slot(a);
    const KvMeshElem3d* rb = m.elem3dStore.Slot(b);
    int n = 0;
    for (int i = 0; i < 4; ++i) n += rb->FindFaceSlot(ra->face[i]) >= 0;
    return n;
}

TEST(MeshInsert, SplittingTheSixTetsAroundADiagonalAndUndoing) {
    KvHexDominantMesh m;
    auto n = kvtest::AddTetBlock(m, 1);
    const KvMeshEdgeHandle diag = m.FindEdge(n[0], n[7]);
    const KvMeshNodeHandle p = m.AddNode(m.GetEdgeCenter(diag));
    // Set before the snapshot and the split, so that the id can be checked on both halves and
    // again after the undo.
    m.GetEdge(diag)->constEdgeId = 3;
    const auto before = DescribeMesh(m);

    KvMeshElem3dList oldElem, newElem;
    ASSERT_EQ(m.InsertNodeOnEdge(oldElem, newElem, p, diag), 1);
    ASSERT_EQ(oldElem.GetN(), 6);
    ASSERT_EQ(newElem.GetN(), 12);
    EXPECT_EQ(m.elem3dStore.GetNumFrozen(), 6);
    EXPECT_EQ(m.GetNumElem3d(), 12);
    EXPECT_NEAR(PositiveTotalVolume(m), 1.0, 1e-12);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    // New elements come in pairs in the order of the old ones: entries 4 and 5 replace old element
    // 2. Each half keeps the one old face that lies opposite the end of the edge it lost.
    for (int64_t i = 0; i < newElem.GetN(); ++i) EXPECT_EQ(FacesShared(m, newElem[i], oldElem[i / 2]), 1);
    EXPECT_EQ(m.GetEdge(m.FindEdge(n[0], p))->constEdgeId, 3);
    EXPECT_EQ(m.GetEdge(m.FindEdge(n[7], p))->constEdgeId, 3);

    Undo(m, oldElem, newElem);
    EXPECT_EQ(DescribeMesh(m), before);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());

    // Commit this time: the old tetrahedra, the edge and its faces go.
    m.InsertNodeOnEdge(oldElem, newElem, p, diag);
    // This makes the split permanent. Undo is no longer possible, since the old tetrahedra it
    // would unfreeze are deleted.
    m.DeleteFrozenElem3dAll();
    EXPECT_EQ(m.elem3dStore.GetNumFrozen(), 0);
    EXPECT_TRUE(m.FindEdge(n[0], n[7]).IsNull());
    EXPECT_NEAR(PositiveTotalVolume(m), 1.0, 1e-12);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(MeshInsert, BoundaryFacesOnTheEdgeKeepTheirGroupsInBothHalves) {
    KvHexDominantMesh m;
    auto n = kvtest::AddCubeFiveTets(m);
    const KvMeshEdgeHandle e = m.FindEdge(n[0], n[1]);  // a cube edge between faces x = 0 and z = 0
    int groups = 0;
    for (KvMeshElem2dHandle f : m.GetEdge(e)->elem2dList) {
        // A face with one tetrahedron lies on the boundary; interior faces are left without a
        // group.
        if (m.GetElem2d(f)->elem3dList.GetN() != 1) continue;
        m.GetElem2d(f)->faceGroupId = 10 + groups++;
    }
    ASSERT_EQ(groups, 2);
    const KvMeshNodeHandle p = m.AddNode(m.GetEdgeCenter(e));
    KvMeshElem3dList oldElem, newElem;
    ASSERT_EQ(m.InsertNodeOnEdge(oldElem, newElem, p, e), 1);
    std::vector<int32_t> ids;
    for (KvMeshElem2dHandle f : m.GetNode(p)->elem2dList)
        if (m.GetElem2d(f)->faceGroupId >= 0) ids.push_back(m.GetElem2d(f)->faceGroupId);
    // Each of the two boundary triangles is cut in two at the new node and both pieces inherit its
    // id, so 10 and 11 appear twice.
    EXPECT_THAT(ids, testing::UnorderedElementsAre(10, 10, 11, 11));
    EXPECT_NEAR(PositiveTotalVolume(m), 1.0, 1e-12);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(MeshInsert, EdgesWithoutTetsOrWithOtherElements) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}});
    const KvMeshEdgeHandle loose = m.AddEdge(n[0], n[1]);
    const KvMeshNodeHandle p = m.AddNode(KvVec3(0.5, 0, 0));
    KvMeshElem3dList oldElem, newElem;
    // An edge without elements counts as success with nothing to do: the result is 1, both lists
    // are empty and the edge is not divided.
    EXPECT_EQ(m.InsertNodeOnEdge(oldElem, newElem, p, loose), 1);
    EXPECT_EQ(oldElem.GetN() + newElem.GetN(), 0);
    EXPECT_TRUE(m.FindEdge(n[0], p).IsNull());

    // A tetrahedron and a pyramid share the edge: refused, nothing changed.
    KvHexDominantMesh q;
    auto b = AddNodes(q, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.5, 0.5, 1}, {0.5, -1, 0.5}});
    q.AddElem3d(KVMESH_PYRAMID, b.data());
    // The tetrahedron shares the side triangle b[0], b[3], b[4] with the pyramid, so the base edge
    // from b[0] to b[3] belongs to both.
    kvtest::AddPositiveTet(q, b[0], b[3], b[4], b[5]);
    const KvMeshNodeHandle mid = q.AddNode(KvVec3(0.5, 0, 0));
    const auto before = DescribeMesh(q);
    EXPECT_EQ(q.InsertNodeOnEdge(oldElem, newElem, mid, q.FindEdge(b[0], b[3])), 0);
    EXPECT_EQ(oldElem.GetN() + newElem.GetN(), 0);
    EXPECT_EQ(DescribeMesh(q), before);
}

TEST(MeshInsert, SplittingTrianglesIntoThreeOrSixTets) {
    struct Case {
        const char* name;
        bool interior;
        int nOld;
    };
    // The node joins the three sides of the triangle to the apex of each neighbour, so one
    // tetrahedron becomes three and two become six.
    for (const Case c : {Case{"boundary", false, 1}, Case{"interior", true, 2}}) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        auto n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}, {0.3, 0.3, -1}});
        kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
        if (c.interior) kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[4]);
        const KvMeshNodeHandle tri[3] = {n[0], n[1], n[2]};
        const KvMeshElem2dHandle t = m.FindElem2dFromNodeList(KVMESH_TRI, tri);
        m.GetElem2d(t)->faceGroupId = 4;
        // The apexes are at z = 1 and z = -1, so a node in the plane z = 0 and inside the triangle
        // leaves the total volume unchanged.
        const KvMeshNodeHandle p = m.AddNode(KvVec3(0.3, 0.3, 0));
        const auto before = DescribeMesh(m);
        const double volume = PositiveTotalVolume(m);
        KvMeshElem3dList oldElem, newElem;
        ASSERT_EQ(m.InsertNodeOnTriangle(oldElem, newElem, p, t), 1);
        EXPECT_EQ(oldElem.GetN(), c.nOld);
        EXPECT_EQ(newElem.GetN(), 3 * c.nOld);
        EXPECT_NEAR(PositiveTotalVolume(m), volume, 1e-12);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
        for (int k = 0; k < 3; ++k) {
            // The index wraps round, so the last piece is n[2], n[0], p. All three pieces must
            // carry group 4 from the triangle they replace.
            const KvMeshNodeHandle sub[3] = {tri[k], tri[(k + 1) % 3], p};
            const KvMeshElem2dHandle f = m.FindElem2dFromNodeList(KVMESH_TRI, sub);
            ASSERT_FALSE(f.IsNull());
            EXPECT_EQ(m.GetElem2d(f)->faceGroupId, 4);
        }
        Undo(m, oldElem, newElem);
        EXPECT_EQ(DescribeMesh(m), before);
    }
}

TEST(MeshInsert, TrianglesThatCannotBeSplitLeaveTheMeshAlone) {
    KvHexDominantMesh m;
    auto n = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.5, 0.5, 1}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
    m.AddElem3d(KVMESH_PYRAMID, n.data());
    const KvMeshNodeHandle side[3] = {n[0], n[3], n[4]};  // a pyramid side triangle
    const KvMeshNodeHandle loose[3] = {n[5], n[6], n[7]};
    const KvMeshElem2dHandle lonely = m.AddElem2d(KVMESH_TRI, loose);
    const KvMeshNodeHandle p = m.AddNode(KvVec3(0.5, 0.1, 0.3));
    const auto before = DescribeMesh(m);
    KvMeshElem3dList oldElem, newElem;
    EXPECT_EQ(m.InsertNodeOnTriangle(oldElem, newElem, p, m.FindElem2dFromNodeList(KVMESH_TRI, side)), 0);
    const KvMeshElem2dHandle base = m.FindElem2dFromNodeList(KVMESH_QUAD, n.data());
    // The two results differ in meaning: 0 refuses a pyramid's side or a quadrilateral, while 1
    // accepts a triangle with no element attached and does nothing.
    EXPECT_EQ(m.InsertNodeOnTriangle(oldElem, newElem, p, base), 0);
    EXPECT_EQ(m.InsertNodeOnTriangle(oldElem, newElem, p, lonely), 1);
    EXPECT_EQ(oldElem.GetN() + newElem.GetN(), 0);
    // One comparison covers all three calls, since none of them may change the mesh.
    EXPECT_EQ(DescribeMesh(m), before);
}

}  // namespace
