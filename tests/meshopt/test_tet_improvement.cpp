/*
 * Tests the passes that improve tets on the surface of a mesh, and the connector that finds what
 * joins the front and back faces of a thin part. Each test builds its mesh from blocks or by hand,
 * runs one pass and compares elements, volume or invariants before and after. For the connector a
 * front/back pair has to exist first; its side nodes are collected, then the cross edges, then the
 * open faces.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "meshopt/front_back_connector.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/meshopt/smoothing_fixtures.h"

namespace {

using kvtest::ElementSet;

TEST(ExposedTetSwapping, NothingToDoWithoutExposedTets) {
    KvHexDominantMesh m;
    kvtest::AddOctahedronStar(m, 1.0);  // every tet has exactly three boundary edges
    const auto before = ElementSet(m);
    KvMeshLocalTransformation ltfm;
    EXPECT_EQ(ltfm.ImproveExposedTetBySwapping(&m), 0);
    EXPECT_EQ(ElementSet(m), before);
}

TEST(ExposedTetSwapping, AcceptedFlipsKeepTheMeshValid) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 3);
    // Moves the inner nodes so that some flips become worthwhile, while the outer shape keeps the
    // volume it had.
    kvtest::PerturbInteriorNodes(m, 3, 0.2, 8);
    const double volume = kvtest::TotalTetVolume(m);
    KvMeshLocalTransformation ltfm;
    for (int pass = 0; pass < 3; ++pass) ltfm.ImproveExposedTetBySwapping(&m);
    // Swapped-out tets can remain in the mesh as frozen ones, so they are removed before anything
    // is measured.
    m.DeleteFrozenElem3dAll();
    // Flips only cut the same space in another way, so the volume has to stay.
    EXPECT_NEAR(kvtest::TotalTetVolume(m), volume, 1e-9);
    EXPECT_GT(kvtest::MinTetVolume(m), 0.0);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

// One unit cube of six tets with a flat tet lying on its top face: the flat
// tet's two upper faces are exposed, its two lower faces are the cube's top
// triangles.
struct FlatCap {
    KvHexDominantMesh m;
    KvMeshElem3dHandle cap;
};

void AddFlatCap(FlatCap& f) {
    const auto node = kvtest::AddTetBlock(f.m, 1);
    // The first index runs fastest over the 2 x 2 x 2 nodes: (0,0,1) is node 4 and (1,1,1) is node
    // 7.
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + 2 * (j + 2 * k))]; };
    // The top face is cut along (0,0,1)-(1,1,1); the cap's own diagonal is the
    // other one, so that its upper faces are new.
    const KvMeshNodeHandle t[4] = {at(0, 0, 1), at(1, 0, 1), at(1, 1, 1), at(0, 1, 1)};
    // All four nodes are at the same height, so the tet has no volume and no node order could make
    // it positive. It is therefore added directly and not through AddPositiveTet.
    f.cap = f.m.AddElem3d(KVMESH_TET, t);
}

TEST(ExposedSliver, DeletedOnceThenNothingLeft) {
    FlatCap f;
    AddFlatCap(f);
    ASSERT_FALSE(f.cap.IsNull());
    const double angle = 0.5;  // "-delexpsliver 0.5", in radians here
    KvMeshLocalTransformation ltfm;
    EXPECT_EQ(ltfm.ImproveByDeletingExposedSliver(&f.m, &angle, 0), 1);
    // Only the six tets of the cube are left. The second call then finds nothing to delete, so the
    // pass does not eat into the cube.
    EXPECT_EQ(f.m.GetNumElem3d(), 6);
    EXPECT_EQ(ltfm.ImproveByDeletingExposedSliver(&f.m, &angle, 0), 0);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(f.m).empty());
}

TEST(ExposedSliver, SameFaceGroupSwitchKeepsCapsOnDifferentGroups) {
    for (int sameGroup : {0, 1}) {
        FlatCap f;
        AddFlatCap(f);
        // The two exposed faces in different face groups.
        int id = 0;
        for (int k = 0; k < 4; ++k) {
            const KvMeshElem2dHandle face = f.m.GetElem3d(f.cap)->face[k];
            // A face with a single tet in its list is exposed. The cap has two of these, which get
            // groups 0 and 1; its lower faces are shared with the cube and are left alone.
            if (f.m.GetElem2d(face)->elem3dList.GetN() == 1) f.m.SetElem2dFaceGroupId(face, id++);
        }
        ASSERT_EQ(id, 2);
        const double angle = 0.5;
        KvMeshLocalTransformation ltfm;
        // With the switch on, the cap stays because its exposed faces belong to different groups.
        // With it off, the groups don't matter and the cap is deleted.
        EXPECT_EQ(ltfm.ImproveByDeletingExposedSliver(&f.m, &angle, sameGroup), sameGroup ? 0 : 1);
    }
}

TEST(FrontBackConnector, NoPairsNoChange) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 2);
    const auto before = ElementSet(m);
    KvMeshFrontBackConnector connector;
    connector.ClearCrossEdge();
    // A new mesh has no pairs, so entering the loop even once is a failure.
    for (KvMeshFrontBackPairItem* p = m.FindNextFrontBackPair(nullptr); p; p = m.FindNextFrontBackPair(p)) FAIL();
    EXPECT_EQ(ElementSet(m), before);
}

TEST(FrontBackConnector, OneLayerSlabHasCrossEdgesAndNoOpenFace) {
    KvHexDominantMesh m;
    const int n = 3;
    const int s = n + 1;
    std::vector<KvMeshNodeHandle> node;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) node.push_back(m.AddNode(KvVec3(i, j, 0.2 * k)));
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + s * (j + s * k))]; };
    // Each row is an order in which to step along the three axes from the low corner of a cell to
    // the opposite one, and the four corners passed form a tet. Row {0, 2, 1} gives (0,0,0),
    // (1,0,0), (1,0,1), (1,1,1). Cells cut this way agree on their shared faces, so the 9 cells
    // give 54 tets without gaps.
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (const auto& p : perm) {
                int c[3] = {i, j, 0};
                KvMeshNodeHandle t[4];
                for (int v = 0; v < 4; ++v) {
                    if (v > 0) ++c[p[v - 1]];
                    t[v] = at(c[0], c[1], c[2]);
                }
                kvtest::AddPositiveTet(m, t[0], t[1], t[2], t[3]);
            }
    KvArray<KvMeshElem2dHandle> bottom, top;
    for (KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f)) {
        KvMeshNodeHandle c[4];
        const int nc = m.GetElem2d(f)->GetNodeList(c);
        bool low = true, high = true;
        for (int k = 0; k < nc; ++k) {
            // Exact comparison works because the heights were made as 0.2 times 0 or 1, which
            // involves no rounding.
            low = low && m.GetNodePosition(c[k]).z == 0.0;
            high = high && m.GetNodePosition(c[k]).z == 0.2;
        }
        if (low) bottom.Append(f);
        if (high) top.Append(f);
    }
    KvMeshFaceGroupItem* front = m.AddFaceGroup(static_cast<int>(bottom.GetN()), bottom.GetArray(), 1);
    KvMeshFaceGroupItem* back = m.AddFaceGroup(static_cast<int>(top.GetN()), top.GetArray(), 2);
    KvMeshFrontBackPairItem* pair = m.CreateFrontBackPair();
    pair->payload.front.Append(front);
    pair->payload.back.Append(back);

    KvMeshFrontBackConnector connector;
    kvtest::CapturedOutput([&] {
        connector.CollectPairNode(&m, &pair->payload);
        connector.CollectCrossEdge(&m);
    });
    // Each side has 4 x 4 nodes, so 16 are expected.
    EXPECT_EQ(connector.sideNodeList[0].GetN(), s * s);
    EXPECT_EQ(connector.sideNodeList[1].GetN(), s * s);
    // Every edge between the two layers: vertical ones and face diagonals.
    int cross = 0;
    for (KvMeshEdgeHandle e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e)) {
        const KvMeshEdge* r = m.GetEdge(e);
        // An edge crosses when its ends differ in height. There are 16 vertical edges, 24
        // diagonals of upright cell faces and 9 diagonals through the cells, 49 in all.
        if (m.GetNodePosition(r->node[0]).z != m.GetNodePosition(r->node[1]).z) {
            ++cross;
            EXPECT_TRUE(connector.crossEdge.IsIncluded(r->searchKey));
        }
    }
    // Together with the check in the loop, the equal count shows that the connector holds no edge
    // that stays within one side.
    EXPECT_EQ(connector.crossEdge.GetN(), cross);
    KvArray<KvMeshElem2dHandle> open[2];
    kvtest::CapturedOutput([&] { EXPECT_EQ(connector.CollectOpenFace(open, &m, &pair->payload), 1); });
    EXPECT_EQ(open[0].GetN(), 0);
    EXPECT_EQ(open[1].GetN(), 0);
}

}  // namespace
