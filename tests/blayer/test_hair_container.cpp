/*
 * Checks a hair container on small meshes built in memory: finding hairs by root node, stacking a
 * layer element on a face, measuring its corners, moving tips and selecting hairs. The tests fill
 * a mesh first, group its faces with a layer count where layers matter, and then add hairs.
 * Positions live in the mesh, so a test bends or shortens a hair by moving its tip node there.
 */
#include <gtest/gtest.h>

#include "blayer/hair_container.h"
#include "tests/blayer/layer_fixtures.h"

namespace {

using kvtest::AddHair;
using kvtest::AddHairEverywhere;
using kvtest::FlatPatch;
using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

TEST(HairContainer, HairsAreFoundByRootAndSide) {
    KvHexDominantMesh mesh;
    const KvMeshNodeHandle a = mesh.AddNode(KvVec3(0, 0, 0));
    const KvMeshNodeHandle b = mesh.AddNode(KvVec3(1, 0, 0));
    KvPlgHairContainer hairs;
    // CreateHair is given no side here, yet the hair answers on side 1 and not on side -1, so 1 is
    // its default.
    KvPlgHair* h = hairs.CreateHair(mesh, a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hairs.FindHair(mesh, a, 1), h);
    EXPECT_EQ(hairs.FindHair(mesh, a, -1), nullptr);
    EXPECT_EQ(hairs.FindHair(mesh, b, 1), nullptr);
    EXPECT_EQ(hairs.GetNumHairAtNode(mesh, a), 1);
    EXPECT_EQ(hairs.GetNumHairAtNode(mesh, b), 0);
    hairs.CleanUp();
    EXPECT_EQ(hairs.FindHair(mesh, a, 1), nullptr);
    EXPECT_EQ(hairs.hairList.GetN(), 0);
}

TEST(HairContainer, LayerElementOfAFreeFaceStandsOnItsReversedCorners) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 1, false);
    MakeGroup(mesh, 1, p.face, 3);
    KvPlgHairContainer hairs;
    AddHairEverywhere(hairs, mesh, p, KvVec3(0, 0, 0.5));
    int type = 0;
    KvMeshNodeHandle node[8];
    ASSERT_EQ(hairs.GetLayerElemNodeList(mesh, p.face[0], type, node), 1);
    EXPECT_EQ(type, KVMESH_HEX);
    KvMeshNodeHandle own[4];
    mesh.GetElem2d(p.face[0])->GetNodeList(own);
    for (int i = 0; i < 4; ++i) {
        // Base corners run against the face's own order, so node[0] is own[3] and node[3] is
        // own[0]. Tips follow the base corner by corner: node[4] is the tip above node[0].
        EXPECT_EQ(node[i], own[3 - i]);
        EXPECT_EQ(node[4 + i], hairs.FindHair(mesh, node[i], 1)->tipNode);
    }
    // Grown along the face's normal, the element is positive.
    EXPECT_GT(mesh.GetVolumeFromNodeList(type, node), 0.0);
}

TEST(HairContainer, LayerElementOfABoundaryFaceFollowsItsVolumeElement) {
    KvHexDominantMesh mesh;
    const KvMeshNodeHandle t[4] = {mesh.AddNode(KvVec3(0, 0, 0)), mesh.AddNode(KvVec3(1, 0, 0)),
                                   mesh.AddNode(KvVec3(0, 1, 0)), mesh.AddNode(KvVec3(0, 0, -1))};
    ASSERT_FALSE(mesh.AddElem3d(KVMESH_TET, t).IsNull());
    ASSERT_GT(mesh.GetVolumeFromNodeList(KVMESH_TET, t), 0.0);
    // The top face of the tet.
    const KvMeshNodeHandle tri[3] = {t[0], t[1], t[2]};
    const KvMeshElem2dHandle face = mesh.FindElem2dFromNodeList(KVMESH_TRI, tri);
    ASSERT_FALSE(face.IsNull());
    MakeGroup(mesh, 2, {face}, 1);
    KvPlgHairContainer hairs;
    // Three hairs, one per corner, make the triangle the base of a prism. They point to +z, away
    // from the tet, whose fourth node lies at z = -1.
    for (int i = 0; i < 3; ++i) AddHair(hairs, mesh, t[i], KvVec3(0, 0, 1));
    int type = 0;
    KvMeshNodeHandle node[8];
    ASSERT_EQ(hairs.GetLayerElemNodeList(mesh, face, type, node), 1);
    EXPECT_EQ(type, KVMESH_PRISM);
    int n = 0;
    KvMeshNodeHandle listed[4];
    ASSERT_TRUE(mesh.GetFaceNodeListOfBoundaryElem2d(n, listed, face));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(node[i], listed[i]);
}

TEST(HairContainer, NoLayerElementWithoutEveryHairOrWithoutLayers) {
    struct Case {
        const char* name;
        int nLayer;
        bool allHairs;
    };
    const Case cases[] = {{"corner without hair", 2, false}, {"group of 0 layers", 0, true}, {"unlayered", -1, true}};
    for (const Case& c : cases) {
        KvHexDominantMesh mesh;
        FlatPatch p = MakeFlatPatch(mesh, 1, true);
        MakeGroup(mesh, 1, p.face, c.nLayer);
        KvPlgHairContainer hairs;
        // Node 1 is left bare in the first case alone, whose group has 2 layers. The other two
        // cases have their hairs, so there the layer count is what gives 0.
        for (size_t i = 0; i < p.node.size(); ++i)
            if (c.allHairs || i != 1) AddHair(hairs, mesh, p.node[i], KvVec3(0, 0, 1));
        int type = 0;
        KvMeshNodeHandle node[8];
        EXPECT_EQ(hairs.GetLayerElemNodeList(mesh, p.face[0], type, node), 0) << c.name;
    }
    // A face of no group has no layer element either.
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 1, true);
    KvPlgHairContainer hairs;
    AddHairEverywhere(hairs, mesh, p, KvVec3(0, 0, 1));
    int type = 0;
    KvMeshNodeHandle node[8];
    EXPECT_EQ(hairs.GetLayerElemNodeList(mesh, p.face[0], type, node), 0);
}

