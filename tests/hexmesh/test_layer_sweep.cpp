// One-layer sweeps of faces: shared copies, stacking, the boundary that moves
// up when a face is buried, and the translation on large models.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "hexmesh/layer_sweep.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CheckMeshInvariants;
using kvtest::TotalVolume;
using testing::IsEmpty;
using FaceList = KvArray<KvMeshElem2dHandle>;
using ElemList = KvArray<KvMeshElem3dHandle>;

KvMatrix4x4 Translation(const KvVec3& t) {
    KvMatrix4x4 m;
    m.LoadIdentity();
    m.m[3] = t.x;
    m.m[7] = t.y;
    m.m[11] = t.z;
    return m;
}

// Two unit quads (or four triangles) side by side in z = 0, normal +z, in
// face group 3; the faces in order.
FaceList FlatStrip(KvHexDominantMesh& m, bool triangles) {
    const std::vector<KvMeshNodeHandle> n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}});
    FaceList faces;
    for (int i = 0; i < 2; ++i) {
        const KvMeshNodeHandle a = n[static_cast<size_t>(i)], b = n[static_cast<size_t>(i + 1)],
                               c = n[static_cast<size_t>(i + 4)], d = n[static_cast<size_t>(i + 3)];
        if (triangles) {
            const KvMeshNodeHandle t1[3] = {a, b, c}, t2[3] = {a, c, d};
            faces.Append(m.AddElem2d(KVMESH_TRI, t1));
            faces.Append(m.AddElem2d(KVMESH_TRI, t2));
        } else {
            const KvMeshNodeHandle q[4] = {a, b, c, d};
            faces.Append(m.AddElem2d(KVMESH_QUAD, q));
        }
    }
    m.AddFaceGroup(static_cast<int>(faces.GetN()), faces.GetArray(), 3);
    return faces;
}

TEST(LayerSweep, EmptyFaceListGivesEmptyListsAndChangesNothing) {
    KvHexDominantMesh m;
    kvtest::AddHexBlock(m, 1);
    ElemList elems;
    FaceList faces, tops;
    tops.Append(KvMeshElem2dHandle());
    EXPECT_EQ(KvMeshSweepElem2dLayer(elems, tops, m, faces, Translation({0, 0, 1})), 1);
    EXPECT_EQ(elems.GetN(), 0);
    EXPECT_EQ(tops.GetN(), 0);
    EXPECT_EQ(m.GetNumNode(), 8);
    EXPECT_EQ(m.GetNumElem3d(), 1);
}

