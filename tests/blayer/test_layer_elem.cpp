/*
 * Grows layers of prisms or hexahedra from a flat wall patch and checks their heights, counts,
 * volumes and side walls. The usual path makes wall normals, then hairs, then one full-height
 * element per wall face, and finally splits each element into the layers its face group asks for.
 * Some tests walk these steps by hand so that they can look at or change the state between two of
 * them. The face groups hold the requested layer counts, and the hairs hold the columns of nodes
 * that neighbouring elements share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "blayer/hair_container.h"
#include "blayer/hair_reserve.h"
#include "hexmesh/bulk_store.h"
#include "tests/blayer/layer_fixtures.h"

namespace {

using kvtest::FlatPatch;
using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

// The driver's road from the hairs to the split layer, without the steps
// that move hairs.
void GrowLayers(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk = nullptr,
                double tipHeight = 1.0) {
    // The order matters: hairs take their direction from the wall normals, the layer elements
    // stand on the hair tips, and the side faces must be collected and assigned before the split
    // so that they are cut along with the layers. Layer counts are unified just before the split,
    // which reads them.
    hairs.MakeWallFaceNormal(mesh);
    hairs.MakeHair(mesh, nullptr, 1);
    hairs.ForEachHair(mesh, [&](KvPlgHair& h) {
        // Replaces the tip position that MakeHair chose, so the height is known exactly: a root at
        // (1, 1, 0) with an upward direction and tipHeight 0.5 gets its tip at (1, 1, 0.5).
        mesh.SetNodePosition(h.tipNode, mesh.GetNodePosition(h.rootNode) + h.direction * tipHeight);
    });
    hairs.MakeLayerElem(mesh);
    hairs.CollectZeroLayerGroup(mesh);
    hairs.AssignZeroLayerSideFace(mesh);
    hairs.UnifyLayerCount(mesh);
    hairs.SubdivideLayer(mesh, bulk);
}

// Sorted heights of the nodes above the patch corner (0, 0).
std::vector<double> ColumnHeights(const KvHexDominantMesh& mesh) {
    // The wall node itself is left out by the height test. Sorting is needed because the nodes
    // come in the order of the store, not from bottom to top.
    std::vector<double> z;
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n)) {
        const KvVec3& p = mesh.GetNodePosition(n);
        if (std::fabs(p.x) < 1e-12 && std::fabs(p.y) < 1e-12 && p.z > 1e-12) z.push_back(p.z);
    }
    std::sort(z.begin(), z.end());
    return z;
}

// The volume is signed, so an element that is turned over fails here as well as a flat one. A mesh
// without volume elements passes, which is why callers also check the count.
void ExpectAllPositive(const KvHexDominantMesh& mesh) {
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e)) {
        double v = 0.0;
        mesh.GetElem3dVolume(v, e);
        EXPECT_GT(v, 0.0);
    }
}

TEST(LayerElem, WallFacesBecomeStacksByTheGrowthLaw) {
    struct Case {
        const char* name;
        bool triangles;
        int nLayer;
        int growth;
        double ratio;
        double tipHeight;
        // Node heights as fractions of the hair, without the wall node. With ratio 2 and three
        // layers the thicknesses are 1, 2 and 4 parts of 7, so the nodes stand at 1/7, 3/7 and 1.
        // With ratio 3 and two layers they are 1 and 3 parts of 4, which on a hair of length 0.5
        // puts the nodes at 0.125 and 0.5.
        std::vector<double> heights;
    };
    const Case cases[] = {
        {"uniform hexahedra", false, 3, 0, 1.0, 1.0, {1.0 / 3, 2.0 / 3, 1.0}},
        {"uniform prisms", true, 3, 0, 1.0, 1.0, {1.0 / 3, 2.0 / 3, 1.0}},
        {"ratio 1 is uniform", false, 4, 1, 1.0, 1.0, {0.25, 0.5, 0.75, 1.0}},
        {"ratio 2", true, 3, 1, 2.0, 1.0, {1.0 / 7, 3.0 / 7, 1.0}},
        {"half a hair keeps the proportions", false, 2, 1, 3.0, 0.5, {0.25, 1.0}},
        {"one layer", false, 1, 0, 1.0, 1.0, {1.0}},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh mesh;
        FlatPatch p = MakeFlatPatch(mesh, 2, c.triangles);
        // The 0.1 is the same in each case and does not show in the expected heights, which follow
        // from the hair length, the layer count and the ratio alone.
        MakeGroup(mesh, 1, p.face, c.nLayer, 0.1, c.growth, c.ratio);
        KvPlgHairContainer hairs;
        GrowLayers(hairs, mesh, nullptr, c.tipHeight);
        const std::vector<double> z = ColumnHeights(mesh);
        // The loop below indexes both lists together, so a different size has to end the test
        // first.
        ASSERT_EQ(z.size(), c.heights.size()) << c.name;
        for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], c.heights[i] * c.tipHeight, 1e-12) << c.name;
        // The patch has 4 quadrilaterals or 8 triangles, so three layers on triangles make 24
        // prisms.
        EXPECT_EQ(mesh.GetNumElem3d(), static_cast<int>(p.face.size()) * c.nLayer) << c.name;
        EXPECT_EQ(c.triangles ? mesh.GetNumPrism() : mesh.GetNumHex(), mesh.GetNumElem3d()) << c.name;
        ExpectAllPositive(mesh);
        // The nodes the layer placed are marked to stay; the wall's are not.
        for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
            EXPECT_EQ((mesh.GetNode(n)->state & KVMESH_NODE_CONST_VERTEX) != 0, mesh.GetNodePosition(n).z > 0.0)
                << c.name;
        // The wall faces stay, each under the first layer's element.
        for (KvMeshElem2dHandle f : p.face) {
            ASSERT_NE(mesh.GetElem2d(f), nullptr) << c.name;
            EXPECT_EQ(mesh.GetElem2d(f)->elem3dList.GetN(), 1) << c.name;
        }
    }
}

TEST(LayerElem, NeighbouringGroupsTakeTheLargerLayerCount) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 3, false);
    KvMeshFaceGroupItem* three = MakeGroup(mesh, 1, {p.face[0], p.face[3]}, 3);
    KvMeshFaceGroupItem* five = MakeGroup(mesh, 2, {p.face[1], p.face[4]}, 5);
    KvMeshFaceGroupItem* none = MakeGroup(mesh, 3, {p.face[2], p.face[5]}, 0);
    // Face 8 shares an edge only with the group without layers, and just a corner with the group
    // of five. Neither raises its count, so it keeps 2.
    KvMeshFaceGroupItem* apart = MakeGroup(mesh, 4, {p.face[8]}, 2);
    KvPlgHairContainer hairs;
    // No hairs are needed here, since the counts are unified from the mesh and its face groups
    // alone.
    hairs.UnifyLayerCount(mesh);
    EXPECT_EQ(three->payload.nLayer, 5);
    EXPECT_EQ(five->payload.nLayer, 5);
    // A request of zero stays zero even beside a group of five, and it does not pull its neighbour
    // down either.
    EXPECT_EQ(none->payload.nLayer, 0);
    EXPECT_EQ(apart->payload.nLayer, 2);
}

TEST(LayerElem, ZeroLayerSideWallsAreSplitWithTheLayers) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 2, false);
    // Left column layered, right column without layers.
    MakeGroup(mesh, 1, {p.face[0], p.face[2]}, 2);
    MakeGroup(mesh, 2, {p.face[1], p.face[3]}, 0);
    KvPlgHairContainer hairs;
    hairs.MakeWallFaceNormal(mesh);
    hairs.MakeHair(mesh, nullptr, 1);
    hairs.MakeLayerElem(mesh);
    hairs.CollectZeroLayerGroup(mesh);
    // The border hairs lean into the zero-layer wall's plane: still upright here.
    int sideFaces = 0;
    // The border between the columns consists of two wall edges, and each one carries one
    // full-height side face in the zero-layer group until the split.
    for (auto* item = hairs.zeroLayerGroupList.FindNext(nullptr); item; item = hairs.zeroLayerGroupList.FindNext(item))
        if (item->payload.faceGroupId == 2) sideFaces = static_cast<int>(item->payload.sideFaces.GetN());
    EXPECT_EQ(sideFaces, 2);
    hairs.AssignZeroLayerSideFace(mesh);
    hairs.SubdivideLayer(mesh, nullptr);
    int inGroup2 = 0;
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f)) {
        const KvMeshElem2d* face = mesh.GetElem2d(f);
        if (face->faceGroupId != 2) continue;
        ++inGroup2;
        // Every piece of the side wall stands in the plane x = 1.
        KvMeshNodeHandle c[4];
        face->GetNodeList(c);
        // Only the side walls touch a volume element; the group's two wall faces have none and lie
        // in z = 0, away from the plane tested here.
        if (mesh.GetElem2d(f)->elem3dList.GetN() > 0) {
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(mesh.GetNodePosition(c[k]).x, 1.0, 1e-12);
        }
    }
    // Two wall faces stay, and each of the two side faces is cut into two pieces, one per layer,
    // which makes 6.
    EXPECT_EQ(inGroup2, 2 + 2 * 2);
    EXPECT_EQ(mesh.GetNumHex(), 4);
    ExpectAllPositive(mesh);
}

TEST(LayerElem, WithABulkStoreTheLayersGoThere) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 2, true);
    MakeGroup(mesh, 1, p.face, 2);
    KvPlgHairContainer hairs;
    KvBulkElem3dStore bulk;
    GrowLayers(hairs, mesh, &bulk);
    // With a store given, even the full-height elements that were split must be gone from the
    // mesh.
    EXPECT_EQ(mesh.GetNumElem3d(), 0);
    // Eight wall triangles with two layers each.
    EXPECT_EQ(bulk.GetNumPrism(), 16);
}

TEST(LayerElem, UnevenColumnsAreLeftWholeWithAWarning) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 1, false);
    MakeGroup(mesh, 1, p.face, 3);
    KvPlgHairContainer hairs;
    hairs.MakeWallFaceNormal(mesh);
    hairs.MakeHair(mesh, nullptr, 1);
    // One hair came from the neighbouring volume with four layer nodes.
    KvPlgHair* fixed = hairs.FindHair(mesh, p.At(0, 0), 1);
    fixed->fixedTip = 1;
    // Four nodes inside the hair stand for five layers, while the group asks for three, so the
    // columns of this one element cannot be matched level by level.
    for (int i = 1; i <= 4; ++i) fixed->midNodes.Append(mesh.AddNode(KvVec3(0, 0, 0.2 * i)));
    hairs.MakeLayerElem(mesh);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    hairs.SubdivideLayer(mesh, nullptr);
    // Both streams are joined so that the test does not depend on which one carries the warning.
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // The given column must come through unchanged, neither thinned out nor refilled to suit the
    // group.
    EXPECT_EQ(fixed->midNodes.GetN(), 4);
    EXPECT_EQ(mesh.GetNumElem3d(), 1);
    EXPECT_NE(out.find("1 layer elements are left whole"), std::string::npos) << out;
}

TEST(LayerElem, ColumnsAtAssemblyFacesAreReserved) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 2, false);
    MakeGroup(mesh, 1, {p.face[0], p.face[2]}, 2);
    KvMeshFaceGroupItem* shared = MakeGroup(mesh, 2, {p.face[1], p.face[3]}, 0);
    KvPlgHairContainer hairs;
    GrowLayers(hairs, mesh);
    KvMeshBoundaryLayerHairReserve reserve;
    // The zero-layer side walls carry the assembly flag of their group.
    shared->payload.assemblyFlag = 1;
    EXPECT_EQ(hairs.FillHairReserve(reserve, mesh), 1);
    // The border x = 1 has three wall nodes, and each gives one column of root, middle node and
    // tip at heights 0, 0.5 and 1.
    ASSERT_EQ(reserve.reserveList.GetN(), 3);
    for (int64_t i = 0; i < reserve.reserveList.GetN(); ++i) {
        const auto& pos = reserve.reserveList[i].pos;
        ASSERT_EQ(pos.GetN(), 3);
        EXPECT_NEAR(pos[0].x, 1.0, 1e-12);
        EXPECT_NEAR(pos[1].z, 0.5, 1e-12);
        EXPECT_NEAR(pos[2].z, 1.0, 1e-12);
    }
    KvMeshBoundaryLayerHairReserve none;
    shared->payload.assemblyFlag = 0;
    hairs.FillHairReserve(none, mesh);
    EXPECT_EQ(none.reserveList.GetN(), 0);
}

}  // namespace