TEST(HairContainer, CornerQualitySeesInvertedLayerElements) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 2, false);
    MakeGroup(mesh, 1, p.face, 2);
    KvPlgHairContainer hairs;
    AddHairEverywhere(hairs, mesh, p, KvVec3(0, 0, 1));
    // The centre node is shared by the four faces of the 2 x 2 patch. The hairs must be added
    // before this lookup, as its result is dereferenced below.
    KvPlgHair* centre = hairs.FindHair(mesh, p.At(1, 1), 1);
    // Unit hairs on unit squares make cubes, whose right-angled corners score 1.
    EXPECT_NEAR(hairs.GetMinLayerCornerQuality(mesh, *centre, 1), 1.0, 1e-12);
    // The centre tip pushed below the wall turns its four hexahedra inside out.
    mesh.SetNodePosition(centre->tipNode, KvVec3(1, 1, -0.5));
    EXPECT_LT(hairs.GetMinLayerCornerQuality(mesh, *centre, 1), 0.0);
    // Its neighbours measure the corners at their own tips and at the centre tip.
    EXPECT_LT(hairs.GetMinLayerCornerQuality(mesh, *hairs.FindHair(mesh, p.At(0, 1), 1), 0), 0.0);
    // A hair whose root has no layered face measures nothing.
    const KvMeshNodeHandle lone = mesh.AddNode(KvVec3(5, 5, 0));
    // 1.0 is also the score of a perfect corner, so a hair with nothing to measure does not look
    // bad to a caller comparing against a limit.
    EXPECT_EQ(hairs.GetMinLayerCornerQuality(mesh, *AddHair(hairs, mesh, lone, KvVec3(0, 0, -1)), 1), 1.0);
}

TEST(HairContainer, TipsMoveToTheirLengthUnlessOnTheRootOrFixed) {
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    KvPlgHair* plain = AddHair(hairs, mesh, mesh.AddNode(KvVec3(0, 0, 0)), KvVec3(0, 0, 1));
    KvPlgHair* onRoot = AddHair(hairs, mesh, mesh.AddNode(KvVec3(1, 0, 0)), KvVec3(0, 0, 0));
    KvPlgHair* fixed = AddHair(hairs, mesh, mesh.AddNode(KvVec3(2, 0, 0)), KvVec3(0, 0, 1));
    // Setting length leaves the tips where they are; MoveTipsToLength does the moving. The tip of
    // onRoot lies on its root, which gives no direction to move in.
    plain->length = onRoot->length = fixed->length = 2.5;
    fixed->fixedTip = 1;
    hairs.MoveTipsToLength(mesh);
    EXPECT_NEAR((mesh.GetNodePosition(plain->tipNode) - KvVec3(0, 0, 2.5)).Length(), 0.0, 1e-12);
    EXPECT_EQ(mesh.GetNodePosition(onRoot->tipNode), KvVec3(1, 0, 0));
    EXPECT_EQ(mesh.GetNodePosition(fixed->tipNode), KvVec3(2, 0, 1));
}

TEST(HairContainer, SelectionsByLengthAndByRings) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 4, false);
    MakeGroup(mesh, 1, p.face, 2);
    KvPlgHairContainer hairs;
    AddHairEverywhere(hairs, mesh, p, KvVec3(0, 0, 1));
    // Clears the flags first, so that the sum below counts what SelectShortenedOrInverted picks.
    hairs.UnselectAll(mesh);
    KvPlgHair* shortened = hairs.FindHair(mesh, p.At(0, 0), 1);
    // The hairs were added with length 1. At 0.98 a hair counts as shortened, at 0.981 it does
    // not, so the two tips bracket the limit.
    mesh.SetNodePosition(shortened->tipNode, KvVec3(0, 0, 0.98));
    KvPlgHair* barely = hairs.FindHair(mesh, p.At(4, 4), 1);
    mesh.SetNodePosition(barely->tipNode, KvVec3(4, 4, 0.981));
    hairs.SelectShortenedOrInverted(mesh);
    int selected = 0;
    hairs.ForEachHair(mesh, [&](KvPlgHair& h) { selected += h.selected; });
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(shortened->selected, 1);

    // Two rings around a corner node of the grid: the nodes within two edge
    // steps of it (diagonals are not edges of a quadrilateral grid).
    hairs.GrowSelection(mesh, 2);
    // From (0, 0), node (1, 1) is two edge steps away and selected, (2, 1) is three and not; 6 of
    // the 25 hairs end up selected.
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
            EXPECT_EQ(hairs.FindHair(mesh, p.At(i, j), 1)->selected, i + j <= 2 ? 1 : 0) << i << " " << j;
    hairs.SelectAll(mesh);
    EXPECT_EQ(barely->selected, 1);
}

}  // namespace