TEST(LayerSweep, FreeFacesGrowPositiveColumnsThatShareCopiesAndStackWhenSweptAgain) {
    // Sweeping down (against the faces' normal) makes elements that must be
    // turned over; either way they come out positive.
    struct Case {
        bool triangles;
        double dz;
        int type;
    };
    for (const Case c : {Case{false, 0.5, KVMESH_HEX}, Case{false, -0.5, KVMESH_HEX}, Case{true, 0.5, KVMESH_PRISM},
                         Case{true, -0.5, KVMESH_PRISM}}) {
        SCOPED_TRACE(testing::Message() << c.triangles << " " << c.dz);
        KvHexDominantMesh m;
        FaceList faces = FlatStrip(m, c.triangles);
        const FaceList first = faces;
        ElemList elems;
        ASSERT_EQ(KvMeshSweepElem2dLayer(elems, faces, m, faces, Translation({0, 0, c.dz})), 1);
        ASSERT_EQ(elems.GetN(), first.GetN());
        EXPECT_EQ(m.GetNumNode(), 12);
        for (int64_t i = 0; i < elems.GetN(); ++i) {
            const KvMeshElem3d* r = m.GetElem3d(elems[i]);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->GetType(), c.type);
            EXPECT_GE(r->FindFaceSlot(first[i]), 0);
            EXPECT_GE(r->FindFaceSlot(faces[i]), 0);
            double v = 0.0;
            m.GetElem3dVolume(v, elems[i]);
            EXPECT_GT(v, 0.0);
            // A free face stays on the boundary: it keeps its group, the top
            // face gets none.
            EXPECT_EQ(m.GetElem2dFaceGroupId(first[i]), 3);
            EXPECT_EQ(m.GetElem2dFaceGroupId(faces[i]), -1);
        }
        EXPECT_NEAR(TotalVolume(m), 1.0, 1e-12);
        // Neighbours share the side face between them.
        EXPECT_FALSE(m.GetSharedFaceOfElem3d(elems[0], elems[1]).IsNull());

        ASSERT_EQ(KvMeshSweepElem2dLayer(elems, faces, m, faces, Translation({0, 0, c.dz})), 1);
        EXPECT_EQ(m.GetNumNode(), 18);
        EXPECT_NEAR(TotalVolume(m), 2.0, 1e-12);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

TEST(LayerSweep, BuriedBoundaryFaceHandsItsGroupUpAndTheWallGroupFollowsTheConstEdge) {
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    m.GetElem3d(hex)->volumeId = 11;
    // Top face (4, 5, 6, 7) in group 4; the side face at y = 0 (0, 3, 7, 4) in
    // group 5; their common edge (4, 7) const edge 9.
    const KvMeshNodeHandle topCorners[4] = {n[4], n[5], n[6], n[7]};
    const KvMeshNodeHandle sideCorners[4] = {n[0], n[3], n[7], n[4]};
    FaceList top;
    top.Append(m.FindElem2dFromNodeList(KVMESH_QUAD, topCorners));
    const KvMeshElem2dHandle side = m.FindElem2dFromNodeList(KVMESH_QUAD, sideCorners);
    ASSERT_FALSE(top[0].IsNull());
    ASSERT_FALSE(side.IsNull());
    m.AddFaceGroup(1, top.GetArray(), 4);
    m.AddFaceGroup(1, &side, 5);
    const KvMeshEdgeHandle ce = m.FindEdge(n[4], n[7]);
    m.AddConstEdge(1, &ce, 9);
    const KvMeshElem2dHandle buried = top[0];

    ElemList elems;
    ASSERT_EQ(KvMeshSweepElem2dLayer(elems, top, m, top, Translation({0, 0, 1})), 1);
    EXPECT_EQ(m.GetElem2dFaceGroupId(buried), -1);
    EXPECT_EQ(m.GetElem2dFaceGroupId(top[0]), 4);
    EXPECT_EQ(m.GetEdgeConstEdgeId(ce), -1);
    EXPECT_EQ(m.GetElem3d(elems[0])->volumeId, 11);

    // The copy of the const edge on the top face, and the new wall face above
    // the old one (y = 0, z in [1, 2]).
    const KvMeshElem2d* t = m.GetElem2d(top[0]);
    int nConst = 0;
    for (int k = 0; k < 4; ++k) nConst += m.GetEdgeConstEdgeId(t->edge[k]) == 9;
    EXPECT_EQ(nConst, 1);
    int wall = 0;
    for (auto f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f)) {
        const KvVec3 centre = m.GetElem2dCenter(f);
        if (m.GetElem2dFaceGroupId(f) == 5 && centre.y == 0.0 && centre.z == 1.5) ++wall;
    }
    EXPECT_EQ(wall, 1);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

TEST(LayerSweep, TranslationIsAppliedOnModelsWhoseToleranceExceedsOne) {
    const double saved = KvTolerance;
    KvTolerance = 10.0;
    KvHexDominantMesh m;
    FaceList faces = FlatStrip(m, false);
    ElemList elems;
    KvMeshSweepElem2dLayer(elems, faces, m, faces, Translation({0, 0, 2}));
    KvTolerance = saved;
    ASSERT_EQ(faces.GetN(), 2);
    EXPECT_EQ(m.GetElem2dCenter(faces[0]).z, 2.0);
    EXPECT_NEAR(TotalVolume(m), 4.0, 1e-12);
}

}  // namespace
